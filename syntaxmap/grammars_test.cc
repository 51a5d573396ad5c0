// Grammar selection, node text and rows, and texts that must not crash any
// extractor.
#include "syntaxmap/grammars.h"

#include "common/hash.h"
#include "syntaxmap/dispatch.h"
#include "syntaxmap/imports_ast.h"
#include "syntaxmap/symbols_ast.h"
#include "syntaxmap/test_support.h"

namespace syntaxmap {
namespace {

using testing::built_grammars;

TEST(Grammars, TypescriptDialectByExactExtension) {
  const Grammars& g = built_grammars();
  EXPECT_EQ(ts_grammar_for(g, ".tsx"), g.tsx);
  EXPECT_EQ(ts_grammar_for(g, ".js"), g.js);
  EXPECT_EQ(ts_grammar_for(g, ".jsx"), g.js);
  EXPECT_EQ(ts_grammar_for(g, ".ts"), g.ts);
  EXPECT_EQ(ts_grammar_for(g, ".TSX"), g.ts);
  EXPECT_EQ(ts_grammar_for(g, ""), g.ts);
}

// The first line holds multi-byte characters, so byte and character offsets differ after it. The
// whole name on row 1 shows that node text is cut by bytes and that rows count line feeds.
TEST(Grammars, NodeTextCountsBytesAfterNonAsciiLine) {
  const std::string text = "// héllo wörld ✓\nfunction späterName() {}\n";
  auto got = extract_symbols_ts_ast(text, "f.ts", ".ts", built_grammars());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "späterName");
  EXPECT_EQ(got[0].line_start, 1);
}

// Python serves only to give a root spanning all four bytes. Its range is then clamped to a 2-byte
// view that ends inside the second character.
TEST(Grammars, NodeTextDropsBytesOfACutCharacter) {
  const std::string src = "a\xc3\xa9z";  // "aéz"
  ParsedText parsed(built_grammars().py, src);
  TSNode root = parsed.root();
  EXPECT_EQ(_node_text(root, src), "a\xc3\xa9z");
  // A range that cuts "é" in half loses that character only.
  EXPECT_EQ(_node_text(root, std::string_view(src).substr(0, 2)), "a");
}

struct RowCase {
  const char* label;
  std::string text;
  std::int64_t start;
  std::int64_t end;
  const char* hashed;  // the lines the body hash covers
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.label; }
};

class Rows : public ::testing::TestWithParam<RowCase> {};

// Rows are 0-based. In the lf case, "def f():" on the second line gives start 1 and "pass" gives
// end 2.
TEST_P(Rows, CountOnlyLineFeeds) {
  const RowCase& c = GetParam();
  auto got = extract_symbols_py_ast(c.text, "f.py", built_grammars());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].line_start, c.start);
  EXPECT_EQ(got[0].line_end, c.end);
  EXPECT_EQ(got[0].body_hash, korvane::md5_hex8(c.hashed));
}

