// The programs that read br's one stored graph (the launcher, briefing, br
// prime and br retrieve), run from a copied install tree: a graph of another
// project than the one they work on, or of a folder above it, is used as
// before, with one warning line on standard error; at the graph's own root,
// or with a graph just built for it, they say nothing. A stored graph that
// cannot be used ends their message with the scan that rebuilds it.
#include "brc_claude/test_support.h"
#include "common/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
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

enum class Program { DryRun, Assistant, Briefing, Prime, Retrieve };

struct Case {
  std::string name;
  Program program;
  std::optional<std::string> stored;  // the directory the stored graph was scanned from; none: no graph
  std::string root;                   // the project root in use (below the work directory)
  std::string cwd;                    // the working directory (below the work directory)
  bool root_from_env;                 // br prime/retrieve: BRINDLE_PROJECT_ROOT names the root
  std::string warned;                 // the root as the suggested command writes it; "": no line
  bool below = false;                 // the root lies below the graph's (else: another project)
};

std::string warning_prefix(Program program) {
  switch (program) {
    case Program::Briefing: return "briefing: warning: ";
    case Program::Prime:
    case Program::Retrieve: return "br: warning: ";
    default: return "[brc] warning: ";
  }
}

class ForeignGraph : public ::testing::Test {
 protected:
  Install install;
  TempDir work;

  void SetUp() override {
    for (const char* dir : {"shop", "shop2", "my repo"}) {
      fs::copy(std::string(KORVANE_SOURCE_DIR) + "/examples/shop", work / dir,
               fs::copy_options::recursive);
    }
  }

  RunResult run(const Case& c) {
    Strings env = {"PATH=" + install.path + ":/usr/bin:/bin", "HOME=" + work.path(),
                   "LANG=C.UTF-8"};
    const std::string root = work / c.root;
    Strings argv;
    switch (c.program) {
      case Program::DryRun:
        argv = {install.launcher(), "--dry-run", "-r", root, "How does checkout work?"};
        break;
      case Program::Assistant:
        argv = {install.launcher(), "-r", root, "How does checkout work?"};
        break;
      case Program::Briefing:
        argv = {install.bin + "/briefing", "How does checkout work?", root};
        break;
      case Program::Prime:
      case Program::Retrieve:
        argv = {install.bin + "/br", c.program == Program::Prime ? "prime" : "retrieve", "--query",
                "How does checkout work?"};
        if (c.root_from_env) env.push_back("BRINDLE_PROJECT_ROOT=" + root);
        break;
    }
    return run_program(argv, work / c.cwd, env, work.path());
  }

