// Test helpers shared by the test programs of every folder: throw-away
// directories, whole-file reads and writes, running a program with its
// streams captured, and private copies of built files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace korvane::testing {

// True in a build with AddressSanitizer: its allocator pads and quarantines
// every block, so a process's peak memory there is no measure of the
// program's own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

inline void write_text(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A regular file that holds fewer bytes than its size says, as a file cut
// short by another process right after it was opened looks to its reader.
// Files of the kernel's attribute system are like that: each says 4096 bytes
// and holds a few. nullopt when this machine has none of them.
inline std::optional<std::string> file_shorter_than_its_size() {
  for (const char* p :
       {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    struct stat st {};
    if (::stat(p, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        read_text(p).size() < static_cast<std::size_t>(st.st_size))
      return std::string(p);
  }
  return std::nullopt;
}

// A fresh directory under TMPDIR, removed with everything in it at scope end.
class TempDir {
 public:
  struct Options {
    explicit Options(std::string prefix_ = "korvane_test_", bool canonical_ = false,
                     std::optional<std::filesystem::perms> mode_ = std::nullopt,
                     bool restore_permissions_ = false)
        : prefix(std::move(prefix_)),
          canonical(canonical_),
          mode(mode_),
          restore_permissions(restore_permissions_) {}
    std::string prefix;  // the name is prefix + six random characters
    bool canonical;      // resolve links in the path
    std::optional<std::filesystem::perms> mode;  // set on the directory after creation
    bool restore_permissions;  // give the owner full access to everything before removal
  };

  TempDir() : TempDir(Options{}) {}
  explicit TempDir(const Options& options) : restore_permissions_(options.restore_permissions) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (options.prefix + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = options.canonical ? std::filesystem::canonical(tmpl).string() : tmpl;
    if (options.mode) std::filesystem::permissions(path_, *options.mode);
  }
  ~TempDir() {
    std::error_code ec;
    if (restore_permissions_) {
      for (auto it = std::filesystem::recursive_directory_iterator(
               path_, std::filesystem::directory_options::skip_permission_denied, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes a file, creating its directories; returns its path.
  std::string write(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string mkdir(const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / rel);
    return path_ + "/" + rel;
  }
  void symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
  }

 private:
  std::string path_;
  bool restore_permissions_ = false;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, if any
  pid_t pid = -1;
  std::string out;
  std::string err;
};

// "KEY=VALUE" entries of this process's environment without the keys in
// `drop`, with `set` replacing (in place) or added after them.
inline std::vector<std::string> environment_with(
    const std::vector<std::string>& drop, const std::map<std::string, std::string>& set = {}) {
  std::vector<std::string> env;
  std::map<std::string, std::string> pending = set;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || d == key;
    if (dropped) continue;
    if (auto it = pending.find(key); it != pending.end()) {
      env.push_back(key + "=" + it->second);
      pending.erase(it);
      continue;
    }
    env.push_back(entry);
  }
  for (const auto& [k, v] : pending) env.push_back(k + "=" + v);
  return env;
}

inline std::vector<std::string> environment_of(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env;
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

struct RunOptions {
  // Standard output, error and (when `input` is given) input go through the
  // files capture + "out", capture + "err" and capture + "in".
  std::string capture;
  std::string cwd;  // empty: this process's directory
  // Exactly the environment of the program; none: this process's.
  std::optional<std::vector<std::string>> env;
  enum class Stdin { kInherit, kDevNull, kInput };
  Stdin stdin_from = Stdin::kInherit;
  std::string input;                  // the standard input for Stdin::kInput
  bool remove_captures = false;       // delete the capture files afterwards
  int cwd_failure_status = 127;       // the child's exit status when cwd cannot be entered
};

// Starts argv[0] (a path) with the given arguments; returns its process id.
inline pid_t start_program(const std::vector<std::string>& argv, const RunOptions& options) {
  const std::string out_path = options.capture + "out";
  const std::string err_path = options.capture + "err";
  const std::string in_path = options.capture + "in";
  if (options.stdin_from == RunOptions::Stdin::kInput) write_text(in_path, options.input);
  std::vector<std::string> args_text = argv;
  std::vector<std::string> env_text = options.env ? *options.env : std::vector<std::string>{};
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> args, envp;
    for (auto& a : args_text) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in = -1;
    if (options.stdin_from == RunOptions::Stdin::kDevNull) in = ::open("/dev/null", O_RDONLY);
    if (options.stdin_from == RunOptions::Stdin::kInput) in = ::open(in_path.c_str(), O_RDONLY);
    if (options.stdin_from != RunOptions::Stdin::kInherit && in < 0) ::_exit(127);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(127);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
      ::_exit(options.cwd_failure_status);
    }
    ::execve(args[0], args.data(), options.env ? envp.data() : environ);
    ::_exit(127);
  }
  return pid;
}

// Waits for a program started with the same options and collects its output.
inline RunResult finish_program(pid_t pid, const RunOptions& options) {
  const std::string out_path = options.capture + "out";
  const std::string err_path = options.capture + "err";
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult r;
  r.pid = pid;
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = read_text(out_path);
  r.err = read_text(err_path);
  if (options.remove_captures) {
    std::error_code ec;
    std::filesystem::remove(out_path, ec);
    std::filesystem::remove(err_path, ec);
    std::filesystem::remove(options.capture + "in", ec);
  }
  return r;
}

inline RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  return finish_program(start_program(argv, options), options);
}

// A private copy of some built files (a directory is copied with all it
// holds) in a temporary directory, so that a run loads its own copies and
// may change its files as it likes.
class CopiedInstall {
 public:
  // Copies `names` from `from` into <temporary directory>/<sub> (or into the
  // temporary directory itself when `sub` is empty).
  CopiedInstall(const std::string& from, const std::vector<std::string>& names,
                const std::string& sub = "",
                const TempDir::Options& options = TempDir::Options())
      : dir_(options), bin_(sub.empty() ? dir_.path() : dir_ / sub) {
    std::filesystem::create_directories(bin_);
    for (const auto& name : names) {
      const std::filesystem::path source = std::filesystem::path(from) / name;
      if (std::filesystem::is_directory(source)) {
        std::filesystem::copy(source, bin_ + "/" + name, std::filesystem::copy_options::recursive);
      } else {
        std::filesystem::copy_file(source, bin_ + "/" + name);
      }
    }
  }

  // The temporary directory.
  const TempDir& root() const { return dir_; }
  // Where the files were copied.
  const std::string& bin() const { return bin_; }

 private:
  TempDir dir_;
  std::string bin_;
};

}  // namespace korvane::testing
