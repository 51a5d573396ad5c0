#include "br/retrieve.h"

#include "br/graph_impl.h"
#include "common/parallel.h"
#include "common/pyvalue.h"
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <functional>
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

// Texts copied out of a parsed piece that must outlive it, packed into
// blocks: one allocation per text would dominate the passes.
class TextStore {
 public:
  std::string_view keep(std::string_view s) {
    if (s.size() > left_) {
      const std::size_t n = std::max<std::size_t>(std::size_t(1) << 16, s.size());
      blocks_.emplace_back(new char[n]);
      at_ = blocks_.back().get();
      left_ = n;
    }
    if (!s.empty()) std::memcpy(at_, s.data(), s.size());
    const std::string_view kept(at_, s.size());
    at_ += s.size();
    left_ -= s.size();
    return kept;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

std::size_t hash_text(std::string_view s) { return std::hash<std::string_view>{}(s); }

// Edge ends counted by text, with their hashes given: open addressing over
// views, since a node-based map would allocate once per distinct end of
// every edge. Slots are kept small (a view and a 32-bit count): on large
// graphs the table's fresh memory costs more than probing it.
class EndCounter {
  struct Slot {
    std::string_view key;  // empty: unused (empty ends are never counted)
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::size_t> hashes_;
  std::size_t size_ = 0;

  std::size_t find_index(std::string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (!slots_[i].key.empty() && slots_[i].key != key) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    EndCounter bigger(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].key.empty()) continue;
      const std::size_t j = bigger.find_index(slots_[i].key, hashes_[i]);
      bigger.slots_[j] = slots_[i];
      bigger.counts_[j] = counts_[i];
      bigger.hashes_[j] = hashes_[i];
    }
    bigger.size_ = size_;
    *this = std::move(bigger);
  }

 public:
  explicit EndCounter(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < 2 * expected) cap *= 2;
    slots_.resize(cap);
    counts_.resize(cap);
    hashes_.resize(cap);
  }
  // Counts one end; `key` must not be empty.
  void add(std::string_view key, std::size_t hash) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t i = find_index(key, hash);
    if (slots_[i].key.empty()) {
      slots_[i].key = key;
      hashes_[i] = hash;
      ++size_;
    }
    ++counts_[i];
  }
  std::int64_t get(std::string_view key, std::size_t hash) const {
    if (key.empty()) return 0;
    const std::size_t i = find_index(key, hash);
    return slots_[i].key.empty() ? 0 : counts_[i];
  }
};

// One end of an edge as stored: its text form, and, for a value that is not
// a text, its JSON form too (a text and the same characters held as another
// JSON type are different values).
struct End {
  enum Kind : std::uint8_t { Absent, Text, Other };
  std::string_view text;  // "" when absent
  std::string_view json;  // JSON form of an Other value
  Kind kind = Absent;
  std::size_t hash = 0;   // of `text`
};

// What the passes read of an edge, copied out of its parsed piece.
struct EdgeRec {
  End from, to;
  std::string_view rel;  // text form
};

End read_end(const std::optional<dom::element>& v, TextStore& store) {
  End e;
  if (v) {
    if (v->is_string()) {
      e.kind = End::Text;
      e.text = store.keep(std::string_view(*v));
    } else {
      e.kind = End::Other;
      e.text = store.keep(scalar_text(*v));
      e.json = store.keep(element_to_json(*v).dump());
    }
  }
  e.hash = hash_text(e.text);
  return e;
}

EdgeRec read_edge(const dom::element& rec, TextStore& store) {
  if (!rec.is_object()) throw GraphTypeError("a graph edge must be a map");
  std::optional<dom::element> from, to, rel;
  for (dom::key_value_pair kv : dom::object(rec)) {
    if (kv.key == "from") from = kv.value;
    else if (kv.key == "to") to = kv.value;
    else if (kv.key == "rel") rel = kv.value;
  }
  EdgeRec e;
  e.from = read_end(from, store);
  e.to = read_end(to, store);
  e.rel = read_end(rel, store).text;
  return e;
}

