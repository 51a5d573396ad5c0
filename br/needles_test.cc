/*
 * Checks NeedleSet against a plain per-needle search, and at its 64-needle limit.
 */
#include "br/needles.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace br {
namespace {

// The set answers exactly what one search per needle would.
TEST(NeedleSet, SameAsOneSearchPerNeedle) {
  // Needles that overlap, repeat a byte, are empty, are one byte long or are multi-byte UTF-8,
  // against texts holding them whole, cut off at the end, or not at all.
  const std::vector<std::string> needles = {"/api/",   "api", "a",         "",    "pages/",
                                            "/pages/", "ss",  "\xC3\xA9t", "tail"};
  const NeedleSet set(needles);
  for (std::string_view text : {"", "a", "src/api/x.ts", "/pages/", "pages", "sss",
                                "caf\xC3\xA9t\xC3\xA9", "x/tai", "x/tail", "aaaa/api"}) {
    std::uint64_t want = 0;
    for (std::size_t i = 0; i < needles.size(); ++i)
      if (korvane::contains(text, needles[i])) want |= std::uint64_t(1) << i;
    EXPECT_EQ(set.find_in(text), want) << text;
  }
}

TEST(NeedleSet, SixtyFourAtMost) {
  std::vector<std::string> needles;
  for (int i = 0; i < 64; ++i) needles.push_back("n" + std::to_string(i) + ";");
  const NeedleSet set(needles);
  // Bits 0 and 63 are the two ends of the mask.
  EXPECT_EQ(set.find_in("n0;n63;"), (std::uint64_t(1) << 63) | 1);
  needles.push_back("more");
  EXPECT_THROW(NeedleSet{needles}, std::length_error);
}

}  // namespace
}  // namespace br
