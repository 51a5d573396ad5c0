/*
 * Checks the path helpers in two groups: table-driven cases for the lexical functions, then tests
 * in a fresh temporary folder that build real files and links to check link resolution, descriptor
 * names, relative resolution, existence checks and home expansion. The PathsOnDisk fixture makes
 * the folder before each of its tests and removes it afterwards. OwnDescriptor calls
 * note_handed_descriptors before opening its own files, so those files count as opened by the
 * program and not handed to it.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace korvane {
namespace {

TEST(Paths, NormalForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Two leading slashes survive while three collapse to one, and ".." is never folded away
  // lexically, so "/.." stays as it is.
  const Case cases[] = {
      {"a/b/../c/", "a/b/../c"}, {"//a", "//a"}, {"///a", "/a"}, {"", "."},
      {".", "."},                {"a//b/./c", "a/b/c"}, {"/", "/"}, {"./a", "a"},
      {"a/./", "a"},             {"../x", "../x"}, {"//", "//"}, {"///", "/"},
      {"/..", "/.."},
  };
  for (const auto& c : cases) EXPECT_EQ(pnorm(c.in), c.want) << c.in;
}

TEST(Paths, ParentAndName) {
  struct Case {
    const char* in;
    const char* parent;
    const char* name;
  };
  // The trailing "/" goes before the split, so "a/b/../c/" has parent "a/b/..", and ".." is not
  // taken as a step up.
  const Case cases[] = {
      {"a/b", "a", "b"},     {"a", ".", "a"},        {"dir/", ".", "dir"},
      {"g.json", ".", "g.json"}, {"/", "/", ""},     {"..", ".", ".."},
      {"a/..", "a", ".."},   {"/a", "/", "a"},       {"//a", "//", "a"},
      {".", ".", ""},        {"", ".", ""},          {"a/b/../c/", "a/b/..", "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent(c.in), c.parent) << c.in;
    EXPECT_EQ(name(c.in), c.name) << c.in;
  }
}

TEST(Paths, ExtensionAndStem) {
  struct Case {
    const char* in;
    const char* ext;
    const char* stem;
  };
  // For "a..b" the last dot is at index 2, neither first nor last, so the extension is ".b" and
  // the stem is "a.". For "..." the last dot is the final character, so the extension is empty.
  const Case cases[] = {
      {".eslintrc", "", ".eslintrc"}, {"a.", "", "a."},
      {".eslintrc.json", ".json", ".eslintrc"}, {"x.tar.gz", ".gz", "x.tar"},
      {"dir.d/file", "", "file"},     {"a/b.py/", ".py", "b"},
      {"..", "", ".."},               {"...", "", "..."},
      {"a..b", ".b", "a."},           {"src/App.TSX", ".TSX", "App"},
      {".py", "", ".py"},             {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension(c.in), c.ext) << c.in;
    EXPECT_EQ(stem(c.in), c.stem) << c.in;
  }
}

TEST(Paths, JoinAndInside) {
  EXPECT_EQ(path_join("a", "b"), "a/b");
  EXPECT_EQ(path_join("a/", "b"), "a/b");
  EXPECT_EQ(path_join("", "b"), "b");
  EXPECT_EQ(path_join("a", "/b"), "/b");
  // Joining adds the separator without normalising, so an empty second part leaves a trailing "/".
  EXPECT_EQ(path_join("a", ""), "a/");
  EXPECT_EQ(path_join("/", "x"), "/x");
  EXPECT_TRUE(is_inside("/srv/app", "/srv/app"));
  EXPECT_TRUE(is_inside("/srv/app/x", "/srv/app"));
  EXPECT_FALSE(is_inside("/srv/app2", "/srv/app"));
  EXPECT_FALSE(is_inside("/srv", "/srv/app"));
  EXPECT_TRUE(is_inside("/anything", "/"));
  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_FALSE(is_absolute("a/b"));
}

class PathsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place. The folder is made canonical because resolve returns
    // fully resolved paths, and the expected values are built from dir_.
    char tmpl[] = "/tmp/korvane-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The temp dir itself may sit behind a link (/tmp on some systems).
    dir_ = std::filesystem::canonical(tmpl).string();
  }
  // remove_all deletes the links the tests create without following them into their targets.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(PathsOnDisk, ResolveFollowsLinksBeforeDotDot) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ + "/real/sub");
  fs::create_directory_symlink(dir_ + "/real/sub", dir_ + "/link");
  fs::create_symlink("real", dir_ + "/rel");
  fs::create_symlink("loop2", dir_ + "/loop1");
  fs::create_symlink("loop1", dir_ + "/loop2");
  // Some 4,800 bytes that lead back where they start, and a run of missing
  // folders that the system refuses as too long before ".." takes it away.
  std::string back, missing_and_back;
  // Each "real/../" is 8 bytes, so 600 of them make 4,800 bytes that end back at dir_.
  for (int i = 0; i < 600; ++i) back += "real/../";
  // Each round wraps the text, so two rounds give "m/m/../../". 2,100 rounds give about 10,500
  // bytes.
  for (int i = 0; i < 2100; ++i) missing_and_back = "m/" + missing_and_back + "../";
  struct Case {
    std::string in;
    std::string want;
  };
  // "link/.." gives dir_/real and not dir_: the link is replaced by real/sub before the ".."
  // applies.
  const Case cases[] = {
      {dir_ + "/link/..", dir_ + "/real"},
      // Long text is resolved as short text is: a link's ".." leads above its
      // target wherever it stands.
      {dir_ + "/link/../" + back + "x", dir_ + "/real/x"},
      {dir_ + "/" + back + "link/../x", dir_ + "/real/x"},
      {dir_ + "/" + missing_and_back + "link/../x", dir_ + "/real/x"},
      {dir_ + "/link/" + missing_and_back + "x", dir_ + "/real/sub/x"},
      // A name that ".." took away and that comes back at once, next to a
      // link of another name in the same place.
      {dir_ + "/real/../rel/../link/../sub/../sub", dir_ + "/real/sub"},
      {dir_ + "/real/../real/sub/../../rel/sub", dir_ + "/real/sub"},
      {dir_ + "/link/missing/../x", dir_ + "/real/sub/x"},
      {dir_ + "/rel/sub/", dir_ + "/real/sub"},
      {dir_ + "/./missing/./a/../b", dir_ + "/missing/b"},
      {dir_ + "//real///sub", dir_ + "/real/sub"},
      {"/..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.in), c.want) << c.in;
  // loop1 and loop2 name each other, so resolve must throw, both for the link itself and for a
  // path beneath it.
  EXPECT_THROW(resolve(dir_ + "/loop1"), PathError);
  EXPECT_THROW(resolve(dir_ + "/loop1/x"), PathError);
}

// The paths that name one of this process's descriptors, and near misses.
TEST_F(PathsOnDisk, OwnDescriptor) {
  namespace fs = std::filesystem;
  // The standard descriptors are the ones this test process was handed.
  note_handed_descriptors();
  // F_GETFD returns -1 on a closed descriptor, and the cases below expect 1 and 2 to be open and
  // handed.
  ASSERT_NE(::fcntl(1, F_GETFD), -1);
  ASSERT_NE(::fcntl(2, F_GETFD), -1);
  const std::string file = dir_ + "/file";
  std::ofstream(file).put('x');
  // Opened after the start: by the program itself, or by a library that
  // forgot close-on-exec. Neither was handed over, whatever its flags.
  const int own = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // One descriptor has close-on-exec and one does not. Both are opened after the handed set was
  // settled, so both are expected to be refused.
  const int unflagged = ::open(file.c_str(), O_RDONLY);
  // Numbers of 3 or more show that neither open reused a closed standard descriptor.
  ASSERT_GE(own, 3);
  ASSERT_GE(unflagged, 3);
  // A thread's own /proc entry shows the same table.
  std::promise<pid_t> tid_set;
  std::promise<void> done;
  // The thread sends its kernel thread id and then waits on done. This keeps /proc/<tid> in place
  // while the cases run.
  std::thread thread([&] {
    tid_set.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    done.get_future().wait();
  });
  const std::string tid = std::to_string(tid_set.get_future().get());
  const std::string pid = std::to_string(::getpid());
  fs::create_symlink("/dev/stdout", dir_ + "/to_stdout");
  fs::create_symlink("to_stdout", dir_ + "/chain");
  fs::create_symlink("/dev/fd/" + std::to_string(own), dir_ + "/to_own");
  fs::create_symlink("/dev/fd", dir_ + "/fds");
  fs::create_symlink("loop_b", dir_ + "/loop_a");
  fs::create_symlink("loop_a", dir_ + "/loop_b");
  // -2 stands for own_descriptor returning nullopt, and -1 for the fd of a name it recognises but
  // refuses.
  constexpr int kNotADescriptorName = -2;
  constexpr int kRefused = -1;
  // stdin counts as handed only if it was open when the test started.
  const int in = ::fcntl(0, F_GETFD) != -1 ? 0 : kRefused;
  const struct {
    std::string path;
    int want;
  } cases[] = {
      {"/dev/stdin", in},
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/fd/1", 1},
      {"/dev/fd//2", 2},
      {"/proc/self/fd/1", 1},
      {"/proc/thread-self/fd/2", 2},
      {"/proc/" + pid + "/fd/1", 1},
      {"/proc/" + tid + "/fd/1", 1},
      {"/proc/" + pid + "/task/" + tid + "/fd/2", 2},
      {dir_ + "/to_stdout", 1},
      {dir_ + "/chain", 1},
      {dir_ + "/fds/2", 2},
      {"/dev/fd/" + std::to_string(own), kRefused},
      {"/proc/self/fd/" + std::to_string(unflagged), kRefused},
      {"/proc/" + tid + "/fd/" + std::to_string(own), kRefused},
      {dir_ + "/to_own", kRefused},
      {"/dev/fd/987654", kRefused},
      // A folder on the way that is such a descriptor.
      {"/dev/fd/" + std::to_string(own) + "/x.json", kRefused},
      {"/dev/fd/987654/x.json", kRefused},
      {"/dev/fd/01x", kNotADescriptorName},
      {"/dev/fd/01", kNotADescriptorName},
      {"/proc/1/fd/1", kNotADescriptorName},
      {"/dev/stdout/..", kNotADescriptorName},
      {"/dev/fd", kNotADescriptorName},
      {file, kNotADescriptorName},
      {dir_ + "/missing", kNotADescriptorName},
      {dir_ + "/loop_a", kNotADescriptorName},
      {"", kNotADescriptorName},
  };
  for (const auto& c : cases) {
    const std::optional<DescriptorName> got = own_descriptor(c.path);
    // Mapping nullopt to -2 lets one comparison tell apart "not a descriptor name", "refused" and
    // the fd itself.
    EXPECT_EQ(got ? got->fd : kNotADescriptorName, c.want) << c.path;
  }
  // resolve_for_write never reads such a descriptor's link as a path.
  EXPECT_THROW(resolve_for_write("/dev/fd/" + std::to_string(own)), NotHandedError);
  EXPECT_THROW(resolve_for_write(dir_ + "/to_own"), NotHandedError);
  // The thread must be released before join, or join would wait forever.
  done.set_value();
  thread.join();
  ::close(own);
  ::close(unflagged);
}

TEST_F(PathsOnDisk, ResolveRelativeUsesWorkingDirectory) {
  const std::string old = current_dir();
  // The working directory is restored before the checks, so a failed expectation never leaves the
  // process in the deleted folder.
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const std::string empty = resolve("");
  // "x" does not exist, so "x/../.." lands on the parent of dir_.
  const std::string dot_dot = resolve("x/../..");
  // resolve does no home expansion: "~" is an ordinary name in the working directory.
  const std::string tilde = resolve("~");
  ASSERT_EQ(::chdir(old.c_str()), 0);
  EXPECT_EQ(empty, dir_);
  EXPECT_EQ(dot_dot, parent(dir_));
  EXPECT_EQ(tilde, dir_ + "/~");
}

TEST_F(PathsOnDisk, ExistsReadsErrorsAsAbsent) {
  namespace fs = std::filesystem;
  const std::string file = dir_ + "/f.txt";
  ::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
  // A link to itself makes stat fail with ELOOP, which must read as absent.
  fs::create_symlink("self", dir_ + "/self");
  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(is_regular_file(file));
  EXPECT_FALSE(is_dir(file));
  EXPECT_TRUE(is_dir(dir_));
  EXPECT_FALSE(path_exists(dir_ + "/missing"));
  // A path beneath a regular file fails with ENOTDIR and is also absent.
  EXPECT_FALSE(path_exists(file + "/under-a-file"));
  EXPECT_FALSE(path_exists(dir_ + "/self"));
  EXPECT_FALSE(path_exists(std::string("a\0b", 3)));
}

TEST(Paths, ExpandUser) {
  const char* saved = std::getenv("HOME");
  // The value is copied, because setenv may invalidate the pointer getenv returned.
  const std::string keep = saved ? saved : "";
  ::setenv("HOME", "/home/tester/", 1);
  // The trailing "/" of HOME is dropped, so "~" gives "/home/tester".
  EXPECT_EQ(expanduser("~"), "/home/tester");
  EXPECT_EQ(expanduser("~/x/y"), "/home/tester/x/y");
  EXPECT_EQ(expanduser("a/~"), "a/~");
  // "~user" is looked up in the user database, not taken from HOME.
  EXPECT_EQ(expanduser("~root/z"), "/root/z");
  EXPECT_EQ(expanduser("~no-such-user-korvane/x"), std::nullopt);
  ::setenv("HOME", "", 1);
  // An empty HOME expands to "/", and "~/x" becomes "/x" with no doubled slash.
  EXPECT_EQ(expanduser("~"), "/");
  EXPECT_EQ(expanduser("~/x"), "/x");
  if (saved) {
    ::setenv("HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace korvane
