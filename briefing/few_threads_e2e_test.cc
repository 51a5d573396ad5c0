// End to end: the programs that share their work out over threads (codemap,
// syntaxmap, br scan, br retrieve, br prime, briefing) run as a user who may
// start few threads or none, as a limit on a user's processes and threads
// (`ulimit -u`, a container's process limit) has it. No work needs a thread
// of its own, so each run gives what a run without the limit gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "briefing/test_support.h"
#include "common/paths.h"
#include "common/testing.h"

namespace briefing {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

// A project of a few hundred small files in a dozen folders, so that the
// scanners share both the walk and the files out.
void write_project(const std::string& root) {
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 20; ++f) {
      const std::string name = "file" + std::to_string(f);
      const std::string next = "file" + std::to_string((f + 1) % 20);
      testing::write_text(root + "/src/mod" + std::to_string(d) + "/" + name + ".ts",
                          "import { pay" + std::to_string((f + 1) % 20) + " } from './" + next +
                              "';\nexport function pay" + std::to_string(f) +
                              "(session) { return session; }\nexport class Flow" +
                              std::to_string(d) + "_" + std::to_string(f) + " {}\n");
    }
  }
}

class FewThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = tmp_ / "inst";
    fs::create_directories(inst_ + "/data");
    for (const char* f : {"briefing", "br", "codemap", "syntaxmap", "libbriefing.so", "libbr.so",
                          "libcodemap.so", "libsyntaxmap.so", "libkorvane_common.so"})
      fs::copy_file(std::string(KORVANE_BIN_DIR) + "/" + f, inst_ + "/" + f);
    fs::copy(std::string(KORVANE_BIN_DIR) + "/grammars", inst_ + "/grammars",
             fs::copy_options::recursive);
    proj_ = korvane::resolve(tmp_ / "proj");
    write_project(proj_);
    fs::create_directories(tmp_ / "scan");
    fs::create_directories(tmp_ / "syntax");
  }

  // Root is not held to the limit, so the runs (with and without it) drop to
  // a user of their own, which no other process counts against, and the
  // limit is set after that. An ordinary user may run other processes, so
  // only a limit of one task (the program itself, no thread) is exact there.
  static bool root() { return ::geteuid() == 0; }
  static std::string user() { return std::to_string(54000 + ::getpid() % 10000); }

  // Gives the whole tree to the user the programs run as.
  void hand_over() const {
    if (!root()) return;
    const auto id = static_cast<uid_t>(std::stoul(user()));
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), id, id), 0) << e.path();
    ASSERT_EQ(::lchown(tmp_.path().c_str(), id, id), 0);
  }

  // Runs the program `words[0]` of the install with the rest as its
  // arguments, from the project, limited to `tasks` processes and threads
  // (0: no limit).
  RunResult run(const std::vector<std::string>& words, int tasks) const {
    std::vector<std::string> argv;
    if (root()) {
      argv = {"/usr/bin/setpriv", "--reuid=" + user(), "--regid=" + user(), "--clear-groups"};
    }
    if (tasks > 0) {
      argv.push_back("/usr/bin/prlimit");
      argv.push_back("--nproc=" + std::to_string(tasks));
    }
    argv.push_back(inst_ + "/" + words[0]);
    argv.insert(argv.end(), words.begin() + 1, words.end());
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}};
    // The leak checker needs a thread of its own at exit, which the limit
    // leaves it no room for.
    if (korvane::testing::kAddressSanitizer) env["ASAN_OPTIONS"] = "detect_leaks=0";
    return testing::run_program(argv, proj_, env, tmp_ / "scratch");
  }

  testing::TempDir tmp_;
  std::string inst_, proj_;
};

TEST_F(FewThreads, EveryProgramGivesWhatItGivesWithoutALimit) {
  const std::string stored_path = inst_ + "/data/info_graph.json";
  const std::string stored = testing::large_graph(proj_, std::size_t(4500) * 4400);
  fs::create_directories(tmp_ / "scratch");
  const std::string query = "payment session flow";
  struct Case {
    std::vector<std::string> words;
    // The files the run writes, compared too; as the first run left them,
    // they are there before every run after it (a scanner's previous graph).
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {{"codemap", "--root", ".", "--out", tmp_ / "scan/info_graph.json"},
       {tmp_ / "scan/info_graph.json", tmp_ / "scan/symbol_index.json"}},
      {{"syntaxmap", "--root", ".", "--out", tmp_ / "syntax/info_graph.json"},
       {tmp_ / "syntax/info_graph.json", tmp_ / "syntax/symbol_index.json"}},
      {{"br", "scan", "--root", "."}, {stored_path}},
      {{"br", "retrieve", "--query", query, "--json"}, {}},
      {{"br", "prime", "--query", query}, {}},
      {{"briefing", query, proj_}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    if (!c.files.empty()) {
      testing::write_text(stored_path, stored);
      hand_over();
      ASSERT_EQ(run(c.words, 0).status, 0);
    }
    std::map<std::string, std::string> before;
    for (const std::string& f : c.files) before[f] = testing::read_text(f);
    // The stored graph, and what the first run wrote, again.
    const auto restore = [&] {
      testing::write_text(stored_path, stored);
      for (const auto& [f, text] : before) testing::write_text(f, text);
      hand_over();
    };
    restore();
    const RunResult expected = run(c.words, 0);
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_FALSE(expected.out.empty());
    std::map<std::string, std::string> expected_files;
    for (const std::string& f : c.files) expected_files[f] = testing::read_text(f);
    // 1: the program alone, no thread starts; then one, then three.
    for (int tasks : {1, 2, 4}) {
      if (tasks > 1 && !root()) continue;
      SCOPED_TRACE(tasks);
      restore();
      const RunResult r = run(c.words, tasks);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, expected.err);
      EXPECT_EQ(r.out, expected.out);
      for (const std::string& f : c.files) {
        EXPECT_TRUE(testing::read_text(f) == expected_files[f]) << f << " differs";
      }
    }
  }
}

}  // namespace
}  // namespace briefing
