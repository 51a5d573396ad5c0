// guardrail: the assistant's PreToolUse hook. Reads the tool call as JSON on
// standard input; exits 0 to allow silently, 1 to warn, 2 to block. A warning
// or block prints its report on standard output and the same report on
// standard error, which is the stream the assistant shows. Set BR_GUARDRAIL=0
// to switch it off.
#include "guardrail/hook.h"

#include "common/clock.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <malloc.h>
#include <sys/mman.h>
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

// Most of a run's time on a large action graph goes to first touches of
// fresh memory (the parser's index of the graph), one fault per 4 KB page.
// Serving large blocks from the heap and advising the heap for huge pages
// makes that one fault per 2 MB. Advice only: without transparent huge pages
// nothing changes. The reserve is address space, not memory.
void prefer_huge_pages() {
  constexpr std::size_t kReserve = std::size_t(64) << 20;
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1) return;  // the largest it takes
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kReserve));
  mallopt(M_TOP_PAD, static_cast<int>(kReserve));
  // Grows the heap once by the reserve, then advises it whole.
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* volatile probe = std::malloc(std::size_t(256) << 10);
  std::free(probe);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t begin = (before + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = after & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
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
  allow_on_bus_error();
  prefer_huge_pages();
  try {
    return run();
  } catch (...) {
    return 0;
  }
}
