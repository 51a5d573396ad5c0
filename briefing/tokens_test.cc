/*
 * Checks three helpers of the briefing code against fixed tables: estimate_tokens, which counts
 * characters rather than bytes and divides by 3.2 rounding up; _file_id, which takes the id of a
 * JSON row or a bare string entry; and _basename, which keeps what follows the last forward slash.
 * Each table row is printed on failure so a broken case is named.
 */
#include <gtest/gtest.h>

#include "briefing/briefing.h"
#include "briefing/entry.h"

namespace briefing {
namespace {

TEST(EstimateTokens, CountsCodePointsRoundedUp) {
  struct Case {
    std::string text;
    std::int64_t tokens;
  };
  // Rows follow ceil(n / 3.2): 16 characters give 5, 17 give 6, 1000 give 313. The multi-byte rows
  // show that bytes are not counted: 16 bytes would give 5, yet the last row expects 2.
  const Case cases[] = {
      {"", 0},
      {"a", 1},
      {"ab", 1},
      {"abc", 1},
      {"abcd", 2},
      {std::string(16, 'x'), 5},
      {std::string(17, 'x'), 6},
      {std::string(100, 'x'), 32},
      {std::string(1000, 'x'), 313},
      // Three two-byte characters are three characters, not six bytes.
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 1},
      // A character beyond the Basic Multilingual Plane counts once.
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_tokens(c.text), c.tokens) << c.text;
}

TEST(EstimateTokens, MatchesCeilingOfDivisionForEveryLength) {
  // The integer form must agree with ceil(n / 3.2) well past any real text.
  for (std::int64_t n = 0; n < 5000; ++n) {
    // Integer form of ceil(n / 3.2): n / 3.2 equals 10n / 32, and adding 31 before the division
    // rounds up any non-zero remainder. For n = 17, (170 + 31) / 32 = 201 / 32 = 6; for n = 16,
    // 191 / 32 = 5.
    const std::int64_t ceil = (n * 10 + 31) / 32;
    ASSERT_EQ(estimate_tokens(std::string(static_cast<std::size_t>(n), 'x')), ceil) << n;
  }
}

TEST(FileId, TakesTheIdOfARowOrTheEntryItself) {
  struct Case {
    Json entry;
    std::string id;
  };
  // A row without an id key gives the empty string. A numeric id comes back as its decimal text. A
  // plain string entry is its own id. Other keys such as _score are ignored, and surrounding
  // spaces are kept.
  const Case cases[] = {
      {Json{{"id", "src/auth.ts"}, {"_score", 3}}, "src/auth.ts"},
      {Json{{"path", "src/auth.ts"}}, ""},
      {Json{{"id", 7}}, "7"},
      {Json{{"id", "src/auth.ts::handleLogin"}}, "src/auth.ts::handleLogin"},
      {Json("src/auth.ts"), "src/auth.ts"},
      {Json{{"id", " padded "}}, " padded "},
  };
  for (const auto& c : cases) EXPECT_EQ(_file_id(c.entry), c.id) << c.entry.dump();
}

TEST(Basename, KeepsTheTextAfterTheLastSlash) {
  // Only '/' separates: a backslash path comes back whole, a trailing slash leaves an empty name,
  // and a "::" suffix stays with the file name.
  const std::pair<std::string, std::string> cases[] = {
      {"src/auth/login.ts", "login.ts"},
      {"login.ts", "login.ts"},
      {"src/auth/", ""},
      {"", ""},
      {"/name", "name"},
      {"src\\auth\\login.ts", "src\\auth\\login.ts"},
      {"src/auth.ts::handleLogin", "auth.ts::handleLogin"},
      {"./lib/util", "util"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(_basename(path), expected) << path;
}

}  // namespace
}  // namespace briefing
