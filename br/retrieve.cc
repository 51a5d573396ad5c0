#include "br/retrieve.h"

#include "br/graph_impl.h"
#include "common/parallel.h"
#include "common/pyvalue.h"
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace br {

namespace dom = simdjson::dom;

namespace {

// Text form of a member, `absent` when it is missing.
std::string member_text(const dom::element& rec, std::string_view key, std::string_view absent) {
  auto v = find_member(rec, key);
  if (!v) return std::string(absent);
  if (v->is_string()) return std::string(std::string_view(*v));
  return scalar_text(*v);
}

// Hash and equality that let string_view look up std::string keys.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string_view, TextHash, std::equal_to<>>;
template <typename V>
using TextMap = std::unordered_map<std::string_view, V, TextHash, std::equal_to<>>;

// Memory for one retrieval's passes: one reservation that asks for huge
// pages, handed out in blocks. On large graphs the passes' arrays take
// hundreds of MB, and faulting fresh memory in 4 KB pages would cost more
// than the passes. Memory from it is zero-filled; what the reservation
// cannot give comes from the heap.
class PassMemory {
 public:
  explicit PassMemory(std::size_t reserve) {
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
    auto block = std::make_unique<std::max_align_t[]>((bytes + sizeof(std::max_align_t) - 1) /
                                                      sizeof(std::max_align_t));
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
  explicit TextStore(PassMemory& mem) : mem_(&mem) {}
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
  PassMemory* mem_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

std::size_t hash_text(std::string_view s) { return std::hash<std::string_view>{}(s); }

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
  std::size_t n = 0;
  std::size_t first = 0;  // index of recs[0] among all edges
};

// simdjson reads documents of at most 4 GB, so no text is longer.
std::uint32_t short_len(std::size_t n) {
  if (n > UINT32_MAX) throw std::length_error("graph text too long");
  return static_cast<std::uint32_t>(n);
}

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

EdgeRec read_edge(const dom::element& rec, TextStore& store, const EdgeRec* before) {
  if (!rec.is_object()) throw GraphTypeError("a graph edge must be a map");
  std::optional<dom::element> from, to, rel;
  for (dom::key_value_pair kv : dom::object(rec)) {
    if (kv.key == "from") from = kv.value;
    else if (kv.key == "to") to = kv.value;
    else if (kv.key == "rel") rel = kv.value;
  }
  EdgeRec e;
  e.from = read_end(from, store, before ? &before->from : nullptr);
  e.to = read_end(to, store, nullptr);
  e.rel = read_end(rel, store, before ? &before->rel : nullptr);
  return e;
}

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
  Degrees(const std::vector<EdgeChunk>& chunks, PassMemory& mem) {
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
          if (!ends.empty() && ends.back().text == end->at && ends.back().len == end->len) {
            ++ends.back().count;
            continue;
          }
          ends.push_back({end->at, end->len, 1, hash_text(end->text())});
        }
      }
      std::vector<std::size_t>& at = starts[c];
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
      std::size_t cap = 16;
      while (cap < 2 * total) cap *= 2;
      Table& t = parts_[p];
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
    while (t.slots[i].text &&
           !(t.slots[i].len == key.size() && std::memcmp(t.slots[i].text, key.data(), key.size()) == 0))
      i = (i + 1) & t.mask;
    return t.slots[i];
  }
  std::vector<Table> parts_;
};

// A stored value as the chosen ids hold it: a text and the same characters
// held as another JSON type are different values.
struct StoredId {
  bool is_text;
  std::string value;  // the text, or the JSON form of another value
};

StoredId stored_id(const std::optional<dom::element>& v) {
  if (!v) return {true, ""};  // a missing id reads as the empty text
  if (v->is_string()) return {true, std::string(std::string_view(*v))};
  return {false, element_to_json(*v).dump()};
}

void require_lists(const Graph& graph) {
  if (graph.is_null()) throw GraphTypeError("the graph must be a JSON object, not null");
  if (graph.nodes_state() == Graph::ListState::Other)
    throw GraphTypeError("the graph's nodes must be a list");
  if (graph.edges_state() == Graph::ListState::Other)
    throw GraphTypeError("the graph's edges must be a list");
}

std::pair<std::size_t, std::size_t> head(std::size_t len, std::int64_t k) {
  return korvane::py_slice(len, std::nullopt, static_cast<std::ptrdiff_t>(k));
}

