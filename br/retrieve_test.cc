/*
 * Drives retrieval end to end on small and large JSON graphs and checks the ranked file rows and
 * edges it returns. Every case goes through the fixture's run, which first calls
 * retrieve_with_index on the whole graph. It then reads the same graph again in 2048-byte pieces,
 * once without and once with a ScoringIndex filled while the pieces are checked, and expects
 * identical rows or the identical GraphTypeError text. The index file in the temporary directory
 * is rewritten or removed on each call, so no case sees another's capability index. base gives a
 * node's own score, so tests can assert just the bonus retrieval adds on top.
 */
#include "br/retrieve.h"

#include "br/graph_impl.h"
#include "br/scoring_index.h"
#include "br/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace br {
namespace {

using korvane::Json;

class RetrieveTest : public ::testing::Test {
 protected:
  // Returns the whole-graph result, or rethrows its GraphTypeError once both piece-wise passes
  // have been compared against it; top_files and top_edges are passed through unchanged, negatives
  // included.
  RetrieveResult run(const Json& graph, const std::string& query, std::int64_t top_files,
                     std::int64_t top_edges, const std::string& index_text = "") {
    const std::string index_path = dir_ / "functionality_index.md";
    // An empty index_text means no capability index: the file is deleted so an index written by an
    // earlier case cannot leak into this one.
    if (index_text.empty())
      std::remove(index_path.c_str());
    else
      testing::write_text(index_path, index_text);
    std::optional<RetrieveResult> whole;
    std::string failure;
    try {
      whole = retrieve_with_index(Graph::from_json(graph), query, top_files, top_edges, index_path);
    } catch (const GraphTypeError& e) {
      // The message is kept so each piece-wise run can be required to fail with exactly the same
      // text.
      failure = e.what();
    }
    // The same graph stored and read in pieces, as a large stored graph is,
    // gives the same rows or the same failure, whether what retrieval reads
    // was taken while the pieces were checked or is taken now.
    if (graph.is_object()) {
      // Indented output lengthens the text, so even small test graphs span several 2048-byte
      // pieces.
      const simdjson::padded_string text(korvane::dump_json(graph, korvane::Layout::Indented));
      PieceOptions opts;
      opts.min_bytes = 0;
      opts.piece_bytes = 2048;
      for (bool while_checked : {false, true}) {
        SCOPED_TRACE(while_checked);
        auto index = std::make_shared<ScoringIndex>(text.size());
        auto impl = parse_in_pieces(std::string_view(text.data(), text.size()), opts,
                                    while_checked ? index.get() : nullptr);
        // If the piece reader returns no graph, that pass is skipped and only the whole-graph
        // result stands.
        if (!impl) continue;
        // The index is attached only when placed() reports true after the checked parse; otherwise
        // this pass carries no scoring index, like the first pass.
        if (while_checked && index->placed()) {
          index->finish();
          impl->scoring = index;
        }
        const Graph pieces = GraphAccess::make(impl);
        try {
          const RetrieveResult r =
              retrieve_with_index(pieces, query, top_files, top_edges, index_path);
          // If the whole graph failed, the piece-wise run must fail too, so reaching this line is
          // then an error.
          EXPECT_TRUE(failure.empty()) << failure;
          if (whole) {
            EXPECT_EQ(r.files, whole->files);
            EXPECT_EQ(r.edges, whole->edges);
          }
        } catch (const GraphTypeError& e) {
          EXPECT_EQ(e.what(), failure);
        }
      }
    }
    // The failure is rethrown only after both passes ran, so cases that expect a throw still get
    // the comparison.
    if (!whole) throw GraphTypeError(failure);
    return *whole;
  }
  // The node's score from its own fields alone: no degree, import or capability bonus, which tests
  // add on top of it.
  static std::int64_t base(const Json& node, const std::string& query) {
    return score_node(node, tokenize_query(query), query);
  }
  static std::vector<std::string> ids(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"].get<std::string>());
    return out;
  }
  testing::TempDir dir_;
};

Json edge(const std::string& from, const std::string& to, const std::string& rel) {
  return Json{{"from", from}, {"to", to}, {"rel", rel}};
}

// An object with neither nodes nor edges is accepted and serialises with both lists present and
// empty.
TEST_F(RetrieveTest, EmptyGraph) {
  RetrieveResult r = run(Json::object(), "anything", 8, 40);
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(r.edges.empty());
  EXPECT_EQ(korvane::dump_json(r.to_json(), korvane::Layout::OneLine), R"({"files": [], "edges": []})");
}

TEST_F(RetrieveTest, RowsOnePerFileAndScoredEdges) {
  Json file_a = Json::parse(R"({"id": "src/a.ts", "kind": "file", "path": "src/a.ts", "ext": ".ts",
      "size": 10, "keywords": [], "content": "C", "summary": "", "file_hash": "0123abcd"})");
  Json login = Json::parse(R"({"id": "src/a.ts::login", "kind": "symbol", "path": "src/a.ts",
      "ext": ".ts", "size": 2, "keywords": ["login"], "symbol_type": "utility", "name": "login",
      "line_start": 0, "line_end": 1, "body_hash": "89abcdef", "confidence": "high", "exported": true})");
  Json logout = Json::parse(R"({"id": "src/a.ts::logout", "kind": "symbol", "path": "src/a.ts",
      "ext": ".ts", "keywords": ["logout"], "confidence": "medium"})");
  Json file_b = Json::parse(R"({"id": "src/b.ts", "kind": "file", "ext": ".ts", "content": "B"})");
  Json graph = {{"nodes", {file_a, login, logout, file_b}},
                {"edges",
                 {edge("src/c.ts", "x", "references"), edge("src/b.ts", "./lib", "imports"),
                  edge("src/a.ts", "src/a.ts::login", "contains")}}};
  // login 15, logout 8, a.ts 5, b.ts 5: the symbol stands for src/a.ts, and
  // the skipped nodes of that file take no place.
  RetrieveResult r = run(graph, "login", 2, 40);
  ASSERT_EQ(ids(r.files), (std::vector<std::string>{"src/a.ts::login", "src/b.ts"}));
  // 15 is path term 3 + keyword 2 + role code under intent general 1 + .ts 4 + symbol 3 + high
  // confidence 2; the stored keys keep their order and _score, _role and _intent are appended.
  EXPECT_EQ(korvane::dump_json(r.files[0], korvane::Layout::OneLine),
            R"({"id": "src/a.ts::login", "kind": "symbol", "path": "src/a.ts", "ext": ".ts", )"
            R"("size": 2, "keywords": ["login"], "symbol_type": "utility", "name": "login", )"
            R"("line_start": 0, "line_end": 1, "body_hash": "89abcdef", "confidence": "high", )"
            R"("exported": true, "_score": 15, "_role": "code", "_intent": "general"})");
  // The stored content of b.ts does not appear in its scored row.
  EXPECT_EQ(korvane::dump_json(r.files[1], korvane::Layout::OneLine),
            R"({"id": "src/b.ts", "kind": "file", "ext": ".ts", "_score": 5, "_role": "code", "_intent": "general"})");
  // contains: term in the blob (2) + chosen symbol as `to` (4); imports:
  // chosen `from` (4) + imports (1); the reference scores nothing.
  EXPECT_EQ(r.edges, (std::vector<Json>{graph["edges"][2], graph["edges"][1]}));
}

