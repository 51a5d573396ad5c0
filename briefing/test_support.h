// Temporary trees, file helpers and a program runner for the briefing tests.
#pragma once

#include <map>
#include <string>
#include <vector>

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

}  // namespace briefing::testing
