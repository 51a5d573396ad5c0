/*
 * Tests the JSON Lines reader: parse_json_lines_tail over in-memory text with a record limit, and
 * read_log_text over files in a temporary directory. Each tail case runs with its own limit. Cases
 * with limit 0 also run through parse_json_lines, which must return the same records. Results are
 * compared as one-line dumps joined by "|", so record order, skipped lines and number spellings
 * all show up in one string.
 */
#include "br/cmd_jsonl.h"

#include <gtest/gtest.h>

#include "br/test_support.h"
#include "common/files.h"

namespace br {
namespace {

// The values as one-line JSON texts joined by "|", to compare whole lists.
std::string joined(const std::vector<Json>& values) {
  std::string out;
  for (const Json& v : values) {
    // The separator goes only between values, so an empty list gives the empty string that the
    // no-record cases expect.
    if (!out.empty()) out += "|";
    out += korvane::dump_json(v, korvane::Layout::OneLine);
  }
  return out;
}

// A limit of 0 keeps every record, and a negative limit drops that many records from the front, so
// -2 on three records leaves only the third.
struct TailCase {
  const char* name;
  std::string text;
  std::int64_t limit;
  std::string expected;
};

TEST(JsonLines, TailByLimitAndSkippedLines) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "{\"n\": " + std::to_string(i) + "}\n";
  const std::string three = "{\"n\": 1}\n{\"n\": 2}\n{\"n\": 3}\n";
  // Lines that fail to parse, such as "not json", a torn final line or [-NaN], are skipped and do
  // not count toward the limit. With limit 2, the bad line between records 2 and 3 still leaves
  // records 2 and 3.
  const TailCase cases[] = {
      {"empty file", "", 8, ""},
      {"blank lines only", "\n  \n\t\n\x1f\n", 8, ""},
      {"last 8 of 20", twenty, 8,
       "{\"n\": 13}|{\"n\": 14}|{\"n\": 15}|{\"n\": 16}|{\"n\": 17}|{\"n\": 18}|{\"n\": "
       "19}|{\"n\": 20}"},
      {"fewer than limit", three, 8, "{\"n\": 1}|{\"n\": 2}|{\"n\": 3}"},
      {"limit 0 is all", three, 0, "{\"n\": 1}|{\"n\": 2}|{\"n\": 3}"},
      {"limit -2 drops the first two", three, -2, "{\"n\": 3}"},
      {"limit -3 of three is none", three, -3, ""},
      {"bad line skipped, not counted", "{\"n\": 1}\n{\"n\": 2}\nnot json\n{\"n\": 3}\n", 2,
       "{\"n\": 2}|{\"n\": 3}"},
      {"torn last line", "{\"n\": 1}\n{\"n\": 2", 8, "{\"n\": 1}"},
      {"array and number count", "{\"n\": 1}\n[1, 2]\n7\n", 2, "[1, 2]|7"},
      {"CRLF, blanks and tabs around", "{\"n\": 1}\r\n \t{\"n\": 2}\t \r\n", 8,
       "{\"n\": 1}|{\"n\": 2}"},
      {"byte-order mark loses the first line", "\xEF\xBB\xBF{\"n\": 1}\n{\"n\": 2}\n", 8,
       "{\"n\": 2}"},
      {"every line boundary splits",
       "{\"n\": 1}\x0b{\"n\": 2}\x0c{\"n\": 3}\x1c{\"n\": 4}\xc2\x85{\"n\": 5}\xe2\x80\xa8{\"n\": "
       "6}\r{\"n\": 7}",
       0, "{\"n\": 1}|{\"n\": 2}|{\"n\": 3}|{\"n\": 4}|{\"n\": 5}|{\"n\": 6}|{\"n\": 7}"},
      {"U+001F is no boundary", "{\"n\": 1}\x1f{\"n\": 2}\n", 0, ""},
      {"duplicate key keeps first place, last value", "{\"a\": 1, \"b\": 2, \"a\": 3}\n", 8,
       "{\"a\": 3, \"b\": 2}"},
      {"NaN, Infinity, -Infinity and too-large numbers are numbers",
       "{\"total_tokens\": 5, \"cost\": NaN}\n{\"a\": Infinity, \"b\": -Infinity}\n"
       "{\"c\": 1e999, \"d\": \"NaN\"}\n[-NaN]\n",
       0, "{\"total_tokens\": 5, \"cost\": NaN}|{\"a\": Infinity, \"b\": -Infinity}|"
       "{\"c\": Infinity, \"d\": \"NaN\"}"},
      {"from the end as well", "{\"n\": 1}\n{\"n\": NaN}\n{\"n\": -1E+400}\n", 2,
       "{\"n\": NaN}|{\"n\": -Infinity}"},
  };
  for (const TailCase& c : cases) {
    EXPECT_EQ(joined(parse_json_lines_tail(c.text, c.limit)), c.expected) << c.name;
    // Only a zero limit asks for every record, which is what parse_json_lines returns.
    if (c.limit == 0) {
      EXPECT_EQ(joined(parse_json_lines(c.text)), c.expected) << c.name;
    }
  }
}

TEST(JsonLines, ReadLogText) {
  testing::TempDir tmp;
  // A missing log reads as empty text rather than failing, while a directory path throws IoError.
  EXPECT_EQ(read_log_text(tmp / "missing.jsonl"), "");
  testing::write_text(tmp / "ok.jsonl", "{\"a\": \"\xc3\xa9\"}\n");
  EXPECT_EQ(read_log_text(tmp / "ok.jsonl"), "{\"a\": \"\xc3\xa9\"}\n");
  // One bad byte anywhere fails the whole log, not just its line.
  testing::write_text(tmp / "bad.jsonl", "{\"a\": 1}\n{\"a\": \"\xff\"}\n");
  EXPECT_THROW(read_log_text(tmp / "bad.jsonl"), korvane::Utf8Error);
  EXPECT_THROW(read_log_text(tmp.path()), korvane::IoError);
}

}  // namespace
}  // namespace br
