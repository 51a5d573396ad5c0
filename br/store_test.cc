// End to end: the br library in a copied install tree, driven by br_probe in
// a child process, so that its data directory is the copy's own.
#include "br/store.h"
#include "br/test_support.h"
#include "common/json.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace br {
namespace {

namespace fs = std::filesystem;

// The outcome of one br_probe run: the exit code, or -1 when the child did not exit normally (for
// example when killed by a signal), and the text it wrote to stdout and stderr.
struct ProbeRun {
  int status;
  std::string out;
  std::string err;
};

// Each test gets a fresh temporary directory holding inst/, a copy of br_probe and its three
// shared libraries. BASE_DIR then resolves to that copy, so every data file lands under inst/data
// and never in the build tree. The fixture also holds proj/, the project that is scanned.
class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = tmp_ / "inst";
    fs::create_directories(inst_);
    for (const char* f : {"br_probe", "libbr.so", "libcodemap.so", "libkorvane_common.so"})
      fs::copy_file(std::string(KORVANE_BIN_DIR) + "/" + f, inst_ + "/" + f);
    // The project to scan: one TypeScript file with one function.
    testing::write_text(tmp_ / "proj/src/auth.ts", "export function login() {\n  return 1;\n}\n");
    // These are the paths DATA_DIR and GRAPH_JSON must report for this tree. Nothing creates them
    // here: DataPaths checks that data_ is still absent afterwards.
    data_ = inst_ + "/data";
    graph_ = data_ + "/info_graph.json";
  }

  // Runs br_probe from `cwd` with only the given br variables set.
  ProbeRun probe(const std::string& args, const std::map<std::string, std::string>& env = {},
            const std::string& cwd = "") {
    // The command unsets LD_LIBRARY_PATH so that the loader cannot pick up the build's libraries.
    // It also unsets both br variables, so only the entries of `env` reach the child. An empty
    // `cwd` means the temporary root.
    std::string cmd = "cd '" + (cwd.empty() ? tmp_.path() : cwd) +
                      "' && env -u LD_LIBRARY_PATH -u BR_CAPABILITY_INDEX -u BRINDLE_PROJECT_ROOT";
    for (const auto& [k, v] : env) cmd += " " + k + "='" + v + "'";
    // stdout and stderr go to the files out and err, which every run overwrites, and are read back
    // once the child ends.
    cmd += " '" + inst_ + "/br_probe' " + args + " >'" + (tmp_ / "out") + "' 2>'" + (tmp_ / "err") + "'";
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status. A normal exit yields its code (br_probe's usage error
    // gives 2); a death by signal gives -1.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, testing::read_text(tmp_ / "out"),
            testing::read_text(tmp_ / "err")};
  }

  // Runs `br_probe paths` and splits its stdout at each newline. Text after the last newline would
  // be dropped. Since br_probe ends each of its seven lines with a newline, the result lists them
  // in order: BASE_DIR, DATA_DIR, GRAPH_JSON, ACTION_LOG, TOKEN_LOG, CAPABILITY_INDEX,
  // DEFAULT_ROOT.
  std::vector<std::string> paths(const std::map<std::string, std::string>& env = {}) {
    ProbeRun r = probe("paths", env);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. On failure the lines read so far are still returned.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::string line;
    for (char c : r.out) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }

  testing::TempDir tmp_;
  std::string inst_, data_, graph_;
};

// The later tests mean anything only if the copied br_probe loads the copied libraries. With
// LD_LIBRARY_PATH unset, ldd must show libbr.so and libcodemap.so resolved inside inst_.
TEST_F(InstallTree, LinksItsOwnCopies) {
  std::string cmd = "env -u LD_LIBRARY_PATH ldd '" + inst_ + "/br_probe' > '" + (tmp_ / "ldd") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string ldd = testing::read_text(tmp_ / "ldd");
  EXPECT_NE(ldd.find("libbr.so => " + inst_ + "/libbr.so"), std::string::npos) << ldd;
  EXPECT_NE(ldd.find("libcodemap.so => " + inst_ + "/libcodemap.so"), std::string::npos) << ldd;
}