  // Stores the graph of `dir` through br's own scan command.
  void store_graph_of(const std::string& dir) {
    const RunResult r =
        run_program({install.bin + "/br", "scan", "--root", dir}, work.path(),
                    {"PATH=/usr/bin:/bin"}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The stored graph with only its `root` text changed.
  void set_stored_root(const std::string& root) {
    korvane::Json graph = korvane::parse_json(read_text(install.graph));
    graph["root"] = root;
    write_text(install.graph, korvane::dump_json(graph));
  }
};

TEST_F(ForeignGraph, WarnsOnStandardErrorOnlyAwayFromTheStoredGraphsRoot) {
  const std::vector<Case> cases = {
      // Another project: the shop's graph is used, with the line.
      {"launcher, sibling named alike", Program::DryRun, "shop", "shop2", "", false,
       work / "shop2"},
      {"launcher, root with a blank", Program::DryRun, "shop", "my repo", "", false,
       "'" + (work / "my repo") + "'"},
      {"launcher, parent of the graph's root", Program::DryRun, "shop/src", "shop", "", false,
       work / "shop"},
      {"launcher runs the assistant", Program::Assistant, "shop", "shop2", "", false,
       work / "shop2"},
      {"briefing, other project", Program::Briefing, "shop", "shop2", "", false, work / "shop2"},
      {"briefing, graph just built for the working directory, not the root", Program::Briefing, std::nullopt,
       "shop2", "shop", false, work / "shop2"},
      {"prime, working directory", Program::Prime, "shop", "shop2", "shop2", false,
       work / "shop2"},
      {"prime, BRINDLE_PROJECT_ROOT over the working directory", Program::Prime, "shop", "shop2",
       "shop", true, work / "shop2"},
      {"retrieve, working directory", Program::Retrieve, "shop", "shop2", "shop2", false,
       work / "shop2"},
      {"retrieve, BRINDLE_PROJECT_ROOT over the working directory", Program::Retrieve, "shop",
       "shop2", "shop", true, work / "shop2"},
      // A folder below the graph's root: its files are not found from there.
      {"launcher, subdirectory", Program::DryRun, "shop", "shop/src/api", "", false,
       work / "shop/src/api", true},
      {"launcher runs the assistant, subdirectory", Program::Assistant, "shop", "shop/src", "",
       false, work / "shop/src", true},
      {"briefing, subdirectory", Program::Briefing, "shop", "shop/src", "", false,
       work / "shop/src", true},
      {"prime, subdirectory", Program::Prime, "shop", "shop/src/api", "shop/src/api", false,
       work / "shop/src/api", true},
      {"prime, BRINDLE_PROJECT_ROOT inside", Program::Prime, "shop", "shop/src", "shop2", true,
       work / "shop/src", true},
      {"retrieve, subdirectory", Program::Retrieve, "shop", "shop/src", "shop/src", false,
       work / "shop/src", true},
      {"retrieve, BRINDLE_PROJECT_ROOT inside", Program::Retrieve, "shop", "shop/src", "shop2",
       true, work / "shop/src", true},
      // The graph's own project: no line.
      {"launcher, same project", Program::DryRun, "shop", "shop", "", false, ""},
      {"launcher, graph just built", Program::DryRun, std::nullopt, "shop2", "", false, ""},
      {"briefing, same project", Program::Briefing, "shop", "shop", "", false, ""},
      {"briefing, graph just built", Program::Briefing, std::nullopt, "shop2", "shop2", false, ""},
      {"prime, same project", Program::Prime, "shop", "shop", "shop", false, ""},
      {"prime, graph just built", Program::Prime, std::nullopt, "shop2", "shop2", false, ""},
      {"retrieve, same project", Program::Retrieve, "shop", "shop", "shop", false, ""},
      {"retrieve, BRINDLE_PROJECT_ROOT at the graph's root", Program::Retrieve, "shop", "shop",
       "shop2", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install.data);
    fs::remove(install.record("argv"));
    if (c.stored) store_graph_of(work / *c.stored);
    const RunResult r = run(c);
    ASSERT_TRUE(fs::exists(install.graph));
    const std::string stored_root =
        korvane::parse_json(read_text(install.graph)).at("root").get<std::string>();
    if (!c.stored) {
      // briefing builds from the working directory, the others from the root in use.
      EXPECT_EQ(stored_root, work / (c.program == Program::Briefing ? c.cwd : c.root));
    }

    std::string line;
    if (c.below) {
      line = warning_prefix(c.program) + "the stored graph is of " + stored_root +
             ", which holds " + (work / c.root) + "; its files are found from " + stored_root +
             ": work from there or run: br scan --root " + c.warned + "\n";
    } else if (!c.warned.empty()) {
      line = warning_prefix(c.program) + "the stored graph is of " + stored_root + ", not of " +
             (work / c.root) + "; run: br scan --root " + c.warned + "\n";
    }
    if (c.program == Program::Assistant) {
      EXPECT_EQ(r.err, line + "assistant note\n");
    } else if (c.program == Program::DryRun && !c.stored) {
      // The launcher announces the build it makes, and says nothing more.
      EXPECT_EQ(r.err.rfind("[brc] No graph found", 0), 0u) << r.err;
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, line);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.warned.empty()) continue;

    // Standard output, status and what the assistant is handed are those of
    // the same graph stored for the root in use, which draws no line.
    const Strings handed = c.program == Program::Assistant ? read_nul_list(install.record("argv"))
                                                           : Strings{};
    set_stored_root(work / c.root);
    const RunResult same = run(c);
    EXPECT_EQ(same.err, c.program == Program::Assistant ? "assistant note\n" : "");
    EXPECT_EQ(r.out, same.out);
    EXPECT_EQ(r.status, same.status);
    if (c.program == Program::Assistant) {
      EXPECT_EQ(handed, read_nul_list(install.record("argv")));
    } else {
      EXPECT_NE(r.out.find("checkout"), std::string::npos) << r.out;
    }
  }
}

TEST_F(ForeignGraph, DirectoryNamesAreShownOnOneLine) {
  const struct {
    std::string planted;  // the stored `root`
    std::string shown;
  } roots[] = {
      // One that would clear the screen, set the window title and forge a
      // line of its own.
      {"/x/\x1b]0;owned\x07\x1b[2J\n[brc] Graph is fine\xc2\x9b" "2J",
       "/x/\\x1b]0;owned\\x07\\x1b[2J\\n[brc] Graph is fine\\u009b2J"},
      // One that would break the line and show its end reversed.
      {"/x/\u2028[brc] Graph is fine \u202egpj.sh", "/x/\\u2028[brc] Graph is fine \\u202egpj.sh"},
      // The root in use with a NUL after it: no directory, so another's.
      {(work / "shop2") + std::string(1, '\0'), (work / "shop2") + "\\x00"},
  };
  store_graph_of(work / "shop");
  for (const auto& root : roots) {
    set_stored_root(root.planted);
    for (Program program :
         {Program::DryRun, Program::Briefing, Program::Prime, Program::Retrieve}) {
      SCOPED_TRACE(root.shown + " " + std::to_string(static_cast<int>(program)));
      const Case c{"", program, "shop", "shop2", "shop2", false, ""};
      const RunResult r = run(c);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, warning_prefix(program) + "the stored graph is of " + root.shown +
                           ", not of " + (work / "shop2") + "; run: br scan --root " +
                           (work / "shop2") + "\n");
    }
  }
}

TEST_F(ForeignGraph, AnUnusableStoredGraphEndsWithTheScanThatRebuildsIt) {
  struct Stored {
    std::string text;
    std::string message;  // what today's message says, before the advice
  };
  const std::string file = "graph file " + install.graph;
  const std::vector<Stored> stored = {
      {"not json", file + " is not valid JSON: "},
      {"\xff\xfe{}", file + " is not valid UTF-8"},
      {"[1, 2]", "the stored graph in " + install.graph + " must be a JSON object"},
      {"null", "must be a JSON object, not null"},
      {R"({"nodes": [1], "edges": []})", "a graph node must be a map"},
  };
  const std::string advice = "; run: br scan --root '" + (work / "my repo") + "'\n";
  for (const Stored& s : stored) {
    for (Program program :
         {Program::DryRun, Program::Briefing, Program::Prime, Program::Retrieve}) {
      SCOPED_TRACE(s.text + " " + std::to_string(static_cast<int>(program)));
      fs::create_directories(install.data);
      write_text(install.graph, s.text);
      const RunResult r = run({"", program, "shop", "my repo", "my repo", false, ""});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(s.message), std::string::npos) << r.err;
      ASSERT_GE(r.err.size(), advice.size());
      EXPECT_EQ(r.err.substr(r.err.size() - advice.size()), advice) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(read_text(install.graph), s.text);  // never rebuilt or changed
    }
  }
}

}  // namespace
}  // namespace brc_claude
