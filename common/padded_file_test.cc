#include "common/padded_file.h"

#include "common/files.h"
#include "common/testing.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

constexpr std::size_t kPadding = 64;

// The bytes of the file, then at least kPadding zero bytes.
void expect_padded(const PaddedFile& f, const std::string& content) {
  ASSERT_EQ(f.view(), content);
  ASSERT_GE(f.capacity(), content.size() + kPadding);
  for (std::size_t i = content.size(); i < content.size() + kPadding; ++i) {
    ASSERT_EQ(f.view().data()[i], '\0') << "byte " << i << " of " << content.size();
  }
}

TEST(PaddedFileTest, RegularFilesOfEverySizeAroundAPage) {
  testing::TempDir t;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t size : {std::size_t(0), std::size_t(1), page - kPadding, page - kPadding + 1, page - 1,
                           page, page + 1, 3 * page + 17}) {
    std::string content(size, 'x');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::string path = t.write("f" + std::to_string(size), content);
    SCOPED_TRACE(size);
    expect_padded(PaddedFile(path, kPadding), content);
    expect_padded(PaddedFile(path, kPadding, PaddedFile::Reading::Copied), content);
    const PaddedFile parts(path, kPadding, PaddedFile::Reading::Parts);
    EXPECT_TRUE(parts.unread());
    EXPECT_EQ(parts.view(), "");
    EXPECT_EQ(parts.size_seen(), size);
  }
}

// A regular file that holds fewer bytes than its size said when it was
// opened, as one cut short by another process right after that: a copy is
// then an error, not a short text.
TEST(PaddedFileTest, CopyOfAFileShorterThanItsSizeSeenThrows) {
  const std::optional<std::string> found = testing::file_shorter_than_its_size();
  if (!found) GTEST_SKIP() << "no file here is shorter than its size";
  const std::string& shorter = *found;
  try {
    PaddedFile f(shorter, kPadding, PaddedFile::Reading::Copied);
    FAIL() << "read " << f.view().size() << " bytes without an error";
  } catch (const FileChangedError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read " + shorter + ": file changed while being read");
  }
}

// A file whose reported size is 0 but which has content is read to its end.
TEST(PaddedFileTest, NonRegularFilesAreRead) {
  testing::TempDir t;
  const std::string fifo = t / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    testing::write_text(fifo, std::string(10000, 'q'));
    ::_exit(0);
  }
  PaddedFile f(fifo, kPadding);
  int status = 0;
  ::waitpid(pid, &status, 0);
  expect_padded(f, std::string(10000, 'q'));
}

TEST(PaddedFileTest, UnreadableThrows) {
  testing::TempDir t;
  EXPECT_THROW(PaddedFile(t / "missing", kPadding), IoError);
  EXPECT_THROW(PaddedFile(t.path(), kPadding), IoError);  // a directory
  EXPECT_THROW(PaddedFile(std::string("a\0b", 3), kPadding), IoError);
}

}  // namespace
}  // namespace korvane
