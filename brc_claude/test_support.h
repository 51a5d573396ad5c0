// Temporary install trees and a program runner for the launcher's tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/testing.h"

namespace brc_claude::testing {

namespace fs = std::filesystem;

// A fresh directory under TMPDIR, removed with everything in it at scope end.
class TempDir : public korvane::testing::TempDir {
 public:
  TempDir()
      : korvane::testing::TempDir(Options("brc_claude_test_", true, fs::perms(0755))) {}
};

using korvane::testing::read_text;
using korvane::testing::RunResult;
using korvane::testing::write_text;

// Pieces of a file of NUL-terminated entries.
inline std::vector<std::string> read_nul_list(const std::string& path) {
  std::vector<std::string> items;
  const std::string text = read_text(path);
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') continue;
    items.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return items;
}

// The launcher, the briefing and br programs and the shared libraries of the
// build.
inline std::vector<std::string> launcher_files() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(KORVANE_BIN_DIR)) {
    const std::string name = entry.path().filename().string();
    const bool wanted = name == "brc-claude" || name == "briefing" || name == "br" ||
                        (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos);
    if (wanted && entry.is_regular_file()) names.push_back(name);
  }
  return names;
}

// A copy of the built programs and libraries in <dir>/bin, so that br's data
// directory is <dir>/bin/data and belongs to this test alone; and the
// recording stand-in as <dir>/path/claude.
struct Install {
  korvane::testing::CopiedInstall copy{
      KORVANE_BIN_DIR, launcher_files(), "bin",
      korvane::testing::TempDir::Options("brc_claude_test_", true, fs::perms(0755))};
  const korvane::testing::TempDir& dir = copy.root();
  std::string bin = copy.bin();
  std::string path = dir / "path";
  std::string data = bin + "/data";
  std::string graph = data + "/info_graph.json";

  Install() {
    fs::create_directories(path);
    fs::copy_file(std::string(KORVANE_BIN_DIR) + "/brc_claude_standin", path + "/claude");
  }
  std::string launcher() const { return bin + "/brc-claude"; }
  std::string record(std::string_view what) const {
    return path + "/claude." + std::string(what);
  }
  bool assistant_started() const { return fs::exists(record("pid")); }
};

// Runs argv[0] (a path) with the given arguments from `cwd`, with exactly
// `env` as its environment, both streams captured through files in `scratch`.
inline RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::vector<std::string>& env, const std::string& scratch) {
  korvane::testing::RunOptions options;
  options.capture = scratch + "/.run.";
  options.cwd = cwd;
  options.env = env;
  options.remove_captures = true;
  RunResult r = korvane::testing::run_program(argv, options);
  if (r.signal != 0) r.status = 128 + r.signal;
  return r;
}

}  // namespace brc_claude::testing
