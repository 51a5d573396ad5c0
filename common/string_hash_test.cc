#include "common/string_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace korvane {
namespace {

// Views into a longer text (no terminating NUL where the key ends) find the
// std::string keys they spell, and only those.
TEST(StringHashTest, ViewsFindStringKeys) {
  const std::unordered_map<std::string, int, StringHash, std::equal_to<>> map = {
      {"src", 1}, {"src/a.py", 2}, {"", 3}, {std::string("a\0b", 3), 4}};
  const std::string_view text = "src/a.py.bak";
  const struct {
    std::string_view key;
    int want;  // 0: absent
  } cases[] = {
      {text.substr(0, 3), 1},
      {text.substr(0, 8), 2},
      {text.substr(0, 0), 3},
      {std::string_view("a\0b", 3), 4},
      {std::string_view("a"), 0},
      {text, 0},
      {text.substr(4, 4), 0},
  };
  for (const auto& c : cases) {
    auto it = map.find(c.key);
    EXPECT_EQ(it == map.end() ? 0 : it->second, c.want) << c.key;
  }
  const std::unordered_set<std::string, StringHash, std::equal_to<>> set = {"links", "untyped"};
  EXPECT_TRUE(set.contains(std::string_view("untyped")));
  EXPECT_FALSE(set.contains(std::string_view("untype")));
}

// Equal texts hash alike whatever holds them, as std::hash does for strings.
TEST(StringHashTest, HashesAsTheStandardStringHash) {
  for (const std::string& s : {std::string(), std::string("a"), std::string("src/a.py"), std::string(1000, 'x')}) {
    EXPECT_EQ(StringHash{}(s), std::hash<std::string>{}(s)) << s;
    EXPECT_EQ(StringHash{}(std::string_view(s)), StringHash{}(s.c_str())) << s;
  }
}

}  // namespace
}  // namespace korvane
