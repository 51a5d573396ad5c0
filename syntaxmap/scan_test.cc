/*
 * Tests for the scan, its path filter and the one-parse extraction. Small helpers turn a graph
 * JSON into node ids, "from>to:rel" edge strings or a single node, so that checks compare plain
 * vectors whose order counts. Most tests write files into a TempDir, scan them with the fully
 * built grammars and check node fields, edge order, counts, the reuse of earlier file records by
 * id and file_hash, and that the output does not change with the thread count. The last test
 * checks that the one-parse extractor agrees with the separate import and symbol dispatchers.
 */
#include "syntaxmap/scan.h"

#include "common/graph_files.h"
#include "common/hash.h"
#include "common/json.h"
#include "common/text.h"
#include "syntaxmap/dispatch.h"
#include "syntaxmap/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace syntaxmap {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Ids in the graph's own node order, so a comparison also checks the order.
std::vector<std::string> ids(const Json& graph) {
  std::vector<std::string> out;
  for (const Json& n : graph.at("nodes")) out.push_back(n.at("id").get<std::string>());
  return out;
}

// Points into `graph` at the first node with this id, or is null; the pointer lives only as long
// as `graph`. Tests that expect the node dereference it unchecked.
const Json* node(const Json& graph, const std::string& id) {
  for (const Json& n : graph.at("nodes")) {
    if (n.at("id") == id) return &n;
  }
  return nullptr;
}

// "from>to:rel" of every edge, in order.
std::vector<std::string> edges(const Json& graph) {
  std::vector<std::string> out;
  for (const Json& e : graph.at("edges")) {
    out.push_back(e.at("from").get<std::string>() + ">" + e.at("to").get<std::string>() + ":" +
                  e.at("rel").get<std::string>());
  }
  return out;
}

// Threads 0 lets korvane::worker_count choose. The test grammars from testing::built_grammars are
// used instead of the grammars() default.
Json scan_all(const std::string& root, const korvane::ExistingNodes* prior = nullptr,
              unsigned threads = 0) {
  ScanOptions options;
  options.threads = threads;
  return scan(root, prior, options, testing::built_grammars());
}

