/*
 * Tests for the JSON module's float_repr, write_json_string, parse_json and dump_json. Most cases
 * run parse_json and then dump_json, so each reader rule is checked through what the writer gives
 * back. parse_json has two optional arguments: a flag for skipping a leading byte order mark, and
 * a NonFinite mode that decides whether the NaN and Infinity words are allowed. A JsonError marks
 * malformed or unwritable data, and a Utf8Error marks bad encoding.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane {
namespace {

// Integral values keep a trailing ".0" so they read back as floats. Output stays positional from
// 0.0001 through 9999999999999998.0. An exponent appears at 1e16 and at 1e-05. Negative zero keeps
// its sign, and the non-finite values are spelled as words.
TEST(FloatRepr, ShortestRoundTripForm) {
  struct Case {
    double x;
    const char* want;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},
      {2.5e-05, "2.5e-05"},
      {123.456, "123.456"},
      {-1234.5, "-1234.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  // The expected text is streamed so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(float_repr(c.x), c.want) << c.want;
}

TEST(WriteJsonString, EscapesEverythingOutsidePrintableAscii) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"plain/path.ts", R"("plain/path.ts")"},
      {"caf\xc3\xa9", R"("caf\u00e9")"},
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      {"a\tb", R"("a\tb")"},
      {"\x1b", R"("\u001b")"},
      {"\x7f", R"("\u007f")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\"q\" \\", R"("\"q\" \\")"},
      {"\b\f\r\n", R"("\b\f\r\n")"},
      {"\xe2\x80\xa8\xef\xbb\xbf", R"("\u2028\ufeff")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_string(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
  std::string out;
  // A multi-byte sequence cut short at the end of the input is a JsonError, not a partial write.
  EXPECT_THROW(write_json_string(out, "a\xe2\x82"), JsonError);
}

// Each level is indented by two more spaces, and keys keep their input order. An empty array or
// object stays "[]" or "{}" on its key's line.
TEST(WriteJson, IndentedLayout) {
  Json j = Json::parse(R"({"a": [1, {"b": null, "c": []}, {}],
      "d": "x\u00e9\ud83d\ude00\t\u001b/\u007f\"\\\b\f\r\n",
      "e": true, "f": -3, "g": 2.5})");
  const char* want =
      "{\n"
      "  \"a\": [\n"
      "    1,\n"
      "    {\n"
      "      \"b\": null,\n"
      "      \"c\": []\n"
      "    },\n"
      "    {}\n"
      "  ],\n"
      "  \"d\": \"x\\u00e9\\ud83d\\ude00\\t\\u001b/\\u007f\\\"\\\\\\b\\f\\r\\n\",\n"
      "  \"e\": true,\n"
      "  \"f\": -3,\n"
      "  \"g\": 2.5\n"
      "}";
  EXPECT_EQ(dump_json(j), want);
}

// A graph with no nodes or edges keeps `"nodes": []` on one line rather than opening a bracket on
// a line of its own.
TEST(WriteJson, EmptyGraphKeepsEmptyListsOnTheirLines) {
  Json g = Json::object();
  g["root"] = ".";
  g["node_count"] = 0;
  g["edge_count"] = 0;
  g["file_count"] = 0;
  g["symbol_count"] = 0;
  g["nodes"] = Json::array();
  g["edges"] = Json::array();
  EXPECT_EQ(dump_json(g),
            "{\n  \"root\": \".\",\n  \"node_count\": 0,\n  \"edge_count\": 0,\n"
            "  \"file_count\": 0,\n  \"symbol_count\": 0,\n  \"nodes\": [],\n  \"edges\": []\n}");
}

// Layout::OneLine separates items with ", " and keys with ": ". The uint64 maximum and int64
// minimum come back exactly. "1E2" parses as a float, so it is written "100.0".
TEST(WriteJson, OneLineLayoutAndScalars) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"a": [1, {"b": null, "c": []}, {}], "g": [2.5, "q"]})",
       R"({"a": [1, {"b": null, "c": []}, {}], "g": [2.5, "q"]})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1E2", "100.0"},
      {"false", "false"},
      {R"({"k\u00e9": "v"})", R"({"k\u00e9": "v"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump_json(parse_json(c.in), Layout::OneLine), c.want) << c.in;
  }
}

// By default the reader refuses input the writer could not reproduce. This covers non-finite
// words, lone surrogates, overflowing exponents, integers outside the int64 and uint64 ranges,
// trailing commas or text, empty input, single quotes and raw control characters inside strings.
TEST(ParseJson, RejectsWhatCannotComeBackUnchanged) {
  const char* bad[] = {
      "NaN", "Infinity", "-Infinity", R"("\ud800")", R"("\udc00x")", "1e400",
      "[1,]", "{} x", "", "18446744073709551616", "-9223372036854775809",
      "123456789012345678901234567890", "{'a': 1}", "\"a\tb\"",
  };
  for (const char* text : bad) EXPECT_THROW(parse_json(text), JsonError) << text;
}

// With NonFinite::Accept, only the exact words NaN, Infinity and -Infinity are allowed, and only
// where a value may stand. Exponents past the double range become signed infinities, and 1e-400
// underflows to 0.0. Malformed numbers and over-long integers still throw.
TEST(ParseJson, NonFiniteNumbersWhenAccepted) {
  const struct {
    const char* in;
    const char* want;  // one-line form; nullptr: malformed
  } cases[] = {
      {"NaN", "NaN"},
      {"Infinity", "Infinity"},
      {"-Infinity", "-Infinity"},
      {" \tNaN\r\n", "NaN"},
      {R"({"total_tokens": 5, "cost": NaN})", R"({"total_tokens": 5, "cost": NaN})"},
      {"[1e400, -1e400, 1.5E+999, -0.1e310, 1e-400, 1.7976931348623157e308]",
       "[Infinity, -Infinity, Infinity, -Infinity, 0.0, 1.7976931348623157e+308]"},
      // Numbers around the stand-ins keep their own values and kinds.
      {"[0, NaN, -3, Infinity, 18446744073709551615, 2.5, -Infinity, 7]",
       "[0, NaN, -3, Infinity, 18446744073709551615, 2.5, -Infinity, 7]"},
      {R"({"NaN": -Infinity,"k":[Infinity,{"x":NaN}]})",
       R"({"NaN": -Infinity, "k": [Infinity, {"x": NaN}]})"},
      // Inside strings the words and big numbers stay text.
      {R"({"s": "NaN Infinity -Infinity 1e400", "t": "a \" NaN \\", "u": NaN})",
       R"({"s": "NaN Infinity -Infinity 1e400", "t": "a \" NaN \\", "u": NaN})"},
      {R"({"a": NaN, "a": 1})", R"({"a": 1})"},
      {"-NaN", nullptr},
      {"nan", nullptr},
      {"Inf", nullptr},
      {"-Inf", nullptr},
      {"infinity", nullptr},
      {"Infinit", nullptr},
      {"[NaN0]", nullptr},
      {"[1NaN]", nullptr},
      {"[NaN.5]", nullptr},
      {"[Infinity1]", nullptr},
      {"[--Infinity]", nullptr},
      {"[1.e400]", nullptr},
      {"[01e400]", nullptr},
      {"[1e400.5]", nullptr},
      {"[NaN NaN]", nullptr},
      {R"({"a": NaN)", nullptr},
      {R"({"a": "NaN)", nullptr},
      {R"({NaN: 1})", nullptr},
      {"123456789012345678901234567890", nullptr},
  };
  for (const auto& c : cases) {
    if (c.want) {
      EXPECT_EQ(dump_json(parse_json(c.in, false, NonFinite::Accept), Layout::OneLine), c.want)
          << c.in;
    } else {
      EXPECT_THROW(parse_json(c.in, false, NonFinite::Accept), JsonError) << c.in;
    }
  }
  // Both NaN and an overflowing exponent read back as floats, not as some other kind.
  EXPECT_TRUE(parse_json("NaN", false, NonFinite::Accept).is_number_float());
  EXPECT_TRUE(parse_json("1e400", false, NonFinite::Accept).is_number_float());
}

// A depth of 1000 is accepted and 1001 is refused, and 200000 is refused as well.
TEST(ParseJson, NestingIsBoundedSoWritingBackCannotOverflowTheStack) {
  const std::string ok = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(dump_json(parse_json(ok), Layout::OneLine), ok);
  EXPECT_THROW(parse_json("[" + ok + "]"), JsonError);
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_THROW(parse_json(deep), JsonError);
  Json built = Json::array();
  // Each pass wraps the previous array in a new one-element array, so the depth grows by one and
  // reaches 20000. This is beyond what the parser allows, so dump_json has to refuse it itself.
  for (int i = 0; i < 20000; ++i) built = Json::array({std::move(built)});
  EXPECT_THROW(dump_json(built), JsonError);
}

TEST(ParseJson, KeepsLargeIntegersExact) {
  EXPECT_EQ(parse_json("18446744073709551615").get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(parse_json("-9223372036854775808").get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
  // An integer keeps its kind and a written fraction keeps float kind, so "-0" stays an integer
  // while "1.0" is a float.
  EXPECT_TRUE(parse_json("1.0").is_number_float());
  EXPECT_TRUE(parse_json("-0").is_number_integer());
}

TEST(ParseJson, ByteOrderMark) {
  EXPECT_EQ(parse_json("\xef\xbb\xbf{\"a\": 1}"), Json({{"a", 1}}));
  // Passing false as the second argument turns off skipping of a leading mark, so the mark is then
  // an unexpected byte.
  EXPECT_THROW(parse_json("\xef\xbb\xbf{}", false), JsonError);
  EXPECT_EQ(parse_json("{}", false), Json::object());
  // One mark is an encoding signature; a second one is text.
  EXPECT_THROW(parse_json("\xef\xbb\xbf\xef\xbb\xbf{}"), JsonError);
}

// Bad encoding is reported as Utf8Error whether it lies inside a string or after the value.
TEST(ParseJson, InvalidUtf8IsReportedApart) {
  EXPECT_THROW(parse_json("\"\xff\""), Utf8Error);
  EXPECT_THROW(parse_json("{\"a\": \"\xed\xa0\x80\"}"), Utf8Error);
  EXPECT_THROW(parse_json("[1] \xc0\xaf"), Utf8Error);
}

TEST(ParseJson, DuplicateKeyLastValueAtFirstPosition) {
  // The later value of a repeated key replaces the earlier one, but the key keeps its first
  // position. So "a" is written before "b" with the value 3.
  Json j = parse_json(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(dump_json(j, Layout::OneLine), R"({"a": 3, "b": 2})");
}

// Both layouts must parse back to an equal value. The escaped surrogate pair in "s" must decode to
// four UTF-8 bytes.
TEST(ParseJson, RoundTripsThroughTheWriter) {
  const char* text = R"({"id": "src/\u00e9.ts", "n": [0, -1, 1.5e-07, 1e+22, true, null],
                         "o": {"x": {"y": []}}, "s": "\ud83d\ude00 \\ \" /"})";
  Json j = parse_json(text);
  EXPECT_EQ(parse_json(dump_json(j)), j);
  EXPECT_EQ(parse_json(dump_json(j, Layout::OneLine)), j);
  EXPECT_EQ(j["s"].get<std::string>(), "\xf0\x9f\x98\x80 \\ \" /");
}

}  // namespace
}  // namespace korvane
