#include "br/retrieve.h"

#include "br/graph_impl.h"
#include "common/parallel.h"
#include "common/pyvalue.h"
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <deque>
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

// Edge ends counted by text: open addressing over views, since a node-based
// map would allocate once per distinct end of every edge. Slots are kept
// small (a view and a 32-bit count): on large graphs the table's fresh memory
// costs more than probing it.
class EndCounter {
  struct Slot {
    std::string_view key;  // empty: unused (empty ends are never counted)
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> counts_;
  std::size_t size_ = 0;

  static std::size_t find_index(const std::vector<Slot>& slots, std::string_view key) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = std::hash<std::string_view>{}(key) & mask;
    while (!slots[i].key.empty() && slots[i].key != key) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<Slot> old_slots(slots_.size() * 2);
    std::vector<std::uint32_t> old_counts(counts_.size() * 2);
    old_slots.swap(slots_);
    old_counts.swap(counts_);
    for (std::size_t i = 0; i < old_slots.size(); ++i) {
      if (old_slots[i].key.empty()) continue;
      const std::size_t j = find_index(slots_, old_slots[i].key);
      slots_[j] = old_slots[i];
      counts_[j] = old_counts[i];
    }
  }

 public:
  explicit EndCounter(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < 2 * expected) cap *= 2;
    slots_.resize(cap);
    counts_.resize(cap);
  }
  // Counts one end; `key` must not be empty.
  void add(std::string_view key) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t i = find_index(slots_, key);
    if (slots_[i].key.empty()) {
      slots_[i].key = key;
      ++size_;
    }
    ++counts_[i];
  }
  std::int64_t get(std::string_view key) const {
    if (key.empty()) return 0;
    const std::size_t i = find_index(slots_, key);
    return slots_[i].key.empty() ? 0 : counts_[i];
  }
};

// Text forms of the members of edge records. Texts are views into the graph;
// the rare non-text value gets its text form in `owned`, whose elements never
// move.
class TextForms {
 public:
  std::string_view of(const std::optional<dom::element>& v) {
    if (!v) return {};
    if (v->is_string()) return std::string_view(*v);
    return owned_.emplace_back(scalar_text(*v));
  }
  std::string_view of_owned(const std::string& s) { return owned_.emplace_back(s); }

 private:
  std::deque<std::string> owned_;
};

struct EdgeView {
  std::optional<dom::element> from, to, rel;
};

EdgeView read_edge(const RecordRef& ref) {
  const dom::element* e = GraphAccess::element(ref);
  if (!e || !e->is_object()) throw GraphTypeError("a graph edge must be a map");
  EdgeView v;
  for (dom::key_value_pair kv : dom::object(*e)) {
    if (kv.key == "from") v.from = kv.value;
    else if (kv.key == "to") v.to = kv.value;
    else if (kv.key == "rel") v.rel = kv.value;
  }
  return v;
}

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

// Scoring passes run over chunks of this many records, spread over a few
// threads; a small graph is one chunk, scored on the calling thread.
constexpr std::size_t kChunk = 16384;

std::size_t chunk_count(std::size_t records) { return (records + kChunk - 1) / kChunk; }

