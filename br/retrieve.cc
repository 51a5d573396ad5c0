#include "br/retrieve.h"

#include "br/graph_impl.h"
#include "br/scoring_index.h"
#include "common/parallel.h"
#include "common/pyvalue.h"
#include "common/string_hash.h"
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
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

using TextSet = std::unordered_set<std::string_view, korvane::StringHash, std::equal_to<>>;
template <typename V>
using TextMap = std::unordered_map<std::string_view, V, korvane::StringHash, std::equal_to<>>;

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

// Runs fn on every chunk, spread over a few threads.
void in_chunks(std::size_t chunks, const std::function<void(std::size_t)>& fn) {
  korvane::parallel_for(chunks, korvane::worker_count(0, chunks), fn);
}

struct ScoredNode {
  std::int64_t score;
  std::string_view id;  // sort key: the id's text form, "" when absent
  std::size_t index;
  bool is_symbol;  // `kind` is the text "symbol"
};

// Ranking: score down, id up, then graph order. The index makes the order
// total, so any sort gives the stable order, and sorting only the prefix that
// selection walks gives the same rows as sorting everything.
bool ranks_before(const ScoredNode& a, const ScoredNode& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.id != b.id) return a.id < b.id;
  return a.index < b.index;
}

// The file a node stands for: a symbol's id up to its first "::", any other
// node's whole id.
std::string_view file_key(const ScoredNode& n) {
  return n.is_symbol ? n.id.substr(0, n.id.find("::")) : n.id;
}

struct ScoredEdge {
  std::int64_t score;
  std::string_view from;
  std::string_view to;
  std::size_t index;
};

// Score down, `from` up, `to` up, then graph order: a total order again.
bool edge_ranks_before(const ScoredEdge& a, const ScoredEdge& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.from != b.from) return a.from < b.from;
  if (a.to != b.to) return a.to < b.to;
  return a.index < b.index;
}

// The capability boosts of one query. A key ending in "/" is a directory
// prefix, one ending in "*" a name prefix without its "*"; every key also
// matches exactly. The keys are views into the boost map, which must outlive
// this.
class CapabilityBoosts {
 public:
  explicit CapabilityBoosts(const BoostMap& cap_boost) {
    for (const auto& [key, value] : cap_boost) {
      exact_.emplace(key, value);
      if (key.ends_with("/"))
        prefixes_.emplace_back(key, value);
      else if (key.ends_with("*"))
        prefixes_.emplace_back(key.substr(0, key.size() - 1), value);
    }
  }

  bool empty() const { return exact_.empty(); }

  // A node collects its exact key's boost and that of every prefix key it
  // starts with.
  std::int64_t for_node(std::string_view node_id) const {
    if (exact_.empty()) return 0;
    std::int64_t s = 0;
    if (auto it = exact_.find(node_id); it != exact_.end()) s += it->second;
    for (const auto& [prefix, value] : prefixes_)
      if (node_id.starts_with(prefix)) s += value;
    return s;
  }

  // An edge end counts only as an exact key, and only text values can be
  // keys.
  bool is_key(const End& v) const { return v.kind == End::Text && exact_.count(v.text()); }

 private:
  TextMap<std::int64_t> exact_;
  std::vector<std::pair<std::string, std::int64_t>> prefixes_;
};

// What the node pass adds to score_node: the capability boosts, the degree
// bonus, and for queries about buttons or badges the points of the files
// that import them.
class NodeBonus {
 public:
  NodeBonus(const QueryContext& ctx, const CapabilityBoosts& boosts, const ScoringIndex& index)
      : boosts_(boosts),
        degree_(index.degrees()),
        q_button_(korvane::contains(ctx.q, "button")),
        q_badge_(korvane::contains(ctx.q, "badge")) {
    // Only such queries read the importers.
    if (q_button_ || q_badge_) find_importers(index.edges());
  }

  std::int64_t of(std::string_view node_id) const {
    std::int64_t s = boosts_.for_node(node_id);
    s += std::min<std::int64_t>(4, degree_.get(node_id) / 3);
    if (q_button_ && button_consumers_.count(node_id)) s += 6;
    if (q_button_ && !q_badge_ && badge_consumers_.count(node_id)) s -= 2;
    if (q_badge_ && badge_consumers_.count(node_id)) s += 4;
    return s;
  }

 private:
  void find_importers(const std::vector<EdgeChunk>& edge_chunks) {
    std::string scratch;
    for (const EdgeChunk& chunk : edge_chunks)
      for (std::size_t j = 0; j < chunk.n; ++j) {
        const EdgeRec& e = chunk.recs[j];
        if (e.rel.text() != "imports") continue;
        const std::string_view lower_to = lower_into(e.to.text(), scratch);
        if (korvane::contains(lower_to, "button")) button_consumers_.insert(e.from.text());
        if (korvane::contains(lower_to, "badge")) badge_consumers_.insert(e.from.text());
      }
  }