// The cases show that the extension is matched without regard to case, that a bare ".md" name or a
// trailing dot is not accepted, and that venv is rejected only as a whole "/venv/" or "/.venv/"
// component: "myvenv" passes, and "/p/venv" has no extension.
TEST(FileFilter, ShouldScan) {
  const std::pair<const char*, bool> cases[] = {
      {"/p/src/a.py", true},       {"/p/a.test.ts", true},      {"/p/App.TSX", true},
      {"/p/x.Md", true},           {"/p/s.swift", true},        {"/p/c.yml", true},
      {"/p/c.yaml", true},         {"/p/d.json", true},         {"/p/m.go", true},
      {"/p/x.cs", false},          {"/p/v.xaml", false},        {"/p/README", false},
      {"/p/.md", false},           {"/p/a.", false},            {"/p/venv/a.py", false},
      {"/p/.venv/lib/a.py", false}, {"/venv/p/a.py", false},   {"/p/myvenv/a.py", true},
      {"/p/venv", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(should_scan(path), want) << path;
}

// An empty root still gives the full key set with zero counts. With no grammars built, ast_mode is
// false and stays the last key of the object.
TEST(Scan, EmptyProjectKeepsAstMode) {
  TempDir dir;
  EXPECT_EQ(korvane::dump_json(scan_all(dir.path())),
            "{\n  \"root\": \"" + dir.path() +
                "\",\n  \"node_count\": 0,\n  \"edge_count\": 0,\n  \"file_count\": 0,\n"
                "  \"symbol_count\": 0,\n  \"nodes\": [],\n  \"edges\": [],\n"
                "  \"ast_mode\": true\n}");
  const Json none = scan(dir.path(), nullptr, {}, Grammars{});
  EXPECT_EQ(none.at("ast_mode"), false);
  EXPECT_EQ(std::prev(none.end()).key(), "ast_mode");
}

// The limit is inclusive. The 21-byte import line plus 299979 'a' makes exactly 300000 bytes and
// is kept; one byte more drops b.md. A markdown file still yields regex import edges, here to both
// "./y" and "x".
TEST(Scan, SizeLimitIsInclusive) {
  TempDir dir;
  const std::string import_line = "import x from './y';\n";
  dir.write("a.md", import_line + std::string(300000 - import_line.size(), 'a'));
  dir.write("b.md", import_line + std::string(300001 - import_line.size(), 'b'));
  const Json g = scan_all(dir.path());
  EXPECT_EQ(ids(g), std::vector<std::string>{"a.md"});
  EXPECT_EQ(edges(g), (std::vector<std::string>{"a.md>./y:imports", "a.md>x:imports"}));
  EXPECT_EQ(node(g, "a.md")->at("size"), 300000);
}

// Only three files survive. node_modules, build and .brindle are skipped, both venv forms are
// filtered, and .cs and .txt are not candidates. "Build" is entered because the skip match is
// case-sensitive. Ids are sorted because walk order is not under test here.
TEST(Scan, WalkUsesItsOwnSkipListAndFilter) {
  TempDir dir;
  for (const char* f : {"node_modules/x.js", "build/x.py", ".brindle/info_graph.json",
                        "venv/x.py", "sub/.venv/x.py", "api/Program.cs", "notes.txt"}) {
    dir.write(f, "x = 1\n");
  }
  // Directories the regex scanner skips but this scan enters, and a skip
  // name that differs in case.
  for (const char* f : {"out/o.py", "coverage/c.py", "Build/b.py"}) dir.write(f, "x = 1\n");
  std::vector<std::string> got = ids(scan_all(dir.path()));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Build/b.py", "coverage/c.py", "out/o.py"}));
}

// The root itself lies below a venv folder. Only the part below the root is tested, so a.py is
// still found.
TEST(Scan, ProjectInsideAVenvFolderStillScans) {
  TempDir dir;
  dir.write("venv/proj/a.py", "x = 1\n");
  EXPECT_EQ(ids(scan_all(dir.path() + "/venv/proj")), std::vector<std::string>{"a.py"});
}

TEST(Scan, FileNodeSymbolsAndEdgesInOrder) {
  TempDir dir;
  dir.write("api/App.TSX",
            "import React from 'react';\nimport React from 'react';\n"
            "export function App() {\n  return null;\n}\n");
  const Json g = scan_all(dir.path());
  EXPECT_EQ(ids(g), (std::vector<std::string>{"api/App.TSX", "api/App.TSX::App"}));
  const Json& file = *node(g, "api/App.TSX");
  EXPECT_EQ(file.at("ext"), ".tsx");
  EXPECT_EQ(file.at("kind"), "file");
  const Json& sym = *node(g, "api/App.TSX::App");
  EXPECT_EQ(sym.at("path"), "api/App.TSX");
  EXPECT_EQ(sym.at("ext"), ".tsx");
  EXPECT_EQ(sym.at("line_start"), 2);
  EXPECT_EQ(sym.at("line_end"), 4);
  EXPECT_EQ(sym.at("size"), 3);
  // The import written twice gives one edge; contains edges follow imports.
  EXPECT_EQ(edges(g), (std::vector<std::string>{"api/App.TSX>react:imports",
                                                "api/App.TSX>api/App.TSX::App:contains"}));
  EXPECT_EQ(g.at("node_count"), 2);
  EXPECT_EQ(g.at("symbol_count"), 1);
  EXPECT_EQ(g.at("file_count"), 1);
  EXPECT_EQ(g.at("edge_count"), 2);
}

// Five files give file nodes and no symbols. Only guide.md yields an import edge: the "export
// function" lines in swift, json and yaml produce nothing.
TEST(Scan, TextFilesGetNodesAndRegexImportsButNoSymbols) {
  TempDir dir;
  dir.write("docs/guide.md", "# Guide\n\nimport { a } from './b';\nclass Foo:\n");
  for (const char* f : {"s/View.swift", "c/conf.json", "c/ci.yaml", "c/ci.yml"}) {
    dir.write(f, "export function shown() {}\n");
  }
  const Json g = scan_all(dir.path());
  EXPECT_EQ(g.at("symbol_count"), 0);
  EXPECT_EQ(g.at("file_count"), 5);
  EXPECT_EQ(edges(g), std::vector<std::string>{"docs/guide.md>./b:imports"});
  EXPECT_EQ(node(g, "docs/guide.md")->at("summary"), "import { a } from './b';.");
}

// routes.py imports middleware and middleware.py imports os, giving two import edges. Two
// structural_peer edges follow them, and the first of these starts at the node listed first.
TEST(Scan, PeerEdgesComeLastAndAreDeduplicatedWithTheRest) {
  TempDir dir;
  dir.write("api/routes.py", "import middleware\n");
  dir.write("api/middleware.py", "import os\n");
  const Json g = scan_all(dir.path());
  const std::vector<std::string> got = edges(g);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].substr(got[2].find(':')), ":structural_peer");
  EXPECT_EQ(got[3].substr(got[3].find(':')), ":structural_peer");
  EXPECT_EQ(got[2].substr(0, got[2].find(':')),
            ids(g)[0] + ">" + ids(g)[1]);  // from the file met first
}

