/*
 * Pins the symbol index text built from a graph and the map of file records read back from earlier
 * graph text. symbol() and graph_of() build minimal graphs. The index tests fix key order, field
 * order and which nodes count, and the reuse cases pair input text with the ids expected.
 */
#include "codemap/symbol_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace codemap {
namespace {

// Splits the id at the first "::": "a.ts::a" gives path "a.ts" and name "a". Size counts lines
// inclusively, so 0..2 is 3.
GraphNode symbol(const std::string& id, int start, int end, const std::string& hash) {
  GraphNode g;
  Node& n = g.node;
  n.id = id;
  n.kind = "symbol";
  n.path = id.substr(0, id.find("::"));
  n.ext = ".ts";
  n.size = end - start + 1;
  n.symbol_type = "utility";
  n.name = id.substr(id.find("::") + 2);
  n.line_start = start;
  n.line_end = end;
  n.body_hash = hash;
  n.confidence = "medium";
  return g;
}

Graph graph_of(std::vector<GraphNode> nodes) {
  Graph g;
  g.nodes = std::move(nodes);
  return g;
}

TEST(SymbolIndex, OneLineInNodeOrder) {
  GraphNode file;
  file.node.id = "a.ts";
  file.node.kind = "file";
  GraphNode b = symbol("a.ts::b\u00e9", 4, 6, "bbbbbbbb");
  // An empty confidence is still written, as "".
  b.node.confidence = "";
  // A record carried over from an earlier graph, of kind "symbol", without
  // confidence: its stored values go into the index as they stand.
  GraphNode carried;
  // A carried record's JSON values, null, 2.5 and 7, reach the index unchanged, and its missing
  // confidence is written as "".
  carried.reused = Json::object();
  (*carried.reused)["id"] = "z.ts::q";
  (*carried.reused)["kind"] = "symbol";
  (*carried.reused)["path"] = "z.ts";
  (*carried.reused)["line_start"] = nullptr;
  (*carried.reused)["line_end"] = 2.5;
  (*carried.reused)["body_hash"] = 7;
  SymbolIndex idx =
      build_symbol_index(graph_of({file, symbol("a.ts::a", 0, 2, "aaaaaaaa"), b, carried}));
  // The file node is not indexed, so four nodes give three entries.
  EXPECT_EQ(idx.entries, 3u);
  EXPECT_EQ(idx.text,
            R"({"a.ts::a": {"line_start": 0, "line_end": 2, "body_hash": "aaaaaaaa", )"
            R"("confidence": "medium", "path": "a.ts"}, "a.ts::b\u00e9": {"line_start": 4, )"
            R"("line_end": 6, "body_hash": "bbbbbbbb", "confidence": "", "path": "a.ts"}, )"
            R"("z.ts::q": {"line_start": null, "line_end": 2.5, "body_hash": 7, "confidence": "", )"
            R"("path": "z.ts"}})");
}

TEST(SymbolIndex, RepeatedIdKeepsFirstPositionAndLastValues) {
  SymbolIndex idx = build_symbol_index(graph_of({symbol("a.ts::f", 0, 1, "11111111"),
                                                 symbol("a.ts::g", 2, 3, "22222222"),
                                                 symbol("a.ts::f", 5, 9, "33333333")}));
  EXPECT_EQ(idx.entries, 2u);
  EXPECT_EQ(idx.text,
            R"({"a.ts::f": {"line_start": 5, "line_end": 9, "body_hash": "33333333", )"
            R"("confidence": "medium", "path": "a.ts"}, "a.ts::g": {"line_start": 2, )"
            R"("line_end": 3, "body_hash": "22222222", "confidence": "medium", "path": "a.ts"}})");
}

TEST(SymbolIndex, EmptyIndexIsAnEmptyObject) {
  SymbolIndex idx = build_symbol_index(graph_of({}));
  EXPECT_EQ(idx.text, "{}");
  EXPECT_EQ(idx.entries, 0u);
}

struct ReuseCase {
  std::string text;
  std::vector<std::string> ids;  // expected keys, sorted
};

// Number or null ids are skipped, as are records not of kind file. A non-object element, a file
// record with a missing or array id, a non-object top level, non-array nodes, truncated text or
// the raw byte \xff in an id each leave the map empty. The three-byte prefix in the second case is
// accepted.
TEST(ExistingNodes, ReadsFileRecordsOrNothing) {
  const std::vector<ReuseCase> cases = {
      {R"({"nodes": [{"id": "a", "kind": "file"}, {"id": "s", "kind": "symbol"}, {"id": "b"}]})",
       {"a"}},
      {"\xEF\xBB\xBF" R"({"nodes": [{"id": "a", "kind": "file"}]})", {"a"}},
      {R"({"nodes": [{"id": "a", "kind": "file"}, 3]})", {}},
      {R"({"nodes": [{"id": "a", "kind": "file"}, {"kind": "file"}]})", {}},
      {R"({"nodes": [{"id": "a", "kind": "file"}, {"id": [1], "kind": "file"}]})", {}},
      {R"({"nodes": [{"id": 5, "kind": "file"}, {"id": null, "kind": "file"}, {"id": "a", "kind": "file"}]})",
       {"a"}},
      {R"([{"id": "a", "kind": "file"}])", {}},
      {R"({"nodes": {"id": "a"}})", {}},
      {R"({"other": 1})", {}},
      {R"({"nodes": [)", {}},
      {"{\"nodes\": [{\"id\": \"\xff\", \"kind\": \"file\"}]}", {}},
      {"null", {}},
  };
  for (const ReuseCase& c : cases) {
    ExistingNodes got = existing_nodes_from_text(c.text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : got) keys.push_back(k);
    // Keys are sorted, so the comparison does not rest on the map's order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.ids) << c.text;
  }
}

TEST(ExistingNodes, LaterDuplicateReplacesEarlier) {
  ExistingNodes got = existing_nodes_from_text(
      R"({"nodes": [{"id": "a", "kind": "file", "summary": "one"}, {"id": "a", "kind": "file", "summary": "two"}]})");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.at("a").at("summary"), "two");
}

}  // namespace
}  // namespace codemap