  const CapabilityBoosts& boosts_;
  const Degrees& degree_;
  const bool q_button_, q_badge_;
  TextSet button_consumers_, badge_consumers_;
};

void read_fields(const NodeRec& rec, NodeFields& f) {
  f.id_text = rec.id.text();
  f.ext_text = rec.ext.text();
  f.summary.reset();
  if (rec.summary.kind != End::Absent) f.summary = rec.summary.text();
  f.keyword_text = rec.keyword_text.text();
  f.keyword_count = rec.keywords;
  f.is_symbol = rec.is_symbol;
  f.high_confidence = rec.high_confidence;
}

// One chunk's nodes that score above 0, in ranking order. Selection takes
// rows in ranking order until it has `files_wanted` files, so only the rows
// up to the chunk's own `files_wanted`-th file are kept: whenever selection
// gets past those, it has met that many files already.
struct ChunkRows {
  std::vector<ScoredNode> rows;
  bool full = false;  // the rows reach the chunk's `files_wanted`-th file
};

void score_node_chunk(const NodeChunk& chunk, const QueryContext& ctx, const NodeBonus& bonus,
                      std::size_t files_wanted, ChunkRows& out) {
  NodeScorer scorer(ctx);
  NodeFields f;
  thread_local std::vector<ScoredNode> rows;
  rows.clear();
  for (std::size_t j = 0; j < chunk.n; ++j) {
    read_fields(chunk.recs[j], f);
    const std::int64_t s = scorer.score(f) + bonus.of(f.id_text);
    if (s > 0) rows.push_back({s, f.id_text, chunk.first + j, f.is_symbol});
  }
  std::sort(rows.begin(), rows.end(), ranks_before);
  thread_local std::unordered_set<std::string_view> files;
  files.clear();
  std::size_t k = 0;
  for (; k < rows.size() && files.size() < files_wanted; ++k) files.insert(file_key(rows[k]));
  out.rows.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(k));
  out.full = files_wanted > 0 && files.size() == files_wanted;
}

// Every node scored, chunk by chunk on a few threads, and the rows that
// selection can reach gathered back in stored order (not yet ranked).
std::vector<ScoredNode> score_nodes(const std::vector<NodeChunk>& node_chunks,
                                    const QueryContext& ctx, const NodeBonus& bonus,
                                    std::int64_t top_files) {
  const std::size_t files_wanted = top_files > 0 ? static_cast<std::size_t>(top_files) : 0;
  std::vector<ChunkRows> chunks(node_chunks.size());
  in_chunks(node_chunks.size(), [&](std::size_t c) {
    score_node_chunk(node_chunks[c], ctx, bonus, files_wanted, chunks[c]);
  });
  // Selection is over once it is past the last row of any full chunk: it
  // has met that chunk's `files_wanted` files by then. So no row after the
  // earliest such last row is ever looked at.
  const ScoredNode* last_needed = nullptr;
  for (const ChunkRows& chunk : chunks)
    if (chunk.full && (!last_needed || ranks_before(chunk.rows.back(), *last_needed)))
      last_needed = &chunk.rows.back();
  std::vector<ScoredNode> gathered;
  for (const ChunkRows& chunk : chunks)
    for (const ScoredNode& r : chunk.rows) {
      if (last_needed && ranks_before(*last_needed, r)) break;
      gathered.push_back(r);
    }
  return gathered;
}

// At most one row per file, walking the rows in ranking order: the
// best-ranked node of a file, file node or symbol, stands for it, and a
// skipped node does not count toward `top_files`. The rows are ranked only
// as far as the walk goes, in growing steps.
std::vector<ScoredNode> select_files(std::vector<ScoredNode> rows, std::int64_t top_files) {
  std::vector<ScoredNode> picked;
  std::unordered_set<std::string_view> seen_file_bases;
  std::size_t ranked = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (static_cast<std::int64_t>(picked.size()) >= top_files) break;
    if (k >= ranked) {
      const std::size_t want = std::min(rows.size(), std::max(k + 1, 2 * ranked + 64));
      std::partial_sort(rows.begin() + static_cast<std::ptrdiff_t>(ranked),
                        rows.begin() + static_cast<std::ptrdiff_t>(want), rows.end(),
                        ranks_before);
      ranked = want;
    }
    if (seen_file_bases.insert(file_key(rows[k])).second) picked.push_back(rows[k]);
  }
  return picked;
}