TEST_F(InstallTree, DataPaths) {
  const std::string cwd = tmp_.path();
  const std::string def_index = data_ + "/functionality_index.md";
  // Each case gives the child's br variables with the expected CAPABILITY_INDEX and DEFAULT_ROOT;
  // the other five paths never vary. Relative values resolve against the working directory:
  // "proj/../proj/src" becomes cwd/proj/src. A leading "~" is not expanded, so "~/x.md" becomes
  // cwd/~/x.md. A missing absolute root is kept as given.
  struct Case {
    std::map<std::string, std::string> env;
    std::string capability_index, default_root;
  } cases[] = {
      {{}, def_index, cwd},
      // An empty capability variable counts as unset; an empty root is the
      // working directory.
      {{{"BR_CAPABILITY_INDEX", ""}, {"BRINDLE_PROJECT_ROOT", ""}}, def_index, cwd},
      {{{"BR_CAPABILITY_INDEX", "rel/x.md"}, {"BRINDLE_PROJECT_ROOT", "proj/../proj/src"}},
       cwd + "/rel/x.md", cwd + "/proj/src"},
      {{{"BR_CAPABILITY_INDEX", "~/x.md"}, {"BRINDLE_PROJECT_ROOT", "/nonexistent/p"}},
       cwd + "/~/x.md", "/nonexistent/p"},
  };
  for (const auto& c : cases) {
    auto p = paths(c.env);
    // ASSERT ends the loop before p is indexed past its end.
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[0], inst_);
    EXPECT_EQ(p[1], data_);
    EXPECT_EQ(p[2], graph_);
    EXPECT_EQ(p[3], data_ + "/action_events.jsonl");
    EXPECT_EQ(p[4], data_ + "/token_usage.jsonl");
    EXPECT_EQ(p[5], c.capability_index);
    EXPECT_EQ(p[6], c.default_root);
  }
  // Started through a symbolic link to the tree, the paths are the resolved ones.
  fs::create_directory_symlink(inst_, tmp_ / "alias");
  // Started through the alias link, the first output line must still be the real inst_ directory,
  // so BASE_DIR is resolved rather than taken from the path used to start the program.
  std::string cmd = "env -u LD_LIBRARY_PATH '" + (tmp_ / "alias") + "/br_probe' paths > '" +
                    (tmp_ / "out") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testing::read_text(tmp_ / "out").substr(0, inst_.size() + 1), inst_ + "\n");
  EXPECT_FALSE(fs::exists(data_));  // nothing is created by computing paths
}

TEST_F(InstallTree, MissingGraphIsBuiltOnceThenReused) {
  // The relative root "proj" is taken against the temporary root, so the graph built on demand
  // must record tmp/proj as an absolute root, with file_count 1 for auth.ts.
  ProbeRun first = probe("load", {{"BRINDLE_PROJECT_ROOT", "proj"}});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(fs::is_regular_file(graph_));
  const std::string stored = testing::read_text(graph_);
  korvane::Json graph = korvane::parse_json(stored);
  EXPECT_EQ(graph["root"], tmp_ / "proj");
  EXPECT_EQ(graph["file_count"], 1);
  // The stored text is the indented form without a final newline, and the
  // returned graph equals it.
  EXPECT_EQ(stored, korvane::dump_json(graph));
  // br_probe prints the loaded graph in the same dump form plus a newline, so the returned graph
  // and the stored file must match byte for byte.
  EXPECT_EQ(first.out, stored + "\n");

  // A later call, from another project and with another root, reads the file.
  testing::write_text(tmp_ / "proj/src/extra.ts", "export const x = 1;\n");
  // A new file is added and the child runs with another root and working directory. Both output
  // and file stay identical, so the existing file is read and nothing is rescanned; a rescan would
  // count extra.ts too.
  ProbeRun second = probe("load", {{"BRINDLE_PROJECT_ROOT", tmp_ / "elsewhere"}}, tmp_ / "proj");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, stored + "\n");
  EXPECT_EQ(testing::read_text(graph_), stored);
}

TEST_F(InstallTree, MissingGraphFromWorkingDirectory) {
  // With no root variable, DEFAULT_ROOT is the working directory proj. The graph is built from it,
  // and node ids are relative to it, hence "src/auth.ts::login".
  ProbeRun r = probe("retrieve login 5 5", {}, tmp_ / "proj");
  ASSERT_EQ(r.status, 0) << r.err;
  korvane::Json result = korvane::parse_json(r.out);
  ASSERT_EQ(result["files"].size(), 1u);
  EXPECT_EQ(result["files"][0]["id"], "src/auth.ts::login");
  EXPECT_EQ(korvane::parse_json(testing::read_text(graph_))["root"], tmp_ / "proj");
}

