#include "syntaxmap/parse_arena.h"

#include "common/parallel.h"

#include <tree_sitter/api.h>

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace syntaxmap {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
// Address space reserved once; a block's pages are committed when the block
// is first handed out, and blocks are reused rather than given back.
constexpr std::size_t kRegion = std::size_t{16} << 30;
// Larger requests (long child lists, big stacks) are rare and go to malloc.
constexpr std::size_t kLargest = std::size_t{64} << 10;
// Every allocation is preceded by its capacity; 16 bytes keep malloc's
// alignment.
constexpr std::size_t kHeader = 16;
// The block's count of live allocations, plus one while a thread allocates
// from it, sits at its start.
constexpr std::size_t kBlockHeader = 64;
constexpr std::size_t kNoLast = ~std::size_t{0};

struct BlockHeader {
  std::atomic<std::int64_t> refs;
};

std::atomic<std::uintptr_t> region_begin{0};
std::atomic<std::uintptr_t> region_end{0};

BlockHeader& header_of(char* block) { return *std::launder(reinterpret_cast<BlockHeader*>(block)); }

char* block_of(const void* p) {
  return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) & ~(kBlock - 1));
}

std::size_t& capacity_of(void* p) {
  return *reinterpret_cast<std::size_t*>(static_cast<char*>(p) - kHeader);
}

std::size_t round_up(std::size_t size) { return (size + kHeader - 1) & ~(kHeader - 1); }

// Blocks that no thread allocates from and nothing lives in.
class BlockPool {
 public:
  // nullptr when the reserved space is used up (or could not be reserved).
  char* take() {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      char* b = free_.back();
      free_.pop_back();
      return b;
    }
    const std::uintptr_t begin = region_begin.load(std::memory_order_relaxed);
    const std::uintptr_t end = region_end.load(std::memory_order_relaxed);
    if (next_ < begin) next_ = begin;
    if (begin == 0 || end - next_ < kBlock) return nullptr;
    char* b = reinterpret_cast<char*>(next_);
    if (::mprotect(b, kBlock, PROT_READ | PROT_WRITE) != 0) return nullptr;
    // One call instead of a fault per page.
    korvane::populate_pages(b, kBlock);
    next_ += kBlock;
    return b;
  }

  void give(char* block) {
    std::lock_guard lock(mu_);
    free_.push_back(block);
  }

 private:
  std::mutex mu_;
  std::vector<char*> free_;
  std::uintptr_t next_ = 0;
};

// Never destroyed: blocks may still be freed while the process exits.
BlockPool& pool() {
  static BlockPool* p = new BlockPool;
  return *p;
}

void drop_ref(char* block) {
  if (header_of(block).refs.fetch_sub(1, std::memory_order_acq_rel) == 1) pool().give(block);
}

// Trivially constructed, so reaching it costs no guard on the hot path; the
// library is loaded with the program, so its thread data can sit in the
// static block, reached without a call.
struct ThreadArena {
  char* block;       // the block this thread allocates from, or nullptr
  std::size_t used;  // bytes of it handed out
  std::size_t last;  // offset of the newest allocation while it is the newest
  int depth;         // open scopes
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadArena arena{nullptr, 0, kNoLast,
                                                                          0};

void retire(ThreadArena& a) {
  if (a.block == nullptr) return;
  char* b = a.block;
  a.block = nullptr;
  a.last = kNoLast;
  drop_ref(b);
}

// Hands the thread's block back when the thread ends.
struct Retirer {
  ~Retirer() { retire(arena); }
};

bool next_block(ThreadArena& a) {
  static thread_local Retirer retirer;
  (void)retirer;
  retire(a);
  char* b = pool().take();
  if (b == nullptr) return false;
  new (b) BlockHeader{1};
  a.block = b;
  a.used = kBlockHeader;
  a.last = kNoLast;
  return true;
}

// tree-sitter cannot go on without memory; its own default gives up the same
// way.
void* checked(void* p, std::size_t size) {
  if (p == nullptr && size > 0) {
    std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes", size);
    std::abort();
  }
  return p;
}

// nullptr when the request is not for the arena.
void* arena_alloc(std::size_t size) {
  ThreadArena& a = arena;
  if (a.depth == 0 || size > kLargest) return nullptr;
  const std::size_t cap = round_up(size);
  if (a.block == nullptr || kBlock - a.used < kHeader + cap) {
    if (!next_block(a)) return nullptr;
  }
  char* h = a.block + a.used;
  *reinterpret_cast<std::size_t*>(h) = cap;
  a.last = a.used;
  a.used += kHeader + cap;
  header_of(a.block).refs.fetch_add(1, std::memory_order_relaxed);
  return h + kHeader;
}

bool is_newest(const ThreadArena& a, void* p) {
  return a.last != kNoLast && block_of(p) == a.block &&
         static_cast<char*>(p) - kHeader == a.block + a.last;
}

}  // namespace

