// Temporary install trees and a program runner for the launcher's tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace brc_claude::testing {

namespace fs = std::filesystem;

// A fresh directory under TMPDIR, removed with everything in it at scope end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brc_claude_test_XXXXXX").string();
    path_ = fs::canonical(::mkdtemp(tmpl.data())).string();
    fs::permissions(path_, fs::perms(0755));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void write_text(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// A copy of the built programs and libraries in <dir>/bin, so that br's data
// directory is <dir>/bin/data and belongs to this test alone; and the
// recording stand-in as <dir>/path/claude.
struct Install {
  TempDir dir;
  std::string bin = dir / "bin";
  std::string path = dir / "path";
  std::string data = bin + "/data";
  std::string graph = data + "/info_graph.json";

  Install() {
    fs::create_directories(bin);
    fs::create_directories(path);
    for (const auto& entry : fs::directory_iterator(KORVANE_BIN_DIR)) {
      const std::string name = entry.path().filename().string();
      const bool wanted = name == "brc-claude" || name == "briefing" ||
                          (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos);
      if (wanted && entry.is_regular_file()) fs::copy_file(entry.path(), bin + "/" + name);
    }
    fs::copy_file(std::string(KORVANE_BIN_DIR) + "/brc_claude_standin", path + "/claude");
  }
  std::string launcher() const { return bin + "/brc-claude"; }
  std::string record(std::string_view what) const {
    return path + "/claude." + std::string(what);
  }
  bool assistant_started() const { return fs::exists(record("pid")); }
};

struct RunResult {
  int status = -1;
  pid_t pid = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the given arguments from `cwd`, with exactly
// `env` as its environment, both streams captured through files in `scratch`.
inline RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::vector<std::string>& env, const std::string& scratch) {
  const std::string out_path = scratch + "/.run.out";
  const std::string err_path = scratch + "/.run.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen(out_path.c_str(), "w", stdout)) _exit(127);
    if (!std::freopen(err_path.c_str(), "w", stderr)) _exit(127);
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult r;
  r.pid = pid;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_text(out_path);
  r.err = read_text(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
}

}  // namespace brc_claude::testing
