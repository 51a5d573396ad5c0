/*
 * Tests load_summaries against a fresh temporary project root: cases write bytes to
 * .brindle/structured_summaries.json and compare the compact dump of the loaded value. Missing or
 * unusable files must load as an empty map, invalid UTF-8 must throw, and member order must follow
 * the file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "briefing/briefing.h"
#include "briefing/test_support.h"
#include "common/json.h"
#include "common/paths.h"

namespace briefing {
namespace {

class LoadSummaries : public ::testing::Test {
 protected:
  std::string file() const { return dir_ / ".brindle/structured_summaries.json"; }
  void put(std::string_view bytes) { testing::write_text(file(), bytes); }
  std::string loaded() const { return load_summaries(dir_.path()).dump(); }
  testing::TempDir dir_;
};

TEST_F(LoadSummaries, MissingFileOrDirectoryGivesEmptyMap) {
  EXPECT_EQ(loaded(), "{}");
  std::filesystem::create_directories(dir_ / ".brindle");
  EXPECT_EQ(loaded(), "{}");
  // A root that does not exist gives the empty map too.
  EXPECT_EQ(load_summaries(dir_ / "no/such/root").dump(), "{}");
}

TEST_F(LoadSummaries, ContentTable) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // The second case starts with a UTF-8 byte order mark, which the load accepts.
  const Case cases[] = {
      {R"({"a.py": {"description": "A"}})", R"({"a.py":{"description":"A"}})"},
      {"\xef\xbb\xbf"
       R"({"a.py": {"description": "A"}})",
       R"({"a.py":{"description":"A"}})"},
      {"", "{}"},
      {"{", "{}"},
      {"[]", "{}"},
      {"null", "{}"},
      {"\"text\"", "{}"},
      {"NaN", "{}"},
      // Member order is the file's; a repeated key keeps its first place and
      // its last value.
      {R"({"b.py": 1, "a.py": 2})", R"({"b.py":1,"a.py":2})"},
      {R"({"a.py": 1, "b.py": 2, "a.py": 3})", R"({"a.py":3,"b.py":2})"},
      // Records of other kinds are kept for the consumers to judge.
      {R"({"a.py": "text", "b.py": [1]})", R"({"a.py":"text","b.py":[1]})"},
  };
  for (const auto& c : cases) {
    put(c.bytes);
    EXPECT_EQ(loaded(), c.expected) << c.bytes;
  }
}

TEST_F(LoadSummaries, DirectoryInPlaceOfTheFileGivesEmptyMap) {
  // Here the summaries path itself is a directory, so reading it fails and the load returns an
  // empty map.
  std::filesystem::create_directories(file());
  EXPECT_EQ(loaded(), "{}");
}

TEST_F(LoadSummaries, InvalidUtf8Fails) {
  // A lone \xe9 byte is not valid UTF-8, so the load throws instead of returning an empty map.
  put("{\"a.py\": {\"description\": \"caf\xe9\"}}");
  EXPECT_THROW(load_summaries(dir_.path()), korvane::Utf8Error);
}

TEST_F(LoadSummaries, RealisticFixtureLoadsInFileOrder) {
  put(testing::read_text(std::string(KORVANE_SOURCE_DIR) + "/briefing/testdata/orders_api.json"));
  const Json s = load_summaries(dir_.path());
  std::vector<std::string> keys;
  // Keys are collected in iteration order, which keeps the order of the file.
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"app/routes/orders.py", "app/models.py", "app/auth.py"}));
}

}  // namespace
}  // namespace briefing
