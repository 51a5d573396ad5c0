#include "common/descriptors.h"

#include "common/text.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace korvane {

namespace {

// The descriptors held through open_held (and DescriptorUse) in the whole
// process. Taking and giving back cost a few atomic operations; the lock is
// taken only where someone waits.
struct Gate {
  std::atomic<std::int64_t> held{0};
  // Every descriptor given back counts up by one, so a waiter can tell that
  // one was given back since its open failed.
  std::atomic<std::uint64_t> returns{0};
  std::atomic<int> waiting{0};
  std::mutex mu;
  std::condition_variable changed;
  // Under mu: the descriptors held by those waiting, which they will not give
  // back while they wait, and a count of the changes that can leave every
  // descriptor held by those waiting (one more waiter, a count taken back).
  std::int64_t held_by_waiters = 0;
  std::uint64_t changes = 0;
};

Gate& gate() {
  static Gate g;
  return g;
}

// The descriptors this thread holds through the gate.
thread_local std::int64_t held_here = 0;

// Short waits (1, 2, 4, ... ms) before a shortage that no one holding a
// descriptor can end fails: about a quarter of a second in all.
constexpr int kIdleWaits = 8;

// Wakes those waiting, if any, to look again. A waiter counts itself in
// before it looks, under the lock: either it sees what changed, or this sees
// it waiting, and the lock makes the wake-up come after its wait began.
void wake_waiters(bool count_change) {
  Gate& g = gate();
  if (g.waiting.load() == 0) return;
  {
    const std::lock_guard<std::mutex> lock(g.mu);
    if (count_change) ++g.changes;
  }
  g.changed.notify_all();
}

void give_back() {
  Gate& g = gate();
  --held_here;
  g.held.fetch_sub(1);
  g.returns.fetch_add(1);
  wake_waiters(false);
}

}  // namespace

bool is_shortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS;
}

bool is_read_shortage(int err) { return err == EIO || is_shortage(err); }

void fail_short(const std::string& path, int err) {
  throw ShortageError("cannot read " + one_line(path) + ": " + std::strerror(err), err);
}

namespace detail {

std::uint64_t descriptor_returns() { return gate().returns.load(); }

void descriptor_taken() {
  gate().held.fetch_add(1);
  ++held_here;
}

void descriptor_not_taken() {
  gate().held.fetch_sub(1);
  --held_here;
  wake_waiters(true);
}

bool await_descriptor(int err, std::uint64_t seen, int& idle_waits, const std::string& path) {
  if (err != EMFILE && err != ENFILE) {
    if (is_shortage(err)) fail_short(path, err);
    errno = err;
    return false;
  }
  Gate& g = gate();
  std::unique_lock<std::mutex> lock(g.mu);
  g.waiting.fetch_add(1);
  g.held_by_waiters += held_here;
  ++g.changes;
  // Those waiting already judge again whether anyone is left to give a
  // descriptor back.
  g.changed.notify_all();
  bool again = false;
  for (;;) {
    if (g.returns.load() != seen) {
      again = true;
      break;
    }
    if (g.held.load() - g.held_by_waiters <= 0) {
      // Every descriptor held is held by someone waiting. What fills the
      // table may still be a file that another part of the process (the
      // crypto library's settings, the memory allocator) holds for a
      // moment: a few short waits, each twice as long, before giving up.
      if (idle_waits == kIdleWaits) break;
      g.changed.wait_for(lock, std::chrono::milliseconds(1 << idle_waits++),
                         [&] { return g.returns.load() != seen; });
      again = true;
      break;
    }
    const std::uint64_t changes = g.changes;
    g.changed.wait(lock, [&] { return g.returns.load() != seen || g.changes != changes; });
  }
  g.held_by_waiters -= held_here;
  g.waiting.fetch_sub(1);
  if (!again) fail_short(path, err);
  return true;
}

}  // namespace detail

void close_held(int fd) {
  ::close(fd);
  give_back();
}

void returned_held() { give_back(); }

DescriptorUse::DescriptorUse() { detail::descriptor_taken(); }

DescriptorUse::~DescriptorUse() { give_back(); }

}  // namespace korvane
