// The built brc-claude, run from a copied install tree with a recording
// stand-in for the assistant CLI first on PATH.
#include "brc_claude/assistant.h"
#include "brc_claude/ensure_graph.h"
#include "brc_claude/launcher.h"
#include "brc_claude/test_support.h"
#include "codemap/scan.h"
#include "common/paths.h"
#include "common/testing_graph_tree.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace brc_claude {
namespace {

using Strings = std::vector<std::string>;
using testing::Install;
using testing::read_nul_list;
using testing::read_text;
using testing::RunResult;
using testing::run_program;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// The example project in the source tree; tests read it in place and copy it only where they must
// change its files.
const std::string SHOP = std::string(KORVANE_SOURCE_DIR) + "/examples/shop";
// The two lines main prints, with status 1, when the question text is empty.
const std::string USAGE =
    "Usage: brc-claude [OPTIONS] \"your question here\"\n"
    "Run brc-claude --help for full options.\n";
// What main prints, with status 1, when find_program finds no usable claude on PATH.
const std::string NOT_FOUND =
    "[brc] Error: 'claude' binary not found in PATH.\n"
    "Install Claude Code CLI: " + std::string(INSTALL_URL) + "\n";

// Built by the same full_prompt the launcher calls, so the tests check which block and question
// reach the assistant rather than the fixed wording.
std::string prompt_for(const std::string& block, const std::string& question) {
  return full_prompt(block, question);
}

// Each test gets a fresh copied install tree and a scratch directory, which serves as the
// launcher's working directory and as HOME.
class Launcher : public ::testing::Test {
 protected:
  Install install;
  TempDir work;  // the launcher's working directory and scratch space
  Strings env = {"PATH=" + install.path + ":/usr/bin:/bin", "HOME=" + work.path(), "LANG=C.UTF-8"};

  // Puts the installed launcher in argv[0], so `args` begin at argv[1] as on a real command line.
  RunResult run(const Strings& args, const Strings& environment) {
    Strings argv = {install.launcher()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, work.path(), environment, work.path());
  }
  RunResult run(const Strings& args) { return run(args, env); }

  // Runs the installed briefing program on the same query and root, so its output can be compared
  // with the launcher's dry run.
  RunResult briefing(const std::string& query, const std::string& root) {
    return run_program({install.bin + "/briefing", query, root}, work.path(), env, work.path());
  }

  // Stores the graph of `root` as br's one graph (through a dry run).
  void store_graph_of(const std::string& root) {
    // When no graph is stored, a dry run builds and stores one without ever looking for the
    // assistant.
    const RunResult r = run({"--dry-run", "-r", root, "q"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(install.graph));
  }
};

// One decimal place: 12.96 shows as 13.0 and 0.04 as 0.0.
TEST(LauncherLines, GraphBuiltLine) {
  struct Case {
    double seconds;
    korvane::Json graph;
    std::string line;
  };
  const std::vector<Case> cases = {
      {2.4, {{"node_count", 812}, {"edge_count", 1630}},
       "[brc] Graph built in 2.4s: 812 nodes, 1630 edges"},
      {0.04, {{"node_count", 0}, {"edge_count", 0}}, "[brc] Graph built in 0.0s: 0 nodes, 0 edges"},
      {12.96, {{"node_count", 3}, {"edge_count", 1}}, "[brc] Graph built in 13.0s: 3 nodes, 1 edges"},
      {0.05, {{"root", "/"}}, "[brc] Graph built in 0.1s: ? nodes, ? edges"},
  };
  for (const Case& c : cases) EXPECT_EQ(graph_built_line(c.seconds, c.graph), c.line);
}

// Two decimals here: 1.237 shows as 1.24 and 0.004 as 0.00.
TEST(LauncherLines, PackedLine) {
  EXPECT_EQ(packed_line(0.42, 1834), "[brc] Context packed in 0.42s (~1834 tokens)");
  EXPECT_EQ(packed_line(0.004, 0), "[brc] Context packed in 0.00s (~0 tokens)");
  EXPECT_EQ(packed_line(1.237, 7), "[brc] Context packed in 1.24s (~7 tokens)");
}

// Help goes to standard output with status 0. Every bad option exits with status 2, printing the
// usage and an error on standard error.
TEST_F(Launcher, HelpAndUsageErrorsNeverTouchTheGraph) {
  RunResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: brc-claude [-h]", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Print pack timing and token estimate to stderr"), std::string::npos);
  EXPECT_EQ(help.err, "");

