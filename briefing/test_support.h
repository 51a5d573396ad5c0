// Temporary trees, file helpers and a program runner for the briefing tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/testing.h"

namespace briefing::testing {

// A fresh directory under TMPDIR (mode 0755, so that an unprivileged child
// can reach it), removed with everything in it at scope end, after undoing
// permission experiments so that everything can be removed.
class TempDir : public korvane::testing::TempDir {
 public:
  TempDir()
      : korvane::testing::TempDir(
            Options("briefing_test_", false, std::filesystem::perms(0755), true)) {}
};

using korvane::testing::read_text;
using korvane::testing::RunResult;
using korvane::testing::write_text;

// Runs argv[0] with the given arguments from `cwd`, with exactly `env` as its
// environment, capturing both streams through files.
inline RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::map<std::string, std::string>& env,
                             const std::string& scratch) {
  korvane::testing::RunOptions options;
  options.capture = scratch + "/.run.";
  options.cwd = cwd;
  options.env = korvane::testing::environment_of(env);
  options.remove_captures = true;
  RunResult r = korvane::testing::run_program(argv, options);
  if (r.signal != 0) r.status = 128 + r.signal;
  return r;
}

// A stored graph of `root` in the writer's layout, about `bytes` long: large
// enough that a reader spends a while on it, and above the size br reads in
// pieces on several threads. Its nodes take 4,400 bytes each.
inline std::string large_graph(const std::string& root, std::size_t bytes) {
  korvane::Json nodes = korvane::Json::array();
  korvane::Json edges = korvane::Json::array();
  const std::string body(4000, 'p');
  std::size_t total = 0;
  for (int i = 0; total < bytes; ++i) {
    const std::string id = "src/payment_" + std::to_string(i) + ".ts";
    korvane::Json n = korvane::Json::object();
    n["id"] = id;
    n["kind"] = "file";
    n["path"] = id;
    n["ext"] = ".ts";
    n["size"] = body.size();
    n["keywords"] = korvane::Json::array({"payment", "session", "flow"});
    n["content"] = "export function pay" + std::to_string(i) + "() {}\n" + body;
    n["summary"] = "Payment session " + std::to_string(i);
    n["file_hash"] = "0123abcd";
    nodes.push_back(n);
    edges.push_back(korvane::Json::object({{"from", id}, {"to", "./session"}, {"rel", "imports"}}));
    total += body.size() + 400;
  }
  korvane::Json g = korvane::Json::object();
  g["root"] = root;
  g["node_count"] = nodes.size();
  g["edge_count"] = edges.size();
  g["nodes"] = nodes;
  g["edges"] = edges;
  return korvane::dump_json(g, korvane::Layout::Indented);
}

}  // namespace briefing::testing
