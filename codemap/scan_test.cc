/*
 * Tests drive the scan end to end on throwaway directories: each ScanTest gets a fresh temporary
 * root, writes files with put, and compares the graph JSON or its written text. They pin the size
 * limit, the content cut and the hash, and reuse of earlier records handed over directly, by a
 * loader or as stored text. They also cover independence from the thread count, the C entry point,
 * and the walk's filtering and pruning.
 */
#include "codemap/scan.h"

#include "codemap/c_api.h"
#include "codemap/filter.h"
#include "common/graph_files.h"
#include "common/hash.h"
#include "common/json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace codemap {
namespace {

namespace fs = std::filesystem;

ScanOptions with_threads(unsigned n) {
  ScanOptions options;
  options.threads = n;
  return options;
}

class ScanTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's of tmpl in place, so root_ takes the created name; TearDown removes
  // the whole directory.
  void SetUp() override {
    char tmpl[] = "/tmp/codemap_scan_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  void put(const std::string& rel, const std::string& bytes) {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  std::vector<std::string> ids(const Json& graph) {
    std::vector<std::string> out;
    for (const Json& n : graph.at("nodes")) out.push_back(n.at("id").get<std::string>());
    return out;
  }

  // Returns the first node with the id; ids can repeat when a linked directory is walked twice.
  const Json* node(const Json& graph, const std::string& id) {
    for (const Json& n : graph.at("nodes")) {
      if (n.at("id") == id) return &n;
    }
    return nullptr;
  }

  std::string root_;
};

// The writer's layout is fixed: two-space indent, the counts in this order before the lists, and
// an empty list written as [].
TEST_F(ScanTest, EmptyProjectHasZeroCounts) {
  Json g = scan(root_);
  EXPECT_EQ(korvane::dump_json(g),
            "{\n  \"root\": \"" + root_ +
                "\",\n  \"node_count\": 0,\n  \"edge_count\": 0,\n  \"file_count\": 0,\n"
                "  \"symbol_count\": 0,\n  \"nodes\": [],\n  \"edges\": []\n}");
}

TEST_F(ScanTest, MissingRootGivesEmptyGraph) {
  // A root that does not exist gives an empty graph rather than an error, and root is echoed as
  // given.
  Json g = scan(root_ + "/missing");
  EXPECT_EQ(g.at("node_count"), 0);
  EXPECT_EQ(g.at("root"), root_ + "/missing");
}

TEST_F(ScanTest, SizeLimitHashAndCut) {
  // The limit is inclusive: 300000 bytes are kept and 300001 are not.
  put("exact.md", std::string(300000, 'a'));
  put("over.md", std::string(300001, 'a'));
  put("empty.md", "");
  // 24000 characters of two bytes each, then an import past the cut.
  std::string long_text;
  for (int i = 0; i < 24000; ++i) long_text += "\xC3\xA9";
  put("long.py", long_text + "\nimport hidden\n");
  put("crlf.md", "line one\r\nline two\rthree\xff\n");

  Json g = scan(root_, nullptr, with_threads(1));
  const Json* exact = node(g, "exact.md");
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(exact->at("size"), 300000);
  EXPECT_EQ(node(g, "over.md"), nullptr);

  const Json* empty = node(g, "empty.md");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->at("size"), 0);
  EXPECT_EQ(empty->at("content"), "");
  EXPECT_EQ(empty->at("file_hash"), "d41d8cd9");

  const Json* lng = node(g, "long.py");
  ASSERT_NE(lng, nullptr);
  // 24000 characters of two bytes each fill the cut exactly at 48000 bytes, so the extractors
  // never see "import hidden" after it, while the hash covers the full text.
  EXPECT_EQ(lng->at("content").get<std::string>().size(), 48000u);
  EXPECT_EQ(lng->at("file_hash"), korvane::md5_hex8(long_text + "\nimport hidden\n"));
  for (const Json& e : g.at("edges")) EXPECT_NE(e.at("to"), "hidden");

  const Json* crlf = node(g, "crlf.md");
  ASSERT_NE(crlf, nullptr);
  // CR LF and a lone CR become LF and the 0xff byte is dropped, and the hash is taken on that
  // text. Size counts the bytes on disk: 10 + 9 + 7 = 26.
  EXPECT_EQ(crlf->at("content"), "line one\nline two\nthree\n");
  EXPECT_EQ(crlf->at("file_hash"), korvane::md5_hex8("line one\nline two\nthree\n"));
  EXPECT_EQ(crlf->at("size"), 26);
}