TEST(Scan, WholeTextIsAnalysedButContentIsCut) {
  TempDir dir;
  // Multi-byte characters: the cut counts characters, not bytes.
  const std::string filler = "# " + std::string(12000, 'x') + "\n# " +
                             std::string(6000, 'y') + "\xc3\xa9\xc3\xa9\xc3\xa9" +
                             std::string(6000, 'z') + "\n";
  dir.write("big.py", filler + "\ndef late_function():\n    return 1\n");
  const Json g = scan_all(dir.path());
  const Json& file = *node(g, "big.py");
  const std::string content = file.at("content").get<std::string>();
  EXPECT_EQ(korvane::cp_len(content), 24000u);
  EXPECT_EQ(content.find("late_function"), std::string::npos);
  const Json* sym = node(g, "big.py::late_function");
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->at("line_start"), 3);
  EXPECT_EQ(file.at("keywords"), Json::parse(R"(["late_function", "late", "function"])"));
  EXPECT_EQ(file.at("file_hash"),
            korvane::md5_hex8(filler + "\ndef late_function():\n    return 1\n"));
}

// The content and hash keep \r and drop the 0xff byte, leaving 15 characters, while size is 16,
// the file's byte count before the bad byte was dropped.
TEST(Scan, TextKeepsCarriageReturnsAndDropsBadBytes) {
  TempDir dir;
  dir.write("w.md", "one\r\ntwo\xff\rthree\n");
  const Json g = scan_all(dir.path());
  const Json& file = *node(g, "w.md");
  EXPECT_EQ(file.at("content"), "one\r\ntwo\rthree\n");
  EXPECT_EQ(file.at("file_hash"), korvane::md5_hex8("one\r\ntwo\rthree\n"));
  EXPECT_EQ(file.at("size"), 16);
}

// a.py matches on id and hash, so its summary, keywords and null content are taken over. b.py's
// hash was erased, so it gets fresh values. gone.py is not in the walk, so it never appears.
TEST(Scan, ReusesMatchingFileRecordsOnly) {
  TempDir dir;
  dir.write("a.py", "import os\ndef alpha():\n    pass\n");
  dir.write("b.py", "def beta():\n    pass\n");
  const Json first = scan_all(dir.path());

  korvane::ExistingNodes prior;
  Json a = *node(first, "a.py");
  a["summary"] = "stored summary";
  a["keywords"] = Json::parse(R"(["stored"])");
  a["content"] = nullptr;  // passes through as it stands
  prior["a.py"] = a;
  Json b = *node(first, "b.py");
  b.erase("file_hash");
  b["summary"] = "never used";
  prior["b.py"] = b;
  Json gone = a;
  gone["id"] = "gone.py";
  prior["gone.py"] = gone;

  const Json again = scan_all(dir.path(), &prior);
  EXPECT_EQ(node(again, "a.py")->at("summary"), "stored summary");
  EXPECT_EQ(node(again, "a.py")->at("keywords"), Json::parse(R"(["stored"])"));
  EXPECT_TRUE(node(again, "a.py")->at("content").is_null());
  EXPECT_EQ(node(again, "b.py")->at("summary"), node(first, "b.py")->at("summary"));
  EXPECT_EQ(node(again, "gone.py"), nullptr);
  // Symbols and edges always come from the current text.
  EXPECT_EQ(again.at("edges"), first.at("edges"));
  EXPECT_NE(node(again, "a.py::alpha"), nullptr);

  // The graph text equals the general writer's, reused records included.
  korvane::Graph graph = scan_graph(dir.path(), &prior, {}, testing::built_grammars());
  std::string text;
  graph.write_text(text);
  EXPECT_EQ(text, korvane::dump_json(graph.to_json()));
}

