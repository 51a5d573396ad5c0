/*
 * Tests summarise_token_usage on inline log text: which total_tokens values count and as what, how
 * modes are keyed and ordered, how many recent records are kept, the payload's exact bytes, and
 * the overflow error.
 */
#include "br/cmd_stats.h"

#include <gtest/gtest.h>

#include <optional>

#include "br/cmd_jsonl.h"
#include "common/error.h"

namespace br {
namespace {

TokenStats stats_of(std::string_view log) { return summarise_token_usage(parse_json_lines(log)); }

struct TokensCase {
  const char* record;
  std::optional<std::int64_t> counted;  // nullopt: the record is skipped
};

TEST(TokenStats, TokenConversion) {
  // Numeric text may carry blanks, a sign and underscores. Fractions truncate toward zero, so -3.7
  // gives -3, and booleans give 1 and 0. NaN, infinities, null, fractional or other text,
  // containers and non-object records are skipped. Non-finite values in other members do not stop
  // a record from counting.
  const TokensCase cases[] = {
      {R"({"total_tokens": 12})", 12},
      {R"({"total_tokens": "12"})", 12},
      {R"({"total_tokens": " +1_000 "})", 1000},
      {R"({"total_tokens": 12.9})", 12},
      {R"({"total_tokens": -3.7})", -3},
      {R"({"total_tokens": 1e3})", 1000},
      {R"({"total_tokens": true})", 1},
      {R"({"total_tokens": false})", 0},
      {R"({"total_tokens": -5})", -5},
      {R"({"mode": "x"})", 0},
      {R"({"total_tokens": 3, "cost": NaN, "rate": [Infinity, -Infinity, 1e999]})", 3},
      {R"({"total_tokens": NaN})", std::nullopt},
      {R"({"total_tokens": -Infinity})", std::nullopt},
      {R"({"total_tokens": null})", std::nullopt},
      {R"({"total_tokens": "12.5"})", std::nullopt},
      {R"({"total_tokens": "abc"})", std::nullopt},
      {R"({"total_tokens": ""})", std::nullopt},
      {R"({"total_tokens": [1]})", std::nullopt},
      {R"({"total_tokens": {"n": 1}})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"("text")", std::nullopt},
      {R"(3)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const TokensCase& c : cases) {
    TokenStats s = stats_of(c.record);
    // A skipped record must leave no event, no mode and no recent entry.
    if (!c.counted) {
      EXPECT_EQ(s.event_count, 0) << c.record;
      EXPECT_TRUE(s.by_mode.empty()) << c.record;
      EXPECT_TRUE(s.recent.empty()) << c.record;
    } else {
      EXPECT_EQ(s.event_count, 1) << c.record;
      EXPECT_EQ(s.total_tokens, *c.counted) << c.record;
    }
  }
}

TEST(TokenStats, ModesSortedInTextFirstSeenInJson) {
  // The integer 1 and the text "1" share mode "1" (5 + 6 = 11), while 1.0 stays "1.0". A null mode
  // prints as None and adds 0, and the total is 1+2+3+4+5+6+0-7+8 = 22.
  TokenStats s = stats_of(
      "{\"mode\": \"b\", \"total_tokens\": 1}\n"
      "{\"mode\": \"A\", \"total_tokens\": 2}\n"
      "{\"mode\": \"a\", \"total_tokens\": 3}\n"
      "{\"total_tokens\": 4}\n"
      "{\"mode\": 1, \"total_tokens\": 5}\n"
      "{\"mode\": \"1\", \"total_tokens\": 6}\n"
      "{\"mode\": null}\n"
      "{\"mode\": 1.0, \"total_tokens\": -7}\n"
      "{\"mode\": \"\xc3\xa9\", \"total_tokens\": 8}\n");
  // Modes sort bytewise: digits before upper case, upper before lower, and the mode starting with
  // a byte above 0x7F last.
  EXPECT_EQ(s.text_report(),
            "Events: 9\n"
            "Total tokens: 22\n"
            "- 1: 11\n"
            "- 1.0: -7\n"
            "- A: 2\n"
            "- None: 0\n"
            "- a: 3\n"
            "- b: 1\n"
            "- unknown: 4\n"
            "- \xc3\xa9: 8\n");
  std::string modes;
  for (const auto& [mode, sum] : s.by_mode) modes += mode + ",";
  // by_mode keeps first-occurrence order, with the absent and null modes in their places.
  EXPECT_EQ(modes, "b,A,a,unknown,1,None,1.0,\xc3\xa9,");
}

TEST(TokenStats, RecentKeepsTheLastTwenty) {
  for (int n : {20, 25}) {
    std::string log;
    for (int i = 1; i <= n; ++i) log += "{\"i\": " + std::to_string(i) + ", \"total_tokens\": 1}\n";
    TokenStats s = stats_of(log);
    EXPECT_EQ(s.event_count, n);
    ASSERT_EQ(s.recent.size(), 20u);
    // With 25 records, the oldest one kept is record 6, that is n - 19.
    EXPECT_EQ(s.recent.front().at("i"), n - 19);
    EXPECT_EQ(s.recent.back().at("i"), n);
  }
}

TEST(TokenStats, PayloadBytes) {
  EXPECT_EQ(
      korvane::dump_json(stats_of("").to_json()),
      "{\n  \"event_count\": 0,\n  \"total_tokens\": 0,\n  \"by_mode\": {},\n  \"recent\": []\n}");
  // Records are written from their parsed values: spacing and number
  // spellings of the log line are not kept.
  EXPECT_EQ(
      korvane::dump_json(
          stats_of("{\"total_tokens\":7,\"f\":1.0,\"g\":1E3,\"t\":\"\\u00e9\xf0\x9f\x98\x80\"}")
              .to_json()),
      "{\n"
      "  \"event_count\": 1,\n"
      "  \"total_tokens\": 7,\n"
      "  \"by_mode\": {\n"
      "    \"unknown\": 7\n"
      "  },\n"
      "  \"recent\": [\n"
      "    {\n"
      "      \"total_tokens\": 7,\n"
      "      \"f\": 1.0,\n"
      "      \"g\": 1000.0,\n"
      "      \"t\": \"\\u00e9\\ud83d\\ude00\"\n"
      "    }\n"
      "  ]\n"
      "}");
}

TEST(TokenStats, SumBeyond64BitsFails) {
  // INT64_MAX plus 1 overflows the running total.
  EXPECT_THROW(stats_of("{\"total_tokens\": 9223372036854775807}\n{\"total_tokens\": 1}\n"),
               korvane::Error);
}

}  // namespace
}  // namespace br
