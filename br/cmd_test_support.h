// Runs the built `br` from a private copy of the bin directory, so that its
// data directory (beside the copied libbr.so) belongs to one test only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "br/test_support.h"

namespace br::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class BrInstall {
 public:
  BrInstall() {
    bin_ = tmp_ / "inst";
    std::filesystem::create_directories(bin_);
    for (const char* f : {"br", "libbr.so", "libcodemap.so"}) {
      std::filesystem::copy_file(std::string(KORVANE_BIN_DIR) + "/" + f, bin_ + "/" + f);
    }
  }

  const std::string& dir() const { return tmp_.path(); }
  std::string path(std::string_view name) const { return tmp_ / name; }
  const std::string& bin() const { return bin_; }
  std::string data(std::string_view name = "") const {
    return name.empty() ? bin_ + "/data" : bin_ + "/data/" + std::string(name);
  }

  // Starts br with `words` in `cwd` (default: the temporary directory) and a
  // clean environment: PATH, COLUMNS=80 and `env`. Returns the process id;
  // its output goes to files named after `tag`.
  pid_t start(const std::vector<std::string>& words,
              const std::map<std::string, std::string>& env = {}, const std::string& cwd = "",
              const std::string& tag = "run") const {
    std::vector<std::string> argv_s{bin_ + "/br"};
    argv_s.insert(argv_s.end(), words.begin(), words.end());
    std::map<std::string, std::string> all{{"PATH", "/usr/bin:/bin"}, {"COLUMNS", "80"}};
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> env_s;
    for (const auto& [k, v] : all) env_s.push_back(k + "=" + v);
    const std::string out = tmp_ / (tag + ".out"), err = tmp_ / (tag + ".err");
    const std::string where = cwd.empty() ? tmp_.path() : cwd;
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      std::vector<char*> argv, envp;
      for (auto& s : argv_s) argv.push_back(s.data());
      argv.push_back(nullptr);
      for (auto& s : env_s) envp.push_back(s.data());
      envp.push_back(nullptr);
      int in = ::open("/dev/null", O_RDONLY);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0 || e < 0 || ::chdir(where.c_str()) != 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  RunResult finish(pid_t pid, const std::string& tag = "run") const {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_text(tmp_ / (tag + ".out")),
            read_text(tmp_ / (tag + ".err"))};
  }

  RunResult run(const std::vector<std::string>& words,
                const std::map<std::string, std::string>& env = {},
                const std::string& cwd = "") const {
    return finish(start(words, env, cwd));
  }

  // Stores a graph file as br's own graph.
  void store_graph(std::string_view text) const { write_text(data("info_graph.json"), text); }

 private:
  TempDir tmp_;
  std::string bin_;
};

}  // namespace br::testing
