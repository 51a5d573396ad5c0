#include "common/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;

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
  const mode_t old = ::umask(022);
  write_file_atomic(dir_ + "/a.json", "x");
  ::umask(077);
  write_file_atomic(dir_ + "/b.json", "x");
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/a.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir_ + "/b.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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

TEST_F(FilesTest, AtomicWriteClearsAStaleTempAndFailsCleanly) {
  // A temp left by an earlier run with this process id must not block us,
  // nor may a link planted at the temp name be written through.
  put("outside", "keep");
  const std::string tmp = dir_ + "/g.json.tmp." + std::to_string(::getpid());
  fs::create_symlink(dir_ + "/outside", tmp);
  write_file_atomic(dir_ + "/g.json", "data");
  EXPECT_EQ(read_file(dir_ + "/g.json"), "data");
  EXPECT_EQ(read_file(dir_ + "/outside"), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));

  EXPECT_THROW(write_file_atomic(dir_ + "/no-such-dir/g.json", "x"), IoError);
  // Renaming onto a directory fails after the temp was written: it must go.
  fs::create_directory(dir_ + "/occupied");
  put("occupied/x", "");
  EXPECT_THROW(write_file_atomic(dir_ + "/occupied", "x"), IoError);
  EXPECT_EQ(listing(), (std::vector<std::string>{"g.json", "occupied", "outside"}));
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
