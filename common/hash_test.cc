#include "common/hash.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvane
