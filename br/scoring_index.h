// What retrieval reads of every node and edge of a graph, extracted once:
// for a large graph while its pieces are first checked, so that retrieval
// parses nothing again; for a small one on its first retrieval.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "br/graph_impl.h"

namespace br {

// Memory for extracted records: one reservation that asks for huge pages,
// handed out in blocks. On large graphs the records take hundreds of MB, and
// faulting fresh memory in 4 KB pages would cost more than reading them.
// Memory from it is zero-filled; what the reservation cannot give comes from
// the heap.
class RecordMemory {
 public:
  explicit RecordMemory(std::size_t reserve) {
    try {
      arena_ = std::make_unique<PieceArena>(reserve);
    } catch (const std::bad_alloc&) {
      // No room to reserve: the heap serves.
    }
  }
  void* take(std::size_t bytes) {
    bytes = std::max<std::size_t>(bytes, 1);
    if (arena_)
      if (void* p = arena_->take(bytes)) return p;
    // Cleared byte by byte: a value-initialized max_align_t zeroes its
    // members but not the padding around its long double, and the heap hands
    // back blocks as earlier work left them. The degree tables count up from
    // what they find.
    const std::size_t n = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    auto block = std::make_unique_for_overwrite<std::max_align_t[]>(n);
    std::memset(block.get(), 0, n * sizeof(std::max_align_t));
    std::lock_guard<std::mutex> lock(mu_);
    return heap_.emplace_back(std::move(block)).get();
  }
  // Room for n objects of a type that needs no destruction.
  template <typename T>
  T* array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(take(n * sizeof(T)));
  }

 private:
  std::unique_ptr<PieceArena> arena_;
  std::mutex mu_;
  std::vector<std::unique_ptr<std::max_align_t[]>> heap_;
};

// Texts copied out of a parsed piece that must outlive it, packed into
// blocks: one allocation per text would dominate the passes.
class TextStore {
 public:
  explicit TextStore(RecordMemory& mem) : mem_(&mem) {}
  std::string_view keep(std::string_view s) {
    if (s.size() > left_) {
      const std::size_t n = std::max<std::size_t>(std::size_t(1) << 16, s.size());
      at_ = static_cast<char*>(mem_->take(n));
      left_ = n;
    }
    if (!s.empty()) std::memcpy(at_, s.data(), s.size());
    const std::string_view kept(at_, s.size());
    at_ += s.size();
    left_ -= s.size();
    return kept;
  }

 private:
  RecordMemory* mem_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

inline std::size_t hash_text(std::string_view s) { return std::hash<std::string_view>{}(s); }

// One end of an edge (or its relation) as stored: its text form, and, for a
// value that is not a text, its JSON form too (a text and the same
// characters held as another JSON type are different values). Kept small:
// a large graph has a million of them.
struct End {
  enum Kind : std::uint8_t { Absent, Text, Other };
  const char* at = nullptr;  // the text form; an Other's JSON form follows it
  std::uint32_t len = 0;
  Kind kind = Absent;

  std::string_view text() const { return {at, len}; }
  std::string_view json() const {
    std::uint32_t n;
    std::memcpy(&n, at + len, sizeof n);
    return {at + len + sizeof n, n};
  }
  // Whether both are the same kept text (a kept text is known by its place).
  bool same_place(const End& o) const { return at == o.at && len == o.len && at != nullptr; }
};

// What the passes read of an edge, copied out of its parsed piece.
struct EdgeRec {
  End from, to, rel;
};

// The edges of one chunk, in stored order.
struct EdgeChunk {
  EdgeRec* recs = nullptr;
  std::size_t n = 0;      // read; fewer than `count` when one cannot be
  std::size_t count = 0;  // entries of the chunk
  std::size_t first = 0;  // index of recs[0] among all edges
};

// Edge ends counted by text. The ends are first grouped by a part of their
// hash, chunk by chunk, and each part's table is then filled on a thread of
// its own; tables are sized once, from the ends they will hold.
class Degrees {
  struct Entry {
    const char* text;
    std::uint32_t len;
    std::uint32_t count;
    std::size_t hash;
  };
  struct Slot {
    const char* text;  // nullptr: unused (empty ends are never counted)
    std::uint32_t len;
    std::uint32_t count;
  };
  struct Table {
    Slot* slots = nullptr;
    std::size_t mask = 0;
  };