TEST_F(RetrieveTest, FallbacksAndSliceRule) {
  Json nodes = Json::array();
  for (int i = 0; i < 10; ++i)
    nodes.push_back({{"id", "docs/n" + std::to_string(i) + ".md"}, {"ext", ".md"}, {"content", "x"}});
  Json edges = {edge("a", "b", "references"), edge("c", "d", "references"), edge("e", "f", "references")};
  Json graph = {{"nodes", nodes}, {"edges", edges}};
  // With an empty query nothing matches, and rows come back as the stored nodes and edges,
  // unchanged and in stored order.
  struct Case {
    std::int64_t top_files, top_edges;
    std::size_t files, edges;
  } cases[] = {{3, 2, 3, 2}, {-1, -2, 9, 1}, {0, 0, 0, 0}, {20, 40, 10, 3}, {-12, -5, 0, 0}};
  for (const auto& c : cases) {
    RetrieveResult r = run(graph, "", c.top_files, c.top_edges);
    ASSERT_EQ(r.files.size(), c.files) << c.top_files;
    ASSERT_EQ(r.edges.size(), c.edges) << c.top_edges;
    // Rows equal the stored nodes exactly, content included and no keys added.
    for (std::size_t i = 0; i < r.files.size(); ++i) EXPECT_EQ(r.files[i], nodes[i]);
    for (std::size_t i = 0; i < r.edges.size(); ++i) EXPECT_EQ(r.edges[i], edges[i]);
  }
}

