#include "br/retrieve.h"

#include "br/graph_impl.h"
#include "br/scoring_index.h"
#include "common/parallel.h"
#include "common/pyvalue.h"
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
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
  const ScoringIndex& index = scoring_index(impl);
  // The first unreadable record a pass in stored order meets, edges first.
  if (const std::string* failure = index.edge_failure()) throw GraphTypeError(*failure);
  if (const std::string* failure = index.node_failure()) throw GraphTypeError(*failure);
  const std::vector<EdgeChunk>& edge_chunks = index.edges();
  const std::size_t n_edge_chunks = edge_chunks.size();
  const Degrees& degree = index.degrees();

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

  // Node pass, chunk by chunk on a few threads; the rows are gathered back
  // in stored order. Selection below takes rows in ranking order until it
  // has `top_files` files, so a chunk only hands on its rows up to its own
  // `top_files`-th file: whenever selection gets past those, it has met that
  // many files already.
  const std::size_t files_wanted = top_files > 0 ? static_cast<std::size_t>(top_files) : 0;
  const std::vector<NodeChunk>& node_chunks = index.nodes();
  const std::size_t n_node_chunks = node_chunks.size();
  std::vector<std::vector<ScoredNode>> kept_nodes(n_node_chunks);
  // Whether a chunk's rows reach its `files_wanted`-th file.
  std::vector<char> chunk_full(n_node_chunks, 0);
  in_chunks(n_node_chunks, [&](std::size_t c) {
    const NodeChunk& chunk = node_chunks[c];
    NodeScorer scorer(ctx);
    NodeFields f;
    struct Row {
      std::int64_t score;
      std::string_view id;
      std::size_t index;
      bool is_symbol;
    };
    thread_local std::vector<Row> rows;
    rows.clear();
    for (std::size_t j = 0; j < chunk.n; ++j) {
      const NodeRec& rec = chunk.recs[j];
      f.id_text = rec.id.text();
      f.ext_text = rec.ext.text();
      f.summary.reset();
      if (rec.summary.kind != End::Absent) f.summary = rec.summary.text();
      f.keyword_text = rec.keyword_text.text();
      f.keyword_count = rec.keywords;
      f.is_symbol = rec.is_symbol;
      f.high_confidence = rec.high_confidence;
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
      rows.push_back({s, node_id, chunk.first + j, f.is_symbol});
    }
    // The chunk's rows in ranking order, up to its `files_wanted`-th file.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.id != b.id) return a.id < b.id;
      return a.index < b.index;
    });
    thread_local std::unordered_set<std::string_view> files;
    files.clear();
    std::size_t k = 0;
    for (; k < rows.size() && files.size() < files_wanted; ++k) {
      const std::string_view id = rows[k].id;
      files.insert(rows[k].is_symbol ? id.substr(0, id.find("::")) : id);
    }
    std::vector<ScoredNode>& out = kept_nodes[c];
    for (std::size_t i = 0; i < k; ++i)
      out.push_back({rows[i].score, rows[i].id, rows[i].index, rows[i].is_symbol});
    chunk_full[c] = files.size() == files_wanted && files_wanted > 0;
  });
  // Ranking: score down, id up, then graph order; the index makes the order
  // total, so sorting only the prefix that selection walks gives the same
  // rows as sorting everything.
  auto node_before = [](const ScoredNode& a, const ScoredNode& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.id != b.id) return a.id < b.id;
    return a.index < b.index;
  };
  // Selection is over once it is past the last row of any full chunk: it
  // has met that chunk's `files_wanted` files by then. So no row after the
  // earliest such last row is ever looked at.
  const ScoredNode* last_needed = nullptr;
  for (std::size_t c = 0; c < n_node_chunks; ++c)
    if (chunk_full[c] && (!last_needed || node_before(kept_nodes[c].back(), *last_needed)))
      last_needed = &kept_nodes[c].back();
  std::vector<ScoredNode> kept_rows;
  for (const auto& part : kept_nodes)
    for (const ScoredNode& r : part) {
      if (last_needed && node_before(*last_needed, r)) break;
      kept_rows.push_back(r);
    }
  ScoredNode* const node_scored = kept_rows.data();
  const std::size_t n_scored = kept_rows.size();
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
  auto edge_before = [](const ScoredEdge& a, const ScoredEdge& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.from != b.from) return a.from < b.from;
    if (a.to != b.to) return a.to < b.to;
    return a.index < b.index;
  };
  std::vector<std::vector<ScoredEdge>> edge_rows(n_edge_chunks);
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
    edge_rows[c].assign(rows.begin(), rows.end());
  };
  in_chunks(n_edge_chunks, score_edges);
  std::vector<ScoredEdge> edge_scored;
  for (const auto& part : edge_rows)
    edge_scored.insert(edge_scored.end(), part.begin(), part.end());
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
