/*
 * Copies what scoring and retrieval read of a graph's nodes and edges out of parsed JSON into
 * compact records in one memory reservation, then counts how often each text appears as an edge
 * end. A ScoringIndex is driven in a fixed order: start sizes the slots, visit fills each slot
 * from one chunk (possibly on several threads), place lays the filled chunks out in stored order,
 * and finish numbers the records and builds the Degrees tables. scoring_index runs that sequence
 * once per graph when the graph carries no index from its first reading.
 */
#include "br/scoring_index.h"

#include <new>

#include "br/score.h"
#include "common/parallel.h"

namespace br {

namespace dom = simdjson::dom;

// simdjson reads documents of at most 4 GB, so no text is longer.
std::uint32_t short_len(std::size_t n) {
  // Ends keep their lengths in 32 bits; anything longer is refused with std::length_error rather
  // than truncated.
  if (n > UINT32_MAX) throw std::length_error("graph text too long");
  return static_cast<std::uint32_t>(n);
}

// An absent value yields an Absent End of length 0, which Degrees skips. A non-text value is kept
// as its text form, then a 4-byte length, then its JSON dump; End::json() reads exactly this
// layout back, while len covers only the text form.
End read_end(const std::optional<dom::element>& v, TextStore& store, const End* same_as) {
  End e;
  if (!v) return e;
  if (v->is_string()) {
    const std::string_view text(*v);
    // Edges come in runs from one file: its text is kept once per run.
    if (same_as && same_as->kind == End::Text && same_as->text() == text) return *same_as;
    e.kind = End::Text;
    e.len = short_len(text.size());
    e.at = store.keep(text).data();
  } else {
    const std::string text = scalar_text(*v);
    const std::string json = element_to_json(*v).dump();
    const std::uint32_t json_len = short_len(json.size());
    std::string both = text;
    both.append(reinterpret_cast<const char*>(&json_len), sizeof json_len);
    both += json;
    e.kind = End::Other;
    e.len = short_len(text.size());
    e.at = store.keep(both).data();
  }
  return e;
}

// Keys other than from, to and rel are ignored, and a repeated key keeps its last value; only from
// and rel may reuse the previous edge's text.
EdgeRec read_edge(const dom::element& rec, TextStore& store, const EdgeRec* before) {
  if (!rec.is_object()) throw GraphTypeError("a graph edge must be a map");
  std::optional<dom::element> from, to, rel;
  for (dom::key_value_pair kv : dom::object(rec)) {
    if (kv.key == "from")
      from = kv.value;
    else if (kv.key == "to")
      to = kv.value;
    else if (kv.key == "rel")
      rel = kv.value;
  }
  EdgeRec e;
  e.from = read_end(from, store, before ? &before->from : nullptr);
  e.to = read_end(to, store, nullptr);
  e.rel = read_end(rel, store, before ? &before->rel : nullptr);
  return e;
}

// Builds the tables in two parallel phases: each chunk sorts its ends by part into its own array,
// then each part fills its table alone. No two threads ever write the same table.
Degrees::Degrees(const std::vector<EdgeChunk>& chunks, RecordMemory& mem) {
  std::size_t n_edges = 0;
  for (const EdgeChunk& c : chunks) n_edges += c.n;
  const unsigned threads = korvane::worker_count(0, n_edges / 4096 + 1);
  parts_.resize(threads);
  // Each chunk's ends, grouped by part; a run of one repeated end (the
  // file an edge comes from) is one entry.
  std::vector<Entry*> grouped(chunks.size());
  std::vector<std::vector<std::size_t>> starts(chunks.size());
  korvane::parallel_for(chunks.size(), threads, [&](std::size_t c) {
    const EdgeChunk& chunk = chunks[c];
    std::vector<Entry> ends;
    ends.reserve(2 * chunk.n);
    for (std::size_t j = 0; j < chunk.n; ++j) {
      const EdgeRec& e = chunk.recs[j];
      for (const End* end : {&e.from, &e.to}) {
        if (end->len == 0) continue;
        // An end kept at the same place and length as the previous entry adds to that entry's
        // count instead of making a new one.
        if (!ends.empty() && ends.back().text == end->at && ends.back().len == end->len) {
          ++ends.back().count;
          continue;
        }
        ends.push_back({end->at, end->len, 1, hash_text(end->text())});
      }
    }
    std::vector<std::size_t>& at = starts[c];
    // Counting sort: at[p+1] counts part p's entries, and the prefix sums turn the counts into
    // starts. For entries in parts 1, 0, 1 with three parts, the counts 0,1,2,0 become 0,1,3,3:
    // part 0 holds [0,1) and part 1 holds [1,3).
    at.assign(parts_.size() + 1, 0);
    for (const Entry& e : ends) ++at[part_of(e.hash) + 1];
    for (std::size_t p = 0; p < parts_.size(); ++p) at[p + 1] += at[p];
    Entry* out = mem.array<Entry>(ends.size());
    std::vector<std::size_t> next(at.begin(), at.end() - 1);
    for (const Entry& e : ends) out[next[part_of(e.hash)]++] = e;
    grouped[c] = out;
  });
  korvane::parallel_for(parts_.size(), threads, [&](std::size_t p) {
    std::size_t total = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c) total += starts[c][p + 1] - starts[c][p];
    // The capacity is a power of two, at least 16 and at least twice the entries, so the mask
    // works and linear probing always meets an empty slot. For 20 entries: 16, then 32, then 64.
    std::size_t cap = 16;
    while (cap < 2 * total) cap *= 2;
    Table& t = parts_[p];
    // RecordMemory hands out zero-filled memory, so every slot starts with a null text and a count
    // of 0 that `+=` builds on.
    t.slots = mem.array<Slot>(cap);
    t.mask = cap - 1;
    for (std::size_t c = 0; c < chunks.size(); ++c)
      for (std::size_t k = starts[c][p]; k < starts[c][p + 1]; ++k) {
        const Entry& e = grouped[c][k];
        Slot& slot = find(t, {e.text, e.len}, e.hash);
        if (!slot.text) {
          slot.text = e.text;
          slot.len = e.len;
        }
        slot.count += e.count;
      }
  });
}