TEST_F(RetrieveTest, NegativeTopEdgesDropsLowestRanked) {
  Json graph = {{"nodes", Json::array()},
                {"edges",
                 {edge("a", "pay", "references"), edge("b", "x", "references"),
                  edge("c", "pay", "imports"), edge("d", "pay pay", "references")}}};
  // Scored: c (3), a (2), d (2); -2 keeps c only.
  RetrieveResult r = run(graph, "pay", 5, -2);
  EXPECT_EQ(r.edges, (std::vector<Json>{graph["edges"][2]}));
  // Two scored edges and -2 leave none: all graph edges but the last two.
  Json two = {{"edges", {edge("a", "pay", "references"), edge("b", "x", "references"),
                         edge("c", "pay", "references")}}};
  r = run(two, "pay", 5, -2);
  EXPECT_EQ(r.edges, (std::vector<Json>{two["edges"][0]}));
}

TEST_F(RetrieveTest, TiesAndFileKeys) {
  Json graph = {{"nodes",
                 {{{"id", "b"}, {"ext", ".ts"}},
                  {{"id", "a"}, {"ext", ".ts"}, {"tag", 1}},
                  {{"id", "a"}, {"ext", ".ts"}, {"tag", 2}},
                  {{"id", "nosep"}, {"kind", "symbol"}, {"ext", ".ts"}},
                  {{"id", "nosep"}, {"ext", ".ts"}}}}};
  // With an empty query a symbol scores 1 + 4 + 3 = 8 and a plain .ts file 1 + 4 = 5.
  RetrieveResult r = run(graph, "", 10, 40);
  // Symbol "nosep" (8) first, its whole id is its file key; then a, b (5).
  ASSERT_EQ(ids(r.files), (std::vector<std::string>{"nosep", "a", "b"}));
  EXPECT_EQ(r.files[0]["kind"], "symbol");
  // Of the two nodes with id a, the first stored (tag 1) stands for the file.
  EXPECT_EQ(r.files[1]["tag"], 1);
}

TEST_F(RetrieveTest, SelectionWalksPastManyNodesOfOneFile) {
  Json nodes = Json::array();
  nodes.push_back({{"id", "src/c.ts"}, {"ext", ".ts"}});
  // All 150 symbols score 8 and share the file key src/a.ts; they are pushed in descending id
  // order, so the first stored is not the first ranked.
  for (int i = 149; i >= 0; --i)
    nodes.push_back({{"id", "src/a.ts::f" + std::to_string(i)}, {"kind", "symbol"}, {"ext", ".ts"}});
  nodes.push_back({{"id", "src/b.ts"}, {"ext", ".ts"}});
  RetrieveResult r = run({{"nodes", nodes}}, "", 3, 40);
  // Equal scores order by id, so f0 stands for src/a.ts, and selection must get past the other 149
  // before reaching b.ts and c.ts at 5.
  EXPECT_EQ(ids(r.files), (std::vector<std::string>{"src/a.ts::f0", "src/b.ts", "src/c.ts"}));
}

TEST_F(RetrieveTest, EdgeTiesByFromThenTo) {
  Json graph = {{"edges",
                 {edge("b", "pay", "references"), edge("a", "z pay", "references"),
                  edge("a", "pay", "references"), edge("a", "pay", "references"),
                  edge("c", "x", "references")}}};
  const auto& e = graph["edges"];
  // Each edge with pay in it scores 2; ties order by from, then by to, equal edges keep stored
  // order, and c→x, scoring nothing, is never listed even with room for 10.
  struct Case {
    std::int64_t top_edges;
    std::vector<Json> edges;
  } cases[] = {
      {1, {e[2]}},
      {2, {e[2], e[3]}},
      {3, {e[2], e[3], e[1]}},
      {10, {e[2], e[3], e[1], e[0]}},
  };
  for (const auto& c : cases) {
    RetrieveResult r = run(graph, "pay", 0, c.top_edges);
    ASSERT_EQ(r.edges.size(), c.edges.size()) << c.top_edges;
    EXPECT_EQ(r.edges, c.edges) << c.top_edges;
  }
}

