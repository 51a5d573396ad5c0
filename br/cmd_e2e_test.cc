// End to end: the built `br` run from a private copy of the bin directory,
// with exact bytes on standard output for every output form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "br/cmd_test_support.h"
#include "codemap/scan.h"
#include "common/json.h"
#include "common/paths.h"
#include "common/regex.h"
#include "common/testing_graph_tree.h"
#include "common/testing_outputs.h"
#include "common/testing_streams.h"
#include "common/text.h"

namespace br {
namespace {

namespace fs = std::filesystem;
using testing::BrInstall;
using testing::read_text;
using testing::RunResult;
using testing::write_text;

// Three files scored alike (ties go by id) and two import edges.
constexpr const char* kGraph = R"({"root": "/p", "node_count": 3, "edge_count": 2,
 "file_count": 3, "symbol_count": 0,
 "nodes": [
  {"id": "src/a.ts", "kind": "file", "path": "src/a.ts", "ext": ".ts", "size": 1,
   "keywords": [], "content": "x\u00e9", "summary": "", "file_hash": "00000001"},
  {"id": "src/b.ts", "kind": "file", "path": "src/b.ts", "ext": ".ts", "size": 1,
   "keywords": [], "content": "y", "summary": null, "file_hash": "00000002"},
  {"id": "src/c.ts", "kind": "file", "path": "src/c.ts", "ext": ".ts", "size": 1,
   "keywords": [], "content": "z", "summary": "", "file_hash": "00000003"}],
 "edges": [
  {"from": "src/a.ts", "to": "./b", "rel": "imports"},
  {"from": "src/b.ts", "to": "./c", "rel": "imports"}]})";

constexpr const char* kRules =
    "# Brindle Active\n"
    "\n"
    "## Rules\n"
    "- Prefer focused context over full transcript dumps.\n"
    "- Use graph-backed files/edges for impact analysis.\n"
    "- Preserve existing behavior unless request says otherwise.\n"
    "\n"
    "## Current Focus\n";

constexpr const char* kAllFilesAndRelations =
    "## Relevant Files (Top 3)\n"
    "- src/a.ts\n"
    "- src/b.ts\n"
    "- src/c.ts\n"
    "\n"
    "## Relevant Relations (Top 2)\n"
    "- src/a.ts --imports--> ./b\n"
    "- src/b.ts --imports--> ./c\n"
    "\n";

// True only when every byte is printable ASCII (0x20 to 0x7E) or a newline. A tab, a carriage
// return or any byte of a multibyte UTF-8 sequence makes it false; for example, the 0xC3 that
// starts a UTF-8 é does. It is used to prove the graph file escapes every non-ASCII character.
bool is_ascii(const std::string& s) {
  for (unsigned char c : s) {
    if (c > 0x7E || (c < 0x20 && c != '\n')) return false;
  }
  return true;
}

// Copies each view from splitlines into an owned string, because callers pass a temporary from
// read_text whose storage ends with the full expression, while the vector is used afterwards.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view l : korvane::splitlines(text)) out.emplace_back(l);
  return out;
}

// ldd is run with LD_LIBRARY_PATH removed, so the library lookup gets no help from the
// environment. Both project libraries must then resolve to the copies inside this install's own
// bin directory, not to any other copy on the system.
TEST(BrCommand, RunsItsOwnLibraryCopies) {
  BrInstall br;
  const std::string ldd_out = br.path("ldd");
  // The shell redirects ldd's report into a file inside the install tree, and status 0 means ldd
  // could inspect the binary at all; only then are the lines read and searched.
  ASSERT_EQ(
      std::system(("env -u LD_LIBRARY_PATH ldd '" + br.bin() + "/br' > '" + ldd_out + "'").c_str()),
      0);
  const std::string ldd = read_text(ldd_out);
  EXPECT_NE(ldd.find("libbr.so => " + br.bin() + "/libbr.so"), std::string::npos) << ldd;
  EXPECT_NE(ldd.find("libcodemap.so => " + br.bin() + "/libcodemap.so"), std::string::npos) << ldd;
}

// Each rejected command line must exit with status 2, print nothing on standard output, and put
// the usage block first on standard error with the case's error line last. No command may create
// the data directory before it fails.
TEST(BrCommand, RejectedCommandLines) {
  BrInstall br;
  const struct {
    std::vector<std::string> words;
    // Only this final line is compared exactly, because the usage block before it differs for each
    // subcommand and is checked only by its start.
    const char* error;  // the line after the usage
  } cases[] = {
      {{}, "br: error: the following arguments are required: cmd"},
      {{"action"}, "br action: error: the following arguments are required: action_cmd"},
      {{"bogus"},
       "br: error: argument cmd: invalid choice: 'bogus' (choose from 'scan', 'retrieve', "
       "'prime', 'action', 'stats')"},
      {{"retrieve"}, "br retrieve: error: the following arguments are required: --query"},
      {{"retrieve", "--query", "x", "--top-files", "ten"},
       "br retrieve: error: argument --top-files: invalid non-negative int value: 'ten'"},
      {{"retrieve", "--query", "x", "--top-files", "-1"},
       "br retrieve: error: argument --top-files: invalid non-negative int value: '-1'"},
      {{"retrieve", "--query", "x", "--top-edges=-3"},
       "br retrieve: error: argument --top-edges: invalid non-negative int value: '-3'"},
      {{"prime", "--top-files", "-1"},
       "br prime: error: argument --top-files: invalid non-negative int value: '-1'"},
      {{"prime", "--recent-actions", "-2"},
       "br prime: error: argument --recent-actions: invalid non-negative int value: '-2'"},
      {{"retrieve", "--query", "-abc"},
       "br retrieve: error: argument --query: expected one argument"},
      {{"prime", "--query"}, "br prime: error: argument --query: expected one argument"},
      {{"--json", "stats"}, "br: error: unrecognized arguments: --json"},
      {{"stats", "--json=1"}, "br stats: error: argument --json: ignored explicit argument '1'"},
      {{"scan", "extra"}, "br: error: unrecognized arguments: extra"},
      {{"stats", "--top-files", "3"}, "br: error: unrecognized arguments: --top-files 3"},
      {{"action", "log"}, "br action log: error: the following arguments are required: --kind"},
      {{"action", "log", "--kind", "x", "--meta"},
       "br action log: error: argument --meta: expected one argument"},
  };
  // The cases cover a missing subcommand, an unknown choice, non-integer and negative counts in
  // both the separate and the "=" forms, and an option value that looks like an option. They also
  // cover options put before or after the wrong subcommand, which the top-level parser reports as
  // unrecognized.
  for (const auto& c : cases) {
    RunResult r = br.run(c.words);
    // The words joined with spaces label every failed expectation, so a report names the command
    // line that broke.
    const std::string what = korvane::join(c.words, " ");
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(r.err.starts_with("usage: br")) << what << "\n" << r.err;
    // The leading newline makes the error a whole line of its own, not just the tail of some
    // longer line that happens to end the same way.
    EXPECT_TRUE(r.err.ends_with("\n" + std::string(c.error) + "\n")) << what << "\n" << r.err;
  }
  // Nothing was loaded, built or written.
  EXPECT_FALSE(fs::exists(br.data()));
}

