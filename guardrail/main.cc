// guardrail: the assistant's PreToolUse hook. Reads the tool call as JSON on
// standard input; exits 0 to allow silently, 1 to warn, 2 to block. A warning
// or block prints its report on standard output and the same report on
// standard error, which is the stream the assistant shows. Set BR_GUARDRAIL=0
// to switch it off.
#include "guardrail/hook.h"

#include "common/clock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> read_stdin() {
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int run() {
  guardrail::HookEnv env{env_value("BR_GUARDRAIL"), env_value("BR_DATA_DIR")};
  guardrail::Outcome out = guardrail::run_hook(env, read_stdin, [] { return korvane::unix_now(); });
  if (out.status == 0) return 0;
  // A report that cannot be delivered must not leave a bare block behind.
  if (!write_all(STDOUT_FILENO, out.report)) return 0;
  write_all(STDERR_FILENO, out.report);
  return out.status;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run();
  } catch (...) {
    return 0;
  }
}
