/*
 * Table-driven tests that pin the exact outputs of the symbol name rules, including the edge
 * cases. These are names too short to keep, duplicate words, non-ASCII letters whose lower-case
 * form is longer, the ten-keyword limit, and line ranges that fall outside the list.
 */
#include "common/symbol_names.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Words = std::vector<std::string>;

// "a_b_cde" stays whole because underscores are not whitespace and there is no case change. In
// "get2Items" the digit counts as the lower-case side of a split.
TEST(SymbolNames, SplitCamel) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"loadJSONFile", {"load", "json", "file"}},
      {"handleLogin", {"handle", "login"}},
      {"HTTPServer", {"http", "server"}},
      {"get2Items", {"get2", "items"}},
      {"a_b_cde", {"a_b_cde"}},
      {"ab", {}},
      {"fooFoo", {"foo", "foo"}},  // duplicates kept
      {"", {}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(split_camel(name), want) << name;
}

// "by" and "id" are left out of "get_user_by_id" because they are shorter than 3. The last case
// stops at "iii" because the whole name is already the first of the 10 keywords.
TEST(SymbolNames, NameKeywords) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"loadJSONFile", {"loadjsonfile", "load", "json", "file"}},
      {"__init__", {"init"}},
      {"get_user_by_id", {"get_user_by_id", "get", "user"}},
      {"_UserRecord", {"userrecord", "user", "record"}},
      {"Id", {}},
      {"a_bb_ccc_dddd_eeeee", {"a_bb_ccc_dddd_eeeee", "ccc", "dddd", "eeeee"}},
      // Lower-casing comes first, then the length test: "İx" lowers to three
      // code points.
      {"\xc4\xb0x", {"i\xcc\x87x"}},
      {"aaaBbbCccDddEeeFffGggHhhIiiJjjKkk",
       {"aaabbbcccdddeeefffggghhhiiijjjkkk", "aaa", "bbb", "ccc", "ddd", "eee", "fff", "ggg",
        "hhh", "iii"}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(name_keywords(name), want) << name;
}

// "Get" is not a route because the match is case-sensitive and must cover the whole name. It gets
// medium because its first letter is upper case. "use" alone is a utility because there is no
// fourth code point.
TEST(SymbolNames, ClassifyTsName) {
  using P = std::pair<std::string, std::string>;
  const std::vector<std::tuple<std::string, bool, P>> cases = {
      {"GET", false, {"api_route", "high"}},
      {"OPTIONS", true, {"api_route", "high"}},
      {"Get", true, {"use_case", "medium"}},
      {"useAuth", false, {"hook", "high"}},
      {"use", false, {"utility", "medium"}},
      {"user", true, {"use_case", "high"}},
      {"use\xc3\x89tat", false, {"hook", "high"}},  // "useÉtat": É is upper case
      {"Button", true, {"use_case", "medium"}},
      {"\xc3\x89lan", true, {"use_case", "medium"}},
      {"handleLogin", true, {"use_case", "high"}},
      {"handleLogin", false, {"utility", "medium"}},
  };
  for (const auto& [name, exported, want] : cases) {
    EXPECT_EQ(classify_ts_name(name, exported), want) << name << " " << exported;
  }
}

// (0, 1) hashes "a\nb" and (2, 9) hashes only "c". The last three calls all reduce to the empty
// text, so they share one value.
TEST(SymbolNames, BodyHashClipsIndexes) {
  const std::vector<std::string_view> lines = {"a", "b", "c"};
  EXPECT_EQ(body_hash(lines, 0, 1), "8cdeb444");
  EXPECT_EQ(body_hash(lines, 2, 9), "4a8a08f0");
  EXPECT_EQ(body_hash(lines, 5, 9), "d41d8cd9");
  EXPECT_EQ(body_hash(lines, 2, 1), "d41d8cd9");
  EXPECT_EQ(body_hash({}, 0, 0), "d41d8cd9");
}

}  // namespace
}  // namespace korvane
