// Helpers shared by the guardrail tests: throw-away fixture trees, action
// graphs, and running the built program from a private copy of the bin
// directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace guardrail::testing {

namespace fs = std::filesystem;

// A fresh directory, removed when the object goes away. Its path is resolved
// (no links), so tests can compare resolved paths with it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "guardrail-test-XXXXXX").string();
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
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes a file, creating its directories.
  std::string write(const std::string& rel, const std::string& content) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string mkdir(const std::string& rel) const {
    fs::create_directories(fs::path(path_) / rel);
    return path_ + "/" + rel;
  }
  void symlink(const std::string& target, const std::string& rel) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
  }

 private:
  std::string path_;
};

// One action of a chat action graph, as JSON text.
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

struct RunResult {
  int status = -1;     // exit status, or -1 when the program did not exit normally
  int signal = 0;      // the signal that ended it, if any
  std::string out;
  std::string err;
};

// Copies the built program and its library into a private directory, so the
// run loads its own copies, whatever LD_LIBRARY_PATH says elsewhere.
class InstalledCopy {
 public:
  InstalledCopy() {
    for (const char* name : {"guardrail", "libguardrail.so"}) {
      fs::copy_file(fs::path(KORVANE_BIN_DIR) / name, fs::path(dir_.path()) / name);
    }
  }
  std::string program() const { return dir_ / "guardrail"; }
  const std::string& dir() const { return dir_.path(); }

  // Runs the program with input on stdin, in cwd, with the test's own
  // environment minus the hook's variables and LD_LIBRARY_PATH, plus env.
  RunResult run(const std::string& input, const std::string& cwd,
                const std::map<std::string, std::string>& env = {}) const {
    std::string in_file = io_.write("in", input);
    std::string out_file = io_ / "out";
    std::string err_file = io_ / "err";

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      std::string key = entry.substr(0, entry.find('='));
      if (key == "LD_LIBRARY_PATH" || key == "BR_GUARDRAIL" || key == "BR_DATA_DIR") continue;
      if (env.count(key)) continue;
      env_text.push_back(entry);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program();
    char* argv[] = {prog.data(), nullptr};

    pid_t pid = ::fork();
    if (pid == 0) {
      int in = ::open(in_file.c_str(), O_RDONLY);
      int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(prog.c_str(), argv, envp.data());
      ::_exit(127);
    }
    RunResult r;
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    return r;
  }

 private:
  static std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  TempDir dir_;
  TempDir io_;
};

}  // namespace guardrail::testing