// Edge ends counted by text, the table split by hash so that the parts are
// filled on several threads at once.
class Degrees {
 public:
  Degrees(const std::vector<std::vector<EdgeRec>>& chunks, std::size_t n_edges) {
    const unsigned threads = korvane::worker_count(0, n_edges / 4096 + 1);
    parts_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) parts_.emplace_back(2 * n_edges / threads + 16);
    auto fill = [&](std::size_t part) {
      EndCounter& into = parts_[part];
      for (const auto& chunk : chunks)
        for (const EdgeRec& e : chunk) {
          if (!e.from.text.empty() && part_of(e.from.hash) == part) into.add(e.from.text, e.from.hash);
          if (!e.to.text.empty() && part_of(e.to.hash) == part) into.add(e.to.text, e.to.hash);
        }
    };
    korvane::parallel_for(parts_.size(), threads, fill);
  }
  std::int64_t get(std::string_view key) const {
    if (key.empty()) return 0;
    const std::size_t hash = hash_text(key);
    return parts_[part_of(hash)].get(key, hash);
  }

 private:
  // The high bits pick the part; the table inside uses the low ones.
  std::size_t part_of(std::size_t hash) const { return (hash >> 48) % parts_.size(); }
  std::vector<EndCounter> parts_;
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

// score_text of "from rel to": terms hold no blank, so a term occurs in the
// joined text exactly when it occurs in one of the three parts.
std::int64_t count_terms_in_parts(std::string_view a, std::string_view b, std::string_view c,
                                  const std::vector<std::string>& terms, std::string& scratch,
                                  std::vector<char>& found) {
  std::int64_t n = 0;
  std::string_view la = lower_into(a, scratch);
  found.assign(terms.size(), 0);
  for (std::size_t i = 0; i < terms.size(); ++i) found[i] = korvane::contains(la, terms[i]);
  std::string_view lb = lower_into(b, scratch);
  for (std::size_t i = 0; i < terms.size(); ++i)
    if (!found[i]) found[i] = korvane::contains(lb, terms[i]);
  std::string_view lc = lower_into(c, scratch);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (!found[i]) found[i] = korvane::contains(lc, terms[i]);
    if (found[i]) ++n;
  }
  return n;
}

// Scoring the stored edges runs over runs of this many, spread over a few
// threads; a small graph is one run, scored on the calling thread.
constexpr std::size_t kRun = 16384;

