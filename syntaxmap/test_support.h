// Helpers shared by the syntaxmap tests: the grammars of the build, temporary
// directories, and a private copy of the install tree (probe program,
// library, grammars/) in which files can be removed or swapped for stand-ins
// before the program runs.
#pragma once

#include "syntaxmap/grammars.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/testing.h"

namespace syntaxmap::testing {

namespace fs = std::filesystem;

// The grammars built beside the test program, loaded once.
inline const Grammars& built_grammars() {
  static const Grammars g = [] {
    GrammarLoad load = load_grammars(std::string(KORVANE_BIN_DIR) + "/grammars");
    if (load.failure || load.grammars.go == nullptr) {
      throw std::runtime_error("built grammars did not load: " + load.failure.value_or("go"));
    }
    return load.grammars;
  }();
  return g;
}

// Only Go: what start-up leaves when one of the other grammars is missing.
inline Grammars go_only() {
  Grammars g;
  g.go = built_grammars().go;
  return g;
}

inline Grammars all_but_go() {
  Grammars g = built_grammars();
  g.go = nullptr;
  return g;
}

class TempDir : public korvane::testing::TempDir {
 public:
  TempDir()
      : korvane::testing::TempDir(Options("syntaxmap-test-", true)) {}
};

using korvane::testing::read_text;
using korvane::testing::RunResult;

inline std::string slurp(const std::string& path) { return read_text(path); }

// A copy of bin/ holding syntaxmap_probe, libsyntaxmap.so and grammars/.
class InstallTree {
 public:
  std::string dir() const { return dir_.bin(); }
  std::string grammar_dir() const { return dir_.bin() + "/grammars"; }
  std::string program() const { return dir_.bin() + "/syntaxmap_probe"; }

  void remove_grammar(const std::string& file) const { fs::remove(grammar_dir() + "/" + file); }
  void remove_grammar_dir() const { fs::remove_all(grammar_dir()); }
  // Puts a stand-in library (by its built file name) in place of a grammar.
  void replace_grammar(const std::string& file, const std::string& standin) const {
    fs::copy_file(standin_path(standin), grammar_dir() + "/" + file,
                  fs::copy_options::overwrite_existing);
  }
  void install_codemap(const std::string& standin) const {
    fs::copy_file(standin_path(standin), dir() + "/libcodemap.so",
                  fs::copy_options::overwrite_existing);
  }
  // The codemap library of this build.
  void install_real_codemap() const {
    fs::copy_file(fs::path(KORVANE_BIN_DIR) / "libcodemap.so", dir() + "/libcodemap.so",
                  fs::copy_options::overwrite_existing);
  }

  // Runs the probe without LD_LIBRARY_PATH, so it loads the copied library.
  RunResult run(const std::vector<std::string>& args, const std::string& program = "") const {
    std::vector<std::string> argv{program.empty() ? this->program() : program};
    argv.insert(argv.end(), args.begin(), args.end());
    korvane::testing::RunOptions options;
    options.capture = io_.path() + "/";
    options.env = korvane::testing::environment_with({"LD_LIBRARY_PATH"});
    return korvane::testing::run_program(argv, options);
  }

 private:
  static std::string standin_path(const std::string& standin) {
    return std::string(SYNTAXMAP_STANDIN_DIR) + "/" + standin;
  }
  korvane::testing::CopiedInstall dir_{KORVANE_BIN_DIR,
                                       {"syntaxmap_probe", "libsyntaxmap.so", "libkorvane_common.so", "grammars"},
                                       "",
                                       korvane::testing::TempDir::Options("syntaxmap-test-", true)};
  TempDir io_;
};

}  // namespace syntaxmap::testing
