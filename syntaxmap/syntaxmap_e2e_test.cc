// The syntaxmap command end to end, run from a copied install tree (program,
// library, grammars/ and optionally the codemap library) in which files are
// removed or swapped before each run.
#include "common/json.h"
#include "common/testing_outputs.h"
#include "common/testing_streams.h"
#include "syntaxmap/grammars.h"
#include "syntaxmap/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace syntaxmap {
namespace {

namespace fs = std::filesystem;
using korvane::Json;
using testing::RunResult;
using testing::slurp;
using testing::TempDir;

// Only this prefix is fixed, so tests check that a line starts with it (rfind at position 0)
// instead of comparing the whole line.
constexpr const char* kWarn = "[warn] tree-sitter not available, falling back to regex: ";
// Compared against a line with a newline appended, because lines_of drops the line breaks.
constexpr const char* kCodemapWarn =
    "  [warn] Original codemap not found \xe2\x80\x94 skipping regex comparison\n";

// bin/syntaxmap, bin/libsyntaxmap.so and bin/grammars/ copied; the codemap
// library only when a test installs it.
class Install {
 public:
  // Acts on the copied grammars folder only, so the build tree stays complete for the next
  // Install.
  void remove_grammar(const char* file) const { fs::remove(dir() + "/grammars/" + file); }
  void remove_grammars() const { fs::remove_all(dir() + "/grammars"); }
  // Overwrites any library already at that name, so a test can swap libraries between runs.
  void install_codemap() const {
    fs::copy_file(fs::path(KORVANE_BIN_DIR) / "libcodemap.so", dir() + "/libcodemap.so",
                  fs::copy_options::overwrite_existing);
  }
  // Copies the named file from the build's directory into place under the name libcodemap.so, so
  // the program loads it where it would load the codemap library.
  void install_codemap_standin(const std::string& file) const {
    fs::copy_file(std::string(SYNTAXMAP_STANDIN_DIR) + "/" + file, dir() + "/libcodemap.so",
                  fs::copy_options::overwrite_existing);
  }

  // Runs the copied program in `cwd`, without LD_LIBRARY_PATH, with
  // `extra` variables set.
  RunResult run(const std::vector<std::string>& args, const std::string& cwd,
                const std::map<std::string, std::string>& extra = {}) const {
    // Blocks until the program ends; start and finish split the same call for tests that must act
    // while it runs, such as reading a FIFO.
    return finish(start(args, cwd, extra));
  }
  // The same in two steps: the program runs while the test goes on.
  pid_t start(const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& extra = {}) const {
    // argv[0] is the copied program, so the run uses the copied install that the test has changed
    // rather than the build folder.
    std::vector<std::string> argv{dir() + "/syntaxmap"};
    argv.insert(argv.end(), args.begin(), args.end());
    korvane::testing::RunOptions options = run_options();
    options.cwd = cwd;
    std::map<std::string, std::string> vars = extra;
    // emplace never overwrites, so a COLUMNS given in extra wins over the default 80; either way
    // the value no longer comes from the caller's environment.
    vars.emplace("COLUMNS", "80");
    options.env = korvane::testing::environment_with({"LD_LIBRARY_PATH", "GLIBC_TUNABLES"}, vars);
    return korvane::testing::start_program(argv, options);
  }
  RunResult finish(pid_t pid) const {
    // Uses the same options as start, whose capture folder always comes from io_, so the output
    // the running program wrote is the output collected.
    return korvane::testing::finish_program(pid, run_options());
  }