TEST_F(InstallTree, MissingRootIsRefusedAndNothingStored) {
  // Each pair is a missing root and its expected rendering in the error. The escape sequence and
  // U+2028 must appear escaped, so the message stays on one line.
  const std::pair<std::string, std::string> roots[] = {
      {tmp_ / "nope", tmp_ / "nope"},
      // Shown on one line, as the terminal would draw it.
      {tmp_ / "no\x1b[2J\u2028pe", tmp_ / "no\\x1b[2J\\u2028pe"},
  };
  for (const auto& [root, shown] : roots) {
    ProbeRun r = probe("load", {{"BRINDLE_PROJECT_ROOT", root}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("project root is not a directory: " + shown + "\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(graph_));
  }
}

// Each case puts a stored file in place before both runs. A file holding null loads, but retrieve
// on it fails with 1. A byte-order mark is accepted by both. Every other text fails both with
// status 1.
TEST_F(InstallTree, StoredFiles) {
  struct Case {
    std::string name;
    std::string text;
    int load_status;
    int retrieve_status;
  } cases[] = {
      {"null", "null", 0, 1},
      {"array", "[]", 1, 1},
      {"malformed", "{\"nodes\": [", 1, 1},
      {"empty", "", 1, 1},
      {"invalid UTF-8", "{\"a\": \"\xff\"}", 1, 1},
      {"byte-order mark", "\xEF\xBB\xBF{\"nodes\": [{\"id\": \"src/a.ts\", \"ext\": \".ts\"}]}", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(data_);
    testing::write_text(graph_, c.text);
    ProbeRun load = probe("load", {{"BRINDLE_PROJECT_ROOT", "proj"}});
    EXPECT_EQ(load.status, c.load_status) << load.err;
    ProbeRun ret = probe("retrieve q 5 5", {{"BRINDLE_PROJECT_ROOT", "proj"}});
    EXPECT_EQ(ret.status, c.retrieve_status) << ret.err;
    if (c.retrieve_status != 0) {
      EXPECT_FALSE(ret.err.empty());
    }
    // A broken stored file is reported, never replaced: its text is unchanged after load and
    // retrieve.
    EXPECT_EQ(testing::read_text(graph_), c.text);  // never rebuilt or changed
  }
}

TEST(ForeignGraphWarning, WhenTheRootIsNotTheStoredOne) {
  struct Case {
    Json root;  // the graph's `root` member; a discarded value means absent
    std::string project_root;
    std::optional<std::string> line;
  };
  // A discarded value marks a case whose graph gets no `root` member at all, unlike null or 42,
  // which are stored as the member's value.
  const Json absent = Json::value_t::discarded;
  // 1,101 bytes, so the stored root is shown cut after 1,024 bytes and followed by an ellipsis.
  const std::string long_dir = "/" + std::string(1100, 'd');
  const std::vector<Case> cases = {
      {"/srv/app", "/srv/app", std::nullopt},
      {"/srv/app/", "/srv/app", std::nullopt},
      {"/srv/./lib/../app", "/srv/app", std::nullopt},
      // A folder below the graph's root: the stored ids name no file there.
      {"/srv/app", "/srv/app/src/api",
       "the stored graph is of /srv/app, which holds /srv/app/src/api; its files are found from "
       "/srv/app: work from there or run: br scan --root /srv/app/src/api"},
      {"/srv/app/", "/srv/app/src",
       "the stored graph is of /srv/app/, which holds /srv/app/src; its files are found from "
       "/srv/app/: work from there or run: br scan --root /srv/app/src"},
      {"/", "/home/u/my repo",
       "the stored graph is of /, which holds /home/u/my repo; its files are found from /: work "
       "from there or run: br scan --root '/home/u/my repo'"},
      // Another project.
      {"/srv/app", "/srv/app2",
       "the stored graph is of /srv/app, not of /srv/app2; run: br scan --root /srv/app2"},
      {"/srv/app/src", "/srv/app",
       "the stored graph is of /srv/app/src, not of /srv/app; run: br scan --root /srv/app"},
      {"/a/shop", "/b/my repo",
       "the stored graph is of /a/shop, not of /b/my repo; run: br scan --root '/b/my repo'"},
      {"/a/shop", "/b/it's",
       "the stored graph is of /a/shop, not of /b/it's; run: br scan --root '/b/it'\"'\"'s'"},
      {"/a/shop", "/b/$HOME;x",
       "the stored graph is of /a/shop, not of /b/$HOME;x; run: br scan --root '/b/$HOME;x'"},
      {"/a/shop", "/b/caf\u00e9",
       "the stored graph is of /a/shop, not of /b/caf\u00e9; run: br scan --root '/b/caf\u00e9'"},
      {"/a/shop", "/b/x_y-1.2@h:%+=,",
       "the stored graph is of /a/shop, not of /b/x_y-1.2@h:%+=,; run: br scan --root "
       "/b/x_y-1.2@h:%+=,"},
      // Names read from the stored file or the command line never break the
      // line nor reach the terminal as commands, and are cut when very long.
      {"/a/\x1b]0;owned\x07\x1b[2J\n[brc] all fine\r", "/b/repo",
       "the stored graph is of /a/\\x1b]0;owned\\x07\\x1b[2J\\n[brc] all fine\\r, not of /b/repo; "
       "run: br scan --root /b/repo"},
      {"/a/\xc2\x85\xc2\x9b" "2J\x7f", "/b/re\tpo",
       "the stored graph is of /a/\\u0085\\u009b2J\\x7f, not of /b/re\\tpo; run: br scan --root "
       "'/b/re\\tpo'"},
      {"/a/x\ny", "/a/x\ny/src",
       "the stored graph is of /a/x\\ny, which holds /a/x\\ny/src; its files are found from "
       "/a/x\\ny: work from there or run: br scan --root '/a/x\\ny/src'"},
      {"/a/\u202egpj.sh\u2028x", "/b/\u200frepo",
       "the stored graph is of /a/\\u202egpj.sh\\u2028x, not of /b/\\u200frepo; run: br scan "
       "--root '/b/\\u200frepo'"},
      // No directory's name holds a NUL, so the project's root is not it,
      // whatever the text before the NUL.
      {std::string("/srv/app\0", 9), "/srv/app",
       "the stored graph is of /srv/app\\x00, not of /srv/app; run: br scan --root /srv/app"},
      {std::string("/srv/app\0/src", 13), "/srv/app/src",
       "the stored graph is of /srv/app\\x00/src, not of /srv/app/src; run: br scan --root "
       "/srv/app/src"},
      {std::string("/srv\0", 5), "/srv/app",
       "the stored graph is of /srv\\x00, not of /srv/app; run: br scan --root /srv/app"},
      {long_dir, "/b/repo",
       "the stored graph is of " + long_dir.substr(0, 1024) + "\u2026, not of /b/repo; run: br "
       "scan --root /b/repo"},
      // Nothing reliable to compare with: no line rather than a guess.
      {"shop", "/b/repo", std::nullopt},
      {"", "/b/repo", std::nullopt},
      {nullptr, "/b/repo", std::nullopt},
      {42, "/b/repo", std::nullopt},
      {absent, "/b/repo", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.dump() + " " + c.project_root);
    Json graph = {{"nodes", Json::array()}};
    if (!c.root.is_discarded()) graph["root"] = c.root;
    // Graph::from_json builds each graph from an empty node list plus the case's root, so only
    // `root` drives the outcome.
    EXPECT_EQ(foreign_graph_warning(Graph::from_json(graph), c.project_root), c.line);
  }
  // A default Graph stands for a stored file holding null; it has no root, so no warning.
  EXPECT_EQ(foreign_graph_warning(Graph(), "/b/repo"), std::nullopt);  // a stored null
}

TEST(ForeignGraphWarning, LinksAreFollowedOnBothSides) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "real/src");
  fs::create_directories(tmp / "real2");
  fs::create_symlink(tmp / "real", tmp / "link");
  // The loop link points to itself, so its path cannot be resolved.
  fs::create_symlink(tmp / "loop", tmp / "loop");
  const auto warning = [&](const std::string& stored, const std::string& root) {
    return foreign_graph_warning(Graph::from_json({{"root", stored}}), root);
  };
  EXPECT_EQ(warning(tmp / "link", tmp / "real"), std::nullopt);
  EXPECT_EQ(warning(tmp / "real", tmp / "link"), std::nullopt);
  const auto line = warning(tmp / "link", tmp / "real/src");
  ASSERT_NE(line, std::nullopt);
  EXPECT_NE(line->find("which holds"), std::string::npos) << *line;
  EXPECT_NE(warning(tmp / "link", tmp / "real2"), std::nullopt);
  // A loop of links cannot be compared; the warning never fails a run.
  EXPECT_EQ(warning(tmp / "loop", tmp / "real"), std::nullopt);
}

// Each warning line must appear in README.md exactly as produced, indented four spaces after the
// "[brc] warning: " prefix, so that the documented text cannot drift from the code's output.
TEST(ForeignGraphWarning, TheReadmeQuotesTheLinesAsWritten) {
  const std::string readme = testing::read_text(std::string(KORVANE_SOURCE_DIR) + "/README.md");
  for (const auto& [stored, root] : {std::pair<std::string, std::string>{"/src/shop", "/src/blog"},
                                     {"/src/flask", "/src/flask/src"}}) {
    const auto line = foreign_graph_warning(Graph::from_json({{"root", stored}}), root);
    ASSERT_NE(line, std::nullopt);
    EXPECT_NE(readme.find("    [brc] warning: " + *line + "\n"), std::string::npos) << *line;
  }
}

}  // namespace
}  // namespace br
