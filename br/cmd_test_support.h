// Runs the built `br` from a private copy of the bin directory, so that its
// data directory (beside the copied libbr.so) belongs to one test only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "br/test_support.h"
#include "common/testing.h"

namespace br::testing {

using korvane::testing::RunResult;

class BrInstall {
 public:
  BrInstall() : inst_(KORVANE_BIN_DIR, {"br", "libbr.so", "libcodemap.so", "libkorvane_common.so"}, "inst",
                      korvane::testing::TempDir::Options("br_test_")) {}

  const std::string& dir() const { return inst_.root().path(); }
  std::string path(std::string_view name) const { return inst_.root() / name; }
  const std::string& bin() const { return inst_.bin(); }
  std::string data(std::string_view name = "") const {
    return name.empty() ? bin() + "/data" : bin() + "/data/" + std::string(name);
  }

  // Starts br with `words` in `cwd` (default: the temporary directory) and a
  // clean environment: PATH, COLUMNS=80 and `env`. Returns the process id;
  // its output goes to files named after `tag`.
  pid_t start(const std::vector<std::string>& words,
              const std::map<std::string, std::string>& env = {}, const std::string& cwd = "",
              const std::string& tag = "run") const {
    std::vector<std::string> argv{bin() + "/br"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::map<std::string, std::string> all{{"PATH", "/usr/bin:/bin"}, {"COLUMNS", "80"}};
    for (const auto& [k, v] : env) all[k] = v;
    korvane::testing::RunOptions options = run_options(tag);
    options.env = korvane::testing::environment_of(all);
    options.cwd = cwd.empty() ? dir() : cwd;
    return korvane::testing::start_program(argv, options);
  }

  RunResult finish(pid_t pid, const std::string& tag = "run") const {
    return korvane::testing::finish_program(pid, run_options(tag));
  }

  RunResult run(const std::vector<std::string>& words,
                const std::map<std::string, std::string>& env = {},
                const std::string& cwd = "") const {
    return finish(start(words, env, cwd));
  }

  // Stores a graph file as br's own graph.
  void store_graph(std::string_view text) const { write_text(data("info_graph.json"), text); }

 private:
  korvane::testing::RunOptions run_options(const std::string& tag) const {
    korvane::testing::RunOptions options;
    options.capture = inst_.root() / (tag + ".");
    options.stdin_from = korvane::testing::RunOptions::Stdin::kDevNull;
    return options;
  }
  korvane::testing::CopiedInstall inst_;
};

}  // namespace br::testing