TEST_F(ScanTest, ReusesRecordsWithTheSameHash) {
  put("a.py", "import os\n");
  put("b.py", "import sys\n");
  Json first = scan(root_);

  ExistingNodes prior;
  for (const Json& n : first.at("nodes")) prior[n.at("id").get<std::string>()] = n;
  prior["a.py"]["summary"] = "Planted summary.";
  prior["a.py"]["keywords"] = Json::array({"planted"});
  prior["a.py"]["size"] = 999;
  prior["a.py"]["ext"] = ".PLANTED";
  prior["a.py"]["extra"] = "dropped";
  prior["b.py"]["file_hash"] = "00000000";
  prior["b.py"]["summary"] = "stale";
  prior["gone.py"] = prior["a.py"];

  // a.py's planted values survive because its hash matches. b.py's wrong hash forces a fresh node.
  // gone.py is never walked, so it adds nothing.
  Json second = scan(root_, &prior);
  const Json* a = node(second, "a.py");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->at("summary"), "Planted summary.");
  EXPECT_EQ(a->at("keywords"), Json::array({"planted"}));
  EXPECT_EQ(a->at("size"), 999);
  EXPECT_EQ(a->at("ext"), ".PLANTED");
  // A reused record keeps only the nine file keys, so "extra" is dropped.
  EXPECT_FALSE(a->contains("extra"));
  EXPECT_EQ(a->size(), 9u);
  // Edges always come from the current text.
  EXPECT_EQ(second.at("edges"), first.at("edges"));
  EXPECT_EQ(node(second, "b.py")->at("summary"), node(first, "b.py")->at("summary"));
  EXPECT_EQ(second.at("node_count"), 2);
}

TEST_F(ScanTest, ReusedRecordValuesPassThroughAsTheyStand) {
  put("a.md", "some text here\n");
  Json first = scan(root_);
  Json old = first.at("nodes").at(0);
  const std::string hash = old.at("file_hash").get<std::string>();

  ExistingNodes prior;
  // A matching record with only an id, a hash and a null summary still gives a full file node. The
  // missing keywords become an empty list, size, content and ext come from the current file, and
  // the null summary passes through.
  Json minimal = Json::object();
  minimal["id"] = "a.md";
  minimal["file_hash"] = hash;
  minimal["summary"] = nullptr;
  prior["a.md"] = minimal;
  Json g = scan(root_, &prior);
  Json expected = Json::object();
  expected["id"] = "a.md";
  expected["kind"] = "file";
  expected["path"] = "a.md";
  expected["ext"] = ".md";
  expected["size"] = old.at("size");
  expected["keywords"] = Json::array();
  expected["content"] = old.at("content");
  expected["summary"] = nullptr;
  expected["file_hash"] = hash;
  EXPECT_EQ(g.at("nodes").at(0), expected);

  minimal.erase("summary");
  prior["a.md"] = minimal;
  // With no summary key at all, the summary becomes an empty string.
  EXPECT_EQ(scan(root_, &prior).at("nodes").at(0).at("summary"), "");

  // A record with a matching hash but no id is a caller's error.
  minimal.erase("id");
  prior["a.md"] = minimal;
  EXPECT_ANY_THROW(scan(root_, &prior));
}

