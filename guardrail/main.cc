// guardrail: the assistant's PreToolUse hook. Reads the tool call as JSON on
// standard input; exits 0 to allow silently, 1 to warn, 2 to block. A warning
// or block prints its report on standard output and the same report on
// standard error, which is the stream the assistant shows. Set BR_GUARDRAIL=0
// to switch it off.
#include "guardrail/hook.h"

#include "common/clock.h"
#include "common/files.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Reads straight into the string: a large buffer on the stack would touch
// fresh stack pages far below the rest of the run.
std::optional<std::string> read_stdin() {
  std::string data;
  std::size_t used = 0;
  data.resize(4096);
  while (true) {
    if (used == data.size()) data.resize(2 * data.size());
    ssize_t n = ::read(STDIN_FILENO, data.data() + used, data.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

// The action graph is mapped, not copied; if its writer truncates it while
// it is being read, touching the vanished pages raises SIGBUS. That is one
// more failure that allows the call; nothing has been written yet then.
void allow_on_bus_error() {
  struct sigaction sa {};
  sa.sa_handler = [](int) { _exit(0); };
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

// The UTC time in whole seconds, asked of the kernel itself: the faster
// path through the vDSO first touches three pages of its own, which costs
// this one call more than the system call does.
std::int64_t unix_now() {
  struct timespec ts {};
  if (syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts) != 0) return korvane::unix_now();
  return static_cast<std::int64_t>(ts.tv_sec);
}

int run() {
  guardrail::HookEnv env{env_value("BR_GUARDRAIL"), env_value("BR_DATA_DIR")};
  guardrail::Outcome out = guardrail::run_hook(env, read_stdin, unix_now);
  if (out.status == 0) return 0;
  // A report that cannot be delivered must not leave a bare block behind.
  if (!korvane::write_all(STDOUT_FILENO, out.report)) return 0;
  korvane::write_all(STDERR_FILENO, out.report);
  return out.status;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  // A report past a file size limit fails to be written like any other,
  // rather than ending the hook by a signal.
  std::signal(SIGXFSZ, SIG_IGN);
  allow_on_bus_error();
  int status = 0;
  try {
    status = run();
  } catch (...) {
    status = 0;
  }
  // The report went out with write(2): nothing is buffered, and the exit
  // handlers of the C++ runtime would only touch pages to tear down what the
  // kernel frees anyway.
  _exit(status);
}