TEST_F(RetrieveTest, ButtonAndBadgeImporters) {
  Json page = {{"id", "src/page.tsx"}, {"ext", ".tsx"}};
  Json button = edge("src/page.tsx", "./components/ui/Button", "imports");
  Json badge = edge("src/page.tsx", "./Badge", "imports");
  // bonus is what retrieval adds above base for the page's import of ./components/ui/Button and,
  // when with_badge, ./Badge; it turns on the query's wording, e.g. fix the button gets 6 alone
  // but 4 with the Badge import.
  struct Case {
    std::string query;
    bool with_badge;
    std::int64_t bonus;
  } cases[] = {
      {"Add a button", false, 6}, {"Button badge", false, 6}, {"Button badge", true, 10},
      {"fix the button", false, 6}, {"fix the button", true, 4},  {"a badge", true, 4},
      {"a badge", false, 0},
  };
  for (const auto& c : cases) {
    Json edges = {button};
    if (c.with_badge) edges.push_back(badge);
    RetrieveResult r = run({{"nodes", {page}}, {"edges", edges}}, c.query, 5, 5);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0]["_score"], base(page, c.query) + c.bonus) << c.query << c.with_badge;
  }
}

TEST_F(RetrieveTest, DegreeBonus) {
  Json hub = {{"id", "src/hub.ts"}, {"ext", ".ts"}};
  struct Case {
    int ends;
    std::int64_t bonus;
  } cases[] = {{2, 0}, {3, 1}, {5, 1}, {6, 2}, {11, 3}, {12, 4}, {30, 4}};
  for (const auto& c : cases) {
    Json edges = Json::array();
    for (int i = 0; i < c.ends; ++i) edges.push_back(edge("x" + std::to_string(i), "src/hub.ts", "references"));
    RetrieveResult r = run({{"nodes", {hub}}, {"edges", edges}}, "", 5, 5);
    EXPECT_EQ(r.files.at(0)["_score"], base(hub, "") + c.bonus) << c.ends;
  }
  // An edge from a node to itself counts both ends.
  Json self_loops = {edge("src/hub.ts", "src/hub.ts", "references"),
                     edge("src/hub.ts", "y", "references")};
  // The loop puts two ends on the hub and hub→y one more: 3 ends, bonus 1.
  RetrieveResult r = run({{"nodes", {hub}}, {"edges", self_loops}}, "", 5, 5);
  EXPECT_EQ(r.files.at(0)["_score"], base(hub, "") + 1);
}

TEST_F(RetrieveTest, DegreeCountsSurviveManyDistinctEnds) {
  // Far more distinct edge ends than edges' worth of room at first, so the
  // counts are carried over while the table grows.
  Json hub = {{"id", "src/hub.ts"}, {"ext", ".ts"}};
  Json leaf = {{"id", "src/leaf.ts"}, {"ext", ".ts"}};
  Json edges = Json::array();
  for (int i = 0; i < 12; ++i) edges.push_back(edge("src/hub.ts", "h" + std::to_string(i), "references"));
  for (int i = 0; i < 200; ++i)
    edges.push_back(edge("a" + std::to_string(i), "b" + std::to_string(i), "references"));
  for (int i = 0; i < 4; ++i) edges.push_back(edge("c" + std::to_string(i), "src/leaf.ts", "references"));
  RetrieveResult r = run({{"nodes", {hub, leaf}}, {"edges", edges}}, "", 5, 5);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0]["id"], "src/hub.ts");
  // 12 outgoing ends give 12 / 3 = 4, despite the 400 ends of unrelated edges added between them.
  EXPECT_EQ(r.files[0]["_score"], base(hub, "") + 4);
  EXPECT_EQ(r.files[1]["_score"], base(leaf, "") + 1);
}

