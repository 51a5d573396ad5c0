// Helpers shared by the guardrail tests: throw-away fixture trees, action
// graphs, and running the built program from a private copy of the bin
// directory.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/testing.h"

namespace guardrail::testing {

namespace fs = std::filesystem;

// A fresh directory, removed when the object goes away. Its path is resolved
// (no links), so tests can compare resolved paths with it.
class TempDir : public korvane::testing::TempDir {
 public:
  TempDir()
      : korvane::testing::TempDir(Options("guardrail-test-", true)) {}
};

// One action of a chat action graph, as JSON text.
// The report of the worked example: rm -rf of a file read once and edited
// twice, last touched five minutes ago.
inline const std::string kExampleReport =
    "Korvane Guardrail [HARD BLOCK]\n"
    "Operation: bash: rm -rf src/legacy/auth.ts\n"
    "\n"
    "The following high-attention files will be affected:\n"
    "\n"
    "  src/legacy/auth.ts  [read 1\xc3\x97, edited 2\xc3\x97, last touched 5 min ago]\n"
    "\n"
    "This operation cannot be undone.\n"
    "Please type 'yes, proceed' to confirm, or rephrase your request.\n"
    "\n"
    "  (To bypass: set BR_GUARDRAIL=0 in your environment)\n";

inline std::string action(const std::string& kind, const std::string& file, std::int64_t ts) {
  return "{\"kind\": \"" + kind + "\", \"payload\": {\"file\": \"" + file + "\"}, \"ts\": " +
         std::to_string(ts) + "}";
}

inline std::string action_graph(const std::vector<std::string>& actions) {
  std::string out = "{\"actions\": [";
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (i > 0) out += ", ";
    out += actions[i];
  }
  return out + "]}";
}

using korvane::testing::RunResult;

// The heap use of the test program (operator new and delete), counted from a
// mark on: bytes handed out in all, the most held at once above what was
// held at the mark, and the number of allocations. Only one mark is open at
// a time.
struct HeapMark {
  std::size_t allocated = 0;
  std::size_t live = 0;
  std::size_t allocations = 0;
  static HeapMark now();
};
struct HeapUse {
  std::size_t allocated = 0;
  std::size_t peak = 0;
  std::size_t allocations = 0;
  static HeapUse since(const HeapMark& mark);
};

// Copies the built program alone into a private directory: it must start
// without any library of the project beside it.
class InstalledCopy {
 public:
  std::string program() const { return dir_.root() / "guardrail"; }
  const std::string& dir() const { return dir_.root().path(); }

  // Runs the program with input on stdin, in cwd, with the test's own
  // environment minus the hook's variables and LD_LIBRARY_PATH, plus env.
  RunResult run(const std::string& input, const std::string& cwd,
                const std::map<std::string, std::string>& env = {}) const {
    return korvane::testing::run_program({program()}, options_for(input, cwd, env));
  }

  // run() that also gives the most memory the program held at once (its
  // peak resident set, in bytes).
  std::pair<RunResult, std::size_t> run_measuring_memory(const std::string& input, const std::string& cwd) const {
    const korvane::testing::RunOptions options = options_for(input, cwd, {});
    const pid_t pid = korvane::testing::start_program({program()}, options);
    int wstatus = 0;
    struct rusage usage {};
    ::wait4(pid, &wstatus, 0, &usage);
    RunResult r;
    r.pid = pid;
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    r.out = korvane::testing::read_text(options.capture + "out");
    r.err = korvane::testing::read_text(options.capture + "err");
    return {r, static_cast<std::size_t>(usage.ru_maxrss) * 1024};
  }

  // The same with a deadline: a run that takes longer is killed, so a hang
  // fails the test (status 137) instead of stopping it.
  RunResult run_with_deadline(const std::string& input, const std::string& cwd, int seconds) const {
    return korvane::testing::run_program(
        {"/usr/bin/timeout", "-s", "KILL", std::to_string(seconds), program()},
        options_for(input, cwd, {}));
  }

  // The hook's input on standard input, its streams captured, and the
  // environment of this test without the variables the hook reads, plus `env`.
  korvane::testing::RunOptions options_for(const std::string& input, const std::string& cwd,
                                           const std::map<std::string, std::string>& env) const {
    std::vector<std::string> drop{"LD_LIBRARY_PATH", "BR_GUARDRAIL", "BR_DATA_DIR"};
    for (const auto& [k, v] : env) drop.push_back(k);
    std::vector<std::string> env_text = korvane::testing::environment_with(drop);
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    korvane::testing::RunOptions options;
    options.env = std::move(env_text);
    options.capture = io_ / "";
    options.cwd = cwd;
    options.stdin_from = korvane::testing::RunOptions::Stdin::kInput;
    options.input = input;
    return options;
  }

 private:
  korvane::testing::CopiedInstall dir_{KORVANE_BIN_DIR, {"guardrail"}, "",
                                       korvane::testing::TempDir::Options("guardrail-test-", true)};
  TempDir io_;
};

}  // namespace guardrail::testing
