/*
 * Checks the shared pieces behind the extractors: the short body hash over a line range, how a
 * collector fills a record and prints it as JSON, how records become graph nodes with "contains"
 * edges from their file, and how a file extension picks an extractor. Hashes are compared only as
 * whole eight-character strings.
 */
#include "codemap/symbols.h"

#include "codemap/symbol_passes.h"
#include "codemap/symbols_testing.h"
#include "common/hash.h"
#include "common/text.h"

#include <gtest/gtest.h>

namespace codemap {
namespace {

using testing::brief;

TEST(BodyHash, TakesTheLinesOfTheRangeJoinedWithNewlines) {
  const std::vector<std::string_view> six = {"a", "b", "c", "d", "e", "f"};
  const std::vector<std::string_view> gap = {"x", "", "y ", "z"};
  struct Case {
    const std::vector<std::string_view>* lines;
    std::int64_t start, end;
    const char* want;
  } cases[] = {
      {&six, 3, 5, "289c1c4a"},  // "d\ne\nf"
      {&six, 4, 9, "fe305ecb"},  // cut at the last line: "e\nf"
      {&six, 0, 0, "0cc175b9"},  // one line, no "\n" at all: "a"
      {&six, 6, 8, "d41d8cd9"},  // start past the end: the empty text
      {&gap, 0, 2, "a0f3b877"},  // "x\n\ny ": blank line and trailing blank kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_body_hash(*c.lines, c.start, c.end), c.want) << c.start << ".." << c.end;
  }
}

// Only the lines inside the range matter: the same two lines at other indices or under other
// neighbours hash alike, while one changed character changes the hash.
TEST(BodyHash, DependsOnlyOnTheTextInsideTheRange) {
  const std::vector<std::string_view> a = {"head", "int f() {", "}", "tail"};
  const std::vector<std::string_view> b = {"other", "x", "int f() {", "}", "end"};
  const std::vector<std::string_view> c = {"head", "int f() {", "};", "tail"};
  const std::vector<std::string_view> d = {"HEAD", "int f() {", "}", "TAIL"};
  EXPECT_EQ(_body_hash(a, 1, 2), _body_hash(b, 2, 3));
  EXPECT_NE(_body_hash(a, 1, 2), _body_hash(c, 1, 2));
  EXPECT_EQ(_body_hash(a, 1, 2), _body_hash(d, 1, 2));
}

TEST(SymbolRecord, JsonListsTheFieldsInDeclarationOrder) {
  SymbolCollector c("export function go() {\n}\n", "src/a.ts");
  c.add("getUser", "use_case", 0, 1, "high", true);
  ASSERT_EQ(c.symbols.size(), 1u);
  const SymbolRecord& r = c.symbols[0];
  EXPECT_EQ(r.id, "src/a.ts::getUser");
  EXPECT_EQ(r.keywords, (std::vector<std::string>{"getuser", "get", "user"}));
  EXPECT_EQ(r.body_hash, korvane::md5_hex8("export function go() {\n}"));
  // Keys must follow the record's field order as well as its values.
  EXPECT_EQ(r.to_json().dump(),
            R"({"id":"src/a.ts::getUser","name":"getUser","symbol_type":"use_case",)"
            R"("line_start":0,"line_end":1,"body_hash":")" +
                r.body_hash +
                R"(","confidence":"high","exported":true,"keywords":["getuser","get","user"]})");
}

