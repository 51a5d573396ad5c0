// Helpers shared by the syntaxmap tests: the grammars of the build, temporary
// directories, and a private copy of the install tree (probe program,
// library, grammars/) in which files can be removed or swapped for stand-ins
// before the program runs.
#pragma once

#include "syntaxmap/grammars.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "syntaxmap-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(tmpl).string();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string write(const std::string& rel, const std::string& content) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A copy of bin/ holding syntaxmap_probe, libsyntaxmap.so and grammars/.
class InstallTree {
 public:
  InstallTree() {
    const fs::path bin(KORVANE_BIN_DIR);
    for (const char* name : {"syntaxmap_probe", "libsyntaxmap.so"}) {
      fs::copy_file(bin / name, fs::path(dir_.path()) / name);
    }
    fs::copy(bin / "grammars", grammar_dir(), fs::copy_options::recursive);
  }

  std::string dir() const { return dir_.path(); }
  std::string grammar_dir() const { return dir_.path() + "/grammars"; }
  std::string program() const { return dir_.path() + "/syntaxmap_probe"; }

  void remove_grammar(const std::string& file) const { fs::remove(grammar_dir() + "/" + file); }
  void remove_grammar_dir() const { fs::remove_all(grammar_dir()); }
  // Puts a stand-in library (by its built file name) in place of a grammar.
  void replace_grammar(const std::string& file, const std::string& standin) const {
    fs::copy_file(standin_path(standin), grammar_dir() + "/" + file,
                  fs::copy_options::overwrite_existing);
  }
  void install_codemap(const std::string& standin) const {
    fs::copy_file(standin_path(standin), dir_.path() + "/libcodemap.so",
                  fs::copy_options::overwrite_existing);
  }
  // The codemap library of this build.
  void install_real_codemap() const {
    fs::copy_file(fs::path(KORVANE_BIN_DIR) / "libcodemap.so", dir_.path() + "/libcodemap.so",
                  fs::copy_options::overwrite_existing);
  }

  // Runs the probe without LD_LIBRARY_PATH, so it loads the copied library.
  RunResult run(const std::vector<std::string>& args, const std::string& program = "") const {
    const std::string out_file = io_.path() + "/out";
    const std::string err_file = io_.path() + "/err";
    std::vector<std::string> argv_text{program.empty() ? this->program() : program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::unsetenv("LD_LIBRARY_PATH");
      std::vector<char*> argv;
      for (auto& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    return r;
  }

 private:
  static std::string standin_path(const std::string& standin) {
    return std::string(SYNTAXMAP_STANDIN_DIR) + "/" + standin;
  }
  TempDir dir_;
  TempDir io_;
};

}  // namespace syntaxmap::testing