// Runs fn on every chunk. A failure is the one a single pass in stored order
// meets first: when threads fail, the chunks are run again in order.
void in_chunks(std::size_t chunks, const std::function<void(std::size_t)>& fn) {
  const unsigned threads = korvane::worker_count(0, chunks);
  if (threads <= 1) {
    for (std::size_t c = 0; c < chunks; ++c) fn(c);
    return;
  }
  try {
    korvane::parallel_for(chunks, threads, fn);
  } catch (...) {
    for (std::size_t c = 0; c < chunks; ++c) fn(c);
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

  // Edge pass: degrees and the importers of buttons and badges.
  const std::size_t n_edges = graph.edge_count();
  TextForms texts;
  EndCounter degree(n_edges);
  TextSet button_consumers, badge_consumers;
  std::string scratch;
  for (std::size_t i = 0; i < n_edges; ++i) {
    const EdgeView e = read_edge(graph.edge(i));
    const std::string_view frm = texts.of(e.from);
    const std::string_view to = texts.of(e.to);
    if (!frm.empty()) degree.add(frm);
    if (!to.empty()) degree.add(to);
    if (texts.of(e.rel) == "imports") {
      const std::string_view lower_to = lower_into(to, scratch);
      if (korvane::contains(lower_to, "button")) button_consumers.insert(frm);
      if (korvane::contains(lower_to, "badge")) badge_consumers.insert(frm);
    }
  }

  // Node pass, in chunks spread over a few threads; the rows are gathered
  // back in stored order.
  const bool q_button = korvane::contains(ctx.q, "button");
  const bool q_badge = korvane::contains(ctx.q, "badge");
  const std::size_t n_nodes = graph.node_count();
  const std::size_t n_node_chunks = chunk_count(n_nodes);
  std::vector<std::vector<ScoredNode>> chunk_nodes(n_node_chunks);
  std::vector<TextForms> chunk_texts(n_node_chunks);
  auto score_nodes = [&](std::size_t c) {
    NodeScorer scorer(ctx);
    NodeFields f;
    std::vector<ScoredNode>& out = chunk_nodes[c];
    for (std::size_t i = c * kChunk; i < std::min(n_nodes, (c + 1) * kChunk); ++i) {
      read_node_fields(graph.node(i), f);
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
      // A view into the record's own storage would not outlive the next node.
      std::string_view key =
          f.id_text.data() == f.id_own.data() ? chunk_texts[c].of_owned(f.id_own) : node_id;
      out.push_back({s, key, i});
    }
  };
  in_chunks(n_node_chunks, score_nodes);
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
  auto is_chosen = [&](const std::optional<dom::element>& v) {
    if (!v) return false;  // an absent end matches no id
    const bool text = v->is_string();
    const std::string json = text ? std::string() : element_to_json(*v).dump();
    const std::string_view value = text ? std::string_view(*v) : std::string_view(json);
    for (const StoredId& c : chosen_ids)
      if (c.is_text == text && c.value == value) return true;
    return false;
  };
  // Only text values can be capability keys, and only exact ones count.
  auto is_cap_key = [&](const std::optional<dom::element>& v) {
    return v && v->is_string() && exact_boost.count(std::string_view(*v));
  };

  // Edge scoring, in chunks like the node pass.
  const std::size_t n_edge_chunks = chunk_count(n_edges);
  std::vector<std::vector<ScoredEdge>> chunk_edges(n_edge_chunks);
  std::vector<TextForms> chunk_edge_texts(n_edge_chunks);
  auto score_edges = [&](std::size_t c) {
    std::string scratch;
    std::vector<char> found;
    TextForms& texts = chunk_edge_texts[c];
    std::vector<ScoredEdge>& out = chunk_edges[c];
    for (std::size_t i = c * kChunk; i < std::min(n_edges, (c + 1) * kChunk); ++i) {
      // Read again rather than kept from the edge pass: a list of every edge's
      // members would be large fresh memory on big graphs.
      const EdgeView e = read_edge(graph.edge(i));
      const std::string_view rel = texts.of(e.rel);
      const std::string_view from = texts.of(e.from);
      const std::string_view to = texts.of(e.to);
      std::int64_t s = 2 * count_terms_in_parts(from, rel, to, ctx.terms, scratch, found);
      if (!chosen_ids.empty() && (is_chosen(e.from) || is_chosen(e.to))) s += 4;
      if (!exact_boost.empty() && (is_cap_key(e.from) || is_cap_key(e.to))) s += 2;
      if (rel == "imports") s += 1;
      if (s > 0) out.push_back({s, from, to, i});
    }
  };
  in_chunks(n_edge_chunks, score_edges);
  std::vector<ScoredEdge> edge_scored;
  for (auto& part : chunk_edges) {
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
    auto [b, end] = head(n_nodes, top_files);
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
