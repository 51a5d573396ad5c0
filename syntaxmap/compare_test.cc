/*
 * Pins the exact report text and the tally rules with hand-built tallies and graphs, so no scan or
 * library is needed. The one binding test only checks that a directory without the library yields
 * no scanner instead of an error.
 */
#include "syntaxmap/compare.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace syntaxmap {
namespace {

using korvane::Json;

// 60 copies of the light rule, built the same way the report builds it, so the expected text does
// not spell out the characters.
const std::string kLight60 = [] {
  std::string s;
  for (int i = 0; i < 60; ++i) s += "\u2500";
  return s;
}();
const std::string kLight55 = [] {
  std::string s;
  for (int i = 0; i < 55; ++i) s += "\u2500";
  return s;
}();

// Builds a GraphTally directly; the counts need not agree with the types or ids, which lets each
// test vary one column on its own.
GraphTally make(std::int64_t files, std::int64_t symbols, std::int64_t edges,
                std::map<std::string, std::int64_t> types, std::set<std::string> ids) {
  GraphTally t;
  t.file_count = files;
  t.symbol_count = symbols;
  t.edge_count = edges;
  t.types = std::move(types);
  t.ids = std::move(ids);
  return t;
}

TEST(CompareReport, WithRegexSide) {
  const GraphTally ast = make(12, 7, 131, {{"use_case", 4}, {"model", 2}, {"api_route", 1}},
                              {"a.ts::A", "a.ts::b", "c.py::it's", "d.go::Z", "e.ts::E",
                               "f.ts::F", "g.ts::G"});
  const GraphTally regex = make(12, 3, 120, {{"hook", 1}, {"use_case", 2}},
                                {"a.ts::A", "a.ts::b", "h.ts::useX"});
  std::ostringstream out;
  // 1.237 rounds to "1.24" and 0.004 to "0.00". The paths show normalisation: "./out//graph.json"
  // becomes "out/graph.json".
  print_report(out, ast, &regex, 1.237, 0.004, "./out//graph.json", "out/info_graph_regex.json");
  // AST ids minus the two shared ones leave five. "c.py::it's" is quoted with double quotes
  // because it contains an apostrophe; the other ids use single quotes.
  const std::string want =
      "\n" + kLight60 + "\n"
      "  Metric                                     AST      Regex\n" +
      kLight60 + "\n"
      "  Scan time (s)                             1.24       0.00\n"
      "  Files indexed                               12         12\n"
      "  Symbols extracted                            7          3\n"
      "  Edges (imports/refs)                       131        120\n"
      "\n"
      "  Symbol breakdown:\n"
      "  Type                                       AST      Regex\n"
      "  " + kLight55 + "\n"
      "  api_route                                    1          0\n"
      "  hook                                         0          1\n"
      "  model                                        2          0\n"
      "  use_case                                     4          2\n"
      "\n"
      "  Symbols found ONLY by AST (5 total): [\"c.py::it's\", 'd.go::Z', 'e.ts::E', "
      "'f.ts::F', 'g.ts::G']\n"
      "  Symbols found ONLY by Regex (1 total): ['h.ts::useX']\n"
      "\n"
      "  AST graph:   out/graph.json\n"
      "  Regex graph: out/info_graph_regex.json\n"
      "\n";
  EXPECT_EQ(out.str(), want);
}

TEST(CompareReport, FirstFiveInSortedOrderAndFullCount) {
  // The ids are inserted in reverse, but the set sorts them, so the sample is z::a to z::e while
  // the count stays 7.
  const GraphTally ast = make(1, 7, 0, {{"utility", 7}},
                              {"z::g", "z::f", "z::e", "z::d", "z::c", "z::b", "z::a"});
  const GraphTally regex = make(1, 0, 0, {}, {});
  std::ostringstream out;
  print_report(out, ast, &regex, 0, 0, "g.json", "r.json");
  EXPECT_NE(out.str().find("  Symbols found ONLY by AST (7 total): "
                           "['z::a', 'z::b', 'z::c', 'z::d', 'z::e']\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("  Symbols found ONLY by Regex (0 total): []\n"), std::string::npos);
}

TEST(CompareReport, SameSymbolsBothSides) {
  const GraphTally side = make(2, 1, 1, {{"model", 1}}, {"a.py::A"});
  std::ostringstream out;
  // The same tally on both sides makes both difference lists empty, and each prints as "[]".
  print_report(out, side, &side, 0, 0, "g.json", "r.json");
  EXPECT_NE(out.str().find("(0 total): []\n  Symbols found ONLY by Regex (0 total): []\n"),
            std::string::npos);
}

TEST(CompareReport, WithoutRegexSide) {
  const GraphTally ast = make(3, 2, 5, {{"model", 2}}, {"a::A", "a::B"});
  std::ostringstream out;
  // regex_seconds of 9.0 is ignored without a regex side and shows as 0.00. The breakdown, samples
  // and regex path line are all omitted, and "/abs/./g.json" normalises to "/abs/g.json".
  print_report(out, ast, nullptr, 0.5, 9.0, "/abs/./g.json", "/abs/r.json");
  const std::string want =
      "\n" + kLight60 + "\n"
      "  Metric                                     AST      Regex\n" +
      kLight60 + "\n"
      "  Scan time (s)                             0.50       0.00\n"
      "  Files indexed                                3          -\n"
      "  Symbols extracted                            2          -\n"
      "  Edges (imports/refs)                         5          -\n"
      "\n"
      "  AST graph:   /abs/g.json\n"
      "\n";
  EXPECT_EQ(out.str(), want);
}

TEST(CompareReport, LongValuesPushTheLineRight) {
  const std::string type = "a_symbol_type_name_longer_than_thirty_five";
  // 12345678901 has 11 digits, one over the width of 10, so it is printed without padding and the
  // row grows by one character.
  const GraphTally ast = make(1, 1, 12345678901, {{type, 1}}, {"x"});
  const GraphTally regex = make(1, 1, 0, {}, {"x"});
  std::ostringstream out;
  print_report(out, ast, &regex, 0, 0, "g", "r");
  EXPECT_NE(out.str().find("  Edges (imports/refs)                12345678901          0\n"),
            std::string::npos)
      << out.str();
  // A type name longer than 35 gets no padding, and the value column follows after a single blank.
  EXPECT_NE(out.str().find("  " + type + "          1          0\n"), std::string::npos);
}

TEST(CompareTally, ReadsOnlyKindTypeAndId) {
  const Json graph = Json::parse(R"({
    "root": "/p", "node_count": 5, "edge_count": 4, "file_count": 2, "symbol_count": 3,
    "nodes": [
      {"id": "a.ts", "kind": "file"},
      {"id": "a.ts::x", "kind": "symbol", "symbol_type": "hook"},
      {"id": "a.ts::y", "kind": "symbol"},
      {"id": "a.ts::z"},
      {"id": "a.ts::w", "kind": "symbol", "symbol_type": "hook"}
    ],
    "edges": []})");
  const GraphTally t = tally(graph);
  EXPECT_EQ(t.file_count, 2);
  EXPECT_EQ(t.symbol_count, 3);
  EXPECT_EQ(t.edge_count, 4);
  // The node with no kind is skipped; the symbol node with no symbol_type counts under "?".
  // file_count and edge_count come from the fields, even though edges is empty.
  EXPECT_EQ(t.types, (std::map<std::string, std::int64_t>{{"?", 1}, {"hook", 2}}));
  EXPECT_EQ(t.ids, (std::set<std::string>{"a.ts::w", "a.ts::x", "a.ts::y"}));
  // edge_count is absent here, so at() throws.
  EXPECT_ANY_THROW(tally(Json::parse(R"({"file_count": 1, "symbol_count": 0, "nodes": []})")));
}

TEST(CompareBinding, MissingLibraryIsNotAnError) {
  EXPECT_FALSE(bind_regex_scan("/nonexistent-dir").has_value());
}

}  // namespace
}  // namespace syntaxmap
