#include "common/parallel.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace korvane {

namespace {

template <typename Fn>
std::jthread start_any(Fn&& fn) {
  try {
    return std::jthread(std::forward<Fn>(fn));
  } catch (const std::system_error&) {
    return {};
  }
}

// Joins every started thread on the way out, also when the caller fails.
// When starting fails otherwise than for want of a thread (no memory),
// `stop` runs before the started ones are joined, so that none waits for
// work that will not come.
class ThreadGroup {
 public:
  ~ThreadGroup() { join(); }
  // Starts fn(t) for t below count, as many as can be started: the first
  // thread that cannot start ends the starting. Returns the number started.
  template <typename Fn, typename Stop>
  unsigned start(unsigned count, Fn fn, Stop stop) {
    threads_.reserve(count);
    try {
      for (unsigned t = 0; t < count; ++t) {
        std::jthread thread = start_any([fn, t] { fn(t); });
        if (!thread.joinable()) break;
        threads_.push_back(std::move(thread));
      }
    } catch (...) {
      stop();
      join();
      throw;
    }
    return static_cast<unsigned>(threads_.size());
  }
  void join() {
    for (std::jthread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  std::vector<std::jthread> threads_;
};

}  // namespace

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned worker_count(unsigned requested, std::size_t items) {
  unsigned n = requested;
  if (n == 0) n = std::min(8u, usable_cpus());
  if (items < n) n = static_cast<unsigned>(std::max<std::size_t>(items, 1));
  return n;
}

std::jthread run_in_background(std::function<void()> fn) {
  std::jthread thread = start_any(fn);
  if (!thread.joinable()) fn();
  return thread;
}

std::jthread start_thread(std::function<void(std::stop_token)> fn) {
  return start_any(std::move(fn));
}

namespace {

// The work of parallel_for and parallel_for_workers: `threads` workers, of
// which the first is the calling thread when caller_works is set.
void run_workers(std::size_t n, unsigned threads, bool caller_works,
                 const std::function<void(std::size_t, unsigned)>& fn) {
  std::vector<std::exception_ptr> errors(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&](unsigned worker) {
    for (std::size_t i = next++; i < n && !failed; i = next++) {
      try {
        fn(i, worker);
      } catch (...) {
        errors[i] = std::current_exception();
        failed = true;
      }
    }
  };
  if (threads <= 1 || n <= 1) {
    work(0);
  } else {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(threads, n));
    const unsigned first = caller_works ? 1 : 0;
    ThreadGroup group;
    const unsigned started = group.start(
        count - first, [&work, first](unsigned t) { work(first + t); }, [&] { failed = true; });
    // Short of threads, the calling thread takes the place of those missing,
    // under a worker number none of the started ones has.
    if (caller_works) {
      work(0);
    } else if (started < count) {
      work(started);
    }
    group.join();
  }
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace

void parallel_for_workers(std::size_t n, unsigned threads,
                          const std::function<void(std::size_t, unsigned)>& fn) {
  run_workers(n, threads, /*caller_works=*/true, fn);
}

void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
  run_workers(n, threads, /*caller_works=*/false, [&fn](std::size_t i, unsigned) { fn(i); });
}

void ordered_pieces(std::size_t n, unsigned threads, std::size_t window,
                    const std::function<void(std::size_t, std::string&)>& render,
                    const std::function<void(std::string_view)>& consume) {
  if (n == 0) return;
  auto alone = [&] {
    std::string piece;
    for (std::size_t i = 0; i < n; ++i) {
      piece.clear();
      render(i, piece);
      consume(piece);
    }
  };
  if (threads <= 1 || n == 1) {
    alone();
    return;
  }
  window = std::max<std::size_t>(window, 1);

  // Piece i is rendered into slot i % window; a slot is taken again only
  // after the consumer has handed its piece on, and its buffer is reused.
  struct Slot {
    std::string text;
    bool ready = false;
    std::exception_ptr error;
  };
  std::vector<Slot> slots(std::min(window, n));
  window = slots.size();
  std::mutex mu;
  std::condition_variable changed;
  std::size_t next = 0;      // next piece to render
  std::size_t consumed = 0;  // pieces handed on
  bool stop = false;

  auto work = [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return stop || next >= n || next < consumed + window; });
      if (stop || next >= n) return;
      const std::size_t i = next++;
      Slot& slot = slots[i % window];
      std::string text = std::move(slot.text);
      lock.unlock();
      text.clear();
      std::exception_ptr error;
      try {
        render(i, text);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      slot.text = std::move(text);
      slot.error = error;
      slot.ready = true;
      // Pieces already taken still finish; nothing new is started.
      if (error) stop = true;
      changed.notify_all();
    }
  };

  ThreadGroup group;
  auto stop_all = [&] {
    {
      std::lock_guard<std::mutex> guard(mu);
      stop = true;
    }
    changed.notify_all();
  };
  auto halt = [&] {
    stop_all();
    group.join();
  };
  // With fewer workers than asked for, the pieces come more slowly, in the
  // same order; with none, the calling thread renders them itself.
  if (group.start(static_cast<unsigned>(std::min<std::size_t>(threads, n)),
                  [&work](unsigned) { work(); }, stop_all) == 0) {
    alone();
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    Slot& slot = slots[k % window];
    std::string text;
    std::exception_ptr error;
    {
      // Every piece up to the first failure has been taken by a worker, and
      // pieces are handed on in order, so the wait always ends.
      std::unique_lock<std::mutex> lock(mu);
      changed.wait(lock, [&] { return slot.ready; });
      slot.ready = false;
      error = std::exchange(slot.error, nullptr);
      text = std::move(slot.text);
    }
    if (error) {
      halt();
      std::rethrow_exception(error);
    }
    try {
      consume(text);
    } catch (...) {
      halt();
      throw;
    }
    {
      std::lock_guard<std::mutex> guard(mu);
      slot.text = std::move(text);
      consumed = k + 1;
    }
    changed.notify_all();
  }
  group.join();
}

namespace {

// One call for the whole pages of a range; true when there are none.
bool populate_whole_pages(std::uintptr_t at, std::uintptr_t end) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  const std::uintptr_t begin = (at + kPage - 1) & ~(kPage - 1);
  end &= ~(kPage - 1);
  if (end <= begin) return true;
  return ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
  (void)at;
  (void)end;
  return false;
#endif
}

}  // namespace

bool populate_pages(void* data, std::size_t bytes, unsigned threads) {
  constexpr std::uintptr_t kAlign = std::uintptr_t{2} << 20;
  constexpr std::uintptr_t kSlice = std::uintptr_t{16} << 20;
  if (data == nullptr || bytes == 0) return true;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + bytes;
  if (threads <= 1) return populate_whole_pages(begin, end);
  const std::uintptr_t first_cut = (begin + kAlign - 1) & ~(kAlign - 1);
  const std::size_t slices = end > first_cut ? 1 + (end - first_cut + kSlice - 1) / kSlice : 1;
  std::atomic<bool> failed{false};
  parallel_for(slices, threads, [&](std::size_t k) {
    const std::uintptr_t from = k == 0 ? begin : first_cut + (k - 1) * kSlice;
    const std::uintptr_t to = std::min(end, k == 0 ? first_cut : from + kSlice);
    if (to > from && !populate_whole_pages(from, to)) failed = true;
  });
  return !failed;
}

}  // namespace korvane
