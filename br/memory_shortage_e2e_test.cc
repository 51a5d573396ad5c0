// End to end: br's first build and retrieval (no stored graph yet) short of
// memory. Each run either prints what a run with all the memory it wants
// prints, or fails with status 1 and says why; never another ranking with
// status 0. The stored graph is then whole or absent.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "br/cmd_test_support.h"

namespace br::testing {
namespace {

namespace fs = std::filesystem;

// The heap hands blocks back as earlier work left them, which is zero on
// some runs and not on others. With glibc's perturbing every block arrives
// holding bytes that are not zero, so memory read before it is written
// shows on every run.
const std::map<std::string, std::string> kDirtyHeap = {{"MALLOC_PERTURB_", "165"}};

const std::string kQuery = "how are requests routed and handled";

class ShortOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(std::string(KORVANE_SOURCE_DIR) + "/examples/shop", project_,
             fs::copy_options::recursive);
  }

  // br with `words`, run from the project with a clean environment plus
  // `env`, through `launcher` (a command and its arguments, ending where
  // br's path goes).
  RunResult run(const std::vector<std::string>& words,
                const std::map<std::string, std::string>& env = {},
                const std::vector<std::string>& launcher = {}) const {
    std::vector<std::string> argv = launcher;
    argv.push_back(br_.bin() + "/br");
    argv.insert(argv.end(), words.begin(), words.end());
    std::map<std::string, std::string> all{{"PATH", "/usr/bin:/bin"}, {"COLUMNS", "80"}};
    for (const auto& [k, v] : env) all[k] = v;
    korvane::testing::RunOptions options;
    options.capture = br_.path("run.");
    options.stdin_from = korvane::testing::RunOptions::Stdin::kDevNull;
    options.env = korvane::testing::environment_of(all);
    options.cwd = project_;
    return korvane::testing::run_program(argv, options);
  }

  std::string graph_file() const { return br_.data("info_graph.json"); }

  // A first build with all it wants: what it prints, and the graph it
  // stores.
  std::pair<RunResult, std::string> unlimited(const std::vector<std::string>& words) const {
    forget_graph();
    RunResult r = run(words);
    return {r, r.status == 0 ? read_text(graph_file()) : ""};
  }
  void forget_graph() const { fs::remove(graph_file()); }

  // A failed run leaves the stored graph as a full run writes it, or none.
  void expect_graph_whole_or_absent(const std::string& full_graph) const {
    if (!fs::exists(graph_file())) return;
    EXPECT_TRUE(read_text(graph_file()) == full_graph) << "the stored graph differs";
  }

  static void expect_same_or_failed(const RunResult& r, const RunResult& full) {
    if (r.status == 0) {
      EXPECT_EQ(r.out, full.out);
      EXPECT_EQ(r.err, full.err);
      return;
    }
    EXPECT_EQ(r.status, 1) << "signal " << r.signal;
    EXPECT_TRUE(r.err.starts_with("br: error: ")) << r.err;
    EXPECT_EQ(r.out, "");
  }

  BrInstall br_;
  std::string project_ = br_.path("shop");
};

const std::vector<std::vector<std::string>> kCommands = {
    {"retrieve", "--query", kQuery},
    {"prime"},
};

// taskset pinning the run to one CPU of those this process may use, when
// taskset is there: a single thread leaves the most address space to the
// work itself, so the limits below fail it at every step in turn.
std::vector<std::string> one_cpu() {
  cpu_set_t mine;
  if (!fs::exists("/usr/bin/taskset") || ::sched_getaffinity(0, sizeof mine, &mine) != 0)
    return {};
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mine)) return {"/usr/bin/taskset", "-c", std::to_string(cpu)};
  return {};
}

TEST_F(ShortOfMemory, EveryAddressSpaceLimitGivesTheFullOutputOrStatusOne) {
  if (korvane::testing::kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space of its own";
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  for (const auto& words : kCommands) {
    SCOPED_TRACE(words[0]);
    const auto [full, full_graph] = unlimited(words);
    ASSERT_EQ(full.status, 0) << full.err;
    // From too little to start to more than a first build of the example
    // needs; in between, the shortage strikes the scan, the parse and the
    // retrieval's own reservation in turn.
    for (int mib : {80, 96, 112, 128, 144, 160, 176, 192, 224, 256}) {
      SCOPED_TRACE(std::to_string(mib) + " MiB");
      forget_graph();
      std::vector<std::string> launcher = one_cpu();
      launcher.push_back("/usr/bin/prlimit");
      launcher.push_back("--as=" + std::to_string(std::size_t(mib) << 20));
      expect_same_or_failed(run(words, kDirtyHeap, launcher), full);
      expect_graph_whole_or_absent(full_graph);
    }
  }
}

TEST_F(ShortOfMemory, RefusedReservationGivesTheSameRankingAsAStoredGraph) {
  if (korvane::testing::kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer must be the first library a program loads";
  const std::string refused_log = br_.path("refused");
  std::map<std::string, std::string> env = kDirtyHeap;
  env["LD_PRELOAD"] = std::string(KORVANE_BIN_DIR) + "/br_refuse_reservation.so";
  env["BR_REFUSED_LOG"] = refused_log;
  for (const auto& words : kCommands) {
    SCOPED_TRACE(words[0]);
    const auto [full, full_graph] = unlimited(words);
    ASSERT_EQ(full.status, 0) << full.err;
    // The first build, then the same with that graph stored.
    forget_graph();
    for (const char* step : {"first build", "stored graph"}) {
      SCOPED_TRACE(step);
      fs::remove(refused_log);
      expect_same_or_failed(run(words, env), full);
      EXPECT_FALSE(read_text(refused_log).empty()) << "the reservation was not refused";
      expect_graph_whole_or_absent(full_graph);
    }
  }
}

}  // namespace
}  // namespace br::testing