// Runs fn on every run. A failure is the one a single pass in stored order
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

  // Edge pass: what scoring reads of every edge, copied out piece by piece.
  const std::size_t n_edges = graph.edge_count();
  const std::size_t n_edge_chunks = chunk_count(impl, true);
  std::vector<std::vector<EdgeRec>> edge_recs(n_edge_chunks);
  std::vector<TextStore> edge_texts(n_edge_chunks);
  for_each_chunk(impl, true, [&](std::size_t c, std::size_t, const std::vector<dom::element>& values) {
    std::vector<EdgeRec>& out = edge_recs[c];
    out.clear();
    out.reserve(values.size());
    for (const dom::element& e : values) out.push_back(read_edge(e, edge_texts[c]));
  });
  const Degrees degree(edge_recs, n_edges);

  // The importers of buttons and badges, which only such queries read.
  const bool q_button = korvane::contains(ctx.q, "button");
  const bool q_badge = korvane::contains(ctx.q, "badge");
  TextSet button_consumers, badge_consumers;
  if (q_button || q_badge) {
    std::string scratch;
    for (const auto& chunk : edge_recs)
      for (const EdgeRec& e : chunk) {
        if (e.rel != "imports") continue;
        const std::string_view lower_to = lower_into(e.to.text, scratch);
        if (korvane::contains(lower_to, "button")) button_consumers.insert(e.from.text);
        if (korvane::contains(lower_to, "badge")) badge_consumers.insert(e.from.text);
      }
  }

  // Node pass, piece by piece on a few threads; the rows are gathered back
  // in stored order.
  const std::size_t n_node_chunks = chunk_count(impl, false);
  std::vector<std::vector<ScoredNode>> chunk_nodes(n_node_chunks);
  std::vector<TextStore> node_texts(n_node_chunks);
  for_each_chunk(impl, false, [&](std::size_t c, std::size_t first,
                                  const std::vector<dom::element>& values) {
    NodeScorer scorer(ctx);
    NodeFields f;
    std::vector<ScoredNode>& out = chunk_nodes[c];
    out.clear();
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
      out.push_back({s, node_texts[c].keep(node_id), first + j});
    }
  });
  std::vector<ScoredNode> node_scored;
  {
    std::size_t total = 0;
    for (const auto& part : chunk_nodes) total += part.size();
    node_scored.reserve(total);
    for (auto& part : chunk_nodes) {
      node_scored.insert(node_scored.end(), part.begin(), part.end());
      std::vector<ScoredNode>().swap(part);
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
    std::size_t want = std::min(node_scored.size(), std::max(k, 2 * sorted + 64));
    std::partial_sort(node_scored.begin() + sorted, node_scored.begin() + want, node_scored.end(),
                      node_before);
    sorted = want;
  };

  // Selection: at most one row per file; the best-ranked node of a file,
  // file node or symbol, stands for it.
  RetrieveResult result;
  std::unordered_set<std::string> seen_file_bases;
  std::vector<StoredId> chosen_ids;
  for (std::size_t k = 0; k < node_scored.size(); ++k) {
    if (static_cast<std::int64_t>(result.files.size()) >= top_files) break;
    ensure_sorted(k + 1);
    const ScoredNode& sn = node_scored[k];
    const dom::element& node = *GraphAccess::element(graph.node(sn.index));
    const std::string_view node_id = sn.id;
    const std::string kind = member_text(node, "kind", "file");
    std::string_view file_key = node_id;
    if (kind == "symbol") file_key = node_id.substr(0, node_id.find("::"));
    if (!seen_file_bases.emplace(file_key).second) continue;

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
    const std::string_view value = text ? v.text : v.json;
    for (const StoredId& c : chosen_ids)
      if (c.is_text == text && c.value == value) return true;
    return false;
  };
  // Only text values can be capability keys, and only exact ones count.
  auto is_cap_key = [&](const End& v) {
    return v.kind == End::Text && exact_boost.count(v.text);
  };

  // Edge scoring, in runs spread over a few threads, over what the edge pass
  // kept.
  std::vector<const EdgeRec*> edge_at;
  edge_at.reserve(n_edges);
  for (const auto& chunk : edge_recs)
    for (const EdgeRec& e : chunk) edge_at.push_back(&e);
  const std::size_t n_runs = (n_edges + kRun - 1) / kRun;
  std::vector<std::vector<ScoredEdge>> run_edges(n_runs);
  auto score_edges = [&](std::size_t c) {
    std::string scratch;
    std::vector<char> found;
    std::vector<ScoredEdge>& out = run_edges[c];
    out.clear();
    for (std::size_t i = c * kRun; i < std::min(n_edges, (c + 1) * kRun); ++i) {
      const EdgeRec& e = *edge_at[i];
      std::int64_t s = 2 * count_terms_in_parts(e.from.text, e.rel, e.to.text, ctx.terms, scratch,
                                                found);
      if (!chosen_ids.empty() && (is_chosen(e.from) || is_chosen(e.to))) s += 4;
      if (!exact_boost.empty() && (is_cap_key(e.from) || is_cap_key(e.to))) s += 2;
      if (e.rel == "imports") s += 1;
      if (s > 0) out.push_back({s, e.from.text, e.to.text, i});
    }
  };
  in_runs(n_runs, score_edges);
  std::vector<ScoredEdge> edge_scored;
  for (auto& part : run_edges) {
    edge_scored.insert(edge_scored.end(), part.begin(), part.end());
    std::vector<ScoredEdge>().swap(part);
  }
  auto edge_before = [](const ScoredEdge& a, const ScoredEdge& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.from != b.from) return a.from < b.from;
    if (a.to != b.to) return a.to < b.to;
    return a.index < b.index;
  };
  if (top_edges >= 0 && static_cast<std::size_t>(top_edges) < edge_scored.size())
    std::partial_sort(edge_scored.begin(), edge_scored.begin() + top_edges, edge_scored.end(),
                      edge_before);
  else
    std::sort(edge_scored.begin(), edge_scored.end(), edge_before);
  auto [eb, ee] = head(edge_scored.size(), top_edges);
  for (std::size_t k = eb; k < ee; ++k)
    result.edges.push_back(graph.edge(edge_scored[k].index).to_json());

  if (result.files.empty()) {
    auto [b, end] = head(graph.node_count(), top_files);
    for (std::size_t k = b; k < end; ++k) result.files.push_back(graph.node(k).to_json());
  }
  if (result.edges.empty()) {
    auto [b, end] = head(n_edges, top_edges);
    for (std::size_t k = b; k < end; ++k) result.edges.push_back(graph.edge(k).to_json());
  }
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