// A query typed without its option keeps argparse's error and status, and
// one more line says how the command was meant.
TEST(BrCommand, QueryWithoutItsOptionIsShownHowToGiveIt) {
  // A query given as stray words must get the same status, usage and error as an ordinary missing
  // --query. Only one hint line may be added after them, and it names the command the user meant.
  BrInstall br;
  const std::string required = "br retrieve: error: the following arguments are required: --query\n";
  const struct {
    std::vector<std::string> words;
    // The hint, when there is one, must be the very last line of standard error and follow the
    // error directly.
    std::string hint;  // the line after the error; "": none
  } cases[] = {
      {{"retrieve", "some", "words"},
       "br retrieve: hint: give the query with --query: br retrieve --query 'some words'\n"},
      {{"retrieve", "--json", "checkout"},
       "br retrieve: hint: give the query with --query: br retrieve --query checkout\n"},
      {{"retrieve", "it's", "--top-files", "3", "here"},
       "br retrieve: hint: give the query with --query: br retrieve --query "
       "'it'\"'\"'s here'\n"},
      {{"retrieve"}, ""},
      {{"retrieve", "-x"}, ""},
  };
  // Leftover words are joined into one shell-quoted argument, and recognised options such as
  // --json or --top-files 3 are left out of it. A single plain word stays unquoted, and an
  // apostrophe is written as '"'"'. No hint is given when there are no stray words, or when the
  // only extra word is an unknown option such as -x.
  for (const auto& c : cases) {
    const std::string what = korvane::join(c.words, " ");
    RunResult r = br.run(c.words);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    // The usage line of the retrieve subcommand, not the top-level one, shows that the retrieve
    // parser produced the error.
    EXPECT_TRUE(r.err.starts_with("usage: br retrieve [-h] --query QUERY")) << what << r.err;
    EXPECT_TRUE(r.err.ends_with("\n" + required + c.hint)) << what << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(br.data()));
}

// Each help text is compared byte for byte: the description lines, the column widths and the
// wrapped usage lines of retrieve and prime. Help must exit 0 with nothing on standard error.
TEST(BrCommand, HelpTexts) {
  BrInstall br;
  RunResult top = br.run({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
  EXPECT_EQ(top.out,
            "usage: br [-h] {scan,retrieve,prime,action,stats} ...\n"
            "\n"
            "Brindle starter CLI\n"
            "\n"
            "positional arguments:\n"
            "  {scan,retrieve,prime,action,stats}\n"
            "    scan                Scan project and build info graph\n"
            "    retrieve            Retrieve relevant files/edges for a query\n"
            "    prime               Output compact context for Claude hooks\n"
            "    action              Action graph operations\n"
            "    stats               Token usage stats\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n");
  // The short and the long flag produce identical bytes.
  EXPECT_EQ(br.run({"-h"}).out, top.out);

  EXPECT_EQ(br.run({"scan", "--help"}).out,
            "usage: br scan [-h] [--root ROOT] [--out OUT]\n"
            "\n"
            "options:\n"
            "  -h, --help   show this help message and exit\n"
            "  --root ROOT  Project root to scan\n"
            "  --out OUT    Output graph JSON\n");
  EXPECT_EQ(br.run({"action", "-h"}).out,
            "usage: br action [-h] {log} ...\n"
            "\n"
            "positional arguments:\n"
            "  {log}\n"
            "    log       Append action event\n"
            "\n"
            "options:\n"
            "  -h, --help  show this help message and exit\n");
  EXPECT_EQ(br.run({"action", "log", "-h"}).out,
            "usage: br action log [-h] --kind KIND [--summary SUMMARY] [--meta META]\n"
            "\n"
            "options:\n"
            "  -h, --help         show this help message and exit\n"
            "  --kind KIND        Action kind\n"
            "  --summary SUMMARY  Short action summary\n"
            "  --meta META        JSON object metadata\n");
  // Help still wins when a valid --query comes before -h; the text is printed and no retrieval
  // runs.
  EXPECT_EQ(br.run({"retrieve", "--query", "x", "-h"}).out,
            "usage: br retrieve [-h] --query QUERY [--top-files TOP_FILES]\n"
            "                   [--top-edges TOP_EDGES] [--json]\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --query QUERY         Natural language task/query\n"
            "  --top-files TOP_FILES\n"
            "  --top-edges TOP_EDGES\n"
            "  --json\n");
  EXPECT_EQ(br.run({"prime", "--help"}).out,
            "usage: br prime [-h] [--query QUERY] [--top-files TOP_FILES]\n"
            "                [--top-edges TOP_EDGES] [--recent-actions RECENT_ACTIONS]\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --query QUERY         Current query/task\n"
            "  --top-files TOP_FILES\n"
            "  --top-edges TOP_EDGES\n"
            "  --recent-actions RECENT_ACTIONS\n");
  EXPECT_EQ(
      br.run({"stats", "-h"}).out,
      "usage: br stats [-h] [--json]\n\noptions:\n  -h, --help  show this help message and exit\n"
      "  --json\n");
  // Help runs no handler: no graph was built, no data directory made.
  EXPECT_FALSE(fs::exists(br.data()));
}

// Each accepted form is checked only by its query line and the start of the files section that
// follows it. The cases cover a value joined with "=" that begins with a dash, an empty query, a
// repeated option where the last one wins, and a count given before the query.
TEST(BrCommand, AcceptedOptionForms) {
  BrInstall br;
  br.store_graph(kGraph);
  const struct {
    std::vector<std::string> words;
    const char* first_line;
  } cases[] = {
      {{"retrieve", "--query=-abc"}, "Query: -abc"},
      {{"retrieve", "--query", ""}, "Query: "},
      {{"retrieve", "--query", "first", "--query", "second"}, "Query: second"},
      {{"retrieve", "--query", "has -dash and blank"}, "Query: has -dash and blank"},
      {{"retrieve", "--top-files=0", "--query", "x"}, "Query: x"},
      // A unique prefix of a long option stands for it.
      {{"retrieve", "--que", "short"}, "Query: short"},
  };
  for (const auto& c : cases) {
    RunResult r = br.run(c.words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(std::string(c.first_line) + "\n\nRelevant files:\n")) << r.out;
  }
  // With both limits at zero, both section headers are still printed with nothing under them, and
  // the output ends right after the relations header.
  RunResult none = br.run({"retrieve", "--top-files=0", "--top-edges", "0", "--query", "x"});
  EXPECT_EQ(none.out, "Query: x\n\nRelevant files:\n\nRelevant relations:\n");
}

// Each test gets its own fixture object and so its own install. The proj tree holds two TypeScript
// files, one of which has a UTF-8 é in its name and imports the other, and next to it is an empty
// directory.
class ScanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(br_.path("proj/src/caf\xc3\xa9.ts"),
               "import { api } from './api';\nexport function login() {\n  return api();\n}\n");
    write_text(br_.path("proj/src/api.ts"), "export function api() { return 1; }\n");
    fs::create_directories(br_.path("empty"));
  }
  BrInstall br_;
};