// Graph records as stored: read together, then one by one.
void append_records(const Graph& graph, bool of_edges, const std::vector<std::size_t>& indices,
                    std::vector<Json>& into) {
  GraphAccess::impl(graph).keep_records(of_edges, indices);
  for (std::size_t i : indices)
    into.push_back((of_edges ? graph.edge(i) : graph.node(i)).to_json());
}

// The indices of the first k of len records, by the slice rule.
std::vector<std::size_t> first_indices(std::size_t len, std::int64_t k) {
  auto [b, e] = head(len, k);
  std::vector<std::size_t> out;
  for (std::size_t i = b; i < e; ++i) out.push_back(i);
  return out;
}

// The retrieved file rows of the picked nodes: the node record without its
// content, then `_score`, `_role` and `_intent`; and the ids of the rows as
// stored.
struct ChosenFiles {
  std::vector<Json> rows;
  std::vector<StoredId> ids;
};

ChosenFiles file_rows(const Graph& graph, const std::vector<ScoredNode>& picked,
                      const std::string& intent) {
  std::vector<std::size_t> wanted;
  for (const ScoredNode& sn : picked) wanted.push_back(sn.index);
  GraphAccess::impl(graph).keep_records(false, wanted);
  ChosenFiles chosen;
  for (const ScoredNode& sn : picked) {
    const dom::element& node = *GraphAccess::element(graph.node(sn.index));
    Json row = element_to_json(node, /*with_content=*/false);
    row["_score"] = sn.score;
    row["_role"] = std::string(node_role(sn.id, member_text(node, "ext", "")));
    row["_intent"] = intent;
    chosen.rows.push_back(std::move(row));
    chosen.ids.push_back(stored_id(find_member(node, "id")));
  }
  return chosen;
}

// Counts the terms that occur in an edge's "from rel to", lower-cased. Terms
// hold no blank, so a term occurs in the joined text exactly when it occurs
// in one of the three parts. Runs of edges share their `from` and `rel`
// texts, so what was found in those is kept from edge to edge.
class EdgeTermCounter {
 public:
  explicit EdgeTermCounter(const QueryContext& ctx)
      : terms_(ctx.terms),
        needles_(ctx.term_needles.get()),
        all_terms_(terms_.size() >= 64 ? ~std::uint64_t(0)
                                       : (std::uint64_t(1) << terms_.size()) - 1),
        in_from_(terms_.size()),
        in_rel_(terms_.size()) {}

  std::int64_t count(const EdgeRec& e) {
    if (!from_seen_.same_place(e.from)) {
      find_terms(e.from.text(), in_from_, from_bits_);
      from_seen_ = e.from;
    }
    if (!rel_seen_.same_place(e.rel)) {
      find_terms(e.rel.text(), in_rel_, rel_bits_);
      rel_seen_ = e.rel;
    }
    return needles_ ? count_by_bits(e) : count_one_by_one(e);
  }

 private:
  // Which terms occur in a text: a bit per term, or with too many terms for
  // that, a flag per term.
  void find_terms(std::string_view text, std::vector<char>& found, std::uint64_t& bits) {
    const std::string_view lower = lower_into(text, scratch_);
    if (needles_) {
      bits = needles_->find_in(lower);
      return;
    }
    for (std::size_t t = 0; t < terms_.size(); ++t) found[t] = korvane::contains(lower, terms_[t]);
  }

  std::int64_t count_by_bits(const EdgeRec& e) {
    std::uint64_t found = from_bits_ | rel_bits_;
    if (found != all_terms_) found |= needles_->find_in(lower_into(e.to.text(), scratch_));
    return __builtin_popcountll(found);
  }

  // `to` is lowered only when a term is missing from the other two.
  std::int64_t count_one_by_one(const EdgeRec& e) {
    std::int64_t n = 0;
    std::optional<std::string_view> lower_to;
    for (std::size_t t = 0; t < terms_.size(); ++t) {
      bool found = in_from_[t] || in_rel_[t];
      if (!found) {
        if (!lower_to) lower_to = lower_into(e.to.text(), scratch_);
        found = korvane::contains(*lower_to, terms_[t]);
      }
      if (found) ++n;
    }
    return n;
  }

  const std::vector<std::string>& terms_;
  const NeedleSet* needles_;
  const std::uint64_t all_terms_;
  std::uint64_t from_bits_ = 0, rel_bits_ = 0;
  std::vector<char> in_from_, in_rel_;
  End from_seen_, rel_seen_;  // the texts last searched
  std::string scratch_;
};