// The hash matches the file, but a record with no "id" makes the scan throw instead of skipping
// the record.
TEST(Scan, StoredRecordWithoutIdFails) {
  TempDir dir;
  dir.write("a.md", "hello\n");
  korvane::ExistingNodes prior;
  prior["a.md"] = Json::parse(R"({"kind": "file", "file_hash": ")" +
                              korvane::md5_hex8("hello\n") + "\"}");
  EXPECT_ANY_THROW(scan_all(dir.path(), &prior));
}

// The files spread across three folders, with two Go files in d0. One worker and seven must give
// byte-identical dumps, and at least one structural_peer edge must appear.
TEST(Scan, SameGraphWhateverTheThreadCount) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    dir.write("d" + std::to_string(i % 3) + "/f" + n + ".ts",
              "import x" + n + " from './m" + n + "';\nexport function f" + n + "() {}\n");
    dir.write("d" + std::to_string(i % 3) + "/g" + n + ".py", "import os\nclass G" + n + ":\n  pass\n");
  }
  dir.write("d0/service.go", "package d\nimport \"fmt\"\nfunc Run() {}\n");
  dir.write("d0/repository.go", "package d\n");
  const std::string one = korvane::dump_json(scan_all(dir.path(), nullptr, 1));
  EXPECT_EQ(korvane::dump_json(scan_all(dir.path(), nullptr, 7)), one);
  EXPECT_NE(one.find("structural_peer"), std::string::npos);
}

// The node list is sized ahead from the files done so far; files late in the
// walk with far more symbols than the early ones must still all be there.
TEST(Scan, LateFilesWithManySymbolsAreAllInTheGraph) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) {
    dir.write("a/f" + std::to_string(1000 + i) + ".md", "plain\n");
  }
  std::string many;
  for (int k = 0; k < 60; ++k) many += "export function s" + std::to_string(k) + "() {}\n";
  for (int i = 0; i < 40; ++i) dir.write("z/m" + std::to_string(1000 + i) + ".ts", many);
  const std::string one = korvane::dump_json(scan_all(dir.path(), nullptr, 1));
  for (unsigned threads : {2u, 8u}) {
    const Json graph = scan_all(dir.path(), nullptr, threads);
    EXPECT_EQ(graph.at("symbol_count"), 40 * 60);
    EXPECT_EQ(graph.at("node_count"), 240 + 40 * 60);
    EXPECT_EQ(korvane::dump_json(graph), one) << threads;
  }
}

// The command hands in the earlier graph as stored text records, read while
// the files are parsed; reuse then gives the same graph as with the same
// records handed in as JSON, on any number of threads.
TEST(Scan, StoredLoaderReusesLikeJsonRecords) {
  TempDir dir;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    dir.write("s" + std::to_string(i % 4) + "/m" + n + ".py",
              "import os\ndef f" + n + "():\n  pass\n");
  }
  dir.write("README.md", "# Title\n");
  Json earlier = scan_all(dir.path());
  for (Json& n : earlier.at("nodes")) {
    if (n.at("id") == "README.md") n["summary"] = "kept from before";
    if (n.at("id") == "s1/m1.py") n["keywords"] = Json::parse(R"(["kept"])");
  }
  const std::string earlier_text = korvane::dump_json(earlier);
  korvane::ExistingNodes json_prior = korvane::existing_nodes_from_text(earlier_text);
  const std::string want = korvane::dump_json(scan_all(dir.path(), &json_prior));
  EXPECT_NE(want.find("kept from before"), std::string::npos);

  for (unsigned threads : {1u, 5u}) {
    ScanOptions options;
    options.threads = threads;
    options.stored_loader = [&] { return korvane::stored_files_from_text(earlier_text); };
    korvane::Graph graph = scan_graph(dir.path(), nullptr, options, testing::built_grammars());
    std::string text;
    graph.write_text(text);
    EXPECT_EQ(text, want) << threads;
    release_graph(graph);
    EXPECT_TRUE(graph.nodes.empty());
    EXPECT_TRUE(graph.edges.empty());
  }
  // A load that fails for want of memory (or descriptors) fails the scan,
  // which would otherwise build a graph without the records.
  ScanOptions failing;
  failing.stored_loader = []() -> korvane::StoredFiles { throw std::bad_alloc(); };
  EXPECT_THROW(scan_graph(dir.path(), nullptr, failing, testing::built_grammars()),
               std::bad_alloc);
}