ScoringIndex::ScoringIndex(std::size_t text_bytes)
    // Only reserved; what it cannot hold comes from the heap.
    : mem_(4 * text_bytes + (std::size_t(64) << 20)) {}

void ScoringIndex::start(std::size_t slots) { slots_.assign(slots, Slot{}); }

void ScoringIndex::visit(std::size_t slot, bool of_edges, const std::vector<dom::element>& values) {
  Slot& s = slots_.at(slot);
  s.filled = true;
  s.of_edges = of_edges;
  if (of_edges)
    read_edges(s.edges, s.edge_failure, values);
  else
    read_nodes(s.nodes, values);
}

// Returns false when any slot is unfilled or holds the other list's chunk. Slots are emptied only
// on success.
bool ScoringIndex::place(const std::vector<std::pair<std::size_t, bool>>& pieces) {
  nodes_.clear();
  edges_.clear();
  edge_failures_.clear();
  for (const auto& [slot, of_edges] : pieces) {
    Slot& s = slots_.at(slot);
    // An empty piece reads the same as either list's.
    const bool empty = s.nodes.count + s.edges.count == 0;
    if (!s.filled || (s.of_edges != of_edges && !empty)) return false;
    if (of_edges) {
      edges_.push_back(s.edges);
      edge_failures_.push_back(std::move(s.edge_failure));
    } else {
      nodes_.push_back(std::move(s.nodes));
    }
  }
  slots_.clear();
  placed_ = true;
  return true;
}