TEST_F(RetrieveTest, CapabilityBoosts) {
  // One Billing section whose entries are a directory prefix, an exact file and a backquoted
  // pattern; each case's boost is added to the node's base score for the query billing.
  const std::string index =
      "## Billing\nkeywords: billing\n- src/pay.core/\n- src/pay/api.ts\n- `src/payment.*`\n";
  struct Case {
    std::string id;
    std::string kind;
    std::int64_t boost;
  } cases[] = {
      {"src/pay.core/api.ts", "file", 6},
      {"src/pay.core/api.ts::charge", "symbol", 6},
      {"src/pay/api.ts", "file", 6},
      {"src/pay/api.ts::charge", "symbol", 0},
      {"src/payment.ts", "file", 6},
      {"src/payments.ts", "file", 0},
      {"src/pay.core/", "file", 12},  // exact and prefix both add
  };
  // A symbol takes the boost of a directory prefix but not of an exact file entry, and
  // src/payment.* does not match payments.ts.
  for (const auto& c : cases) {
    Json node = {{"id", c.id}, {"kind", c.kind}, {"ext", ".ts"}};
    RetrieveResult r = run({{"nodes", {node}}}, "billing", 5, 5, index);
    EXPECT_EQ(r.files.at(0)["_score"], base(node, "billing") + c.boost) << c.id;
  }
  // Edges: only an exact key adds 2; a prefix-covered end adds nothing.
  Json graph = {{"nodes", Json::array()},
                {"edges",
                 {edge("src/pay.core/api.ts", "z", "references"),
                  edge("src/pay/api.ts", "z", "references")}}};
  RetrieveResult r = run(graph, "billing", 0, 5, index);
  // The prefix-covered edge scores nothing and is dropped; the exact-key edge scores 2 and is the
  // only one returned.
  EXPECT_EQ(r.edges, (std::vector<Json>{graph["edges"][1]}));
}

TEST_F(RetrieveTest, RoleOfRowUsesStoredExtension) {
  Json node = {{"id", "docs/x.MD"}, {"ext", ".MD"}, {"keywords", {"guide"}}};
  RetrieveResult r = run({{"nodes", {node}}}, "explain the guide", 5, 5);
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0]["_score"], 2);  // keyword 2, explain by docs 2, ".md" -2
  // _role is judged from the stored .MD, which node_role compares as given, so the row says code
  // while scoring lowered it to .md and treated it as docs.
  EXPECT_EQ(r.files[0]["_role"], "code");
  EXPECT_EQ(r.files[0]["_intent"], "explain");
}

TEST_F(RetrieveTest, EqualScoresSortByCodePoint) {
  // UTF-16 order would put the emoji (a surrogate pair) before U+FFFF.
  Json graph = Json::parse(R"({"nodes": [
      {"id": "zeta/\ud83d\ude00.ts", "ext": ".ts"}, {"id": "zeta/\uffff.ts", "ext": ".ts"},
      {"id": "zeta/\u00e9.ts", "ext": ".ts"}, {"id": "zeta/z.ts", "ext": ".ts"}]})");
  RetrieveResult r = run(graph, "", 10, 0);
  // Code-point order is the byte order of these UTF-8 ids: z, U+00E9, U+FFFF, then U+1F600.
  EXPECT_EQ(ids(r.files), (std::vector<std::string>{"zeta/z.ts", "zeta/\u00e9.ts",
                                                     "zeta/\uffff.ts", "zeta/\U0001F600.ts"}));
}

TEST_F(RetrieveTest, AddedKeysReplaceStoredOnesInPlace) {
  Json graph = Json::parse(
      R"({"nodes": [{"id": "a.ts", "_intent": "x", "_score": 99, "ext": ".ts", "content": "C"}]})");
  RetrieveResult r = run(graph, "", 1, 0);
  ASSERT_EQ(r.files.size(), 1u);
  // _intent and _score are overwritten where they stood, the missing _role is appended, and
  // content is left out.
  EXPECT_EQ(korvane::dump_json(r.files[0], korvane::Layout::OneLine),
            R"({"id": "a.ts", "_intent": "general", "_score": 5, "ext": ".ts", "_role": "code"})");
}

