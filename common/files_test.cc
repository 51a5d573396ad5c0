#include "common/files.h"

#include "common/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Both writers, the whole-text one and the streamed one, with either staging.
enum class Writer { Whole, Streamed };
constexpr Writer kWriters[] = {Writer::Whole, Writer::Streamed};
constexpr Staging kStagings[] = {Staging::Unnamed, Staging::Named};

std::string describe(Writer writer, Staging staging) {
  return std::string(writer == Writer::Whole ? "whole" : "streamed") +
         (staging == Staging::Unnamed ? "/unnamed" : "/named");
}

void write_with(Writer writer, Staging staging, const std::string& path, std::string_view content) {
  if (writer == Writer::Whole) return write_file_atomic(path, content, staging);
  AtomicFileWriter file(path, staging);
  const std::size_t half = content.size() / 2;
  file.write(content.substr(0, half));
  file.write(content.substr(half));
  file.commit();
}

// A process id that no process has now: that of a child already reaped.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Whether the file system of `dir` has unnamed files; without them the
// unnamed staging falls back to the named one.
bool has_unnamed_files(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvane-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& rel, const std::string& bytes) {
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << bytes;
  }
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST_F(FilesTest, ReadFileAndSourceText) {
  put("a.bin", std::string("x\0y\xff", 4));
  EXPECT_EQ(read_file(dir_ + "/a.bin"), std::string("x\0y\xff", 4));
  // Bytes are dropped before newlines are normalised: the CR and LF around a
  // bad byte still make one line break.
  put("s.py", "a\r\xff\nb\rc\r\n\xef\xbb\xbf");
  EXPECT_EQ(read_source_text(dir_ + "/s.py"), "a\nb\nc\n\xef\xbb\xbf");
  EXPECT_THROW(read_file(dir_ + "/missing"), IoError);
  EXPECT_THROW(read_file(dir_), IoError);
}

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTemp) {
  const std::string target = dir_ + "/g.json";
  write_file_atomic(target, "first");
  write_file_atomic(target, "second");
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(listing(), std::vector<std::string>{"g.json"});
}

TEST_F(FilesTest, AtomicWriteHonoursUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (const Case& c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}}) {
    for (const Writer writer : kWriters) {
      for (const Staging staging : kStagings) {
        const std::string target = dir_ + "/g.json";
        fs::remove(target);
        const mode_t old = ::umask(c.umask);
        write_with(writer, staging, target, "x");
        ::umask(old);
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode)
            << std::oct << c.umask << " " << describe(writer, staging);
        // A file that was there keeps nothing of its own mode: the
        // replacement has the mode a new file gets.
        ::chmod(target.c_str(), 0755);
        const mode_t again = ::umask(c.umask);
        write_with(writer, staging, target, "y");
        ::umask(again);
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode)
            << std::oct << c.umask << " " << describe(writer, staging);
      }
    }
  }
}

TEST_F(FilesTest, AtomicWriteKeepsALinkedTarget) {
  fs::create_directory(dir_ + "/real");
  put("real/g.json", "old");
  fs::create_symlink("real/g.json", dir_ + "/link.json");
  write_file_atomic(dir_ + "/link.json", "new");
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link.json"));
  EXPECT_EQ(read_file(dir_ + "/real/g.json"), "new");
  EXPECT_EQ(listing(), (std::vector<std::string>{"link.json", "real"}));
}

TEST_F(FilesTest, AtomicWriteLeavesWhatIsAtATempNameAndFailsCleanly) {
  // A file or a link found at a name a temporary file might have had (here
  // the name earlier versions used) is not ours: it neither blocks the
  // write nor is removed, and nothing is written through the link.
  put("outside", "keep");
  const std::string tmp = dir_ + "/g.json.tmp." + std::to_string(::getpid());
  fs::create_symlink(dir_ + "/outside", tmp);
  write_file_atomic(dir_ + "/g.json", "data");
  EXPECT_EQ(read_file(dir_ + "/g.json"), "data");
  EXPECT_EQ(read_file(dir_ + "/outside"), "keep");
  EXPECT_TRUE(fs::is_symlink(tmp));
  fs::remove(tmp);

  EXPECT_THROW(write_file_atomic(dir_ + "/no-such-dir/g.json", "x"), IoError);
  // Renaming onto a directory fails after the temp was written: it must go.
  fs::create_directory(dir_ + "/occupied");
  put("occupied/x", "");
  EXPECT_THROW(write_file_atomic(dir_ + "/occupied", "x"), IoError);
  EXPECT_EQ(listing(), (std::vector<std::string>{"g.json", "occupied", "outside"}));
}