TEST_F(ScanTest, GraphTextEqualsTheGeneralWriter) {
  put("a.py", "\"\"\"Caf\xc3\xa9 \xf0\x9f\x98\x80 tools.\"\"\"\nimport os\ndef run():\n\tpass\n");
  put("b/c.ts", "export function go() {}\nimport x from './y'\n");
  put("b/d.md", "");
  Graph first = scan_graph(root_);
  ExistingNodes prior;
  for (const GraphNode& n : first.nodes) {
    Json rec = n.record();
    if (rec.at("kind") == "file") prior[rec.at("id").get<std::string>()] = rec;
  }
  // Stored values of unusual types pass through a reused record.
  prior["a.py"]["summary"] = nullptr;
  prior["a.py"]["size"] = 1.5;
  prior["a.py"]["keywords"] = Json::object({{"k", Json::array()}});
  prior["b/d.md"]["kind"] = "File";
  const ExistingNodes* none = nullptr;
  const ExistingNodes* some = &prior;
  // Both with no prior records and with the planted ones, write_text must give exactly the text
  // dump_json gives for to_json, and scan must give the same value.
  for (const ExistingNodes* p : {none, some}) {
    Graph g = scan_graph(root_, p);
    std::string text;
    g.write_text(text);
    EXPECT_EQ(text, korvane::dump_json(g.to_json()));
    EXPECT_EQ(g.to_json(), scan(root_, p));
  }
  Graph g = scan_graph(root_, &prior);
  // Every node counts as a file or a symbol, even with b/d.md's record planted with kind "File".
  EXPECT_EQ(g.file_count() + g.symbol_count, g.node_count());

  // Records handed over through a loader give the same graph.
  ScanOptions options;
  options.existing_loader = [&prior] { return prior; };
  std::string given, loaded;
  g.write_text(given);
  scan_graph(root_, nullptr, options).write_text(loaded);
  EXPECT_EQ(loaded, given);
  // A throwing loader's exception reaches the caller of scan_graph with its own type, after the
  // loader thread is joined.
  options.existing_loader = []() -> ExistingNodes { throw std::runtime_error("load failed"); };
  EXPECT_THROW(scan_graph(root_, nullptr, options), std::runtime_error);
}

TEST_F(ScanTest, SameGraphWhateverTheThreadCount) {
  // 60 Python and 60 Markdown files over seven directories make 120 files, or eight runs of 16, so
  // six threads really split the work and the walk-order merge is exercised.
  for (int i = 0; i < 60; ++i) {
    std::string dir = "d" + std::to_string(i % 7);
    put(dir + "/f" + std::to_string(i) + ".py",
        "\"\"\"Module number " + std::to_string(i) + " docs.\"\"\"\nimport os\nfrom .m" +
            std::to_string(i % 3) + " import x\ndef handler_" + std::to_string(i) + "():\n    pass\n");
    put(dir + "/g" + std::to_string(i) + ".md", "See src/a.py and d1/f1.py\n");
  }
  std::string one, many;
  scan_graph(root_, nullptr, with_threads(1)).write_text(one);
  scan_graph(root_, nullptr, with_threads(6)).write_text(many);
  EXPECT_EQ(one, many);
}

// The command hands over its previous graph as text records; the graph must
// be the one the JSON records give, planted values and repeated ids included.
TEST_F(ScanTest, StoredTextRecordsGiveTheSameGraphAsJsonRecords) {
  put("a.py", "\"\"\"Caf\xc3\xa9 tools.\"\"\"\nimport os\ndef run():\n    pass\n");
  put("src/b.ts", "export function go() {}\nimport x from './y'\n");
  put("src/c.md", "see src/b.ts\n");
  fs::create_directory_symlink(fs::path(root_) / "src", fs::path(root_) / "alias");
  Json first = scan(root_);
  for (Json& n : first.at("nodes")) {
    if (n.at("id") == "a.py") n["summary"] = nullptr;
    if (n.at("id") == "src/b.ts") n["keywords"] = Json::array({"planted"});
    // The wrong hash on src/c.md forces a rebuild, which both loaders must reach alike.
    if (n.at("id") == "src/c.md") n["file_hash"] = "00000000";
  }
  const std::string stored = root_ + "/graph.json";
  std::ofstream(stored, std::ios::binary) << korvane::dump_json(first);

  ScanOptions by_json;
  by_json.existing_loader = [&] { return korvane::load_existing_nodes(stored); };
  ScanOptions by_text;
  by_text.stored_loader = [&] { return korvane::load_stored_files(stored); };
  std::string from_json, from_text;
  scan_graph(root_, nullptr, by_json).write_text(from_json);
  scan_graph(root_, nullptr, by_text).write_text(from_text);
  EXPECT_EQ(from_text, from_json);
  const Json g = korvane::parse_json(from_text);
  EXPECT_TRUE(node(g, "a.py")->at("summary").is_null());
  EXPECT_EQ(node(g, "src/b.ts")->at("keywords"), Json::array({"planted"}));
  EXPECT_EQ(g, scan_graph(root_, nullptr, by_text).to_json());
}

TEST_F(ScanTest, UpperCaseExtensionIsLowered) {
  put("App.TSX", "export function App() {}\n");
  Json g = scan(root_);
  ASSERT_GE(g.at("nodes").size(), 1u);
  // The extension is lowered, while the id keeps the name as it is on disk.
  EXPECT_EQ(g.at("nodes").at(0).at("ext"), ".tsx");
  EXPECT_EQ(g.at("nodes").at(0).at("id"), "App.TSX");
}

