// guardrail: the assistant's PreToolUse hook. Reads the tool call as JSON on
// standard input; exits 0 to allow silently, 1 to warn, 2 to block. A warning
// or block prints its report on standard output and the same report on
// standard error, which is the stream the assistant shows. Set BR_GUARDRAIL=0
// to switch it off.
#include "guardrail/hook.h"

#include "common/clock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include <malloc.h>
#include <time.h>
#include <sys/mman.h>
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
  if (!write_all(STDOUT_FILENO, out.report)) return 0;
  write_all(STDERR_FILENO, out.report);
  return out.status;
}

// Fresh memory is what a short run pays for most: every 4 KB page touched
// for the first time costs a fault, and on a large action graph the JSON
// parser's index of it alone touches hundreds of pages. The JSON parser
// asks for its large buffers with nothrow new[] (nothing else here does), so
// those come from mappings of their own that the kernel may back with 2 MB
// pages, one fault each; a buffer the walk never touches costs nothing. The
// first of them also moves the rest of the run's heap to a 2 MB boundary and
// advises it the same way, so the attention records and paths that follow
// share one page. Small graphs and calls that read no graph keep plain
// pages: a 2 MB page only pays when much of it is used. Advice only: without
// transparent huge pages nothing changes.
namespace memory {

constexpr std::size_t kHuge = std::size_t(2) << 20;
constexpr std::size_t kBigBlock = std::size_t(1) << 20;
constexpr std::size_t kHeapReserve = std::size_t(64) << 20;  // address space, not memory

struct Block {
  void* user = nullptr;
  void* base = nullptr;
  std::size_t length = 0;
};

// The program is single-threaded; the parser holds only a few such blocks.
std::array<Block, 8> blocks;
bool heap_moved = false;

std::uintptr_t huge_up(std::uintptr_t a) { return (a + kHuge - 1) & ~(kHuge - 1); }

void move_heap_to_huge_pages() {
  constexpr std::size_t kPage = 4096;
  // The heap grows by the reserve at once, and serves blocks of any size.
  if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1) return;  // the largest it takes
  mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapReserve));
  // Set aside what is left of the current top of the heap, so that the next
  // block cannot come from there.
  const std::size_t top = mallinfo2().keepcost;
  if (top >= 96) {
    void* volatile set_aside = std::malloc(top - 64);
    static_cast<void>(set_aside);
  }
  // A page in front of a 2 MB boundary becomes the new start of the heap:
  // the heap's bookkeeping writes there, and a 2 MB stretch is only backed
  // by one page when nothing in it was touched before the advice.
  const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::uintptr_t start = huge_up(brk + kPage) - kPage;
  if (start > brk && sbrk(static_cast<intptr_t>(start - brk)) == reinterpret_cast<void*>(-1)) return;
  // Grows the heap there. The heap marks a block's start and the place just
  // past its end, which for this one lies two stretches further: the first
  // two stay untouched until the advice.
  void* volatile probe = std::malloc(2 * kHuge + kPage);
  std::free(probe);
  start += kPage;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void* map_block(std::size_t n) {
  auto slot = std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.user == nullptr; });
  if (slot == blocks.end()) return nullptr;
  // Room to start at a 2 MB boundary.
  const std::size_t length = (n + 2 * kHuge - 1) & ~(kHuge - 1);
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const auto b = reinterpret_cast<std::uintptr_t>(base);
  void* user = reinterpret_cast<void*>(huge_up(b));
  madvise(user, length - (huge_up(b) - b), MADV_HUGEPAGE);
  *slot = Block{user, base, length};
  return user;
}

bool unmap_block(void* p) {
  for (Block& b : blocks) {
    if (b.user != p || p == nullptr) continue;
    munmap(b.base, b.length);
    b = Block{};
    return true;
  }
  return false;
}

}  // namespace memory

}  // namespace

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (n >= memory::kBigBlock) {
    if (!memory::heap_moved) {
      memory::heap_moved = true;
      memory::move_heap_to_huge_pages();
    }
    if (void* p = memory::map_block(n)) return p;
  }
  return std::malloc(n == 0 ? 1 : n);
}

void operator delete[](void* p) noexcept {
  if (!memory::unmap_block(p)) std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

int main() {
  std::signal(SIGPIPE, SIG_IGN);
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