// A file reached twice through a linked folder keeps both nodes, while each
// of its edges is kept once, at its first place.
TEST(Scan, FileReachedTwiceKeepsEachEdgeOnce) {
  TempDir dir;
  dir.write("src/a.ts", "import x from './x';\nexport function run() {}\n");
  dir.write("src/b.ts", "import y from './y';\n");
  fs::create_directory_symlink(dir.path() + "/src", dir.path() + "/alias");
  for (unsigned threads : {1u, 3u}) {
    const Json graph = scan_all(dir.path(), nullptr, threads);
    const std::vector<std::string> all = ids(graph);
    EXPECT_EQ(std::count(all.begin(), all.end(), "src/a.ts"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "src/a.ts::run"), 2);
    std::vector<std::string> got = edges(graph);
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(std::count(got.begin(), got.end(), "src/a.ts>./x:imports"), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), "src/a.ts>src/a.ts::run:contains"), 1);
    EXPECT_EQ(graph.at("edge_count"), got.size());
  }
}

// dir.write returns the written path, which is passed as the excluded output; only a.md remains.
TEST(Scan, OwnOutputFilesAreNeverRead) {
  TempDir dir;
  dir.write("a.md", "hello\n");
  const std::string out = dir.write("graphs/g.json", "{}");
  ScanOptions options;
  options.exclude_resolved = {out};
  EXPECT_EQ(ids(scan(dir.path(), nullptr, options, testing::built_grammars())),
            std::vector<std::string>{"a.md"});
}

}  // namespace
}  // namespace syntaxmap

namespace syntaxmap {
namespace {

// The one-parse extraction gives the dispatchers' lists, in every grammar
// state, for files with and without a syntax tree.
TEST(ExtractFile, SameListsAsTheTwoDispatchers) {
  // Each extension with a syntax tree, markdown with none, and an upper-case ".TS" to check how
  // case is handled.
  const std::vector<std::pair<std::string, std::string>> files = {
      {".ts", "import a from './a';\nconst b = require('b');\nexport function GET() {}\n"},
      {".tsx", "import React from 'react';\nexport const App = () => <div/>;\n"},
      {".js", "const x = require(\"x\");\nclass Model {}\n"},
      {".jsx", "import y from 'y';\nfunction useThing() {}\n"},
      {".py", "import os, sys\nfrom a.b import c\n@app.get('/x')\ndef handler():\n  pass\n"},
      {".go", "package m\nimport (\n\t\"fmt\"\n\tf \"os\"\n)\nfunc Run() {}\ntype T struct{}\n"},
      {".md", "import x from './y';\n"},
      {".TS", "import x from './y';\nexport function A() {}\n"},
  };
  // Four grammar states: all built, all but Go, Go only, and none.
  const std::vector<Grammars> states = {testing::built_grammars(), testing::all_but_go(),
                                        testing::go_only(), Grammars{}};
  for (std::size_t s = 0; s < states.size(); ++s) {
    for (const auto& [ext, text] : files) {
      for (bool symbols : {true, false}) {
        SCOPED_TRACE("state " + std::to_string(s) + " " + ext);
        // With symbols off, the imports must still match the dispatcher and the symbol list must
        // be empty.
        FileExtraction got = _extract_file(text, "f" + ext, ext, "/r", symbols, states[s]);
        EXPECT_EQ(got.imports, _extract_imports(text, "f" + ext, ext, "/r", states[s]));
        if (symbols) {
          EXPECT_EQ(got.symbols, _extract_symbols(text, "f" + ext, ext, states[s]));
        } else {
          EXPECT_TRUE(got.symbols.empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace syntaxmap
