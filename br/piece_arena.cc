/*
 * Hands out 64-byte-aligned slices of one anonymous mapping to many threads, and copies parsed
 * simdjson documents into it. A deleter keeps such documents from freeing arena memory.
 */
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "br/graph_impl.h"
#include "common/simdjson_buffers.h"

namespace br {

namespace dom = simdjson::dom;

PieceArena::PieceArena(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<char*>(p);
  size_ = bytes;
  prefer_huge_pages(base_, size_);
}

PieceArena::~PieceArena() { ::munmap(base_, size_); }

void* PieceArena::take(std::size_t bytes) {
  // Rounds up to a multiple of 64, so 1 byte takes 64 and 65 take 128. The atomic add gives
  // concurrent callers disjoint ranges.
  const std::size_t rounded = (bytes + 63) & ~std::size_t(63);
  const std::size_t at = used_.fetch_add(rounded);
  // Running past the end gives nullptr rather than throwing, so the caller decides what a full
  // arena means.
  if (at + rounded > size_) return nullptr;
  return base_ + at;
}

void DocumentDeleter::operator()(dom::document* doc) const {
  if (in_arena) {
    // The arena owns these; the document must not free them.
    korvane::release_buffers(*doc);
  }
  delete doc;
}

// A copy of a parsed document in the arena, exactly as large as it is.
DocumentPtr pack_document(const dom::document& from, PieceArena& arena) {
  const korvane::DocumentExtent extent = korvane::document_extent(from);
  auto* tape = static_cast<std::uint64_t*>(arena.take(extent.tape_words * sizeof(std::uint64_t)));
  auto* strings = static_cast<std::uint8_t*>(arena.take(extent.string_bytes));
  if (!tape || (extent.string_bytes && !strings)) return nullptr;
  DocumentPtr doc(new dom::document, DocumentDeleter{true});
  korvane::copy_document(from, extent, tape, strings, *doc);
  return doc;
}

}  // namespace br