 public:
  Degrees(const std::vector<EdgeChunk>& chunks, RecordMemory& mem);

  std::int64_t get(std::string_view key) const {
    if (key.empty()) return 0;
    const std::size_t hash = hash_text(key);
    const Slot& slot = find(parts_[part_of(hash)], key, hash);
    return slot.text ? slot.count : 0;
  }

 private:
  // The high bits pick the part; the table inside uses the low ones.
  std::size_t part_of(std::size_t hash) const { return (hash >> 40) % parts_.size(); }
  static Slot& find(const Table& t, std::string_view key, std::size_t hash) {
    std::size_t i = hash & t.mask;
    while (t.slots[i].text && !(t.slots[i].len == key.size() &&
                                std::memcmp(t.slots[i].text, key.data(), key.size()) == 0))
      i = (i + 1) & t.mask;
    return t.slots[i];
  }
  std::vector<Table> parts_;
};

// What scoring reads of a node (read_node_fields), or why it cannot be read.
struct NodeRec {
  End id, ext;       // text forms
  End summary;       // Absent when missing or null
  End keyword_text;  // the keywords joined by blanks
  std::uint32_t keywords = 0;
  bool is_symbol = false;
  bool high_confidence = false;
};

// The nodes of one chunk, in stored order.
struct NodeChunk {
  NodeRec* recs = nullptr;
  std::size_t n = 0;      // read; fewer than `count` when one cannot be
  std::size_t count = 0;  // entries of the chunk
  std::size_t first = 0;  // index of recs[0] among all nodes
  // Why the first node of the chunk that cannot be read cannot.
  std::optional<std::string> failure;
};

class ScoringIndex : public PieceVisitor {
 public:
  // For a graph whose text has about `text_bytes` bytes.
  explicit ScoringIndex(std::size_t text_bytes);

  void start(std::size_t slots) override;
  // Reads one chunk of a list into a slot; slots may be filled on several
  // threads at once, each slot once.
  void visit(std::size_t slot, bool of_edges,
             const std::vector<simdjson::dom::element>& values) override;
  // Puts the slots' chunks in stored order.
  bool place(const std::vector<std::pair<std::size_t, bool>>& pieces) override;
  bool placed() const { return placed_; }
  // Once the chunks are placed: numbers the records and counts edge ends.
  void finish();

  const std::vector<NodeChunk>& nodes() const { return nodes_; }
  const std::vector<EdgeChunk>& edges() const { return edges_; }
  const Degrees& degrees() const { return *degrees_; }
  // The failure a pass over the list in stored order meets first.
  const std::string* edge_failure() const;
  const std::string* node_failure() const;

 private:
  void read_nodes(NodeChunk& out, const std::vector<simdjson::dom::element>& values);
  void read_edges(EdgeChunk& out, std::optional<std::string>& failure,
                  const std::vector<simdjson::dom::element>& values);

  struct Slot {
    bool filled = false;
    bool of_edges = false;
    NodeChunk nodes;
    EdgeChunk edges;
    std::optional<std::string> edge_failure;
  };

  RecordMemory mem_;
  std::vector<Slot> slots_;
  bool placed_ = false;
  std::vector<NodeChunk> nodes_;
  std::vector<EdgeChunk> edges_;
  std::vector<std::optional<std::string>> edge_failures_;  // per chunk
  std::unique_ptr<Degrees> degrees_;
};

// The graph's index: the one extracted when it was read, or else one
// extracted now (once per graph).
const ScoringIndex& scoring_index(const Graph::Impl& impl);

}  // namespace br