// In the crlf case the hashed text holds no CR, so CRLF input gives the same rows and hash as LF
// input.
INSTANTIATE_TEST_SUITE_P(
    Table, Rows,
    ::testing::Values(
        RowCase{"lf", "x = 1\ndef f():\n    pass\n", 1, 2, "def f():\n    pass"},
        RowCase{"crlf", "x = 1\r\ndef f():\r\n    pass\r\n", 1, 2, "def f():\n    pass"},
        // A lone CR is no row break, but it splits lines: row 0 hashes only
        // the first line.
        RowCase{"cr_only", "def f():\r    pass\r", 0, 0, "def f():"},
        RowCase{"no_final_newline", "x = 1\ndef f():\n    pass", 1, 2, "def f():\n    pass"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.label; });

// The empty input hits read_string's zero-byte case at once, for each of the five grammars.
TEST(Grammars, EmptyTextParsesToARootWithoutChildren) {
  const Grammars& g = built_grammars();
  for (const TSLanguage* lang : {g.ts, g.tsx, g.js, g.py, g.go}) {
    ParsedText parsed(lang, "");
    EXPECT_EQ(ts_node_child_count(parsed.root()), 0u);
  }
}

// Anonymous tokens "=", "(" and ")" appear because the walk skips no unnamed node, and each parent
// comes before its children.
TEST(Grammars, WalkVisitsEveryNodeBeforeItsChildren) {
  ParsedText parsed(built_grammars().py, "a = (1)\n");
  std::vector<std::string> types;
  walk_preorder(parsed.root(), [&](TSNode n) { types.push_back(ts_node_type(n)); });
  EXPECT_EQ(types, (std::vector<std::string>{"module", "expression_statement", "assignment",
                                             "identifier", "=", "parenthesized_expression", "(",
                                             "integer", ")"}));
}

// Texts that must parse and walk without a crash in every extractor and
// dispatcher, whatever they yield.
std::string nested(const std::string& open, const std::string& close, std::size_t depth,
                   const std::string& head, const std::string& core) {
  // For depth 3 with "(" and ")", head "x = " and core "1", the result is "x = (((1)))" followed
  // by a line feed.
  std::string s = head;
  s.reserve(head.size() + depth * (open.size() + close.size()) + core.size() + 2);
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += core;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s + "\n";
}

// A linear congruential generator with a fixed seed gives the same 300000 bytes on every run. Bits
// 16 and above pick characters from a set of brackets, quotes and separators.
std::string large_text() {
  std::string s;
  std::uint32_t x = 12345;
  const std::string alphabet = "{}()[];\"'`abc \n/*=>.,:#@\\";
  while (s.size() < 300000) {
    x = x * 1103515245u + 12345u;
    s += alphabet[(x >> 16) % alphabet.size()];
  }
  return s;
}

// 86 bytes on which the TypeScript grammar's error recovery loops without
// end: the parse is abandoned and the text yields nothing, in bounded work.
const char kEndlessRecovery[] =
    "`.'ba{.{ \n#\\,\":#{{b*`}}b].\".('c}#@\".\nc=)/[{b\"(\n:=b\ncc`'[\"\\@a/:{b#'=#,,>*}"
    ".>ab}}=(/]/[.";

TEST(Grammars, TypeIndexAnswersAsTextComparisonDoes) {
  // The repeated "class_definition" at index 2 can never be answered, since the text scan stops at
  // the first match.
  TypeIndex index{"class_definition", "function_definition", "class_definition"};
  // Equal texts at other addresses: the text decides, and the first equal
  // name wins.
  std::string copy = "class_definition";
  struct Case {
    const char* type;
    int expected;
  };
  // copy.c_str() has an address other than the literal's, so it is settled by text comparison and
  // then remembered under its own address.
  const std::vector<Case> cases = {
      {"function_definition", 1}, {copy.c_str(), 0}, {"class_definitions", -1},
      {"", -1},                   {"Class_definition", -1}};
  // The second round is served from remembered slots and must give the same answers, -1 included.
  for (int round = 0; round < 2; ++round) {  // the second round is remembered
    for (const Case& c : cases) EXPECT_EQ(index.of_name(c.type), c.expected) << c.type;
  }
  // Far more distinct names than it remembers.
  std::vector<std::string> others;
  // 3000 distinct names exceed the 768 that can be remembered, so the uncached path runs and every
  // probe must still end.
  for (int i = 0; i < 3000; ++i) others.push_back("type_" + std::to_string(i));
  others.push_back("function_definition");
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i + 1 < others.size(); ++i) {
      ASSERT_EQ(index.of_name(others[i].c_str()), -1);
    }
    // At a fresh address after the table is full, the name still matches by text.
    EXPECT_EQ(index.of_name(others.back().c_str()), 1);
  }
  // On nodes, the same answers as node_is.
  ParsedText parsed(built_grammars().py, "class A:\n    def f(self): pass\n");
  walk_preorder(parsed.root(), [&](TSNode n) {
    const int expected = node_is(n, "class_definition")      ? 0
                         : node_is(n, "function_definition") ? 1
                                                             : -1;
    EXPECT_EQ(index.of(n), expected) << ts_node_type(n);
  });
}

// For 86 bytes the budget is 10000 + 86 / 16 = 10005 stalled checks.
TEST(Grammars, ParseThatStopsMovingIsAbandoned) {
  const Grammars& g = built_grammars();
  const std::string text = kEndlessRecovery;
  ASSERT_EQ(text.size(), 86u);
  EXPECT_FALSE(ParsedText(g.ts, text).complete());
  EXPECT_TRUE(extract_symbols_ts_ast(text, "f.ts", ".ts", g).empty());
  EXPECT_TRUE(extract_imports_ts_ast(text, "f.ts", ".ts", g).empty());
  // One byte less parses normally.
  EXPECT_TRUE(ParsedText(g.ts, text.substr(0, 85)).complete());
}

struct HostileCase {
  const char* label;
  std::string (*make)();
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }
};

class Robustness : public ::testing::TestWithParam<HostileCase> {};

// Each extension sends the same text through both dispatchers, so one text exercises every grammar
// and extractor.
TEST_P(Robustness, NoExtractorCrashes) {
  const std::string text = GetParam().make();
  const Grammars& g = built_grammars();
  for (const std::string ext : {".ts", ".tsx", ".js", ".py", ".go"}) {
    SCOPED_TRACE(ext);
    EXPECT_NO_THROW({
      _extract_symbols(text, "f" + ext, ext, g);
      _extract_imports(text, "f" + ext, ext, "/", g);
    });
  }
}

// With 100000 levels of nesting, the walk cannot rely on recursion, and the stall budget must
// still let a deep parse finish.
INSTANTIATE_TEST_SUITE_P(
    Texts, Robustness,
    ::testing::Values(
        HostileCase{"empty", [] { return std::string(); }},
        HostileCase{"invalid_utf8",
                    [] {
                      // These bytes are not valid UTF-8, so source_bytes takes the lossy path
                      // before parsing.
                      return std::string(
                          "\xff\xfe\xc3(def \x80 f():\n\xed\xa0\x80import \"\xc3\"\n");
                    }},
        HostileCase{"unparsable",
                    [] { return std::string("}}}) def class ( import from func type ((((\n<<<>>>'\"`"); }},
        HostileCase{"large_300000_bytes", large_text},
        HostileCase{"deep_parens", [] { return nested("(", ")", 100000, "x = ", "1"); }},
        HostileCase{"deep_brackets", [] { return nested("[", "]", 100000, "x = ", ""); }},
        HostileCase{"deep_go", [] { return nested("(", ")", 100000, "package p\nvar x = ", "1"); }}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.label; });

}  // namespace
}  // namespace syntaxmap