bool parse_arena_owns(const void* ptr) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(ptr);
  const std::uintptr_t begin = region_begin.load(std::memory_order_relaxed);
  return at - begin < region_end.load(std::memory_order_relaxed) - begin;
}

void* parse_arena_malloc(std::size_t size) {
  if (void* p = arena_alloc(size)) return p;
  return checked(std::malloc(size), size);
}

void* parse_arena_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return checked(nullptr, SIZE_MAX);
  const std::size_t bytes = count * size;
  if (void* p = arena_alloc(bytes)) return std::memset(p, 0, bytes);
  return checked(std::calloc(count, size), bytes);
}

void parse_arena_free(void* ptr) {
  if (ptr == nullptr) return;
  if (!parse_arena_owns(ptr)) {
    std::free(ptr);
    return;
  }
  ThreadArena& a = arena;
  // The newest allocation's room is handed out again at once.
  if (is_newest(a, ptr)) {
    a.used = a.last;
    a.last = kNoLast;
  }
  drop_ref(block_of(ptr));
}

void* parse_arena_realloc(void* ptr, std::size_t size) {
  if (ptr == nullptr) return parse_arena_malloc(size);
  if (!parse_arena_owns(ptr)) return checked(std::realloc(ptr, size), size);
  std::size_t& cap = capacity_of(ptr);
  if (size <= cap) return ptr;
  ThreadArena& a = arena;
  // Growing arrays are mostly the newest allocation: they grow in place.
  if (is_newest(a, ptr)) {
    const std::size_t grown = round_up(size);
    if (grown <= kLargest && kBlock - a.last >= kHeader + grown) {
      cap = grown;
      a.used = a.last + kHeader + grown;
      return ptr;
    }
  }
  void* moved = parse_arena_malloc(size);
  std::memcpy(moved, ptr, cap);
  parse_arena_free(ptr);
  return moved;
}

void install_parse_arena() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* r = ::mmap(nullptr, kRegion + kBlock, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (r != MAP_FAILED) {
      const std::uintptr_t begin =
          (reinterpret_cast<std::uintptr_t>(r) + kBlock - 1) & ~(kBlock - 1);
      region_begin.store(begin, std::memory_order_relaxed);
      region_end.store(begin + kRegion, std::memory_order_relaxed);
    }
    pool();
    ts_set_allocator(parse_arena_malloc, parse_arena_calloc, parse_arena_realloc,
                     parse_arena_free);
  });
}

ParseArenaScope::ParseArenaScope() {
  install_parse_arena();
  ++arena.depth;
}

ParseArenaScope::~ParseArenaScope() {
  ThreadArena& a = arena;
  if (--a.depth != 0 || a.block == nullptr) return;
  // All that was allocated in the block has been freed: the next file starts
  // at its beginning, on pages already in memory. Otherwise the block is
  // simply used on, and freed by whoever frees its last allocation once it
  // is retired.
  if (header_of(a.block).refs.load(std::memory_order_acquire) == 1) {
    a.used = kBlockHeader;
    a.last = kNoLast;
  }
}

}  // namespace syntaxmap