TEST(AppendSymbolNodes, AppendsOneNodeAndOneContainsEdgePerRecordInOrder) {
  std::vector<Node> nodes(1);
  nodes[0].id = "file-node";
  std::vector<Json> edges = {edge_record("src/x.py", "os", "imports")};

  // An empty record list leaves both vectors as they were.
  _append_symbol_nodes(nodes, edges, {}, "src/x.py", ".py");
  EXPECT_EQ(nodes.size(), 1u);
  EXPECT_EQ(edges.size(), 1u);

  SymbolRecord a;
  a.id = "elsewhere/y.py::alpha";  // the node's path must not come from here
  a.name = "alpha";
  a.symbol_type = "use_case";
  a.line_start = 4;
  a.line_end = 4;
  a.body_hash = "0cc175b9";
  a.confidence = "high";
  a.exported = true;
  a.keywords = {"alpha"};
  SymbolRecord b = a;
  b.id = "src/x.py::Beta";
  b.name = "Beta";
  b.symbol_type = "model";
  b.line_start = 10;
  b.line_end = 19;
  b.exported = false;
  // Each record becomes one node appended after the existing ones. The id comes from the record,
  // the path and extension from the arguments, and size is the line count, end - start + 1 (4..4
  // gives 1, 10..19 gives 10). Each record also gets one "contains" edge from the file path to its
  // id.
  _append_symbol_nodes(nodes, edges, {a, b}, "src/x.py", ".py");

  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].id, "file-node");
  EXPECT_EQ(nodes[1].as_dict().dump(),
            R"({"id":"elsewhere/y.py::alpha","kind":"symbol","path":"src/x.py","ext":".py",)"
            R"("size":1,"keywords":["alpha"],"symbol_type":"use_case","name":"alpha",)"
            R"("line_start":4,"line_end":4,"body_hash":"0cc175b9","confidence":"high",)"
            R"("exported":true})");
  EXPECT_EQ(nodes[2].id, "src/x.py::Beta");
  EXPECT_EQ(nodes[2].size, 10);
  EXPECT_FALSE(nodes[2].exported);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[1].dump(), R"({"from":"src/x.py","to":"elsewhere/y.py::alpha","rel":"contains"})");
  EXPECT_EQ(edges[2].dump(), R"({"from":"src/x.py","to":"src/x.py::Beta","rel":"contains"})");
}

TEST(ExtractSymbolsForFile, PicksTheExtractorByExactExtension) {
  const std::string ts = "export function loadUser() {\n}\n";
  const std::string py = "def load_user():\n    pass\n";
  const std::string cs = "public class Loader {\n}\n";
  const std::string php = "<?php\nclass Loader {\n}\n";
  // Matching is exact and case-sensitive: .js and .jsx are handled like .ts, while ".TS", a
  // missing dot or a leading blank give nothing.
  struct Case {
    const std::string* content;
    const char* ext;
    std::size_t want;
  } cases[] = {
      {&ts, ".ts", 1},   {&ts, ".tsx", 1},  {&ts, ".js", 1},   {&ts, ".jsx", 1},
      {&py, ".py", 1},   {&cs, ".cs", 1},   {&php, ".php", 1}, {&ts, ".TS", 0},
      {&py, ".Py", 0},   {&ts, "ts", 0},    {&ts, ".go", 0},   {&ts, ".swift", 0},
      {&ts, ".json", 0}, {&ts, ".md", 0},   {&ts, "", 0},      {&ts, " .ts", 0},
  };
  for (const Case& c : cases) {
    const auto recs = _extract_symbols_for_file(*c.content, "f", c.ext);
    EXPECT_EQ(recs.size(), c.want) << "ext '" << c.ext << "'";
    // Ids start with the path passed in, here "f".
    for (const auto& r : recs) EXPECT_TRUE(r.id.starts_with("f::")) << r.id;
  }
  // The same text under ".js" and ".ts" gives the same records.
  EXPECT_EQ(brief(_extract_symbols_for_file(ts, "f", ".js")),
            brief(_extract_symbols_for_file(ts, "f", ".ts")));
}

TEST(SymbolExts, ListsTheSymbolBearingExtensions) {
  // The order of the list is part of the check.
  EXPECT_EQ(SYMBOL_EXTS(),
            (std::vector<std::string>{".ts", ".tsx", ".js", ".jsx", ".py", ".php", ".cs"}));
}

}  // namespace
}  // namespace codemap