  // A non-numeric or negative count is refused, and so is an option placed between the words of
  // the question.
  for (const Strings& args : {Strings{"--budget", "abc", "q"}, Strings{"--max-files", "-3", "q"},
                              Strings{"--budget", "-1", "q"},
                              Strings{"Explain", "--dry-run", "the flow"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: brc-claude [-h]", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nbrc-claude: error: "), std::string::npos) << r.err;
  }
  // Checked after all runs: parsing fails before _ensure_graph is reached, so br's data directory
  // is never created.
  EXPECT_FALSE(fs::exists(install.data));
  EXPECT_FALSE(install.assistant_started());
}

TEST_F(Launcher, EmptyQuestionPrintsTheUsageLines) {
  // No arguments, only blank words, or options with no question at all each leave question_text
  // empty, which stops main before any root or graph work.
  for (const Strings& args : {Strings{}, Strings{" ", "\t"}, Strings{"-r", SHOP, "--dry-run"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, USAGE);
  }
  EXPECT_FALSE(fs::exists(install.data));
}

TEST_F(Launcher, ProjectRootThatIsNoDirectory) {
  write_text(work / "file.txt", "x");
  fs::create_directories(work / "real");
  fs::create_symlink(work / "file.txt", work / "real/link");
  struct Case {
    std::string root;
    std::string resolved;
  };
  // Each root is resolved against the working directory before the directory check. "missing/../x"
  // collapses to work/x even though missing does not exist, "~/proj" stays literal, and a link to
  // a file resolves to that file.
  const std::vector<Case> cases = {
      {"file.txt", work / "file.txt"},
      {"missing/../x", work / "x"},
      {"~/proj", work / "~/proj"},  // no home-directory expansion
      {work / "real/./link", work / "file.txt"},
      // Shown on one line, as the terminal would draw it.
      {"a\nb\x1b[2J\u202e\u2028", work / "a\\nb\\x1b[2J\\u202e\\u2028"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    RunResult r = run({"--dry-run", "-r", c.root, "question"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[brc] Error: project root does not exist: " + c.resolved + "\n");
  }
  EXPECT_FALSE(fs::exists(install.data));
}

TEST_F(Launcher, BuildsAndStoresTheGraphWhenNoneExists) {
  fs::create_directories(work / "proj/src");
  write_text(work / "proj/src/auth.ts", "import { db } from './db';\nexport function login() {}\n");
  write_text(work / "proj/src/db.ts", "export const db = {};\n");

  // The root "proj/src/.." resolves to work/proj, and that resolved form appears both in the
  // announcement and in the stored root.
  RunResult r = run({"--dry-run", "-r", "proj/src/..", "auth"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string root = work / "proj";
  const std::string stored = read_text(install.graph);
  const korvane::Json graph = korvane::parse_json(stored);
  const std::string announce = "[brc] No graph found \u2014 scanning " + root + " ...\n";
  ASSERT_EQ(r.err.rfind(announce, 0), 0u) << r.err;
  // Any timing with one decimal is accepted, but the counts must equal those in the stored file.
  const std::regex built("\\[brc\\] Graph built in [0-9]+\\.[0-9]s: " + graph["node_count"].dump() +
                         " nodes, " + graph["edge_count"].dump() + " edges\n");
  EXPECT_TRUE(std::regex_match(r.err.substr(announce.size()), built)) << r.err;
  EXPECT_NE(r.err.find("found \xe2\x80\x94 scanning"), std::string::npos);  // em dash bytes
  EXPECT_EQ(graph["root"], root);
  EXPECT_GT(graph["node_count"].get<int>(), 1);
  EXPECT_EQ(stored.front(), '{');
  EXPECT_EQ(stored.back(), '}');
  // The file is exactly dump_json of its own parsed content, with no trailing newline.
  EXPECT_EQ(stored, korvane::dump_json(graph));
  EXPECT_NE(r.out.find("src/auth.ts"), std::string::npos);

  // The next run reads the stored graph and says nothing about it.
  RunResult again = run({"--dry-run", "-r", "proj", "auth"});
  EXPECT_EQ(again.status, 0);
  // The stored graph is the root's own, so the second run neither announces a scan nor warns.
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, r.out);
}

TEST_F(Launcher, EmptyProjectGivesAnEmptyGraph) {
  fs::create_directories(work / "empty");
  // An empty directory still yields a stored graph, with an empty node list, reported as 0 nodes
  // and 0 edges after the announcement.
  RunResult r = run({"--dry-run", "-r", "empty", "anything"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(".*\n\\[brc\\] Graph built in [0-9]+\\.[0-9]s: 0 nodes, 0 edges\n")))
      << r.err;
  const korvane::Json graph = korvane::parse_json(read_text(install.graph));
  EXPECT_EQ(graph["nodes"], korvane::Json::array());
}

// The graph the launcher builds is stored as exactly the general writer's
// text of the scan, also where the writer splits its work: several pieces of
// nodes and of edges, names and texts that are all escapes, and empty lists.
TEST_F(Launcher, BuiltGraphFileIsTheIndentedTextOfTheScan) {
  korvane::testing::write_wide_tree(work / "wide");
  write_text(work / "nodes_only/notes.md", korvane::testing::escape_heavy_text());
  fs::create_directories(work / "empty");
  for (const char* tree : {"wide", "nodes_only", "empty"}) {
    SCOPED_TRACE(tree);
    // Clearing br's data forces a fresh scan for each tree, so each stored file can be compared
    // with codemap::scan of the same resolved root.
    fs::remove_all(install.data);
    const korvane::Json scanned = codemap::scan(korvane::resolve(work / tree));
    RunResult r = run({"--dry-run", "-r", tree, "naive"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("s: " + scanned.at("node_count").dump() + " nodes, " +
                         scanned.at("edge_count").dump() + " edges\n"),
              std::string::npos)
        << r.err;
    // The stored text must equal the indented layout of the scan byte for byte.
    EXPECT_TRUE(read_text(install.graph) ==
                korvane::dump_json(scanned, korvane::Layout::Indented));
  }
}

// SHOP's graph is reused for another project: one warning line, the file left untouched, and
// nothing of other/only.py in the block, since the graph never held it.
TEST_F(Launcher, StoredGraphOfAnotherProjectIsUsedUnchanged) {
  store_graph_of(SHOP);
  const std::string before = read_text(install.graph);
  fs::create_directories(work / "other");
  write_text(work / "other/only.py", "def only():\n    pass\n");

  RunResult r = run({"--dry-run", "-r", "other", "checkout"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[brc] warning: the stored graph is of " + korvane::resolve(SHOP) +
                       ", not of " + (work / "other") + "; run: br scan --root " +
                       (work / "other") + "\n");
  EXPECT_EQ(read_text(install.graph), before);
  EXPECT_EQ(r.out.find("only.py"), std::string::npos);
}

TEST_F(Launcher, GraphThatCannotBeLoadedOrStored) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    bool announced;  // the scan announcement precedes the error
  };
  const std::string graph = install.graph;
  const std::string data = install.data;
  // A stored file that cannot be used fails before any scan, giving one line. Only a data
  // directory that is a plain file lets the scan be announced before storing fails, giving two
  // lines.
  const std::vector<Case> cases = {
      {"array", [&] { write_text(graph, "[]"); }, false},
      {"null", [&] { write_text(graph, "null"); }, false},
      {"number", [&] { write_text(graph, "42"); }, false},
      {"malformed", [&] { write_text(graph, "{\"nodes\": ["); }, false},
      {"not utf-8", [&] { write_text(graph, "{\"root\": \"\xff\"}"); }, false},
      {"directory in its place", [&] { fs::create_directories(graph); }, false},
      {"data directory is a file", [&] { write_text(data, "x"); }, true},
  };
  fs::create_directories(work / "proj");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no data directory, so nothing left by the previous case carries over.
    fs::remove_all(data);
    c.setup();
    RunResult r = run({"--dry-run", "-r", "proj", "q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string announce = "[brc] No graph found \u2014 scanning " + (work / "proj") + " ...\n";
    const std::string head = c.announced ? announce : "";
    // The prefix comes from main's catch around _ensure_graph.
    EXPECT_EQ(r.err.rfind(head + "[brc] Error loading graph: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.announced ? 2 : 1) << r.err;
  }
}

// Both programs read the same stored graph. Its root is SHOP itself, so the dry run's standard
// error stays empty.
TEST_F(Launcher, DryRunPrintsWhatBriefingPrints) {
  store_graph_of(SHOP);
  for (const std::string& q : {std::string("Explain the checkout flow"), std::string("orders")}) {
    RunResult brief = briefing(q, SHOP);
    ASSERT_EQ(brief.status, 0) << brief.err;
    RunResult dry = run({"--dry-run", "-r", SHOP, q});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(dry.out, brief.out);
    EXPECT_FALSE(install.assistant_started());
  }
}

// The graph and summaries name a project file that is now a link out of the
// project: neither the printed block nor the assistant's prompt shows it.
TEST_F(Launcher, LinkLeavingTheProjectSendsNothingOfItsTarget) {
  const std::string proj = work / "proj";
  // A copy, because the test rewrites its summaries and swaps one of its files for a link.
  fs::copy(SHOP, proj, fs::copy_options::recursive);
  write_text(proj + "/src/evil/leak.ts", "// leak\nexport function f() {\n  return 1;\n}\n");
  store_graph_of(proj);
  const std::string summaries_file = proj + "/.brindle/structured_summaries.json";
  korvane::Json summaries = korvane::parse_json(read_text(summaries_file));
  // Adds a function entry with a line range for the file, so the packer has lines it could quote
  // from it.
  summaries["src/evil/leak.ts"] = {{"functions", {{"f", {{"lines", {0, 8}}}}}}};
  write_text(summaries_file, korvane::dump_json(summaries));
  write_text(work / "outside.ts", "OUTSIDE SECRET 1\nOUTSIDE SECRET 2\n");
  // The link replaces the file only after the graph and summaries name it, so both still point at
  // a path whose content now lies outside the project.
  fs::remove(proj + "/src/evil/leak.ts");
  fs::create_symlink(work / "outside.ts", proj + "/src/evil/leak.ts");

  RunResult dry = run({"--dry-run", "-r", proj, "leak"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // The file is still listed by name, but neither its snippet header nor its target's text
  // appears.
  EXPECT_NE(dry.out.find("- **`src/evil/leak.ts"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("OUTSIDE SECRET"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("# src/evil/leak.ts::"), std::string::npos) << dry.out;

  RunResult r = run({"-r", proj, "leak"});
  EXPECT_EQ(r.status, 0) << r.err;
  const Strings argv = read_nul_list(install.record("argv"));
  ASSERT_GE(argv.size(), 3u);
  // The dry-run output minus the newline main adds when printing is exactly the block placed in
  // the prompt.
  EXPECT_EQ(argv[2], prompt_for(dry.out.substr(0, dry.out.size() - 1), "leak"));
  EXPECT_EQ(argv[2].find("OUTSIDE SECRET"), std::string::npos);
}

TEST_F(Launcher, DryRunVerboseNeedsNoAssistant) {
  store_graph_of(SHOP);
  Strings no_claude = {"PATH=/usr/bin:/bin"};
  RunResult r = run({"-v", "--dry-run", "-r", SHOP, "checkout"}, no_claude);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("\\[brc\\] Context packed in [0-9]+\\.[0-9]{2}s \\(~[0-9]+ tokens\\)\n")))
      << r.err;
  // The estimate is the block's code points / 3.2, rounded up.
  const std::string block = r.out.substr(0, r.out.size() - 1);
  const std::size_t cps = std::count_if(block.begin(), block.end(),
                                        [](char ch) { return (ch & 0xC0) != 0x80; });
  // For example, 100 code points give (500 + 15) / 16 = 32 tokens, the same as 31.25 rounded up.
  EXPECT_NE(r.err.find("(~" + std::to_string((5 * cps + 15) / 16) + " tokens)"), std::string::npos);
}

TEST_F(Launcher, ReplacesItselfWithTheAssistant) {
  store_graph_of(SHOP);
  // The words "  Explain ", " the" and "checkout flow\t" are joined by single spaces and trimmed
  // only at the ends, leaving three spaces between "Explain" and "the".
  const std::string question = "Explain   the checkout flow";
  RunResult dry = run({"--dry-run", "-r", SHOP, "  Explain ", " the", "checkout flow\t"});
  ASSERT_EQ(dry.status, 0);
  ASSERT_EQ(dry.out.back(), '\n');
  const std::string block = dry.out.substr(0, dry.out.size() - 1);

  write_text(install.record("status"), "7");
  // Only the two exact marker names are dropped. CLAUDECODE_X and a value holding "=" pass
  // through, in their order.
  Strings environment = {"A=1",
                         "CLAUDECODE=1",
                         "PATH=" + install.path + ":/usr/bin:/bin",
                         "CLAUDE_CODE_SESSION=s-1",
                         "CLAUDECODE_X=kept",
                         "Z=last=value"};
  RunResult r = run({"-r", SHOP, "  Explain ", " the", "checkout flow\t"}, environment);

  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "assistant answer\n");
  EXPECT_EQ(r.err, "assistant note\n");
  EXPECT_EQ(read_nul_list(install.record("argv")),
            (Strings{"claude", "-p", prompt_for(block, question), "--model", "claude-sonnet-4-6"}));
  EXPECT_EQ(read_nul_list(install.record("env")),
            (Strings{"A=1", "PATH=" + install.path + ":/usr/bin:/bin", "CLAUDECODE_X=kept",
                     "Z=last=value"}));
  // The same process id proves the launcher was replaced by exec rather than starting a child.
  EXPECT_EQ(read_text(install.record("pid")), std::to_string(r.pid));
  // The assistant starts where the launcher was started, not in the project.
  EXPECT_EQ(read_text(install.record("cwd")), work.path());
}

// The launcher ignores the file size signal while it runs (a write past the
// limit fails with a message), but an ignored signal would stay ignored in
// the assistant: it starts with the signal as the launcher was started with it.
TEST_F(Launcher, AssistantStartsWithTheSignalsTheLauncherGot) {
  store_graph_of(SHOP);
  const std::uint64_t xfsz = std::uint64_t{1} << (SIGXFSZ - 1);
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "started ignoring it" : "started with the default");
    struct sigaction starting {}, before {};
    starting.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sigemptyset(&starting.sa_mask);
    ::sigaction(SIGXFSZ, &starting, &before);
    const RunResult r = run({"-r", SHOP, "checkout"});
    ::sigaction(SIGXFSZ, &before, nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mask = read_text(install.record("sigign"));
    ASSERT_FALSE(mask.empty());
    EXPECT_EQ((std::stoull(mask, nullptr, 16) & xfsz) != 0, ignored) << mask;
  }
}

TEST_F(Launcher, OptionalFlagsAndVerboseLines) {
  store_graph_of(SHOP);
  // Options given in any order come out after --model in the fixed order: json, then permissions,
  // then session. That makes five fixed entries plus four optional ones, nine in all.
  RunResult r = run({"--no-session", "-v", "--json", "-m", "opus", "--no-permissions", "-r", SHOP,
                     "checkout"});
  EXPECT_EQ(r.status, 0);
  const Strings argv = read_nul_list(install.record("argv"));
  ASSERT_EQ(argv.size(), 9u);
  EXPECT_EQ(argv[0], "claude");
  EXPECT_EQ(argv[4], "opus");
  EXPECT_EQ(Strings(argv.begin() + 5, argv.end()),
            (Strings{"--output-format", "json", "--dangerously-skip-permissions",
                     "--no-session-persistence"}));
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("\\[brc\\] Context packed in [0-9]+\\.[0-9]{2}s \\(~[0-9]+ tokens\\)\n"
                        "\\[brc\\] Launching: claude -p \\.\\.\\. --model opus\n"
                        "assistant note\n")))
      << r.err;
  // An environment without the markers is handed over as it is.
  EXPECT_EQ(read_nul_list(install.record("env")), env);
}

TEST_F(Launcher, AssistantNotFound) {
  store_graph_of(SHOP);
  fs::create_directories(work / "dir/claude");
  write_text(work / "plain/claude", "#!/bin/sh\n");
  ::chmod((work / "plain/claude").c_str(), 0644);
  // None of these PATHs offers a usable claude: it is absent from one, empty in another, and a
  // directory named claude in the third. A non-executable file is added only when not root, since
  // root may execute it.
  std::vector<Strings> environments = {{"PATH=/usr/bin:/bin"}, {"PATH="},
                                       {"PATH=" + (work / "dir") + ":/nonexistent"}};
  if (::geteuid() != 0) environments.push_back({"PATH=" + (work / "plain")});
  for (const Strings& environment : environments) {
    SCOPED_TRACE(environment[0]);
    RunResult r = run({"-v", "-r", SHOP, "checkout"}, environment);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The packed line comes first; no launching line.
    const std::size_t nl = r.err.find('\n');
    EXPECT_EQ(r.err.rfind("[brc] Context packed in ", 0), 0u) << r.err;
    // The not-found message is everything after the first newline.
    EXPECT_EQ(r.err.substr(nl + 1), NOT_FOUND);
  }
}

TEST_F(Launcher, AssistantThatCannotBeStarted) {
  store_graph_of(SHOP);
  // Executable but no program: the launcher must not fall back to a shell.
  fs::create_directories(work / "bad");
  write_text(work / "bad/claude", "echo started > started.txt\n");
  ::chmod((work / "bad/claude").c_str(), 0755);
  // The file has no program header, so exec fails with "Exec format error" and replace_process
  // reports that instead of running the file, which is why started.txt never appears.
  RunResult r = run({"-r", SHOP, "checkout"}, {"PATH=" + (work / "bad")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[brc] Error: cannot start " + (work / "bad/claude") + ": Exec format error\n");
  EXPECT_FALSE(fs::exists(work / "started.txt"));
}

TEST_F(Launcher, PromptLimitOfOneArgument) {
  // With an empty graph the block does not depend on the question, so the
  // prompt's size is set exactly through the question's length.
  fs::create_directories(work / "empty");
  RunResult dry = run({"--dry-run", "-r", "empty", "q"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  const std::string block = dry.out.substr(0, dry.out.size() - 1);
  // The block is fixed, so the question's length alone sets the prompt's size.
  const std::size_t fixed = prompt_for(block, "").size();
  ASSERT_LT(fixed, MAX_ARGUMENT_BYTES);

  // Two words, each well below the limit for the launcher's own arguments.
  auto words_for = [&](std::size_t prompt_bytes) {
    // q is the question's byte length. The two words and their joining space add up to q exactly:
    // q = 10 gives five 'a's, one space and four 'b's.
    const std::size_t q = prompt_bytes - fixed;
    const std::size_t first = q / 2;
    return Strings{std::string(first, 'a'), std::string(q - first - 1, 'b')};
  };

  Strings fits = words_for(MAX_ARGUMENT_BYTES);
  RunResult ok = run({"-r", "empty", fits[0], fits[1]});
  EXPECT_EQ(ok.status, 0) << ok.err;
  const Strings argv = read_nul_list(install.record("argv"));
  ASSERT_EQ(argv.size(), 5u);
  // At exactly 131071 bytes the prompt is accepted and arrives whole as argv[2].
  EXPECT_EQ(argv[2].size(), MAX_ARGUMENT_BYTES);
  EXPECT_EQ(argv[2], prompt_for(block, fits[0] + " " + fits[1]));

  // Clears the record left by the run that fit, so the next check sees only what the refused run
  // did.
  fs::remove(install.record("pid"));
  Strings too_long = words_for(MAX_ARGUMENT_BYTES + 1);
  RunResult refused = run({"-r", "empty", "-v", too_long[0], too_long[1]});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  const std::size_t nl = refused.err.find('\n');
  EXPECT_EQ(refused.err.substr(nl + 1),
            "[brc] Error: the prompt is 131072 bytes, more than one command-line argument can "
            "hold (131071 bytes); lower --budget or --max-files.\n");
  EXPECT_FALSE(install.assistant_started());
}

TEST_F(Launcher, LoadsTheLibrariesBesideItself) {
  // ldd must resolve each project library to the copy in the install's bin directory, beside the
  // launcher.
  RunResult r = run_program({"/usr/bin/ldd", install.launcher()}, work.path(), env, work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* lib : {"libbrc_claude.so", "libbriefing.so", "libbr.so", "libcodemap.so",
                          "libkorvane_common.so"}) {
    EXPECT_NE(r.out.find(std::string(lib) + " => " + install.bin + "/" + lib), std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace brc_claude