 private:
  const std::string& dir() const { return dir_.bin(); }
  korvane::testing::RunOptions run_options() const {
    korvane::testing::RunOptions options;
    // Captured output goes under io_, a folder apart from the install, the project and the working
    // folder, so capture files never appear in a scanned tree.
    options.capture = io_.path() + "/";
    options.cwd_failure_status = 126;
    return options;
  }
  // Every Install copies its own bin tree under a fresh temporary folder, so grammar removals and
  // library swaps never leak between tests.
  korvane::testing::CopiedInstall dir_{KORVANE_BIN_DIR,
                                       {"syntaxmap", "libsyntaxmap.so", "libkorvane_common.so", "grammars"},
                                       "",
                                       korvane::testing::TempDir::Options("syntaxmap-test-", true)};
  TempDir io_;
};

// A small project: TypeScript, Go and Python symbols, a peer pair, and an
// import-bearing Markdown file.
void write_project(const TempDir& p) {
  // Five files in all, which is the file_count the tests expect; handleLogin, Run and Order are
  // the symbols the startup test looks for by id.
  p.write("src/api/routes.ts",
          "import { guard } from './middleware';\nexport function handleLogin() {\n  return 1;\n}\n");
  p.write("src/api/middleware.ts", "export const guard = () => true;\n");
  p.write("cmd/main.go", "package main\n\nimport \"fmt\"\n\nfunc Run() {\n\tfmt.Println()\n}\n");
  p.write("app/models.py", "\"\"\"Order models.\"\"\"\nimport os\n\nclass Order:\n    pass\n");
  p.write("README.md", "# Shop\n\nimport x from './y';\n");
}

// Splits at each newline and drops it: a final newline adds no empty line, but text ending in a,
// newline, newline gives a and one empty line; empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// Sorted ids of the nodes whose kind is symbol, so lookups and comparisons do not depend on node
// order.
std::vector<std::string> symbol_ids(const Json& graph) {
  std::vector<std::string> out;
  for (const Json& n : graph.at("nodes")) {
    if (n.at("kind") == "symbol") out.push_back(n.at("id").get<std::string>());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// warns: the first stdout line is the tree-sitter warning; ast: the run is in AST mode and finds
// the TypeScript and Python symbols; go: the Go symbol Run is present.
struct StateCase {
  const char* label;
  std::function<void(const Install&)> layout;
  bool warns;
  bool ast;
  bool go;
  friend void PrintTo(const StateCase& c, std::ostream* os) { *os << c.label; }
};

class CommandStartupStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(CommandStartupStates, ModeLineGraphAndSymbols) {
  const StateCase& c = GetParam();
  Install install;
  c.layout(install);
  TempDir project;
  write_project(project);
  TempDir work;
  // --out is relative to the working folder, and the printed paths keep that relative form.
  RunResult r = install.run({"--root", project.path(), "--out", "o/g.json"}, work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = lines_of(r.out);
  if (c.warns) {
    // With the warning there are four lines; dropping it leaves the three checked below.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].rfind(kWarn, 0), 0u) << lines[0];
    lines.erase(lines.begin());
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const Json graph = korvane::parse_json(slurp(work.path() + "/o/g.json"));
  const std::string mode = c.ast ? "[AST] " : "[regex-fallback] ";
  // The mode line and the index line must agree with the counts stored in the graph itself.
  EXPECT_EQ(lines[0], mode + std::to_string(graph.at("file_count").get<int>()) + " files, " +
                          std::to_string(graph.at("symbol_count").get<int>()) + " symbols, " +
                          std::to_string(graph.at("edge_count").get<int>()) + " edges");
  EXPECT_EQ(lines[1], "Wrote: o/g.json");
  EXPECT_EQ(lines[2], "Symbol index: o/symbol_index.json (" +
                          std::to_string(graph.at("symbol_count").get<int>()) + " symbols)");
  EXPECT_EQ(graph.at("ast_mode"), c.ast);
  // ast_mode is the last key of the graph object; this needs the Json type to keep keys in
  // insertion order.
  EXPECT_EQ(std::prev(graph.end()).key(), "ast_mode");
  EXPECT_EQ(graph.at("file_count"), 5);
  const std::vector<std::string> ids = symbol_ids(graph);
  EXPECT_EQ(contains(ids, "cmd/main.go::Run"), c.go);
  EXPECT_EQ(contains(ids, "src/api/routes.ts::handleLogin"), c.ast);
  EXPECT_EQ(contains(ids, "app/models.py::Order"), c.ast);
}

// Removing only the Go grammar keeps AST mode and loses just Run; removing the JavaScript grammar
// warns and turns the whole run to regex fallback, which still finds Run but neither handleLogin
// nor Order; removing the whole grammars folder also loses Run.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CommandStartupStates,
    ::testing::Values(
        StateCase{"all_grammars", [](const Install&) {}, false, true, true},
        StateCase{"no_go", [](const Install& i) { i.remove_grammar(kGoLibrary); }, false, true,
                  false},
        StateCase{"no_javascript", [](const Install& i) { i.remove_grammar(kJavascriptLibrary); },
                  true, false, true},
        StateCase{"none", [](const Install& i) { i.remove_grammars(); }, true, false, false}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.label; });

TEST(SyntaxmapCommand, FallbackUsesCodemapExtractorsWhenPresent) {
  Install install;
  // Removing the Python grammar forces the regex fallback for the whole run, and with the codemap
  // library installed all three languages' symbols are still found.
  install.remove_grammar(kPythonLibrary);
  install.install_codemap();
  TempDir project;
  write_project(project);
  TempDir work;
  RunResult r = install.run({"--root", project.path(), "--out", "g.json"}, work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Index 1, because the warning line comes first.
  EXPECT_EQ(lines_of(r.out)[1].rfind("[regex-fallback] ", 0), 0u) << r.out;
  const std::vector<std::string> ids =
      symbol_ids(korvane::parse_json(slurp(work.path() + "/g.json")));
  EXPECT_TRUE(contains(ids, "src/api/routes.ts::handleLogin"));
  EXPECT_TRUE(contains(ids, "app/models.py::Order"));
  EXPECT_TRUE(contains(ids, "cmd/main.go::Run"));
}

TEST(SyntaxmapCommand, WarningComesBeforeHelp) {
  Install install;
  // Any missing grammar is enough for the warning, and it appears even for --help, ahead of the
  // usage text.
  install.remove_grammar(kTsxLibrary);
  TempDir work;
  RunResult r = install.run({"--help"}, work.path());
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(kWarn, 0), 0u);
  EXPECT_EQ(lines[1].rfind("usage: syntaxmap [-h] [--root ROOT] [--out OUT] [--compare]", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("Korvane Pro AST codemap"), std::string::npos);
  EXPECT_NE(r.out.find("Compare AST vs regex side-by-side"), std::string::npos);
}

TEST(SyntaxmapCommand, SecondRunReusesNodesAndWritesIdenticalFiles) {
  Install install;
  TempDir project;
  write_project(project);
  TempDir work;
  const std::vector<std::string> args = {"--root", project.path(), "--out", "out/g.json"};
  RunResult first = install.run(args, work.path());
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string graph = slurp(work.path() + "/out/g.json");
  const std::string index = slurp(work.path() + "/out/symbol_index.json");
  // Exactly the JSON text: no line break at the end.
  EXPECT_EQ(graph.back(), '}');
  EXPECT_EQ(index.back(), '}');
  // The index is written on one line, with no line break anywhere.
  EXPECT_EQ(index.find('\n'), std::string::npos);

  RunResult second = install.run(args, work.path());
  ASSERT_EQ(second.status, 0) << second.err;
  // A rerun over unchanged files must print and write exactly the same bytes.
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(slurp(work.path() + "/out/g.json"), graph);
  EXPECT_EQ(slurp(work.path() + "/out/symbol_index.json"), index);

  // Reuse is real: a stored summary survives while the file is unchanged,
  // and the graph's own files are never scanned even inside the project.
  Json stored = korvane::parse_json(graph);
  for (Json& n : stored.at("nodes")) {
    // The summary is edited only in the stored graph; the next run keeps it only if it reuses the
    // stored README node instead of rebuilding it.
    if (n.at("id") == "README.md") n["summary"] = "kept from before";
  }
  std::ofstream(work.path() + "/out/g.json", std::ios::binary) << korvane::dump_json(stored);
  ASSERT_EQ(install.run(args, work.path()).status, 0);
  EXPECT_NE(slurp(work.path() + "/out/g.json").find("\"summary\": \"kept from before\""),
            std::string::npos);
}

// The program may start itself again with a memory tunable added; whatever
// tunables the user set, it runs once to the end with the same results.
TEST(SyntaxmapCommand, SameRunWhateverMemoryTunables) {
  Install install;
  TempDir project;
  write_project(project);
  TempDir work;
  const std::vector<std::string> args = {"--root", project.path(), "--out", "out/g.json"};
  RunResult plain = install.run(args, work.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string graph = slurp(work.path() + "/out/g.json");
  // The empty value is included alongside real tunables; each must leave status, both streams and
  // the graph unchanged.
  for (const char* tunables :
       {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=1", "glibc.malloc.tcache_count=0", ""}) {
    // Removing out first makes every run write the graph afresh instead of starting from an
    // earlier one.
    fs::remove_all(work.path() + "/out");
    RunResult r = install.run(args, work.path(), {{"GLIBC_TUNABLES", tunables}});
    EXPECT_EQ(r.status, 0) << tunables << ": " << r.err;
    EXPECT_EQ(r.out, plain.out) << tunables;
    EXPECT_EQ(r.err, plain.err) << tunables;
    EXPECT_EQ(slurp(work.path() + "/out/g.json"), graph) << tunables;
  }
}

TEST(SyntaxmapCommand, OutputInsideTheProjectIsNotScanned) {
  Install install;
  TempDir project;
  write_project(project);
  // With --root . the output folder lies inside the project, so the second run finds g.json and
  // symbol_index.json there.
  const std::vector<std::string> args = {"--root", ".", "--out", "graphs/g.json"};
  ASSERT_EQ(install.run(args, project.path()).status, 0);
  ASSERT_EQ(install.run(args, project.path()).status, 0);
  const Json graph = korvane::parse_json(slurp(project.path() + "/graphs/g.json"));
  // Still five files, so the outputs were skipped, and root is stored as the project's path rather
  // than as the . that was given.
  EXPECT_EQ(graph.at("file_count"), 5);
  EXPECT_EQ(graph.at("root"), project.path());
}

// Codemap's default outputs anywhere in the tree are read by neither side
// of the command, with or without --compare; a user's files beside them are.
TEST(SyntaxmapCommand, CodemapDefaultOutputsInTheTreeAreNotScanned) {
  Install install;
  install.install_codemap();
  TempDir project;
  write_project(project);
  TempDir work;
  // Each call makes a plain run and a --compare run, with their outputs under the given folder of
  // work.
  auto scan_into = [&](const std::string& dir) {
    RunResult plain = install.run({"--root", project.path(), "--out", dir + "/g.json"}, work.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    RunResult compare = install.run(
        {"--root", project.path(), "--out", dir + "/compare/g.json", "--compare"}, work.path());
    ASSERT_EQ(compare.status, 0) << compare.err;
  };
  // Plants files with the flag true and scans into without, then plants with the flag false and
  // scans into with; each pair of outputs must then be identical.
  korvane::testing::plant_files(project.path(), true);
  scan_into("without");
  korvane::testing::plant_files(project.path(), false);
  scan_into("with");

  for (const char* file :
       {"g.json", "symbol_index.json", "compare/g.json", "compare/info_graph_regex.json"}) {
    const std::string graph = slurp(work.path() + "/with/" + file);
    EXPECT_EQ(graph, slurp(work.path() + "/without/" + file)) << file;
    // symbol_index.json is only compared byte for byte, not searched for node ids.
    if (std::string(file) == "symbol_index.json") continue;
    const std::set<std::string> ids = korvane::testing::node_ids(graph);
    for (const auto& f : korvane::testing::planted_files()) {
      // A planted file marked read must appear as a node exactly once; any other must not appear.
      EXPECT_EQ(ids.count(f.path), f.read ? 1u : 0u) << file << ": " << f.path;
    }
  }
}

// Links to the default outputs, to a file or to its folder, do not bring
// them back on either side of the command: the file id decides, and a link
// only looking like one does not hide a user's file.
TEST(SyntaxmapCommand, LinksToDefaultOutputsAreJudgedByTheirFileIds) {
  Install install;
  install.install_codemap();
  TempDir project;
  write_project(project);
  korvane::testing::plant_links(project.path());
  TempDir work;
  RunResult plain = install.run({"--root", project.path(), "--out", "g.json"}, work.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  RunResult compare = install.run(
      {"--root", project.path(), "--out", "compare/g.json", "--compare"}, work.path());
  ASSERT_EQ(compare.status, 0) << compare.err;
  for (const char* file : {"g.json", "compare/g.json", "compare/info_graph_regex.json"}) {
    const std::map<std::string, int> counts =
        korvane::testing::file_id_counts(slurp(work.path() + "/" + file));
    for (const auto& [id, count] : korvane::testing::planted_link_ids()) {
      // An id missing from the counts counts as zero, so links that must not be read are checked
      // as well as those that must.
      EXPECT_EQ(counts.count(id) != 0 ? counts.at(id) : 0, count) << file << ": " << id;
    }
  }
}

// The regex graph that --compare leaves beside the output is an output of
// the command in every mode, not only when comparing.
TEST(SyntaxmapCommand, RegexGraphBesideTheOutputIsNotScanned) {
  Install install;
  install.install_codemap();
  TempDir project;
  write_project(project);
  const std::vector<std::string> args = {"--root", ".", "--out", "results/ast.json"};
  std::vector<std::string> compare = args;
  compare.push_back("--compare");
  // The --compare run leaves results/info_graph_regex.json beside the output, as checked next.
  ASSERT_EQ(install.run(compare, project.path()).status, 0);
  ASSERT_TRUE(fs::exists(project.path() + "/results/info_graph_regex.json"));
  RunResult r = install.run(args, project.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string graph = slurp(project.path() + "/results/ast.json");
  EXPECT_EQ(korvane::parse_json(graph).at("file_count"), 5);
  for (const std::string& id : korvane::testing::node_ids(graph)) {
    // No node id may lie under results/, so neither the earlier regex graph nor the AST graph
    // itself was scanned.
    EXPECT_NE(id.rfind("results/", 0), 0u) << id;
  }
}

TEST(SyntaxmapCommand, UnusableEarlierGraphMeansFullScan) {
  Install install;
  TempDir project;
  write_project(project);
  TempDir work;
  RunResult fresh = install.run({"--root", project.path(), "--out", "a/g.json"}, work.path());
  ASSERT_EQ(fresh.status, 0);
  // Invalid JSON, an array instead of an object, and a file node with no id; each must give the
  // same graph as the fresh scan into a/, with nothing on stderr.
  for (const char* earlier : {"{not json", "[1, 2]", "{\"nodes\": [{\"kind\": \"file\"}]}"}) {
    fs::create_directories(work.path() + "/b");
    // Rewritten before each run, since the previous iteration's successful run replaced it with a
    // full graph.
    std::ofstream(work.path() + "/b/g.json", std::ios::binary) << earlier;
    RunResult r = install.run({"--root", project.path(), "--out", "b/g.json"}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(work.path() + "/b/g.json"), slurp(work.path() + "/a/g.json")) << earlier;
  }
}

TEST(SyntaxmapCommand, OutWithoutDirectoryPart) {
  Install install;
  TempDir project;
  write_project(project);
  TempDir work;
  RunResult r = install.run({"--root", project.path(), "--out", "graph.json"}, work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Wrote: graph.json");
  // With no folder part the index goes into the working folder, beside the graph.
  EXPECT_EQ(lines[2].rfind("Symbol index: symbol_index.json (", 0), 0u) << lines[2];
  EXPECT_TRUE(fs::exists(work.path() + "/symbol_index.json"));
}

TEST(SyntaxmapCommand, MissingRootWritesNothing) {
  Install install;
  TempDir work;
  const std::string file = work.write("plain.txt", "x");
  for (const std::vector<std::string>& extra : {std::vector<std::string>{},
                                                std::vector<std::string>{"--compare"}}) {
    // A path that does not exist, a regular file, and a name whose special characters must come
    // out escaped, each paired with the text expected in the error.
    const std::vector<std::pair<std::string, std::string>> roots = {
        {work.path() + "/missing", work.path() + "/missing"},
        {file, file},
        // Shown on one line, as the terminal would draw it.
        {"miss\ning \x1b[2J\u202egpj.sh\u2028", "miss\\ning \\x1b[2J\\u202egpj.sh\\u2028"},
    };
    for (const auto& [root, shown] : roots) {
      std::vector<std::string> args = {"--root", root, "--out", "new/g.json"};
      args.insert(args.end(), extra.begin(), extra.end());
      RunResult r = install.run(args, work.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "syntaxmap: root is not a directory: " + shown + "\n");
      // new/ is never created, so the root is checked before any output folder is made.
      EXPECT_FALSE(fs::exists(work.path() + "/new"));
    }
  }
}

// The index is prepared while the graph is written but put in place only
// after it: a graph that cannot be written leaves the earlier index as it
// was, and no temporary file behind.
TEST(SyntaxmapCommand, FailedGraphWriteKeepsTheEarlierIndex) {
  Install install;
  TempDir project;
  write_project(project);
  TempDir work;
  fs::create_directories(work.path() + "/out/g.json");  // cannot be replaced by a file
  const std::string index = work.write("out/symbol_index.json", "{\"earlier\": 1}");
  RunResult r = install.run({"--root", project.path(), "--out", "out/g.json"}, work.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("syntaxmap: error: "), std::string::npos) << r.err;
  // The earlier index keeps its contents although a new one was prepared during the run.
  EXPECT_EQ(slurp(index), "{\"earlier\": 1}");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work.path() + "/out")) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  // Listing every entry catches a leftover of any name, not just one expected temporary name.
  EXPECT_EQ(left, (std::vector<std::string>{"g.json", "symbol_index.json"}));
}

TEST(SyntaxmapCommand, OutOnAnotherOutputIsRefused) {
  Install install;
  TempDir project;
  write_project(project);
  TempDir work;
  // Naming the index, also in a dotted form, and naming the regex graph are refused with usage
  // status 2; the index name is refused even with --compare, where no index is written.
  const std::vector<std::vector<std::string>> refused = {
      {"--out", "x/symbol_index.json"},
      {"--out", "x/./symbol_index.json", "--compare"},
      {"--out", "x/info_graph_regex.json", "--compare"}};
  for (std::vector<std::string> args : refused) {
    args.insert(args.begin(), {"--root", project.path()});
    RunResult r = install.run(args, work.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("syntaxmap: error: argument --out: must not be the "), std::string::npos)
        << r.err;
    // x/ is never created, so --out is checked before anything is written.
    EXPECT_FALSE(fs::exists(work.path() + "/x"));
  }
}

TEST(SyntaxmapCommand, EmptyOutIsAUsageError) {
  Install install;
  TempDir work;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--out", ""}, {"--out="}, {"--compare", "--out", ""}}) {
    RunResult r = install.run(args, work.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("usage: syntaxmap [-h] [--root ROOT] [--out OUT] [--compare]\n"
                                "syntaxmap: error: argument --out: expected a file name, got ''\n"))
        << r.err;
    // The working folder stays empty: nothing is created before the argument is rejected.
    EXPECT_TRUE(fs::is_empty(work.path()));
  }
}

// An output that is a FIFO is never read as the previous graph nor replaced:
// the graph is written into it in place, the same bytes as into a file.
TEST(SyntaxmapCommand, AFifoOutputIsWrittenIntoAndNeverReplaced) {
  Install install;
  TempDir project;
  write_project(project);
  TempDir work;
  RunResult file = install.run({"--root", project.path(), "--out", "file/g.json"}, work.path());
  ASSERT_EQ(file.status, 0) << file.err;
  fs::create_directories(work.path() + "/fifo");
  const std::string fifo = work.path() + "/fifo/g.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const pid_t pid = install.start({"--root", project.path(), "--out", "fifo/g.json"}, work.path());
  // Read while the program runs: opening a FIFO for writing blocks until a reader opens it, so
  // reading only after finish would never end.
  const std::string graph = korvane::testing::read_fifo_while_running(fifo, pid);
  RunResult r = install.finish(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, file.err);
  std::string want_out = file.out;
  // Expected stdout is the file run's with every file/ turned into fifo/; 5 is the length of
  // file/.
  for (std::size_t at; (at = want_out.find("file/")) != std::string::npos;) {
    want_out.replace(at, 5, "fifo/");
  }
  EXPECT_EQ(r.out, want_out);
  EXPECT_EQ(graph, slurp(work.path() + "/file/g.json"));
  // symlink_status looks at the entry itself, so this shows the FIFO was not swapped for a regular
  // file.
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  // The index beside the FIFO is an ordinary file with the same contents as in the file run.
  EXPECT_EQ(slurp(work.path() + "/fifo/symbol_index.json"),
            slurp(work.path() + "/file/symbol_index.json"));
}

// When the regex graph of --compare is refused (a stranger's link at its name
// in a shared folder), the run writes nothing: every output is checked first.
TEST(SyntaxmapCompare, ARefusedRegexGraphPathWritesNothing) {
  // Giving a link another owner with lchown needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  Install install;
  install.install_codemap();
  TempDir project;
  write_project(project);
  TempDir work;
  const std::string shared = work.path() + "/shared";
  fs::create_directories(shared);
  // Mode 01777 makes the folder sticky and writable by everyone, the kind of shared folder the
  // error names.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::ofstream(work.path() + "/victim.json") << "VICTIM";
  const std::string regex = shared + "/info_graph_regex.json";
  fs::create_symlink(work.path() + "/victim.json", regex);
  // The link now belongs to another user, the case the error message describes.
  ASSERT_EQ(::lchown(regex.c_str(), 65534, 65534), 0);
  RunResult r =
      install.run({"--root", project.path(), "--out", shared + "/o.json", "--compare"}, work.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("syntaxmap: error: cannot write " + regex + ": the link " + regex +
                              " in a sticky world-writable folder belongs to another user\n"))
      << r.err;
  // The link's target is untouched.
  EXPECT_EQ(slurp(work.path() + "/victim.json"), "VICTIM");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(shared)) names.push_back(e.path().filename());
  // Only the link remains in the folder, so the AST graph o.json was not written either.
  EXPECT_EQ(names, std::vector<std::string>{"info_graph_regex.json"});
}

// The report lines that do not depend on timing or symbol samples.
void expect_banner(const std::vector<std::string>& lines, const std::string& root_name) {
  // Sixty copies of the heavy rule character make the rule above and below the title.
  std::string heavy;
  for (int i = 0; i < 60; ++i) heavy += "\u2550";
  ASSERT_GE(lines.size(), 4u);
  // The report starts with an empty line.
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], heavy);
  EXPECT_EQ(lines[2], "  Comparing AST vs Regex on: " + root_name);
  EXPECT_EQ(lines[3], heavy);
}

TEST(SyntaxmapCompare, WithCodemapWritesBothGraphsAndNoIndex) {
  Install install;
  install.install_codemap();
  TempDir project;
  write_project(project);
  TempDir work;
  RunResult r = install.run({"--root", project.path(), "--out", "new/dir/g.json", "--compare"},
                            work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  expect_banner(lines, fs::path(project.path()).filename().string());
  // At least twenty lines; the positions checked below follow the table layout of a run with the
  // codemap library.
  ASSERT_GE(lines.size(), 20u) << r.out;
  EXPECT_EQ(lines[5].size(), 180u);  // 60 light rules of 3 bytes
  EXPECT_EQ(lines[6], "  Metric                                     AST      Regex");
  EXPECT_EQ(lines[8].rfind("  Scan time (s)   ", 0), 0u);
  EXPECT_EQ(lines[9], "  Files indexed                                5          5");
  EXPECT_EQ(lines[13], "  Symbol breakdown:");
  EXPECT_NE(r.out.find("\n  Symbols found ONLY by AST ("), std::string::npos);
  EXPECT_NE(r.out.find("\n  Symbols found ONLY by Regex ("), std::string::npos);
  const std::size_t n = lines.size();
  // The last three lines name both graphs and end in a blank line, so the output ends with two
  // newlines.
  EXPECT_EQ(lines[n - 3], "  AST graph:   new/dir/g.json");
  EXPECT_EQ(lines[n - 2], "  Regex graph: new/dir/info_graph_regex.json");
  EXPECT_EQ(lines[n - 1], "");
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");

  const Json ast = korvane::parse_json(slurp(work.path() + "/new/dir/g.json"));
  const Json regex = korvane::parse_json(slurp(work.path() + "/new/dir/info_graph_regex.json"));
  EXPECT_TRUE(ast.contains("ast_mode"));
  // Only the AST graph carries ast_mode; the regex graph records the same root.
  EXPECT_FALSE(regex.contains("ast_mode"));
  EXPECT_EQ(regex.at("root"), project.path());
  // --compare writes no symbol index.
  EXPECT_FALSE(fs::exists(work.path() + "/new/dir/symbol_index.json"));
}

TEST(SyntaxmapCompare, WithoutCodemapReportsTheSyntaxTreeSide) {
  // The empty name means no library is installed; both runs must report the AST side alone.
  for (const char* standin : {"", "libstandin_codemap.so"}) {
    Install install;
    if (*standin != '\0') install.install_codemap_standin(standin);  // extractors, no scan
    TempDir project;
    write_project(project);
    TempDir work;
    // An older regex graph is placed first; it must stay as it was, since no regex scan takes
    // place.
    work.write("o/info_graph_regex.json", "older");
    RunResult r =
        install.run({"--root", project.path(), "--out", "o/g.json", "--compare"}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    expect_banner(lines, fs::path(project.path()).filename().string());
    // Sixteen lines: the banner, the codemap warning, a short table whose Regex column shows a
    // dash, a blank line, the AST graph path and a final blank line.
    ASSERT_EQ(lines.size(), 16u) << r.out;
    EXPECT_EQ(lines[4] + "\n", kCodemapWarn);
    EXPECT_EQ(lines[9].substr(lines[9].size() - 10), "      0.00");
    EXPECT_EQ(lines[10], "  Files indexed                                5          -");
    EXPECT_EQ(lines[11].substr(lines[11].size() - 11), "          -");
    EXPECT_EQ(lines[12].substr(lines[12].size() - 11), "          -");
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[14], "  AST graph:   o/g.json");
    EXPECT_EQ(lines[15], "");
    EXPECT_EQ(slurp(work.path() + "/o/info_graph_regex.json"), "older");
    EXPECT_TRUE(fs::exists(work.path() + "/o/g.json"));
  }
}

TEST(SyntaxmapCompare, FailingCodemapScanEndsTheRun) {
  Install install;
  install.install_codemap_standin("libstandin_codemap_scan_fails.so");
  TempDir project;
  write_project(project);
  TempDir work;
  RunResult r =
      install.run({"--root", project.path(), "--out", "o/g.json", "--compare"}, work.path());
  // The failed scan gives status 1 after the banner, with the AST graph already written but no
  // regex graph, so the AST side is written before the regex scan runs.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("stand-in scan failure"), std::string::npos) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;  // the banner only
  EXPECT_TRUE(fs::exists(work.path() + "/o/g.json"));
  EXPECT_FALSE(fs::exists(work.path() + "/o/info_graph_regex.json"));
}

}  // namespace
}  // namespace syntaxmap