// What an edge gains besides its terms: 4 when an end is a chosen row's id
// (compared as stored; an absent end matches no id), 2 when an end is an
// exact capability key, 1 for an import.
std::int64_t edge_bonus(const EdgeRec& e, const std::vector<StoredId>& chosen_ids,
                        const CapabilityBoosts& boosts) {
  auto is_chosen = [&](const End& v) {
    if (v.kind == End::Absent) return false;
    const bool text = v.kind == End::Text;
    const std::string_view value = text ? v.text() : v.json();
    for (const StoredId& c : chosen_ids)
      if (c.is_text == text && c.value == value) return true;
    return false;
  };
  std::int64_t s = 0;
  if (!chosen_ids.empty() && (is_chosen(e.from) || is_chosen(e.to))) s += 4;
  if (!boosts.empty() && (boosts.is_key(e.from) || boosts.is_key(e.to))) s += 2;
  if (e.rel.text() == "imports") s += 1;
  return s;
}

// One chunk's edges that score above 0. The order is total, so the best
// `top_edges` of all are among the best `top_edges` of each chunk.
void score_edge_chunk(const EdgeChunk& chunk, const QueryContext& ctx,
                      const std::vector<StoredId>& chosen_ids, const CapabilityBoosts& boosts,
                      std::int64_t top_edges, std::vector<ScoredEdge>& out) {
  EdgeTermCounter terms(ctx);
  thread_local std::vector<ScoredEdge> rows;
  rows.clear();
  for (std::size_t j = 0; j < chunk.n; ++j) {
    const EdgeRec& e = chunk.recs[j];
    const std::int64_t s = 2 * terms.count(e) + edge_bonus(e, chosen_ids, boosts);
    if (s > 0) rows.push_back({s, e.from.text(), e.to.text(), chunk.first + j});
  }
  if (top_edges >= 0 && static_cast<std::size_t>(top_edges) < rows.size()) {
    std::partial_sort(rows.begin(), rows.begin() + top_edges, rows.end(), edge_ranks_before);
    rows.resize(static_cast<std::size_t>(top_edges));
  }
  out.assign(rows.begin(), rows.end());
}

// Every edge scored, chunk by chunk on a few threads, and the ones kept by
// the slice rule for `top_edges`, best first.
std::vector<ScoredEdge> score_edges(const std::vector<EdgeChunk>& edge_chunks,
                                    const QueryContext& ctx,
                                    const std::vector<StoredId>& chosen_ids,
                                    const CapabilityBoosts& boosts, std::int64_t top_edges) {
  std::vector<std::vector<ScoredEdge>> chunks(edge_chunks.size());
  in_chunks(edge_chunks.size(), [&](std::size_t c) {
    score_edge_chunk(edge_chunks[c], ctx, chosen_ids, boosts, top_edges, chunks[c]);
  });
  std::vector<ScoredEdge> scored;
  for (const auto& part : chunks) scored.insert(scored.end(), part.begin(), part.end());
  if (top_edges >= 0 && static_cast<std::size_t>(top_edges) < scored.size())
    std::partial_sort(scored.begin(), scored.begin() + top_edges, scored.end(),
                      edge_ranks_before);
  else
    std::sort(scored.begin(), scored.end(), edge_ranks_before);
  auto [b, e] = head(scored.size(), top_edges);
  return {scored.begin() + static_cast<std::ptrdiff_t>(b),
          scored.begin() + static_cast<std::ptrdiff_t>(e)};
}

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
  const QueryContext ctx = QueryContext::make(query, tokenize_query(query));
  const std::vector<CapabilityEntry> caps = load_capability_index(capability_index);
  const BoostMap cap_boost = capability_file_boosts(ctx.terms, caps);
  const CapabilityBoosts boosts(cap_boost);

  const ScoringIndex& index = scoring_index(GraphAccess::impl(graph));
  // The first unreadable record a pass in stored order meets, edges first.
  if (const std::string* failure = index.edge_failure()) throw GraphTypeError(*failure);
  if (const std::string* failure = index.node_failure()) throw GraphTypeError(*failure);

  const NodeBonus bonus(ctx, boosts, index);
  const std::vector<ScoredNode> picked =
      select_files(score_nodes(index.nodes(), ctx, bonus, top_files), top_files);
  ChosenFiles chosen = file_rows(graph, picked, ctx.intent);

  RetrieveResult result;
  result.files = std::move(chosen.rows);
  std::vector<std::size_t> best_edges;
  for (const ScoredEdge& e : score_edges(index.edges(), ctx, chosen.ids, boosts, top_edges))
    best_edges.push_back(e.index);
  append_records(graph, true, best_edges, result.edges);

  // Nothing scored: the graph's first records, unscored.
  if (result.files.empty())
    append_records(graph, false, first_indices(graph.node_count(), top_files), result.files);
  if (result.edges.empty())
    append_records(graph, true, first_indices(graph.edge_count(), top_edges), result.edges);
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