// Runs fn on every run (a chunk of edges), spread over a few threads. A failure is the one a single pass in stored order
// meets first: when threads fail, the runs are done again in order.
void in_runs(std::size_t runs, const std::function<void(std::size_t)>& fn) {
  const unsigned threads = korvane::worker_count(0, runs);
  if (threads <= 1) {
    for (std::size_t c = 0; c < runs; ++c) fn(c);
    return;
  }
  try {
    korvane::parallel_for(runs, threads, fn);
  } catch (...) {
    for (std::size_t c = 0; c < runs; ++c) fn(c);
    throw;
  }
}

struct ScoredNode {
  std::int64_t score;
  std::string_view id;  // sort key: the id's text form, "" when absent
  std::size_t index;
  bool is_symbol;  // `kind` is the text "symbol"
};

struct ScoredEdge {
  std::int64_t score;
  std::string_view from;
  std::string_view to;
  std::size_t index;
};

}  // namespace

Json RetrieveResult::to_json() const {
  Json j = Json::object();
  j["files"] = Json::array();
  for (const auto& f : files) j["files"].push_back(f);
  j["edges"] = Json::array();
  for (const auto& e : edges) j["edges"].push_back(e);
  return j;
}

RetrieveResult retrieve_with_index(const Graph& graph, std::string_view query,
                                   std::int64_t top_files, std::int64_t top_edges,
                                   const std::string& capability_index) {
  require_lists(graph);

  QueryContext ctx = QueryContext::make(query, tokenize_query(query));
  const std::vector<CapabilityEntry> caps = load_capability_index(capability_index);
  const BoostMap cap_boost = capability_file_boosts(ctx.terms, caps);
  // A key ending in "/" is a directory prefix, one ending in "*" a name
  // prefix without its "*"; every key also matches exactly.
  TextMap<std::int64_t> exact_boost;
  std::vector<std::pair<std::string, std::int64_t>> prefixes;
  for (const auto& [key, value] : cap_boost) {
    exact_boost.emplace(key, value);
    if (key.ends_with("/"))
      prefixes.emplace_back(key, value);
    else if (key.ends_with("*"))
      prefixes.emplace_back(key.substr(0, key.size() - 1), value);
  }

  const Graph::Impl& impl = GraphAccess::impl(graph);

  const std::size_t n_edges = graph.edge_count();
  const std::size_t n_nodes = graph.node_count();
  const std::size_t text_bytes = impl.lazy() ? impl.pieces.back().end : 0;
  // Only reserved: a bound on what the passes keep (texts of edge ends at
  // most twice the text's size, a few hundred bytes per record).
  PassMemory mem(2 * text_bytes + 256 * (n_nodes + n_edges) + (std::size_t(64) << 20));

  // Edge pass: what scoring reads of every edge, copied out piece by piece.
  const std::size_t n_edge_chunks = chunk_count(impl, true);
  std::vector<EdgeChunk> edge_chunks(n_edge_chunks);
  std::vector<TextStore> edge_texts(n_edge_chunks, TextStore(mem));
  for_each_chunk(impl, true, [&](std::size_t c, std::size_t first,
                                 const std::vector<dom::element>& values) {
    EdgeChunk& out = edge_chunks[c];
    out.recs = mem.array<EdgeRec>(values.size());
    out.first = first;
    out.n = 0;
    for (const dom::element& e : values) {
      const EdgeRec* before = out.n ? &out.recs[out.n - 1] : nullptr;
      new (&out.recs[out.n]) EdgeRec(read_edge(e, edge_texts[c], before));
      ++out.n;
    }
  });
  const Degrees degree(edge_chunks, mem);

  // The importers of buttons and badges, which only such queries read.
  const bool q_button = korvane::contains(ctx.q, "button");
  const bool q_badge = korvane::contains(ctx.q, "badge");
  TextSet button_consumers, badge_consumers;
  if (q_button || q_badge) {
    std::string scratch;
    for (const EdgeChunk& chunk : edge_chunks)
      for (std::size_t j = 0; j < chunk.n; ++j) {
        const EdgeRec& e = chunk.recs[j];
        if (e.rel.text() != "imports") continue;
        const std::string_view lower_to = lower_into(e.to.text(), scratch);
        if (korvane::contains(lower_to, "button")) button_consumers.insert(e.from.text());
        if (korvane::contains(lower_to, "badge")) badge_consumers.insert(e.from.text());
      }
  }

  // Node pass, piece by piece on a few threads; the rows are gathered back
  // in stored order. Selection below takes rows best first until it has
  // `top_files` files, so a chunk only hands on its rows that score at least
  // as much as its own `top_files`-th file: whenever selection gets past
  // those, it has met that many files already.
  const std::size_t files_wanted = top_files > 0 ? static_cast<std::size_t>(top_files) : 0;
  struct NodeChunk {
    ScoredNode* rows = nullptr;
    std::size_t n = 0;
  };
  const std::size_t n_node_chunks = chunk_count(impl, false);
  std::vector<NodeChunk> node_chunks(n_node_chunks);
  std::vector<TextStore> node_texts(n_node_chunks, TextStore(mem));
  for_each_chunk(impl, false, [&](std::size_t c, std::size_t first,
                                  const std::vector<dom::element>& values) {
    NodeScorer scorer(ctx);
    NodeFields f;
    // Rows whose ids point into the chunk's parsed form; reused from chunk
    // to chunk.
    struct Row {
      std::int64_t score;
      std::string_view id;
      std::size_t index;
      bool is_symbol;
    };
    thread_local std::vector<Row> rows;
    thread_local std::deque<std::string> other_ids;  // text forms of ids that are not texts
    rows.clear();
    other_ids.clear();
    for (std::size_t j = 0; j < values.size(); ++j) {
      read_node_fields(values[j], f);
      std::int64_t s = scorer.score(f);
      const std::string_view node_id = f.id_text;
      if (!exact_boost.empty()) {
        if (auto it = exact_boost.find(node_id); it != exact_boost.end()) s += it->second;
        for (const auto& [prefix, value] : prefixes)
          if (node_id.starts_with(prefix)) s += value;
      }
      s += std::min<std::int64_t>(4, degree.get(node_id) / 3);
      if (q_button && button_consumers.count(node_id)) s += 6;
      if (q_button && !q_badge && badge_consumers.count(node_id)) s -= 2;
      if (q_badge && badge_consumers.count(node_id)) s += 4;
      if (s <= 0) continue;
      const std::string_view id =
          node_id.data() == f.id_own.data() ? other_ids.emplace_back(f.id_own) : node_id;
      rows.push_back({s, id, first + j, f.is_symbol});
    }
    // The lowest score that still gives the chunk `files_wanted` files.
    std::int64_t floor = std::numeric_limits<std::int64_t>::min();
    if (top_files >= 0) {
      std::sort(rows.begin(), rows.end(),
                [](const Row& a, const Row& b) { return a.score > b.score; });
      thread_local std::unordered_set<std::string_view> files;
      files.clear();
      std::size_t k = 0;
      for (; k < rows.size() && files.size() < files_wanted; ++k) {
        const std::string_view id = rows[k].id;
        files.insert(rows[k].is_symbol ? id.substr(0, id.find("::")) : id);
      }
      floor = files.size() < files_wanted ? std::numeric_limits<std::int64_t>::min()
              : k > 0                      ? rows[k - 1].score
                                           : std::numeric_limits<std::int64_t>::max();
    }
    NodeChunk& out = node_chunks[c];
    std::size_t kept = 0;
    for (const Row& r : rows) kept += r.score >= floor;
    out.rows = mem.array<ScoredNode>(kept);
    out.n = 0;
    for (const Row& r : rows)
      if (r.score >= floor)
        new (&out.rows[out.n++]) ScoredNode{r.score, node_texts[c].keep(r.id), r.index, r.is_symbol};
  });
  std::size_t n_scored = 0;
  for (const NodeChunk& part : node_chunks) n_scored += part.n;
  ScoredNode* const node_scored = mem.array<ScoredNode>(n_scored);
  {
    std::size_t at = 0;
    for (const NodeChunk& part : node_chunks) {
      if (part.n)
        std::memcpy(static_cast<void*>(node_scored + at), part.rows, part.n * sizeof(ScoredNode));
      at += part.n;
    }
  }
  // Ranking: score down, id up, then graph order; the index makes the order
  // total, so sorting only the prefix that selection walks gives the same
  // rows as sorting everything.
  auto node_before = [](const ScoredNode& a, const ScoredNode& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.id != b.id) return a.id < b.id;
    return a.index < b.index;
  };
  std::size_t sorted = 0;
  auto ensure_sorted = [&](std::size_t k) {
    if (k <= sorted) return;
    std::size_t want = std::min(n_scored, std::max(k, 2 * sorted + 64));
    std::partial_sort(node_scored + sorted, node_scored + want, node_scored + n_scored,
                      node_before);
    sorted = want;
  };

  // Selection: at most one row per file; the best-ranked node of a file,
  // file node or symbol, stands for it. The rows are picked first, and their
  // records then read together.
  std::vector<const ScoredNode*> picked;
  {
    std::unordered_set<std::string_view> seen_file_bases;
    for (std::size_t k = 0; k < n_scored; ++k) {
      if (static_cast<std::int64_t>(picked.size()) >= top_files) break;
      ensure_sorted(k + 1);
      const ScoredNode& sn = node_scored[k];
      std::string_view file_key = sn.id;
      if (sn.is_symbol) file_key = file_key.substr(0, file_key.find("::"));
      if (seen_file_bases.insert(file_key).second) picked.push_back(&sn);
    }
  }
  {
    std::vector<std::size_t> wanted;
    for (const ScoredNode* sn : picked) wanted.push_back(sn->index);
    impl.keep_records(false, wanted);
  }
  RetrieveResult result;
  std::vector<StoredId> chosen_ids;
  for (const ScoredNode* picked_node : picked) {
    const ScoredNode& sn = *picked_node;
    const dom::element& node = *GraphAccess::element(graph.node(sn.index));
    const std::string_view node_id = sn.id;
    Json row = element_to_json(node, /*with_content=*/false);
    row["_score"] = sn.score;
    row["_role"] = std::string(node_role(node_id, member_text(node, "ext", "")));
    row["_intent"] = ctx.intent;
    result.files.push_back(std::move(row));
    chosen_ids.push_back(stored_id(find_member(node, "id")));
  }
  auto is_chosen = [&](const End& v) {
    if (v.kind == End::Absent) return false;  // an absent end matches no id
    const bool text = v.kind == End::Text;
    const std::string_view value = text ? v.text() : v.json();
    for (const StoredId& c : chosen_ids)
      if (c.is_text == text && c.value == value) return true;
    return false;
  };
  // Only text values can be capability keys, and only exact ones count.
  auto is_cap_key = [&](const End& v) {
    return v.kind == End::Text && exact_boost.count(v.text());
  };

  // Edge scoring, chunk by chunk on a few threads, over what the edge pass
  // kept. Runs of edges share their `from` and `rel` texts, so what the
  // terms found in those is kept from edge to edge.
  struct EdgeRows {
    ScoredEdge* rows = nullptr;
    std::size_t n = 0;
  };
  auto edge_before = [](const ScoredEdge& a, const ScoredEdge& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.from != b.from) return a.from < b.from;
    if (a.to != b.to) return a.to < b.to;
    return a.index < b.index;
  };
  std::vector<EdgeRows> edge_rows(n_edge_chunks);
  auto score_edges = [&](std::size_t c) {
    std::string scratch;
    const std::size_t n_terms = ctx.terms.size();
    // Which terms occur in a text: a bit per term, or with too many terms
    // for that, a flag per term.
    const NeedleSet* needles = ctx.term_needles.get();
    const std::uint64_t all_terms =
        n_terms >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n_terms) - 1;
    std::uint64_t from_bits = 0, rel_bits = 0;
    std::vector<char> in_from(n_terms), in_rel(n_terms);
    auto find_terms = [&](std::string_view text, std::vector<char>& found, std::uint64_t& bits) {
      const std::string_view lower = lower_into(text, scratch);
      if (needles) {
        bits = needles->find_in(lower);
        return;
      }
      for (std::size_t t = 0; t < n_terms; ++t) found[t] = korvane::contains(lower, ctx.terms[t]);
    };
    // The texts last searched.
    End from_seen, rel_seen;
    const EdgeChunk& chunk = edge_chunks[c];
    thread_local std::vector<ScoredEdge> rows;
    rows.clear();
    for (std::size_t j = 0; j < chunk.n; ++j) {
      const EdgeRec& e = chunk.recs[j];
      // score_text of "from rel to": terms hold no blank, so a term occurs
      // in the joined text exactly when it occurs in one of the three parts.
      if (!from_seen.same_place(e.from)) {
        find_terms(e.from.text(), in_from, from_bits);
        from_seen = e.from;
      }
      if (!rel_seen.same_place(e.rel)) {
        find_terms(e.rel.text(), in_rel, rel_bits);
        rel_seen = e.rel;
      }
      std::int64_t terms = 0;
      if (needles) {
        std::uint64_t found = from_bits | rel_bits;
        if (found != all_terms) found |= needles->find_in(lower_into(e.to.text(), scratch));
        terms = __builtin_popcountll(found);
      } else {
        std::string_view lower_to;
        bool to_lowered = false;
        for (std::size_t t = 0; t < n_terms; ++t) {
          bool found = in_from[t] || in_rel[t];
          if (!found) {
            if (!to_lowered) {
              lower_to = lower_into(e.to.text(), scratch);
              to_lowered = true;
            }
            found = korvane::contains(lower_to, ctx.terms[t]);
          }
          if (found) ++terms;
        }
      }
      std::int64_t s = 2 * terms;
      if (!chosen_ids.empty() && (is_chosen(e.from) || is_chosen(e.to))) s += 4;
      if (!exact_boost.empty() && (is_cap_key(e.from) || is_cap_key(e.to))) s += 2;
      if (e.rel.text() == "imports") s += 1;
      if (s > 0) rows.push_back({s, e.from.text(), e.to.text(), chunk.first + j});
    }
    // The order is total, so the best `top_edges` of all are among the best
    // `top_edges` of each chunk.
    if (top_edges >= 0 && static_cast<std::size_t>(top_edges) < rows.size()) {
      std::partial_sort(rows.begin(), rows.begin() + top_edges, rows.end(), edge_before);
      rows.resize(static_cast<std::size_t>(top_edges));
    }
    EdgeRows& out = edge_rows[c];
    out.rows = mem.array<ScoredEdge>(rows.size());
    out.n = rows.size();
    if (out.n) std::memcpy(static_cast<void*>(out.rows), rows.data(), out.n * sizeof(ScoredEdge));
  };
  in_runs(n_edge_chunks, score_edges);
  std::vector<ScoredEdge> edge_scored;
  for (const EdgeRows& part : edge_rows) edge_scored.insert(edge_scored.end(), part.rows, part.rows + part.n);
  if (top_edges >= 0 && static_cast<std::size_t>(top_edges) < edge_scored.size())
    std::partial_sort(edge_scored.begin(), edge_scored.begin() + top_edges, edge_scored.end(),
                      edge_before);
  else
    std::sort(edge_scored.begin(), edge_scored.end(), edge_before);
  // Records read together, then one by one.
  auto rows_of = [&](bool of_edges, const std::vector<std::size_t>& indices,
                     std::vector<Json>& into) {
    impl.keep_records(of_edges, indices);
    for (std::size_t i : indices)
      into.push_back((of_edges ? graph.edge(i) : graph.node(i)).to_json());
  };
  auto [eb, ee] = head(edge_scored.size(), top_edges);
  std::vector<std::size_t> best_edges;
  for (std::size_t k = eb; k < ee; ++k) best_edges.push_back(edge_scored[k].index);
  rows_of(true, best_edges, result.edges);

  auto first_ones = [](std::size_t len, std::int64_t k) {
    auto [b, end] = head(len, k);
    std::vector<std::size_t> out;
    for (std::size_t i = b; i < end; ++i) out.push_back(i);
    return out;
  };
  if (result.files.empty()) rows_of(false, first_ones(graph.node_count(), top_files), result.files);
  if (result.edges.empty()) rows_of(true, first_ones(n_edges, top_edges), result.edges);
  return result;
}

RetrieveResult retrieve(const Graph& graph, std::string_view query, std::int64_t top_files,
                        std::int64_t top_edges) {
  return retrieve_with_index(graph, query, top_files, top_edges, CAPABILITY_INDEX());
}

RetrieveResult retrieve(const Json& graph, std::string_view query, std::int64_t top_files,
                        std::int64_t top_edges) {
  if (!graph.is_object()) throw GraphTypeError("the graph must be a JSON object");
  return retrieve(Graph::from_json(graph), query, top_files, top_edges);
}

}  // namespace br