TEST_F(ScanTest, CEntryPointReturnsTheGraphText) {
  put("a.py", "import os\n");
  char* out = nullptr;
  size_t len = 0;
  // A zero return means out holds len bytes of the graph text, which is freed with
  // korvane_codemap_free.
  ASSERT_EQ(korvane_codemap_scan(root_.c_str(), &out, &len), 0);
  EXPECT_EQ(std::string(out, len), korvane::dump_json(scan(root_)));
  korvane_codemap_free(out);

  // With no root the call returns nonzero and still hands back a non-empty message that must be
  // freed the same way.
  ASSERT_NE(korvane_codemap_scan(nullptr, &out, &len), 0);
  EXPECT_STRNE(out, "");
  korvane_codemap_free(out);
}

TEST_F(ScanTest, LinkedDirectoryInsideRootIsListedTwice) {
  put("src/a.py", "import os\n");
  fs::create_directory_symlink(fs::path(root_) / "src", fs::path(root_) / "alias");
  Json g = scan(root_);
  // Both walked copies resolve to src/a.py and each is kept as a file node, but their identical
  // edge is kept once.
  EXPECT_EQ(ids(g), (std::vector<std::string>{"src/a.py", "src/a.py"}));
  EXPECT_EQ(g.at("file_count"), 2);
  EXPECT_EQ(g.at("edge_count"), 1);
}

TEST(Filter, ShouldScan) {
  struct Case {
    const char* path;
    bool want;
  };
  // Extensions match in any case; a bare ".py" or "a." has none, and only the last component
  // counts, so "dir.py/readme" is out. An absolute path with a venv component is out, yet the
  // relative "venv/a.py" is in.
  const Case cases[] = {
      {"App.TSX", true},        {"Main.PY", true},       {"CONFIG.YML", true},
      {".eslintrc.json", true}, {"Makefile", false},     {".py", false},
      {"x.php", false},         {"x.mjs", false},        {"x.txt", false},
      {"a.", false},            {"dir.py/readme", false}, {"/home/u/venv/proj/a.py", false},
      {"/p/.venv/a.py", false}, {"venv/a.py", true},     {"x.xaml", true},
      {"x.swift", true},        {"x.cs", true},          {"x.go", true},
  };
  for (const Case& c : cases) EXPECT_EQ(should_scan(c.path), c.want) << c.path;
  EXPECT_EQ(SKIP_DIRS().size(), 25u);
  EXPECT_EQ(SKIP_DIRS().front(), ".git");
  EXPECT_EQ(SKIP_DIRS().back(), "target");
}

TEST_F(ScanTest, WalkPrunesSkipDirsCaseSensitively) {
  put("Build/a.py", "");
  put("build/b.py", "");
  put("Vendor/c.py", "");
  put("vendor/d.py", "");
  put("docs/build/e.py", "");
  put("src/out/f.py", "");
  put("tools/target/g.py", "");
  put("node_modules/h.js", "");
  // walk_files gives full paths under root_; the prefix and slash are stripped and the names
  // sorted, so walk order does not matter.
  std::vector<std::string> files = walk_files(root_);
  std::vector<std::string> names;
  for (const std::string& f : files) names.push_back(f.substr(root_.size() + 1));
  std::sort(names.begin(), names.end());
  // Only the lowercase skip names are pruned, at any depth, so "Build" and "Vendor" stay.
  EXPECT_EQ(names, (std::vector<std::string>{"Build/a.py", "Vendor/c.py"}));
}

TEST(Filter, ProjectUnderVenvFolderStillScans) {
  char tmpl[] = "/tmp/codemap_venv_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path proj = fs::path(tmpl) / "venv" / "proj";
  fs::create_directories(proj / ".venv");
  std::ofstream(proj / "a.py") << "x = 1\n";
  std::ofstream(proj / ".venv" / "b.py") << "x = 1\n";
  // should_scan rejects "/home/u/venv/proj/a.py", yet the walk keeps a.py in a project under venv,
  // so folders above the root do not count. The .venv inside the project is still pruned.
  std::vector<std::string> files = walk_files(proj.string());
  EXPECT_EQ(files, std::vector<std::string>{(proj / "a.py").string()});
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace codemap