// Reading stops at the first node that read_node_fields rejects: its message becomes the chunk's
// failure, and n counts only the records built before it.
void ScoringIndex::read_nodes(NodeChunk& out, const std::vector<dom::element>& values) {
  out.recs = mem_.array<NodeRec>(values.size());
  out.count = values.size();
  out.n = 0;
  TextStore store(mem_);
  NodeFields f;
  std::string blob;
  auto keep = [&](std::string_view text) {
    End e;
    e.kind = End::Text;
    e.len = short_len(text.size());
    e.at = store.keep(text).data();
    return e;
  };
  for (const dom::element& v : values) {
    try {
      read_node_fields(v, f);
    } catch (const GraphTypeError& e) {
      out.failure = e.what();
      return;
    }
    // Records are constructed in place in the zero-filled array, one per node that reads.
    NodeRec& r = *new (&out.recs[out.n]) NodeRec;
    r.id = keep(f.id_text);
    r.ext = keep(f.ext_text);
    if (f.summary) r.summary = keep(*f.summary);
    blob.clear();
    for (std::size_t i = 0; i < f.keywords.size(); ++i) {
      if (i) blob += ' ';
      blob += f.keywords[i];
    }
    r.keyword_text = keep(blob);
    r.keywords = short_len(f.keywords.size());
    r.is_symbol = f.is_symbol;
    r.high_confidence = f.high_confidence;
    ++out.n;
  }
}

void ScoringIndex::read_edges(EdgeChunk& out, std::optional<std::string>& failure,
                              const std::vector<dom::element>& values) {
  out.recs = mem_.array<EdgeRec>(values.size());
  out.count = values.size();
  out.n = 0;
  TextStore store(mem_);
  for (const dom::element& e : values) {
    const EdgeRec* before = out.n ? &out.recs[out.n - 1] : nullptr;
    try {
      new (&out.recs[out.n]) EdgeRec(read_edge(e, store, before));
    } catch (const GraphTypeError& err) {
      failure = err.what();
      return;
    }
    ++out.n;
  }
}

// Numbering uses each chunk's count, not n, so `first` matches the node's position in the full
// list even after a chunk stopped early. Counts 3 and 5 give firsts 0 and 3. Degrees needs edges_
// in stored order, so this must follow place.
void ScoringIndex::finish() {
  std::size_t first = 0;
  for (NodeChunk& c : nodes_) {
    c.first = first;
    first += c.count;
  }
  first = 0;
  for (EdgeChunk& c : edges_) {
    c.first = first;
    first += c.count;
  }
  degrees_ = std::make_unique<Degrees>(edges_, mem_);
}

// The first failure in stored order, or nullptr when every chunk read; the pointer lives as long
// as the index.
const std::string* ScoringIndex::edge_failure() const {
  for (const auto& f : edge_failures_)
    if (f) return &*f;
  return nullptr;
}

const std::string* ScoringIndex::node_failure() const {
  for (const NodeChunk& c : nodes_)
    if (c.failure) return &*c.failure;
  return nullptr;
}

const ScoringIndex& scoring_index(const Graph::Impl& impl) {
  // The index is built once per graph even under concurrent callers; an index already made while
  // reading is kept as it is.
  std::call_once(impl.scoring_once, [&] {
    if (impl.scoring) return;
    auto index = std::make_shared<ScoringIndex>(impl.lazy() ? impl.pieces.back().end : 0);
    // Slots: the node chunks, then the edge chunks.
    const std::size_t node_chunks = chunk_count(impl, false);
    const std::size_t edge_chunks = chunk_count(impl, true);
    index->start(node_chunks + edge_chunks);
    for_each_chunk(impl, true,
                   [&](std::size_t c, std::size_t, const std::vector<dom::element>& values) {
                     index->visit(node_chunks + c, true, values);
                   });
    for_each_chunk(impl, false,
                   [&](std::size_t c, std::size_t, const std::vector<dom::element>& values) {
                     index->visit(c, false, values);
                   });
    std::vector<std::pair<std::size_t, bool>> order;
    // Slot numbers below node_chunks are node chunks and the rest are edge chunks, matching where
    // visit put them.
    for (std::size_t c = 0; c < node_chunks + edge_chunks; ++c)
      order.emplace_back(c, c >= node_chunks);
    index->place(order);
    index->finish();
    impl.scoring = std::move(index);
  });
  return *impl.scoring;
}

}  // namespace br