// Without --out, scan writes the stored graph in the data directory. The counts it prints are read
// back from the written file, so the test does not depend on how many nodes the scanner finds.
TEST_F(ScanCommand, WritesTheStoredGraph) {
  RunResult r = br_.run({"scan", "--root", "proj"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_text(br_.data("info_graph.json"));
  const korvane::Json graph = korvane::parse_json(text);
  EXPECT_EQ(r.out, "Scanned: " + graph.at("node_count").dump() + " nodes, " +
                       graph.at("edge_count").dump() +
                       " edges\nWrote: " + br_.data("info_graph.json") + "\n");
  // More nodes than the two source files shows the scan added nodes beyond the files themselves.
  EXPECT_GT(graph.at("node_count").get<int>(), 2);
  // The relative --root "proj" is stored as the absolute path of that directory.
  EXPECT_EQ(graph.at("root"), br_.path("proj"));
  // Indented, pure ASCII, the closing brace last.
  EXPECT_EQ(text, korvane::dump_json(graph, korvane::Layout::Indented));
  EXPECT_TRUE(is_ascii(text));
  EXPECT_NE(text.find("src/caf\\u00e9.ts"), std::string::npos);
  // The file ends at the closing brace, with no newline after it.
  EXPECT_TRUE(text.ends_with("}"));
}

TEST_F(ScanCommand, OutputPaths) {
  // A relative --out is taken from the working directory and shown absolute;
  // the data directory is made all the same.
  fs::create_directories(br_.path("work/out"));
  // The run starts in work, so ../empty resolves to the sibling directory and out/./g.json to
  // work/out/g.json.
  RunResult rel =
      br_.run({"scan", "--root", "../empty", "--out", "out/./g.json"}, {}, br_.path("work"));
  EXPECT_EQ(rel.status, 0) << rel.err;
  // The path shown after Wrote is the absolute path with the "./" part removed.
  EXPECT_EQ(rel.out, "Scanned: 0 nodes, 0 edges\nWrote: " + br_.path("work/out/g.json") + "\n");
  // These are the exact bytes of a graph with no nodes: the fixed key order, two-space indent,
  // empty lists written as [] and no final newline.
  EXPECT_EQ(read_text(br_.path("work/out/g.json")),
            "{\n  \"root\": \"" + br_.path("empty") +
                "\",\n  \"node_count\": 0,\n  \"edge_count\": 0,\n  \"file_count\": 0,\n"
                "  \"symbol_count\": 0,\n  \"nodes\": [],\n  \"edges\": []\n}");
  EXPECT_TRUE(fs::is_directory(br_.data()));
  EXPECT_FALSE(fs::exists(br_.data("info_graph.json")));
  // An empty --out, in either form, is the stored graph, as no --out is.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"scan", "--root", "../empty", "--out", ""},
        std::vector<std::string>{"scan", "--root", "../empty", "--out="}}) {
    // The stored graph is deleted before each form, so the later read proves this very run wrote
    // it.
    fs::remove(br_.data("info_graph.json"));
    RunResult empty = br_.run(words, {}, br_.path("work"));
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.out,
              "Scanned: 0 nodes, 0 edges\nWrote: " + br_.data("info_graph.json") + "\n");
    // The same empty root gives the same bytes whether written to the stored graph or to an
    // explicit file.
    EXPECT_EQ(read_text(br_.data("info_graph.json")), read_text(br_.path("work/out/g.json")));
  }
  // The output directory is never created.
  RunResult missing = br_.run({"scan", "--root", "empty", "--out", "nodir/g.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err, "");
  EXPECT_FALSE(fs::exists(br_.path("nodir")));
}

// A link planted by another user in a sticky world-writable folder (as /tmp
// is) does not steer the scan's output to the file it leads to; the writer's
// own link there is followed.
TEST_F(ScanCommand, AStrangersLinkInASharedFolderIsNotFollowed) {
  // Giving a link to another user with lchown needs privilege, so the test skips when not run as
  // root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const std::string shared = br_.path("shared");
  fs::create_directories(shared);
  // Mode 01777 makes the folder sticky and world-writable, the same kind of folder as /tmp.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  write_text(br_.path("victim.json"), "VICTIM");
  const std::string out = shared + "/g.json";
  fs::create_symlink(br_.path("victim.json"), out);
  // lchown changes the owner of the link itself, not of the file it points to, so only the link
  // looks planted by user 65534.
  ASSERT_EQ(::lchown(out.c_str(), 65534, 65534), 0);
  RunResult r = br_.run({"scan", "--root", "proj", "--out", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message names the output path twice: once as the file that cannot be written and once as
  // the link that belongs to another user.
  EXPECT_EQ(r.err, "br: error: cannot write " + out + ": the link " + out +
                       " in a sticky world-writable folder belongs to another user\n");
  // The target keeps its bytes, and the link is not replaced by a regular file either.
  EXPECT_EQ(read_text(br_.path("victim.json")), "VICTIM");
  EXPECT_TRUE(fs::is_symlink(out));

  // Once the link belongs to the running user, the same scan follows it and overwrites the target
  // with graph JSON.
  ASSERT_EQ(::lchown(out.c_str(), ::geteuid(), ::getegid()), 0);
  RunResult own = br_.run({"scan", "--root", "proj", "--out", out});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_TRUE(read_text(br_.path("victim.json")).starts_with("{"));
}

// An output that is a FIFO or a device is never replaced: the graph is
// written into it in place, the same bytes as into a file. The device is a
// twin of /dev/null made here (it needs root), so that a run that would
// replace it harms nothing.
TEST_F(ScanCommand, AStreamOutputIsWrittenIntoAndNeverReplaced) {
  // A scan into a regular file gives the reference bytes and the reference Scanned line.
  RunResult file = br_.run({"scan", "--root", "proj", "--out", br_.path("g.json")});
  ASSERT_EQ(file.status, 0) << file.err;
  const std::string fifo = br_.path("g.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // Opening a FIFO for writing blocks until a reader opens it. So br is started without waiting
  // for it, the test drains the FIFO while br runs, and finish then collects the exit status and
  // output.
  const pid_t pid = br_.start({"scan", "--root", "proj", "--out", fifo});
  const std::string graph = korvane::testing::read_fifo_while_running(fifo, pid);
  RunResult r = br_.finish(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Standard output keeps the file run's Scanned line and names the FIFO after Wrote.
  EXPECT_EQ(r.out, file.out.substr(0, file.out.find("Wrote: ")) + "Wrote: " + fifo + "\n");
  EXPECT_EQ(graph, read_text(br_.path("g.json")));
  // The path is still a FIFO afterwards, not a regular file put in its place.
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);

  const std::string device = br_.path("null");
  // The test skips here when the device cannot be made, for example without root, after the FIFO
  // checks have already run.
  if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device here";
  }
  RunResult null = br_.run({"scan", "--root", "proj", "--out", device});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_EQ(null.out, file.out.substr(0, file.out.find("Wrote: ")) + "Wrote: " + device + "\n");
  // lstat does not follow links, so this checks the path itself is still a character device with
  // the same device number.
  struct stat st;
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
}

// Both graph files br writes, by `br scan` and by the first load of a missing
// stored graph, hold exactly the general writer's text of the scanned graph,
// also where the writer splits its work: a graph of several pieces of nodes
// and of edges, names and texts that are all escapes, and empty lists.
TEST_F(ScanCommand, GraphFilesAreTheIndentedTextOfTheScan) {
  // The three trees cover a graph large enough to be written in several pieces, a tree with only
  // an escape-heavy text file, and the empty tree.
  korvane::testing::write_wide_tree(br_.path("wide"));
  write_text(br_.path("nodes_only/notes.md"), korvane::testing::escape_heavy_text());
  for (const char* tree : {"wide", "nodes_only", "empty"}) {
    SCOPED_TRACE(tree);
    // The root is resolved the same way br resolves it, so the in-process reference scan stores
    // the same root string.
    const std::string root = korvane::resolve(br_.path(tree));
    // The library scan run in the test process gives the reference graph that both of br's graph
    // files must match.
    const korvane::Json scanned = codemap::scan(root);
    const std::string want = korvane::dump_json(scanned, korvane::Layout::Indented);

    RunResult scan = br_.run({"scan", "--root", tree, "--out", "scan.json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out, "Scanned: " + scanned.at("node_count").dump() + " nodes, " +
                            scanned.at("edge_count").dump() + " edges\nWrote: " +
                            br_.path("scan.json") + "\n");
    // The comparison uses == inside EXPECT_TRUE so that a mismatch does not print megabytes of
    // graph text.
    EXPECT_TRUE(read_text(br_.path("scan.json")) == want);

    // Removing the data directory leaves no stored graph. The retrieve that follows must therefore
    // build one for the project root given in the environment.
    fs::remove_all(br_.data());
    RunResult load = br_.run({"retrieve", "--query", "naive"}, {{"BRINDLE_PROJECT_ROOT", root}});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_TRUE(read_text(br_.data("info_graph.json")) == want);
  }
  // The wide tree spans several of the writer's pieces (about 2 MB of nodes,
  // 8192 edges) in either list.
  const korvane::Json wide = codemap::scan(korvane::resolve(br_.path("wide")));
  // With 8192 edges per piece, more than 16384 edges makes the edge list span at least three
  // pieces.
  EXPECT_GT(wide.at("edge_count").get<int>(), 2 * 8192);
  // 3u << 21 is 6291456 bytes, which is three pieces of about 2 MB of nodes, so the node list also
  // spans several pieces.
  EXPECT_GT(korvane::dump_json(wide.at("nodes")).size(), 3u << 21);
}

// The planted files are put in place twice, with the flag differing. Both scans must give
// byte-identical graphs and the same Scanned line, and a planted file must appear as a node
// exactly when its read flag is set.
TEST_F(ScanCommand, CodemapDefaultOutputsInTheTreeAreNotScanned) {
  korvane::testing::plant_files(br_.path("proj"), true);
  RunResult without = br_.run({"scan", "--root", "proj", "--out", "without.json"});
  ASSERT_EQ(without.status, 0) << without.err;
  korvane::testing::plant_files(br_.path("proj"), false);
  RunResult with = br_.run({"scan", "--root", "proj", "--out", "with.json"});
  ASSERT_EQ(with.status, 0) << with.err;

  const std::string graph = read_text(br_.path("with.json"));
  EXPECT_EQ(graph, read_text(br_.path("without.json")));
  // Only the first line is compared, because the Wrote line names a different output file in each
  // run.
  EXPECT_EQ(with.out.substr(0, with.out.find('\n')), without.out.substr(0, without.out.find('\n')));
  const std::set<std::string> ids = korvane::testing::node_ids(graph);
  for (const auto& f : korvane::testing::planted_files()) {
    EXPECT_EQ(ids.count(f.path), f.read ? 1u : 0u) << f.path;
  }
}

// Each row is scanned twice. If the first scan's output or the stored graph inside the tree were
// picked up, the second graph would differ from the first or would list one of those files as a
// node.
TEST_F(ScanCommand, ItsOwnGraphInTheTreeIsNotScanned) {
  // The install directory lies inside the scanned tree in the last two rows,
  // as when br is kept in the project it serves.
  struct Row {
    std::string root;
    std::string out;
    // With stored true, a stored graph already exists inside the tree when the first scan starts.
    bool stored;  // br's stored graph is there before the first run
  };
  const std::vector<Row> rows = {
      {"proj", "proj/g.json", false},
      {".", "", false},
      {".", "g.json", true},
  };
  const std::set<std::string> outputs = {"g.json", "inst/data/info_graph.json"};
  for (const Row& row : rows) {
    // Outputs from the previous row are removed, so each row starts from the same state.
    fs::remove(br_.data("info_graph.json"));
    fs::remove(br_.path("g.json"));
    fs::remove(br_.path("proj/g.json"));
    if (row.stored) br_.store_graph(kGraph);
    // An empty --out writes the stored graph, so that file is the one read back.
    const std::string out = row.out.empty() ? br_.data("info_graph.json") : br_.path(row.out);
    // An empty --out: the stored graph.
    const std::vector<std::string> words = {"scan", "--root", row.root, "--out", row.out};
    RunResult first = br_.run(words);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string first_graph = read_text(out);
    RunResult second = br_.run(words);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(read_text(out), first_graph) << row.out;
    // Node ids are relative to the scanned root; neither output path may appear among them.
    for (const std::string& id : korvane::testing::node_ids(first_graph)) {
      EXPECT_EQ(outputs.count(id), 0u) << row.out << ": " << id;
    }
  }
}

// A root that is missing, a root that is a regular file, and a root whose name holds control and
// direction characters must all fail with status 1. The error must show the absolute path with
// those characters written as escapes, and the stored graph must be left byte for byte.
TEST_F(ScanCommand, BadRootKeepsTheStoredGraph) {
  br_.store_graph(kGraph);
  write_text(br_.path("file.txt"), "x");
  const std::pair<std::string, std::string> roots[] = {
      {"nope", "nope"},
      {"file.txt", "file.txt"},
      // Shown on one line, as the terminal would draw it.
      {"no\tpe\x1b[2J\u200f\u2029", "no\\tpe\\x1b[2J\\u200f\\u2029"},
  };
  for (const auto& [root, shown] : roots) {
    RunResult r = br_.run({"scan", "--root", root});
    EXPECT_EQ(r.status, 1) << root;
    EXPECT_EQ(r.out, "") << root;
    EXPECT_EQ(r.err, "br scan: error: project root is not a directory: " + br_.path(shown) + "\n");
    // A failed scan must not touch the graph it would have replaced.
    EXPECT_EQ(read_text(br_.data("info_graph.json")), kGraph);
  }
}

// A stored graph is already present before each scan. The rescan must replace it entirely, not
// merge with it.
TEST_F(ScanCommand, DefaultRootAndFreshRescan) {
  br_.store_graph(kGraph);
  // A relative BRINDLE_PROJECT_ROOT counts from where br was started.
  RunResult r = br_.run({"scan"}, {{"BRINDLE_PROJECT_ROOT", "empty"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const korvane::Json graph = korvane::parse_json(read_text(br_.data("info_graph.json")));
  EXPECT_EQ(graph.at("root"), br_.path("empty"));
  // The old kGraph nodes are gone; the empty root gives an empty node list.
  EXPECT_EQ(graph.at("nodes"), korvane::Json::array());
  // Without the variable the working directory is the root.
  RunResult cwd = br_.run({"scan"}, {}, br_.path("proj"));
  ASSERT_EQ(cwd.status, 0) << cwd.err;
  EXPECT_EQ(korvane::parse_json(read_text(br_.data("info_graph.json"))).at("root"),
            br_.path("proj"));
}

TEST(RetrieveCommand, TextAndJson) {
  BrInstall br;
  br.store_graph(kGraph);
  // Files a and b score alike, so the top two come in id order, and one edge means only the first
  // relation is listed. The é and the newline of the query are printed raw, so the Query line
  // spans two lines.
  RunResult text = br.run(
      {"retrieve", "--query", "Explain caf\xc3\xa9\nflow", "--top-files", "2", "--top-edges", "1"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "Query: Explain caf\xc3\xa9\nflow\n"
            "\n"
            "Relevant files:\n"
            "- src/a.ts\n"
            "- src/b.ts\n"
            "\n"
            "Relevant relations:\n"
            "- src/a.ts --imports--> ./b\n");

  // Run in the graph's own project, so that standard error stays empty.
  RunResult json =
      br.run({"retrieve", "--query", "Explain caf\xc3\xa9", "--top-files", "1", "--json"},
             {{"BRINDLE_PROJECT_ROOT", "/p"}});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(
      json.out,
      "{\n"
      "  \"query\": \"Explain caf\\u00e9\",\n"
      "  \"files\": [\n"
      "    {\n"
      "      \"id\": \"src/a.ts\",\n"
      "      \"kind\": \"file\",\n"
      "      \"path\": \"src/a.ts\",\n"
      "      \"ext\": \".ts\",\n"
      "      \"size\": 1,\n"
      "      \"keywords\": [],\n"
      "      \"summary\": \"\",\n"
      "      \"file_hash\": \"00000001\",\n"
      "      \"_score\": " +
          std::to_string(korvane::parse_json(json.out).at("files").at(0).at("_score").get<int>()) +
          ",\n"
          "      \"_role\": \"code\",\n"
          "      \"_intent\": \"explain\"\n"
          "    }\n"
          "  ],\n"
          "  \"edges\": [\n"
          "    {\n"
          "      \"from\": \"src/a.ts\",\n"
          "      \"to\": \"./b\",\n"
          "      \"rel\": \"imports\"\n"
          "    },\n"
          "    {\n"
          "      \"from\": \"src/b.ts\",\n"
          "      \"to\": \"./c\",\n"
          "      \"rel\": \"imports\"\n"
          "    }\n"
          "  ]\n"
          "}\n");
}

// A large stored graph is read on several threads. Where few or none can be
// started (the user's limit on processes and threads reached), the command
// reads it with those that did, or on its own thread alone, and gives what
// it gives without the limit.
TEST(RetrieveCommand, FewerThreadsGiveTheSameAnswer) {
  // Ten thousand extra nodes with 2000-byte contents make a stored graph of about 20 MB.
  BrInstall br;
  korvane::Json graph = korvane::parse_json(kGraph);
  const std::string body(2000, 'q');
  for (int i = 0; i < 10000; ++i) {
    graph["nodes"].push_back(
        {{"id", "f" + std::to_string(i) + ".ts"}, {"kind", "file"}, {"content", body}});
  }
  // Large enough to be read in pieces, on workers.
  br.store_graph(korvane::dump_json(graph));
  // The file must pass 16 MiB, the size this test relies on to make the stored graph be read in
  // pieces on workers.
  ASSERT_GT(fs::file_size(br.data("info_graph.json")), std::uintmax_t(16) << 20);
  // The install, bin and data directories are opened to everyone, so that a dropped user can reach
  // the binary and read the stored graph.
  fs::permissions(br.dir(), fs::perms(0755));
  fs::permissions(br.bin(), fs::perms(0755));
  fs::permissions(br.data(), fs::perms(0755));
  // Root is not held to the limit, so the run drops to a user of its own,
  // which no other process counts against, and the limit is set after that.
  // An ordinary user may run other processes, so only a limit of one task
  // (br itself, no thread) is exact there.
  const bool root = ::geteuid() == 0;
  // The user id comes from the test's own pid; for example, pid 12345 gives 52000 + 2345 = 54345.
  // That keeps it in the range 52000 to 61999.
  const std::string uid = std::to_string(52000 + ::getpid() % 10000);
  const std::string as_user =
      root ? "setpriv --reuid=" + uid + " --regid=" + uid + " --clear-groups " : "";
  // The leak checker needs a thread of its own at exit, which the limit
  // leaves it no room for.
  const std::string sanitizer =
      korvane::testing::kAddressSanitizer ? "ASAN_OPTIONS=detect_leaks=0 " : "";
  // 0: no limit.
  const auto run = [&](int tasks) {
    // prlimit caps how many tasks the run's user may have, and a zero argument runs with no cap.
    const std::string limit = tasks > 0 ? "prlimit --nproc=" + std::to_string(tasks) + " " : "";
    // env -i starts from an empty environment with only PATH set, and cd / fixes the working
    // directory, so every run differs only in its task limit.
    const std::string cmd = "cd / && env -i PATH=/usr/bin:/bin " + sanitizer + as_user + limit +
                            "'" + br.bin() + "/br' retrieve --query pay >'" + br.path("out") +
                            "' 2>'" + br.path("err") + "'";
    const int rc = std::system(cmd.c_str());
    // A run ended by a signal reports -1 and so fails the expected status 0.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  // The unlimited run gives the reference output and reference standard error; every capped run
  // must reproduce both exactly.
  ASSERT_EQ(run(0), 0);
  const std::string expected = read_text(br.path("out"));
  const std::string expected_err = read_text(br.path("err"));
  ASSERT_TRUE(expected.starts_with("Query: pay\n")) << expected;
  for (int tasks : {1, 2, 3, 5}) {
    // Without root, only the single-task limit runs.
    if (tasks > 1 && !root) continue;
    SCOPED_TRACE(tasks);
    EXPECT_EQ(run(tasks), 0);
    EXPECT_EQ(read_text(br.path("out")), expected);
    EXPECT_EQ(read_text(br.path("err")), expected_err);
  }
}

// A graph holding only empty node and edge lists is accepted without counts. Both forms show the
// empty sections with their headers.
TEST(RetrieveCommand, EmptyGraph) {
  BrInstall br;
  br.store_graph(R"({"nodes": [], "edges": []})");
  EXPECT_EQ(br.run({"retrieve", "--query", "auth"}).out,
            "Query: auth\n\nRelevant files:\n\nRelevant relations:\n");
  EXPECT_EQ(br.run({"retrieve", "--query", "auth", "--json"}).out,
            "{\n  \"query\": \"auth\",\n  \"files\": [],\n  \"edges\": []\n}\n");
}

// A real scan feeds this test, so the rows come from actual scoring rather than the fixed kGraph.
TEST(RetrieveCommand, ScoredRowsAndTextAgree) {
  BrInstall br;
  write_text(br.path("proj/src/auth/login.ts"),
             "import { api } from '../api';\nexport async function handleLogin(req) {\n  return "
             "api(req);\n}\n");
  write_text(br.path("proj/src/api.ts"), "export function api(r) { return r; }\n");
  write_text(br.path("proj/README.md"), "# Demo\nLogin flow notes.\n");
  ASSERT_EQ(br.run({"scan", "--root", "proj"}).status, 0);
  RunResult r =
      br.run({"retrieve", "--query", "Explain the login flow", "--top-files", "2", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const korvane::Json payload = korvane::parse_json(r.out);
  // The payload has exactly query, files and edges, with query first.
  ASSERT_EQ(payload.size(), 3u);
  EXPECT_EQ(payload.begin().key(), "query");
  ASSERT_FALSE(payload.at("files").empty());
  for (const korvane::Json& row : payload.at("files")) {
    EXPECT_FALSE(row.contains("content"));
    // Walking back from the end shows the three added keys are the last ones, in the order _score,
    // _role, _intent, after the graph's own fields.
    auto it = row.end();
    EXPECT_EQ((--it).key(), "_intent");
    EXPECT_EQ((--it).key(), "_role");
    EXPECT_EQ((--it).key(), "_score");
    EXPECT_EQ(row.at("_intent"), "explain");
  }
  // The text form lists the same rows and relations.
  RunResult text = br.run({"retrieve", "--query", "Explain the login flow", "--top-files", "2"});
  // The expected text is rebuilt from the JSON rows, so both forms must select the same files and
  // relations in the same order.
  std::string expected = "Query: Explain the login flow\n\nRelevant files:\n";
  for (const korvane::Json& row : payload.at("files"))
    expected += "- " + row.at("id").get<std::string>() + "\n";
  expected += "\nRelevant relations:\n";
  for (const korvane::Json& e : payload.at("edges")) {
    expected += "- " + e.at("from").get<std::string>() + " --" + e.at("rel").get<std::string>() +
                "--> " + e.at("to").get<std::string>() + "\n";
  }
  EXPECT_EQ(text.out, expected);
}

// The first retrieve finds no stored graph and builds one from BRINDLE_PROJECT_ROOT. The second
// uses that file as it stands, without rescanning.
TEST(RetrieveCommand, BuildsTheMissingGraphOnce) {
  BrInstall br;
  write_text(br.path("proj/src/app.ts"), "export function app() {}\n");
  RunResult first =
      br.run({"retrieve", "--query", "app"}, {{"BRINDLE_PROJECT_ROOT", br.path("proj")}});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out.starts_with("Query: app\n\nRelevant files:\n- src/app.ts")) << first.out;
  ASSERT_TRUE(fs::exists(br.data("info_graph.json")));
  // The stored graph is used as it stands: a new file is not seen.
  write_text(br.path("proj/src/zeta.ts"), "export function zeta() {}\n");
  RunResult second =
      br.run({"retrieve", "--query", "zeta"}, {{"BRINDLE_PROJECT_ROOT", br.path("proj")}});
  EXPECT_EQ(second.out.find("zeta.ts"), std::string::npos) << second.out;
}

TEST(RetrieveCommand, UnusableGraphFails) {
  BrInstall br;
  // The stored text is a top-level array, null, a node that is not an object, truncated JSON and a
  // lone invalid UTF-8 byte. Each must make both retrieve and prime fail with status 1 and print
  // nothing on standard output.
  for (const char* stored : {"[1, 2]", "null", "{\"nodes\": [1]}", "{\"nodes\": [", "\xff"}) {
    br.store_graph(stored);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"retrieve", "--query", "x"},
          std::vector<std::string>{"prime"}}) {
      RunResult r = br.run(words);
      EXPECT_EQ(r.status, 1) << stored;
      EXPECT_EQ(r.out, "") << stored;
      EXPECT_TRUE(r.err.starts_with("br: error: ")) << stored << ": " << r.err;
    }
  }
}

// Users do not know where the stored graph lives: a failure to read it names
// the file, and ends with the scan that rebuilds it for the project in use.
TEST(RetrieveCommand, UnusableGraphFailureNamesTheFile) {
  // The advice names the resolved install directory, the project these runs use, as the root of
  // the rescan.
  BrInstall br;
  const std::string file = korvane::resolve(br.data()) + "/info_graph.json";
  // Every failure message must end with this advice and its newline.
  const std::string advice = "; run: br scan --root " + korvane::resolve(br.dir()) + "\n";
  struct Case {
    const char* stored;  // nullptr: a link to a file shorter than its size
    std::string err;     // the message before the advice, or its start when it ends in ": "
  };
  // Parser errors carry detail after "not valid JSON: ", so those cases check only the start, the
  // advice at the end and that the whole message is one line. An empty file fails the same way as
  // a truncated one.
  const std::vector<Case> cases = {
      {"[1, 2]", "br: error: the stored graph in " + file + " must be a JSON object"},
      {"{\"nodes\": [", "br: error: graph file " + file + " is not valid JSON: "},
      {"", "br: error: graph file " + file + " is not valid JSON: "},
      {"\xff", "br: error: graph file " + file + " is not valid UTF-8"},
      {nullptr, "br: error: graph file " + file + " changed while being read"},
      {"{\"nodes\": [1]}", "br: error: a graph node must be a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "shorter than its size");
    fs::remove(file);
    if (c.stored != nullptr) {
      br.store_graph(c.stored);
    } else {
      // When no file reports more bytes than can be read from it, the case is skipped.
      const std::optional<std::string> shorter = korvane::testing::file_shorter_than_its_size();
      if (!shorter) continue;  // no such file here
      fs::create_directories(br.data());
      // The stored graph becomes a link to that file, so the size br expects differs from the
      // bytes it can read.
      fs::create_symlink(*shorter, file);
    }
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"retrieve", "--query", "x"},
          std::vector<std::string>{"prime"}}) {
      RunResult r = br.run(words);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, "");
      if (c.err.ends_with(": ")) {
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_TRUE(r.err.ends_with(advice)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      } else {
        EXPECT_EQ(r.err, c.err + advice);
      }
    }
  }
}

// The log mixes two full events, a line that is not JSON, a blank line, an event without timestamp
// or meta, and an array.
TEST(PrimeCommand, Block) {
  BrInstall br;
  br.store_graph(kGraph);
  write_text(
      br.data("action_events.jsonl"),
      "{\"timestamp\": \"t\", \"kind\": \"edit\", \"summary\": \"first\", \"meta\": {}}\n"
      "not json\n"
      "{\"timestamp\": \"t\", \"kind\": \"read\", \"summary\": \"caf\\u00e9\", \"meta\": {}}\n"
      "   \n"
      "{\"kind\": \"test\", \"summary\": \"third\"}\n"
      "[\"an\", \"array\"]\n");
  // Run for the project the stored graph was built from, so nothing is said.
  RunResult r = br.run({"prime"}, {{"BRINDLE_PROJECT_ROOT", "/p"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kRules) + "- Query: General codebase maintenance task\n\n" +
                       kAllFilesAndRelations +
                       "## Action Trail (Recent 3)\n"
                       "- [edit] first\n"
                       "- [read] caf\xc3\xa9\n"
                       "- [test] third\n");

  // --recent-actions 2 takes the last two usable lines; the array among them
  // is left out of the trail.
  RunResult two = br.run({"prime", "--recent-actions", "2", "--top-files", "1", "--top-edges", "0"},
                         {{"BR_QUERY", "from env"}});
  EXPECT_EQ(two.status, 0) << two.err;
  // Headers state how many items follow: one file, zero relations with an empty list, and one
  // action.
  EXPECT_EQ(two.out, std::string(kRules) +
                         "- Query: from env\n\n"
                         "## Relevant Files (Top 1)\n- src/a.ts\n\n"
                         "## Relevant Relations (Top 0)\n\n"
                         "## Action Trail (Recent 1)\n"
                         "- [test] third\n");
}

// NaN, -Infinity and 1e400 inside meta must not make a line unusable; both events still appear in
// the trail.
TEST(PrimeCommand, TrailReadsNonFiniteNumbers) {
  BrInstall br;
  br.store_graph(kGraph);
  write_text(br.data("action_events.jsonl"),
             "{\"kind\": \"edit\", \"summary\": \"a\", \"meta\": {\"cost\": NaN}}\n"
             "{\"kind\": \"read\", \"summary\": \"b\", \"meta\": [-Infinity, 1e400]}\n");
  RunResult r = br.run({"prime"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("## Action Trail (Recent 2)\n- [edit] a\n- [read] b\n")) << r.out;
}

// An empty --query falls back to BR_QUERY, while a BR_QUERY that is set but empty is used as given
// instead of the default. A whitespace query is kept unchanged, and a newline in it is printed
// raw.
TEST(PrimeCommand, QueryChoiceAndEmptyTrail) {
  BrInstall br;
  br.store_graph(kGraph);
  // An empty trail prints a count of 0 and a placeholder line.
  const std::string no_trail = "## Action Trail (Recent 0)\n- (no actions recorded yet)\n";
  const struct {
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    const char* query_line;
  } cases[] = {
      {{"prime"}, {}, "- Query: General codebase maintenance task\n"},
      {{"prime", "--query", ""}, {{"BR_QUERY", "env q"}}, "- Query: env q\n"},
      {{"prime"}, {{"BR_QUERY", ""}}, "- Query: \n"},
      {{"prime", "--query", "  "}, {{"BR_QUERY", "env q"}}, "- Query:   \n"},
      {{"prime", "--query", "two\nlines"}, {}, "- Query: two\nlines\n"},
  };
  for (const auto& c : cases) {
    RunResult r = br.run(c.words, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kRules) + c.query_line + "\n" + kAllFilesAndRelations + no_trail);
  }
  // A log of blank and broken lines lists no action either.
  write_text(br.data("action_events.jsonl"), "\n  \n{\"kind\": \"torn\"");
  EXPECT_TRUE(br.run({"prime"}).out.ends_with("\n\n" + no_trail));
  // A log that is not UTF-8 fails before anything is printed.
  write_text(br.data("action_events.jsonl"), "{\"kind\": \"\xff\"}\n");
  RunResult bad = br.run({"prime"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
}

// Ten events are logged. --recent-actions 0 lists all ten, while the default lists the last eight:
// 10 - 8 + 1 = 3, so the trail starts at event 3.
TEST(PrimeCommand, RecentActionsZeroListsAll) {
  BrInstall br;
  br.store_graph(kGraph);
  std::string log, trail;
  for (int i = 1; i <= 10; ++i) {
    log += "{\"kind\": \"k\", \"summary\": \"" + std::to_string(i) + "\"}\n";
    trail += "- [k] " + std::to_string(i) + "\n";
  }
  write_text(br.data("action_events.jsonl"), log);
  EXPECT_TRUE(br.run({"prime", "--recent-actions", "0"})
                  .out.ends_with("## Action Trail (Recent 10)\n" + trail));
  EXPECT_TRUE(br.run({"prime"}).out.ends_with("## Action Trail (Recent 8)\n" +
                                              trail.substr(trail.find("- [k] 3\n"))));
}

TEST(ActionLogCommand, AppendsOneLinePerEvent) {
  BrInstall br;
  RunResult r = br.run({"action", "log", "--kind", "edit"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.err, "");
  const std::string first = read_text(br.data("action_events.jsonl"));
  // The regex checks the key order (timestamp, kind, summary, meta) and a UTC timestamp with an
  // optional six-digit fraction. It also checks the defaults of an empty summary and an empty meta
  // object, and the newline that ends the line.
  static const korvane::Regex line(
      R"re(^\{"timestamp": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00", "kind": "edit", "summary": "", "meta": \{\}\}\n$)re");
  EXPECT_TRUE(line.search(first).has_value()) << first;
  // A fraction is written only when it is not zero.
  EXPECT_EQ(first.find(".000000+"), std::string::npos);

  // The kind is empty, the summary holds é and a newline, and the meta is nested JSON with 2.50
  // and an emoji.
  RunResult more = br.run({"action", "log", "--kind", "", "--summary", "caf\xc3\xa9\nline",
                           "--meta", "{\"z\": {\"b\": [1, 2.50]}, \"a\": \"\xf0\x9f\x98\x80\"}"});
  EXPECT_EQ(more.status, 0) << more.err;
  RunResult again = br.run({"action", "log", "--kind", "edit"});
  EXPECT_EQ(again.status, 0);
  const std::vector<std::string> lines = lines_of(read_text(br.data("action_events.jsonl")));
  ASSERT_EQ(lines.size(), 3u);
  // Later appends leave the first line's bytes untouched.
  EXPECT_EQ(lines[0] + "\n", first);
  // The meta is written again by br: 2.50 becomes 2.5, the keys keep their given order, and the
  // emoji is escaped as a surrogate pair.
  EXPECT_TRUE(
      lines[1].ends_with("\"kind\": \"\", \"summary\": \"caf\\u00e9\\nline\", \"meta\": {\"z\": "
                         "{\"b\": [1, 2.5]}, \"a\": \"\\ud83d\\ude00\"}}"))
      << lines[1];
  EXPECT_TRUE(line.search(lines[2] + "\n").has_value());
}

// The data directory holds copies of the project's files and a log of what
// was done: every command that makes it makes it for its owner only, and one
// that is there keeps its mode.
TEST(DataDirectory, IsMadeForItsOwnerOnly) {
  // Each command that creates the data directory is checked in a fresh install, with a project for
  // retrieve and scan to use.
  const std::vector<std::vector<std::string>> commands = {
      {"action", "log", "--kind", "edit"},
      {"scan", "--root", "proj"},
      {"retrieve", "--query", "login"},
  };
  // With umask 022 a plain mkdir would give 0755, so finding 0700 shows br sets the mode itself.
  const mode_t old_umask = ::umask(022);
  for (const auto& words : commands) {
    SCOPED_TRACE(words[0]);
    BrInstall br;
    write_text(br.path("proj/src/a.ts"), "export function login() {}\n");
    const std::map<std::string, std::string> env = {{"BRINDLE_PROJECT_ROOT", br.path("proj")}};
    RunResult made = br.run(words, env);
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::stat(br.data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A data directory that already exists with mode 0755 must keep that mode after the same
    // command runs.
    fs::remove_all(br.data());
    fs::create_directory(br.data());
    ::chmod(br.data().c_str(), 0755);
    RunResult kept = br.run(words, env);
    ASSERT_EQ(kept.status, 0) << kept.err;
    ASSERT_EQ(::stat(br.data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  ::umask(old_umask);
}

// Every non-object meta gives exit 2 and one fixed message, and nothing is appended to the
// existing log.
TEST(ActionLogCommand, InvalidMeta) {
  BrInstall br;
  write_text(br.data("action_events.jsonl"), "{\"kind\": \"old\"}\n");
  for (const char* meta : {"[1]", "\"s\"", "3", "true", "false", "null"}) {
    RunResult r = br.run({"action", "log", "--kind", "x", "--meta", meta});
    EXPECT_EQ(r.status, 2) << meta;
    EXPECT_EQ(r.out, "") << meta;
    EXPECT_EQ(r.err, "error: invalid --meta JSON: meta must be a JSON object\n") << meta;
  }
  // Malformed JSON gets a parser detail after the fixed prefix, and the message stays on one line.
  for (const char* meta : {" ", "{\"a\": }", "{} x"}) {
    RunResult r = br.run({"action", "log", "--kind", "x", "--meta", meta});
    EXPECT_EQ(r.status, 2) << meta;
    EXPECT_TRUE(r.err.starts_with("error: invalid --meta JSON: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(read_text(br.data("action_events.jsonl")), "{\"kind\": \"old\"}\n");
  // The data directory is made before --meta is looked at.
  fs::remove_all(br.data());
  EXPECT_EQ(br.run({"action", "log", "--kind", "x", "--meta", "[]"}).status, 2);
  EXPECT_TRUE(fs::is_directory(br.data()));
  EXPECT_FALSE(fs::exists(br.data("action_events.jsonl")));
  // Empty and absent --meta give an empty object.
  EXPECT_EQ(br.run({"action", "log", "--kind", "x", "--meta", ""}).status, 0);
  EXPECT_EQ(br.run({"action", "log", "--kind", "x", "--meta", "{}"}).status, 0);
  for (const std::string& l : lines_of(read_text(br.data("action_events.jsonl"))))
    EXPECT_TRUE(l.ends_with("\"meta\": {}}")) << l;
}

// Fifty processes append at the same time after one initial event. Every line must parse, carry
// its own writer's full summary, and all fifty writer numbers must appear once, which shows no
// line was lost, split or mixed with another.
TEST(ActionLogCommand, ParallelWritersLoseAndInterleaveNothing) {
  BrInstall br;
  ASSERT_EQ(br.run({"action", "log", "--kind", "start"}).status, 0);
  constexpr int kWriters = 50;
  // Long lines, so that a split write would show.
  std::vector<pid_t> pids;
  for (int i = 0; i < kWriters; ++i) {
    // Each summary is over 6000 bytes, filled with a letter chosen by i % 26, so a write torn into
    // parts would corrupt some line.
    const std::string summary =
        "writer-" + std::to_string(i) + "-" + std::string(6000, static_cast<char>('a' + i % 26));
    // Each writer gets a tag, "w" and its number, and the same tag is given to finish to collect
    // that writer's status and output.
    pids.push_back(br.start({"action", "log", "--kind", "w", "--summary", summary, "--meta",
                             "{\"i\": " + std::to_string(i) + "}"},
                            {}, "", "w" + std::to_string(i)));
  }
  for (int i = 0; i < kWriters; ++i) {
    RunResult r = br.finish(pids[i], "w" + std::to_string(i));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
  }
  const std::string text = read_text(br.data("action_events.jsonl"));
  EXPECT_TRUE(text.ends_with("\n"));
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters + 1));
  std::set<int> seen;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const korvane::Json event = korvane::parse_json(lines[n]);
    const int i = event.at("meta").at("i").get<int>();
    EXPECT_EQ(event.at("summary"), "writer-" + std::to_string(i) + "-" +
                                       std::string(6000, static_cast<char>('a' + i % 26)));
    seen.insert(i);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters));
}

// With no usage log, both forms report zeros, and reading the log does not create it.
TEST(StatsCommand, Reports) {
  BrInstall br;
  const std::string none_text = "Events: 0\nTotal tokens: 0\n";
  const std::string none_json =
      "{\n  \"event_count\": 0,\n  \"total_tokens\": 0,\n  \"by_mode\": {},\n  \"recent\": []\n}\n";
  EXPECT_EQ(br.run({"stats"}).out, none_text);
  EXPECT_EQ(br.run({"stats", "--json"}).out, none_json);
  EXPECT_FALSE(fs::exists(br.data("token_usage.jsonl")));

  // Blank lines, a non-JSON line and a truncated line count as no events.
  write_text(br.data("token_usage.jsonl"), "\n \nnot json\n{\"mode\": \"x\"");
  EXPECT_EQ(br.run({"stats"}).out, none_text);
  EXPECT_EQ(br.run({"stats", "--json"}).out, none_json);

  // The BOM line, the null-tokens line, the array line and the truncated last line are not
  // counted. The string "12" counts as 12, 12.9 as 12 and true as 1, and a line without a mode
  // goes to unknown with 0. That gives 5 events and 12 + 12 + 1 - 5 + 0 = 20 tokens, with b at 12
  // - 5 = 7.
  write_text(br.data("token_usage.jsonl"),
             "\xEF\xBB\xBF{\"mode\": \"bom\", \"total_tokens\": 100}\n"
             "{\"mode\": \"b\", \"total_tokens\": \"12\", \"note\": \"caf\\u00e9\"}\n"
             "{\"mode\": \"A\", \"total_tokens\": 12.9}\r\n"
             "{\"mode\": \"a\", \"total_tokens\": true, \"f\": 1.0, \"g\": 1E3}\n"
             "{\"total_tokens\": null}\n"
             "[1, 2]\n"
             "{\"mode\": \"b\", \"total_tokens\": -5}\n"
             "{\"other\": 1}\n"
             "{\"mode\": \"b\", \"total_tokens\": 9");
  RunResult text = br.run({"stats"});
  EXPECT_EQ(text.status, 0) << text.err;
  // The text form lists modes in byte order, so uppercase A comes before lowercase a.
  EXPECT_EQ(text.out,
            "Events: 5\n"
            "Total tokens: 20\n"
            "- A: 12\n"
            "- a: 1\n"
            "- b: 7\n"
            "- unknown: 0\n");
  RunResult json = br.run({"stats", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // The JSON form lists modes in first-seen order. The recent rows are each counted line as
  // parsed, keeping string and float values, with 1.0 kept as 1.0 and 1E3 written as 1000.0.
  EXPECT_EQ(json.out,
            "{\n"
            "  \"event_count\": 5,\n"
            "  \"total_tokens\": 20,\n"
            "  \"by_mode\": {\n"
            "    \"b\": 7,\n"
            "    \"A\": 12,\n"
            "    \"a\": 1,\n"
            "    \"unknown\": 0\n"
            "  },\n"
            "  \"recent\": [\n"
            "    {\n"
            "      \"mode\": \"b\",\n"
            "      \"total_tokens\": \"12\",\n"
            "      \"note\": \"caf\\u00e9\"\n"
            "    },\n"
            "    {\n"
            "      \"mode\": \"A\",\n"
            "      \"total_tokens\": 12.9\n"
            "    },\n"
            "    {\n"
            "      \"mode\": \"a\",\n"
            "      \"total_tokens\": true,\n"
            "      \"f\": 1.0,\n"
            "      \"g\": 1000.0\n"
            "    },\n"
            "    {\n"
            "      \"mode\": \"b\",\n"
            "      \"total_tokens\": -5\n"
            "    },\n"
            "    {\n"
            "      \"other\": 1\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(StatsCommand, NonFiniteNumbersAreNumbers) {
  BrInstall br;
  // NaN, -Infinity and the overflowing 1e999 are accepted as numbers; only total_tokens and mode
  // feed the totals, 5 + 7 = 12.
  write_text(br.data("token_usage.jsonl"),
             "{\"total_tokens\": 5, \"cost\": NaN}\n"
             "{\"total_tokens\": 7, \"mode\": \"m\", \"x\": [-Infinity, 1e999]}\n");
  RunResult text = br.run({"stats"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "Events: 2\nTotal tokens: 12\n- m: 7\n- unknown: 5\n");
  RunResult json = br.run({"stats", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // Non-finite values are written back as NaN, -Infinity and Infinity; the unknown mode is listed
  // first here because it was seen first.
  EXPECT_EQ(json.out,
            "{\n"
            "  \"event_count\": 2,\n"
            "  \"total_tokens\": 12,\n"
            "  \"by_mode\": {\n"
            "    \"unknown\": 5,\n"
            "    \"m\": 7\n"
            "  },\n"
            "  \"recent\": [\n"
            "    {\n"
            "      \"total_tokens\": 5,\n"
            "      \"cost\": NaN\n"
            "    },\n"
            "    {\n"
            "      \"total_tokens\": 7,\n"
            "      \"mode\": \"m\",\n"
            "      \"x\": [\n"
            "        -Infinity,\n"
            "        Infinity\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(StatsCommand, UnreadableLogFails) {
  BrInstall br;
  // A lone 0xC3 lead byte on the second line fails the whole command with status 1, in both forms,
  // even though the first line is valid.
  write_text(br.data("token_usage.jsonl"), "{\"total_tokens\": 1}\n{\"mode\": \"\xc3\"}\n");
  for (const char* flag : {"", "--json"}) {
    std::vector<std::string> words{"stats"};
    if (*flag) words.push_back(flag);
    RunResult r = br.run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("br: error: ")) << r.err;
  }
  fs::remove(br.data("token_usage.jsonl"));
  // A directory in place of the log file also fails with status 1 and no output.
  fs::create_directories(br.data("token_usage.jsonl"));
  RunResult dir = br.run({"stats"});
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.out, "");
}

// Removing all permissions from the data directory makes a lookup of the log fail for a reason
// other than absence. The stats run must then fail instead of reporting zero events.
TEST(StatsCommand, LogWhoseExistenceCannotBeKnownFails) {
  BrInstall br;
  write_text(br.data("token_usage.jsonl"), "{\"total_tokens\": 1}\n");
  // Root reads through any permission, so the run drops to an unprivileged
  // user that can reach the install tree but not search the data directory.
  fs::permissions(br.dir(), fs::perms(0755));
  fs::permissions(br.bin(), fs::perms(0755));
  fs::permissions(br.data(), fs::perms::none);
  // User 65534 is used for the run when the test runs as root; otherwise the current user is
  // already held to the permission.
  const std::string as_user =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string cmd = "cd / && env -i PATH=/usr/bin:/bin " + as_user + "'" + br.bin() +
                          "/br' stats >'" + br.path("out") + "' 2>'" + br.path("err") + "'";
  const int rc = std::system(cmd.c_str());
  // Permissions are restored before any check, so the install can still be read and cleaned up
  // whatever the outcome.
  fs::permissions(br.data(), fs::perms(0755));
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 1) << read_text(br.path("err"));
  EXPECT_EQ(read_text(br.path("out")), "");
  EXPECT_TRUE(read_text(br.path("err")).starts_with("br: error: ")) << read_text(br.path("err"));
}

}  // namespace
}  // namespace br
