#include "common/hash.h"

#include "common/testing.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <vector>

namespace korvane {
namespace {

TEST(Md5, KnownDigests) {
  struct Case {
    std::string in, hex;
  };
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {"d\ne\nf", "289c1c4af3478cd2a3313badbcd40458"},
      {"\u00e9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(md5_hex(c.in), c.hex) << c.in;
    EXPECT_EQ(md5_hex8(c.in), c.hex.substr(0, 8)) << c.in;
  }
  // Embedded NUL bytes are part of the input.
  EXPECT_NE(md5_hex(std::string("a\0b", 3)), md5_hex("a"));
}

// A digest that cannot have the memory it needs is a shortage, which the
// programs tell as "out of memory", not an algorithm that is missing. Run in
// a child whose address space is full up.
TEST(Md5, NoMemoryForTheDigestIsAShortage) {
  if (testing::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator ends the process";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    md5_hex("before");
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    if (!(statm >> pages)) ::_exit(3);
    const rlim_t now = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{now, now};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    // What the heap still holds, in blocks of every size, is taken too and
    // never given back.
    // Kept in a volatile, so that the compiler cannot take the blocks for
    // unused and leave them out.
    void* volatile block = nullptr;
    for (std::size_t size = 8192; size >= 8; size -= 8) {
      do {
        block = std::malloc(size);
      } while (block != nullptr);
    }
    try {
      md5_hex("after");
    } catch (const std::bad_alloc&) {
      ::_exit(0);
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another error, 2: a digest, 3: no limit set";
}

}  // namespace
}  // namespace korvane
