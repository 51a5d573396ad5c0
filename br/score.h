// Relevance score of one graph node for one query.
#pragma once

#include "br/graph.h"
#include "br/needles.h"
#include "br/query.h"
#include "common/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace br {

// What a query contributes to every node's score, derived once per query.
struct QueryContext {
  std::string query;  // as given
  std::string q;      // lower-cased
  std::vector<std::string> terms;
  std::string intent;
  Route route;
  std::string route_method_lower;

  // Tests on the query alone, made once rather than for every node.
  bool q_restaurant = false, q_customer = false, q_admin = false;
  bool q_payment = false;       // payment, invoice or checkout
  bool q_ui = false;            // names a kind of UI element or screen
  bool q_button_state = false;  // a button and a status, payment, checkout or invoice
  bool q_feature_only = false;  // scoped to a feature and not to shared UI
  bool intent_docs_penalty = false;
  // The terms as one needle set, when there are few enough of them.
  std::shared_ptr<const NeedleSet> term_needles;

  static QueryContext make(std::string_view query, std::vector<std::string> terms);
};

// The members of a node that scoring reads. Views point into the caller's
// node or into the record's own storage (text forms of non-text values), so a
// record is filled in place and never copied; reusing one across nodes keeps
// scoring free of allocations.
struct NodeFields {
  std::string_view id_text;   // text form of `id` ("" when absent)
  std::string_view ext_text;  // text form of `ext` ("" when absent)
  std::vector<std::string_view> keywords;   // empty when absent or null
  std::optional<std::string_view> summary;  // nullopt when absent or null
  // The keywords already joined by blanks, when the caller has them so;
  // then `keywords` is not read and `keyword_count` counts them.
  std::optional<std::string_view> keyword_text;
  std::size_t keyword_count = 0;
  bool is_symbol = false;        // `kind` is the string "symbol"
  bool high_confidence = false;  // `confidence` is the string "high"

  NodeFields() = default;
  NodeFields(const NodeFields&) = delete;
  NodeFields& operator=(const NodeFields&) = delete;

  std::string id_own, ext_own;
};

// Reads the scored members of a node; throws GraphTypeError when the node is
// not a map, `keywords` is neither a list of strings nor null, or `summary`
// is neither a string nor null.
void read_node_fields(const Json& node, NodeFields& out);

// Scores nodes for one query; holds scratch buffers, so one scorer serves a
// whole pass without allocating per node.
class NodeScorer {
 public:
  explicit NodeScorer(const QueryContext& ctx) : ctx_(ctx) {}
  std::int64_t score(const NodeFields& node);

 private:
  const QueryContext& ctx_;
  std::string path_, ext_, summary_, kw_blob_, kw_lower_, seg_blob_;
};

// Lower-cased text: the text itself when it has no upper-case letter and is
// pure ASCII, else a lower-cased copy in `scratch`.
std::string_view lower_into(std::string_view s, std::string& scratch);

// score_node(node, terms, query): the node's score for the query, which can
// be negative.
std::int64_t score_node(const Json& node, const std::vector<std::string>& terms,
                        std::string_view query);

}  // namespace br
