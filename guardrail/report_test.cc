/*
 * Checks the guardrail report against exact text: the worked example's hard block, the wording of
 * a warning, how ages in minutes are rounded, the bracket after each file, and which entries are
 * listed and weighed. Each AtRiskEntry is built here as path, score, reads, edits and last-touched
 * time, with times counted back from one fixed NOW. listed() pulls the file names back out of a
 * report so they can be compared in order.
 */
#include "guardrail/report.h"

#include "guardrail/test_support.h"

#include <gtest/gtest.h>

namespace guardrail {
namespace {

using testing::kExampleReport;

// A fixed clock keeps ages exact: age_minutes(NOW, 1) is 1'699'999'999 s, or 28333333.3 min, which
// gives "28333333".
constexpr std::int64_t NOW = 1'700'000'000;

TEST(ReportTest, HardBlockExample) {
  std::vector<AtRiskEntry> at_risk = {{"src/legacy/auth.ts", 19.5, 1, 2, NOW - 300}};
  Verdict v = verdict_and_report(at_risk, NOW, true, "bash: rm -rf src/legacy/auth.ts");
  EXPECT_EQ(v.exit_code, 2);
  EXPECT_EQ(v.report, kExampleReport);
}

TEST(ReportTest, WarningText) {
  std::vector<AtRiskEntry> at_risk = {{"src/a.py", 8.0, 3, 0, NOW - 240}};
  Verdict v = verdict_and_report(at_risk, NOW, false, "Write");
  EXPECT_EQ(v.exit_code, 1);
  EXPECT_EQ(v.report,
            "Korvane Guardrail [WARNING]\n"
            "Operation: Write\n"
            "\n"
            "The following high-attention files will be affected:\n"
            "\n"
            "  src/a.py  [read 3\xc3\x97, last touched 4 min ago]\n"
            "\n"
            "This operation cannot be undone.\n"
            "Please confirm with the user before proceeding.\n"
            "\n"
            "  (To bypass: set BR_GUARDRAIL=0 in your environment)\n");
}

// Halves go to the even neighbour: 90 s is 1.5 min and gives 2, 150 s is 2.5 min and also gives 2,
// and 210 s is 3.5 min and gives 4. A future last_ts gives a negative age: -90 s gives "-2", and
// -30 s gives "0", not "-0".
TEST(ReportTest, AgeMinutesRoundHalfToEven) {
  struct Case {
    std::int64_t age_sec;
    std::string want;
  } cases[] = {
      {90, "2"},  {150, "2"}, {30, "0"},   {210, "4"},  {29, "0"},  {31, "1"},
      {0, "0"},   {300, "5"}, {-90, "-2"}, {-30, "0"}, {-31, "-1"}, {-600, "-10"},
  };
  for (const auto& c : cases) EXPECT_EQ(age_minutes(NOW, NOW - c.age_sec), c.want) << c.age_sec;
  EXPECT_EQ(age_minutes(NOW, 0), "?");
  // A last_ts of 1 is a real time, however far back.
  EXPECT_EQ(age_minutes(NOW, 1), "28333333");
}

TEST(ReportTest, EntryLines) {
  struct Case {
    AtRiskEntry entry;
    std::string want;
  } cases[] = {
      {{"src/a.py", 6, 3, 0, NOW - 240}, "  src/a.py  [read 3\xc3\x97, last touched 4 min ago]"},
      {{"src/a.py", 16, 0, 2, NOW - 240}, "  src/a.py  [edited 2\xc3\x97, last touched 4 min ago]"},
      {{"/abs/b.ts", 9, 1, 1, 0}, "  /abs/b.ts  [read 1\xc3\x97, edited 1\xc3\x97, last touched ? min ago]"},
      {{"c", 9, 0, 1, NOW + 120}, "  c  [edited 1\xc3\x97, last touched -2 min ago]"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_line(c.entry, NOW), c.want);
}

// A listed line starts after a line feed and two spaces, and its path ends at "  [". The bypass
// line also starts that way, but no "  [" follows it, so the loop stops there.
std::vector<std::string> listed(const std::string& report) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = report.find("\n  ", pos)) != std::string::npos) {
    pos += 3;
    std::size_t end = report.find("  [", pos);
    if (end == std::string::npos) break;
    out.push_back(report.substr(pos, end - pos));
  }
  return out;
}

// The top four by score are kept with a stable sort: at equal scores b stays before d and a before
// c. In the fifth-by-order case, e is edited nine times but has the lowest score, so it drops out
// and cannot cause a block.
TEST(ReportTest, VerdictAndListing) {
  struct Case {
    const char* name;
    std::vector<AtRiskEntry> at_risk;
    bool is_hard;
    int exit_code;
    std::vector<std::string> listed;
  } cases[] = {
      {"hard, a file edited twice", {{"a", 5, 0, 2, NOW}}, true, 2, {"a"}},
      {"hard, each file edited once", {{"a", 9, 0, 1, NOW}, {"b", 9, 3, 1, NOW}}, true, 1, {"a", "b"}},
      {"soft or a write never blocks", {{"a", 50, 0, 9, NOW}}, false, 1, {"a"}},
      {"sorted by score, stable",
       {{"a", 4, 1, 0, NOW}, {"b", 8, 1, 0, NOW}, {"c", 4, 1, 0, NOW}, {"d", 8, 1, 0, NOW}},
       false, 1, {"b", "d", "a", "c"}},
      {"the fifth entry is neither listed nor weighed",
       {{"a", 9, 0, 1, NOW}, {"b", 8, 0, 1, NOW}, {"c", 7, 0, 1, NOW}, {"d", 6, 0, 1, NOW}, {"e", 5, 0, 9, NOW}},
       true, 1, {"a", "b", "c", "d"}},
      {"the fifth by order but not by score",
       {{"e", 4, 0, 9, NOW}, {"a", 9, 0, 1, NOW}, {"b", 8, 0, 1, NOW}, {"c", 7, 0, 1, NOW}, {"d", 6, 0, 1, NOW}},
       true, 1, {"a", "b", "c", "d"}},
      {"a file named twice is listed twice", {{"a", 9, 0, 2, NOW}, {"a", 9, 0, 2, NOW}}, true, 2, {"a", "a"}},
  };
  for (const auto& c : cases) {
    Verdict v = verdict_and_report(c.at_risk, NOW, c.is_hard, "op");
    EXPECT_EQ(v.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(listed(v.report), c.listed) << c.name;
    // The tag in the first line follows the exit code.
    EXPECT_NE(v.report.find(c.exit_code == 2 ? "[HARD BLOCK]" : "[WARNING]"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace guardrail
