// Counts the heap use of the whole test program, so that tests can bound the
// work and the memory that an input costs without timing anything.
#include "guardrail/test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

// The total and the count only ever grow. live_bytes rises and falls with each allocation and
// free, and peak_bytes is the highest live_bytes seen since the last HeapMark::now.
std::atomic<std::size_t> total_allocated{0};
std::atomic<std::size_t> allocation_count{0};
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Allocates at least one byte, so a new of size zero still returns a distinct block. The usable
// size is counted instead of n, so that uncounted subtracts exactly what was added for the same
// pointer.
void* counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t size = malloc_usable_size(p);
  total_allocated += size;
  ++allocation_count;
  const std::size_t now = live_bytes += size;
  std::size_t seen = peak_bytes.load();
  // A failed exchange reloads seen, and the loop stops once the stored peak is at least now.
  while (now > seen && !peak_bytes.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    // The nothrow forms turn bad_alloc into a null return.
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
// The size passed to delete is ignored; the block's usable size is subtracted instead.
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace guardrail::testing {

// The peak is reported as growth above the live bytes at the mark. For example, with 1000 live at
// the mark and a peak of 5000, the result is 4000.
HeapUse HeapUse::since(const HeapMark& mark) {
  return HeapUse{total_allocated.load() - mark.allocated, peak_bytes.load() - mark.live,
                 allocation_count.load() - mark.allocations};
}

HeapMark HeapMark::now() {
  // The peak restarts from here.
  const std::size_t current = live_bytes.load();
  // There is only one peak counter, so taking a new mark resets the peak that an earlier mark's
  // since would have read.
  peak_bytes.store(current);
  return HeapMark{total_allocated.load(), current, allocation_count.load()};
}

}  // namespace guardrail::testing