// Large graphs are scored in chunks on several threads: ranks, ties across
// chunks, degrees and the first failure in stored order stay those of one pass.
TEST_F(RetrieveTest, LargeGraphsScoreAsOnePass) {
  const int n = 50000;
  Json nodes = Json::array();
  Json edges = Json::array();
  // Each .md filler scores -3 under general (.md -2, docs -1), below every .ts node.
  for (int i = 0; i < n; ++i)
    nodes.push_back({{"id", "n" + std::to_string(i) + ".md"}, {"ext", ".md"}});
  // Equal scores in different chunks: the id decides, then stored order.
  nodes[45000] = {{"id", "pay/b.ts"}, {"ext", ".ts"}, {"tag", "late"}};
  nodes[40000] = {{"id", "pay/a.ts"}, {"ext", ".ts"}};
  // Index 3 repeats the id at 45000, so the two b.ts nodes tie on score and id in different
  // chunks, and the early one must win.
  nodes[3] = {{"id", "pay/b.ts"}, {"ext", ".ts"}, {"tag", "early"}};
  nodes[30000] = {{"id", "pay/c.ts"}, {"ext", ".ts"}};
  // Ends counted across every chunk of edges.
  for (int i = 0; i < 9; ++i) edges.push_back(edge("x" + std::to_string(i), "pay/c.ts", "refs"));
  // These 40000 edges to z score nothing; they only push the nine outgoing hub edges into a later
  // chunk.
  for (int i = 0; i < 40000; ++i) edges.push_back(edge("e" + std::to_string(i), "z", "refs"));
  for (int i = 0; i < 9; ++i) edges.push_back(edge("pay/c.ts", "y" + std::to_string(i), "refs"));
  Json graph = {{"nodes", nodes}, {"edges", edges}};
  RetrieveResult r = run(graph, "pay", 3, 2);
  // c.ts: 3 + 4 + 1 (role) + 4 (degree 18 / 3 capped); a.ts and b.ts 8.
  ASSERT_EQ(ids(r.files), (std::vector<std::string>{"pay/c.ts", "pay/a.ts", "pay/b.ts"}));
  EXPECT_EQ(r.files[0]["_score"], 12);
  EXPECT_EQ(r.files[2]["tag"], "early");
  // Equal edge scores: `from` decides, so the last chunk's come first.
  EXPECT_EQ(r.edges, (std::vector<Json>{edges[40009], edges[40010]}));

  // Two different faults in different chunks: the first in stored order is
  // the one reported.
  graph["nodes"][20000] = {{"id", "k"}, {"keywords", "not a list"}};
  // Node 47000 is not a map, a different fault, but node 20000 comes first in stored order.
  graph["nodes"][47000] = 5;
  try {
    run(graph, "pay", 3, 2);
    ADD_FAILURE() << "no failure";
  } catch (const GraphTypeError& e) {
    EXPECT_STREQ(e.what(), "node keywords must be a list");
  }
}

// Nodes that look like edges (no id, a `from`) are still read as nodes when
// the graph is read in pieces.
TEST_F(RetrieveTest, NodesThatLookLikeEdges) {
  Json nodes = Json::array();
  Json edges = Json::array();
  for (int i = 0; i < 200; ++i) {
    nodes.push_back({{"from", "f" + std::to_string(i)}, {"to", "t"}, {"ext", ".ts"}});
    edges.push_back(edge("f" + std::to_string(i), "t", "imports"));
  }
  RetrieveResult r = run({{"nodes", nodes}, {"edges", edges}}, "f1", 3, 2);
  // Without ids every node stands for the same file: one row.
  ASSERT_EQ(r.files.size(), 1u);
  // All 200 nodes have the same empty file key and equal scores, so the first stored, from f0, is
  // the row.
  EXPECT_EQ(r.files[0]["from"], "f0");
  // f1 occurs in f1, f10 to f19 and f100 to f199, more imports edges than the two kept.
  EXPECT_EQ(r.edges.size(), 2u);
}

TEST_F(RetrieveTest, Failures) {
  EXPECT_THROW(retrieve_with_index(Graph(), "q", 5, 5, dir_ / "none"), GraphTypeError);
  // Wrong container types, a non-map node, a non-map edge and non-list keywords each raise
  // GraphTypeError.
  for (const char* text : {R"({"nodes": {}})", R"({"nodes": null})", R"({"edges": "x"})",
                           R"({"nodes": [1]})", R"({"edges": [[]]})", R"({"nodes": [{"keywords": "a"}]})"})
    EXPECT_THROW(retrieve_with_index(Graph::parse(text), "q", 5, 5, dir_ / "none"), GraphTypeError)
        << text;
  ::mkdir((dir_ / "index_dir").c_str(), 0755);
  // An index path that is a directory raises an error, of whatever type.
  EXPECT_ANY_THROW(retrieve_with_index(Graph::parse("{}"), "q", 5, 5, dir_ / "index_dir"));
  EXPECT_THROW(retrieve(Json::array(), "q", 5, 5), GraphTypeError);
}

}  // namespace
}  // namespace br