// A temporary file's name holds the writer's process id and a random part:
// each writer has one of its own, even two writers of one file in one
// process, and no one can hold it in advance.
TEST_F(FilesTest, EachWriterHasATemporaryNameOfItsOwn) {
  const std::string target = dir_ + "/g.json";
  AtomicFileWriter first(target, Staging::Named);
  AtomicFileWriter second(target, Staging::Named);
  const std::vector<std::string> temps = listing();
  ASSERT_EQ(temps.size(), 2u);
  const std::string prefix = "g.json.tmp." + std::to_string(::getpid()) + ".";
  for (const std::string& temp : temps) {
    ASSERT_TRUE(temp.starts_with(prefix)) << temp;
    const std::string random = temp.substr(prefix.size());
    EXPECT_EQ(random.size(), 16u) << temp;
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << temp;
  }
  first.write("first");
  second.write("second");
  first.commit();
  EXPECT_EQ(read_file(target), "first");
  second.commit();
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(listing(), std::vector<std::string>{"g.json"});
}

// Another user's file or link at the name a temporary file had in earlier
// versions, in a folder that everyone may write to, is left as it is, even by
// a writer that could remove it (root); the write goes on.
TEST_F(FilesTest, AStrangersFileAtATemporaryNameIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  put("outside", "keep");
  const std::string tmp = dir_ + "/g.json.tmp." + std::to_string(::getpid());
  for (const bool link : {false, true}) {
    for (const Writer writer : kWriters) {
      for (const Staging staging : kStagings) {
        SCOPED_TRACE(std::string(link ? "link " : "file ") + describe(writer, staging));
        fs::remove(tmp);
        if (link) {
          fs::create_symlink(dir_ + "/outside", tmp);
        } else {
          put(name(tmp), "theirs");
        }
        ASSERT_EQ(::lchown(tmp.c_str(), 65534, 65534), 0);
        write_with(writer, staging, dir_ + "/g.json", "new");
        EXPECT_EQ(read_file(dir_ + "/g.json"), "new");
        EXPECT_EQ(read_file(dir_ + "/outside"), "keep");
        struct stat st;
        ASSERT_EQ(::lstat(tmp.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(S_ISLNK(st.st_mode), link);
        if (!link) EXPECT_EQ(read_file(tmp), "theirs");
        EXPECT_EQ(listing(), (std::vector<std::string>{"g.json", name(tmp), "outside"}));
      }
    }
  }
}

// A writer killed before its rename leaves the earlier file as it was; an
// unnamed temporary file vanishes with it, and a named one is removed by the
// next write.
TEST_F(FilesTest, AKilledWriterLeavesNothingBehind) {
  const std::string target = dir_ + "/g.json";
  const std::string big(1 << 20, 'x');
  for (const Staging staging : kStagings) {
    SCOPED_TRACE(staging == Staging::Unnamed ? "unnamed" : "named");
    put("g.json", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AtomicFileWriter file(target, staging);
      file.write(big);
      if (::write(ready[1], "w", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(read_file(target), "old");
    if (staging == Staging::Unnamed && has_unnamed_files(dir_)) {
      EXPECT_EQ(listing(), std::vector<std::string>{"g.json"});
    }
    write_file_atomic(dir_ + "/g.json", "new", staging);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(listing(), std::vector<std::string>{"g.json"});
  }
}

// Only regular files named exactly "<target>.tmp.<pid>.<random>" (or
// "<target>.tmp.<pid>", as earlier versions named them) of a process that is
// gone are taken for a dead writer's leftovers.
TEST_F(FilesTest, WritesRemoveOnlyTheTempsOfDeadWriters) {
  const std::string random = ".0123456789abcdef";
  for (const Writer writer : kWriters) {
    for (const Staging staging : kStagings) {
      SCOPED_TRACE(describe(writer, staging));
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      const std::string dead = std::to_string(dead_pid());
      const std::string dead_dir = std::to_string(dead_pid());
      const std::string dead_link = std::to_string(dead_pid());
      const std::string live = std::to_string(::getppid());
      const std::vector<std::string> kept = {
          "g.json.tmp." + live,         "g.json.tmp.0" + dead,   "g.json.tmp." + dead + "x",
          "g.json.tmp.-" + dead,        "g.json.tmp.",           "g.json.tmp." + dead + ".bak",
          "other.json.tmp." + dead,     "xg.json.tmp." + dead,   "g.json.tmp." + dead_dir,
          "g.json.tmp." + dead_link,    "g.json.tmp." + live + random,
          "g.json.tmp." + dead + ".0123456789abcde",    "g.json.tmp." + dead + random + "0",
          "g.json.tmp." + dead + ".0123456789ABCDEF",   "g.json.tmp." + dead + ".",
          "g.json.tmp." + dead + random + ".1",         "g.json.tmp.0" + dead + random,
          "g.json.tmp." + dead_dir + random,            "g.json.tmp." + dead_link + random};
      for (const std::string& name : kept) {
        if (name.ends_with(dead_dir) || name.ends_with(dead_dir + random)) {
          fs::create_directory(dir_ + "/" + name);
        } else if (name.ends_with(dead_link) || name.ends_with(dead_link + random)) {
          fs::create_symlink("g.json", dir_ + "/" + name);
        } else {
          put(name, "keep");
        }
      }
      put("g.json.tmp." + dead, "stale");
      put("g.json.tmp." + dead + random, "stale");
      put("g.json.tmp." + dead + ".fedcba9876543210", "stale");
      write_with(writer, staging, dir_ + "/g.json", "new");
      std::vector<std::string> expected = kept;
      expected.push_back("g.json");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(listing(), expected);
      EXPECT_EQ(read_file(dir_ + "/g.json"), "new");
    }
  }
}

// Another user's leftovers are not ours to judge, even where we could remove
// them (as root, in a shared folder).
TEST_F(FilesTest, WritesLeaveTheTempsOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  for (const Staging staging : kStagings) {
    SCOPED_TRACE(staging == Staging::Unnamed ? "unnamed" : "named");
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string others = "g.json.tmp." + std::to_string(dead_pid());
    const std::string ours = "g.json.tmp." + std::to_string(dead_pid());
    const std::string others_now = "g.json.tmp." + std::to_string(dead_pid()) + ".0123456789abcdef";
    const std::string ours_now = "g.json.tmp." + std::to_string(dead_pid()) + ".0123456789abcdef";
    put(others, "theirs");
    put(ours, "stale");
    put(others_now, "theirs");
    put(ours_now, "stale");
    ASSERT_EQ(::chown((dir_ + "/" + others).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((dir_ + "/" + others_now).c_str(), 65534, 65534), 0);
    write_file_atomic(dir_ + "/g.json", "new", staging);
    std::vector<std::string> expected = {"g.json", others, others_now};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
    EXPECT_EQ(read_file(dir_ + "/" + others), "theirs");
    EXPECT_EQ(read_file(dir_ + "/" + others_now), "theirs");
  }
}

// A failed write names the file it was asked to write, as it was given,
// never the temporary file nor, for a link, the file the link leads to.
TEST_F(FilesTest, AFailedWriteNamesTheFileAskedFor) {
  fs::create_directory(dir_ + "/real");
  fs::create_symlink("real/g.json", dir_ + "/link.json");
  fs::create_directory(dir_ + "/real/g.json");
  put("real/g.json/x", "");
  struct Case {
    std::string path;
    bool size_limit;  // writing stops at a file size limit
    std::string message;
  };
  const Case cases[] = {
      {dir_ + "/no-such-dir/g.json", false,
       "cannot write " + dir_ + "/no-such-dir/g.json: No such file or directory"},
      {dir_ + "/g.json", true, "cannot write " + dir_ + "/g.json: File too large"},
      {dir_ + "/link.json", false, "cannot replace " + dir_ + "/link.json: Is a directory"},
      // A name that would break the message's line is shown escaped.
      {dir_ + "/no\nsuch\x1b[2J/g.json", false,
       "cannot write " + dir_ + "/no\\nsuch\\x1b[2J/g.json: No such file or directory"},
  };
  for (const Case& c : cases) {
    for (const Writer writer : kWriters) {
      for (const Staging staging : kStagings) {
        SCOPED_TRACE(c.path + " " + describe(writer, staging));
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          ::close(report[0]);
          if (c.size_limit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
          }
          std::string message = "no failure";
          try {
            write_with(writer, staging, c.path, std::string(1 << 16, 'x'));
          } catch (const IoError& e) {
            message = e.what();
          }
          ::_exit(write_all(report[1], message) ? 0 : 1);
        }
        ::close(report[1]);
        std::string message;
        char buf[512];
        for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) message.append(buf, n);
        ::close(report[0]);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(message, c.message);
      }
    }
  }
}

// In a sticky folder that everyone may write to, a writer follows a link only
// when the link is its own or the folder owner's, wherever the link stands
// in the path; elsewhere any link is followed.
TEST_F(FilesTest, LinksInSharedStickyFoldersAreFollowedOnlyFromTrustedOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const uid_t me = ::geteuid();
  constexpr uid_t kFolderOwner = 65533;
  constexpr uid_t kStranger = 65534;
  struct Case {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool middle;  // the link stands for a folder on the way, not the file
    bool followed;
  };
  const Case cases[] = {
      {"the writer's link", 01777, kFolderOwner, me, false, true},
      {"the folder owner's link", 01777, kFolderOwner, kFolderOwner, false, true},
      {"a stranger's link", 01777, kFolderOwner, kStranger, false, false},
      {"a stranger's link in the writer's folder", 01777, me, kStranger, false, false},
      {"a stranger's link, folder not sticky", 0777, kFolderOwner, kStranger, false, true},
      {"a stranger's link, folder not world-writable", 01775, kFolderOwner, kStranger, false, true},
      {"a stranger's folder link", 01777, kFolderOwner, kStranger, true, false},
      {"the writer's folder link", 01777, kFolderOwner, me, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    fs::create_directories(dir_ + "/real");
    put("real/g.json", "old");
    const std::string shared = dir_ + "/shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    const std::string link = shared + (c.middle ? "/sub" : "/g.json");
    fs::create_symlink(c.middle ? dir_ + "/real" : dir_ + "/real/g.json", link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    const std::string path = c.middle ? link + "/g.json" : link;
    for (const Writer writer : kWriters) {
      for (const Staging staging : kStagings) {
        SCOPED_TRACE(describe(writer, staging));
        std::string message;
        try {
          write_with(writer, staging, path, "new");
        } catch (const IoError& e) {
          message = e.what();
        }
        if (c.followed) {
          EXPECT_EQ(message, "");
          EXPECT_EQ(read_file(dir_ + "/real/g.json"), "new");
          write_file_atomic(dir_ + "/real/g.json", "old");
        } else {
          EXPECT_EQ(message, "cannot write " + path + ": the link " + link +
                                 " in a sticky world-writable folder belongs to another user");
          EXPECT_EQ(read_file(dir_ + "/real/g.json"), "old");
        }
        EXPECT_TRUE(fs::is_symlink(link));
        std::vector<std::string> in_shared;
        for (const auto& e : fs::directory_iterator(shared)) in_shared.push_back(e.path().filename());
        EXPECT_EQ(in_shared, std::vector<std::string>{name(link)});
        std::vector<std::string> in_real;
        for (const auto& e : fs::directory_iterator(dir_ + "/real")) in_real.push_back(e.path().filename());
        EXPECT_EQ(in_real, std::vector<std::string>{"g.json"});
      }
    }
  }
}

// A write that fails halfway (here at the file size limit) or a streamed one
// abandoned before its commit leaves the earlier file and nothing else.
TEST_F(FilesTest, AWriteThatFailsHalfwayLeavesTheEarlierFile) {
  const std::string target = dir_ + "/g.json";
  for (const Writer writer : kWriters) {
    for (const Staging staging : kStagings) {
      SCOPED_TRACE(describe(writer, staging));
      put("g.json", "old");
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
          write_with(writer, staging, target, std::string(1 << 16, 'x'));
        } catch (const IoError&) {
          ::_exit(0);
        }
        ::_exit(1);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail";
      EXPECT_EQ(read_file(target), "old");
      EXPECT_EQ(listing(), std::vector<std::string>{"g.json"});
      {
        AtomicFileWriter abandoned(target, staging);
        abandoned.write("partial");
      }
      EXPECT_EQ(read_file(target), "old");
      EXPECT_EQ(listing(), std::vector<std::string>{"g.json"});
    }
  }
}

// A content larger than a pipe holds, so that writing it has to wait for
// the reader.
std::string stream_content() {
  std::string content;
  for (int i = 0; content.size() < (300u << 10); ++i) content += "line " + std::to_string(i) + "\n";
  return content;
}

// Reads `fd` to its end (or until `limit` bytes, for a terminal, which never
// ends by itself).
std::string drain(int fd, std::size_t limit = std::string::npos) {
  std::string got;
  char buf[1 << 14];
  while (got.size() < limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// A FIFO named as the target, or reached through a link, gets the whole
// content written into it in place; it is never replaced by a file.
TEST_F(FilesTest, AFifoTargetGetsTheContentInPlace) {
  const std::string fifo = dir_ + "/g.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  fs::create_symlink("g.json", dir_ + "/link.json");
  const std::string content = stream_content();
  for (const char* asked : {"g.json", "link.json"}) {
    for (const Writer writer : kWriters) {
      for (const Staging staging : kStagings) {
        SCOPED_TRACE(std::string(asked) + " " + describe(writer, staging));
        // The reader is there first, so that opening for writing needs no
        // wait; a writer of the test's own keeps it from meeting the end
        // before the write under test has opened the FIFO.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
        const int holder = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(holder, 0);
        std::string got;
        std::thread reading([&] { got = drain(reader); });
        std::string message;
        try {
          write_with(writer, staging, dir_ + "/" + asked, content);
        } catch (const IoError& e) {
          message = e.what();
        }
        ::close(holder);
        reading.join();
        ::close(reader);
        EXPECT_EQ(message, "");
        EXPECT_EQ(got.size(), content.size());
        EXPECT_TRUE(got == content);
        struct stat st;
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(listing(), (std::vector<std::string>{"g.json", "link.json"}));
      }
    }
  }
}

// Puts `fd` in place of standard output for as long as it lives. Standard
// output is a descriptor this process was handed when it started; one that
// the test opens now is not, and a writer refuses it. Nothing may be printed
// meanwhile: it would go to `fd`.
class OnStandardOutput {
 public:
  explicit OnStandardOutput(int fd) : saved_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)) {
    std::cout.flush();
    ::dup2(fd, STDOUT_FILENO);
  }
  ~OnStandardOutput() {
    std::cout.flush();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  OnStandardOutput(const OnStandardOutput&) = delete;
  OnStandardOutput& operator=(const OnStandardOutput&) = delete;

 private:
  int saved_;
};

// A descriptor the program was handed (as a shell's ">>log" hands it) is
// written through at its position, by every writer, and stays open: the file
// behind it keeps what it held and is never replaced or opened again. A
// non-blocking pipe whose reader is slow still gets everything.
TEST_F(FilesTest, AnOwnDescriptorIsWrittenThroughAtItsPosition) {
  note_handed_descriptors();
  ASSERT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1) << "started without standard output";
  const std::string content = stream_content();
  const std::string log = dir_ + "/log";
  for (const Writer writer : kWriters) {
    for (const Staging staging : kStagings) {
      SCOPED_TRACE(describe(writer, staging));
      put("log", "earlier\n");
      const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(appending, 3);
      struct stat before;
      ASSERT_EQ(::stat(log.c_str(), &before), 0);
      std::string message;
      {
        const OnStandardOutput handed(appending);
        try {
          write_with(writer, staging, "/dev/fd/1", "first");
          write_with(writer, staging, "/proc/self/fd/1", content);
          write_with(writer, staging, "/dev/stdout", "last");
        } catch (const IoError& e) {
          message = e.what();
        }
        if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) message += " and it was closed";
      }
      ::close(appending);
      EXPECT_EQ(message, "");
      struct stat after;
      ASSERT_EQ(::stat(log.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      std::ifstream in(log, std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(got == "earlier\nfirst" + content + "last");
      EXPECT_EQ(listing(), (std::vector<std::string>{"log"}));

      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
      std::string drained;
      std::thread reading([&] {
        // Slow at first, so the pipe fills and the writer must wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drained = drain(ends[0]);
      });
      message.clear();
      {
        const OnStandardOutput handed(ends[1]);
        try {
          write_with(writer, staging, "/dev/fd/1", content);
        } catch (const IoError& e) {
          message = e.what();
        }
      }
      ::close(ends[1]);
      reading.join();
      ::close(ends[0]);
      EXPECT_EQ(message, "");
      EXPECT_TRUE(drained == content) << drained.size();
    }
  }
}

// A name that reaches a descriptor the program was not handed is refused by
// every writer, however the descriptor came to be open at that number: here
// the test holds it at the moment the name is judged, as another thread of
// the program might. Neither the file behind it nor a file named after the
// text its link reads ("... (deleted)", "pipe:[N]") is written.
TEST_F(FilesTest, ADescriptorNotHandedOverIsRefused) {
  note_handed_descriptors();
  put("behind", "kept");
  put("gone", "");
  const int own = ::open((dir_ + "/behind").c_str(), O_RDWR | O_CLOEXEC);
  const int unflagged = ::open((dir_ + "/behind").c_str(), O_RDWR);
  const int deleted = ::open((dir_ + "/gone").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::unlink((dir_ + "/gone").c_str()), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string n = std::to_string(own);
  fs::create_symlink("/dev/fd/" + std::to_string(deleted), dir_ + "/to_deleted");
  fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), dir_ + "/to_pipe");
  const std::string names[] = {
      "/dev/fd/" + n,
      "/proc/self/fd/" + n,
      "/proc/thread-self/fd/" + n,
      "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(unflagged),
      dir_ + "/to_deleted",
      dir_ + "/to_pipe",
      "/dev/fd/987654",
      "/dev/fd/" + std::to_string(deleted) + "/g.json",
  };
  for (const Writer writer : kWriters) {
    for (const Staging staging : kStagings) {
      for (const std::string& path : names) {
        SCOPED_TRACE(describe(writer, staging) + " " + path);
        std::string message;
        try {
          write_with(writer, staging, path, "new");
        } catch (const IoError& e) {
          message = e.what();
        }
        EXPECT_EQ(message, "cannot write " + path + ": Bad file descriptor");
        message.clear();
        try {
          check_output(path);
        } catch (const IoError& e) {
          message = e.what();
        }
        EXPECT_EQ(message, "cannot write " + path + ": Bad file descriptor");
      }
    }
  }
  EXPECT_EQ(read_file(dir_ + "/behind"), "kept");
  struct stat st;
  ASSERT_EQ(::fstat(deleted, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{"behind", "to_deleted", "to_pipe"}));
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), -1);
  for (const int fd : {own, unflagged, deleted, ends[0], ends[1]}) ::close(fd);
}

// A terminal and a character device are written into and stay what they
// are. The device is a twin of /dev/null made here (it needs root), so that
// a writer that would replace it harms nothing.
TEST_F(FilesTest, ADeviceTargetIsWrittenIntoAndStaysADevice) {
  const std::string content = stream_content();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  for (const Writer writer : kWriters) {
    for (const Staging staging : kStagings) {
      SCOPED_TRACE(describe(writer, staging));
      // Held open by the test, in raw mode, so that the bytes arrive as
      // written; closing it ends the reading.
      const int held = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(held, 0);
      termios mode;
      ASSERT_EQ(::tcgetattr(held, &mode), 0);
      ::cfmakeraw(&mode);
      ASSERT_EQ(::tcsetattr(held, TCSANOW, &mode), 0);
      std::string got;
      std::thread reading([&] { got = drain(master, content.size()); });
      std::string message;
      try {
        write_with(writer, staging, terminal, content);
      } catch (const IoError& e) {
        message = e.what();
      }
      ::close(held);
      reading.join();
      EXPECT_EQ(message, "");
      EXPECT_TRUE(got == content) << got.size() << " bytes of " << content.size();
      struct stat st;
      ASSERT_EQ(::lstat(terminal.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
  }
  ::close(master);

  const std::string null = dir_ + "/null";
  if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
  }
  for (const Writer writer : kWriters) {
    for (const Staging staging : kStagings) {
      SCOPED_TRACE(describe(writer, staging));
      write_with(writer, staging, null, content);
      struct stat st;
      ASSERT_EQ(::lstat(null.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
      EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
      EXPECT_EQ(listing(), std::vector<std::string>{"null"});
    }
  }
}

TEST_F(FilesTest, AppendLineAddsWholeLines) {
  const std::string log = dir_ + "/events.jsonl";
  append_line(log, "{\"a\": 1}\n");
  append_line(log, "{\"b\": 2}\n");
  EXPECT_EQ(read_file(log), "{\"a\": 1}\n{\"b\": 2}\n");
  EXPECT_THROW(append_line(dir_ + "/missing/x.jsonl", "x\n"), IoError);
}

TEST_F(FilesTest, ConcurrentAppendsNeverSplitLines) {
  const std::string log = dir_ + "/events.jsonl";
  const std::string a(100000, 'a');
  const std::string b(100000, 'b');
  constexpr int kPerChild = 20;
  std::vector<pid_t> kids;
  for (const std::string* line : {&a, &b}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kPerChild; ++i) append_line(log, *line + "\n");
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::ifstream in(log);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(line == a || line == b) << "line " << count << " is mixed";
  }
  EXPECT_EQ(count, 2 * kPerChild);
}

// A pipe takes 64 KB at a time: a larger text arrives only through several
// short writes, and a reader that has gone away makes the write fail.
TEST(WriteAllTest, WritesEverythingThroughShortWritesAndReportsAClosedReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string text(1 << 20, 'x');
  for (std::size_t i = 0; i < text.size(); i += 4099) text[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(write_all(fds[1], text));
  ::close(fds[1]);
  reader.join();
  EXPECT_EQ(got, text);

  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  errno = 0;
  EXPECT_FALSE(write_all(fds[1], "x"));
  EXPECT_EQ(errno, EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(fds[1]);
  EXPECT_FALSE(write_all(fds[1], "x"));
  EXPECT_EQ(errno, EBADF);
}

// The last directory gets the mode asked for, the parents the usual one;
// a directory that is there keeps its own.
TEST_F(FilesTest, MakeDirsGivesTheLastDirectoryItsMode) {
  const mode_t old = ::umask(022);
  make_dirs(dir_ + "/a/b", 0700);
  make_dirs(dir_ + "/c/", 0700);
  fs::create_directory(dir_ + "/kept");
  ::chmod((dir_ + "/kept").c_str(), 0755);
  make_dirs(dir_ + "/kept", 0700);
  ::umask(old);
  const auto mode = [&](const std::string& rel) {
    struct stat st {};
    ::stat((dir_ + "/" + rel).c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("a"), 0755u);
  EXPECT_EQ(mode("a/b"), 0700u);
  EXPECT_EQ(mode("c"), 0700u);
  EXPECT_EQ(mode("kept"), 0755u);
}

TEST_F(FilesTest, MakeDirs) {
  make_dirs(dir_ + "/x/y/z");
  EXPECT_TRUE(fs::is_directory(dir_ + "/x/y/z"));
  make_dirs(dir_ + "/x/y/z");
  make_dirs(dir_ + "/x//y/");
  put("file", "");
  EXPECT_THROW(make_dirs(dir_ + "/file"), IoError);
  EXPECT_THROW(make_dirs(dir_ + "/file/sub"), IoError);
}

}  // namespace
}  // namespace korvane
