/*
 * Scores one graph node against a query as a sum of fixed weights. QueryContext::make is built
 * once per query and holds the lowered query, its terms, intent, route and flags. read_node_fields
 * fills a reused NodeFields from either a Json node or a simdjson element, keeping views into that
 * node. NodeScorer::score then combines both, lower-casing into its own scratch strings. The node
 * must outlive the NodeFields read from it.
 */
#include "br/score.h"

#include "br/graph_impl.h"
#include "br/roles.h"
#include "common/pyvalue.h"
#include "common/text.h"

#include <initializer_list>

namespace br {

namespace dom = simdjson::dom;

namespace {

bool any_in(std::string_view hay, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles)
    if (korvane::contains(hay, n)) return true;
  return false;
}

// score_text on a text that is already lower-cased.
std::int64_t count_terms(std::string_view lower, const QueryContext& ctx) {
  if (ctx.term_needles) return __builtin_popcountll(ctx.term_needles->find_in(lower));
  std::int64_t n = 0;
  for (const auto& t : ctx.terms)
    if (korvane::contains(lower, t)) ++n;
  return n;
}

// The fixed needles that scoring looks for in a node's lower-cased path,
// searched for all at once.
enum PathNeedle : int {
  kNodeModules, kSitePackages, kVenv, kDotVenv, kComponentsUi, kComponentsFeatures, kPages, kApi,
  kRestaurantPortal, kCustomerPortal, kAdminPortal, kPayment, kInvoice, kCheckout, kOrder, kCard,
  kModal, kDetails, kList, kTable, kOrders, kDetail,
};

const NeedleSet& path_needles() {
  static const NeedleSet set({"node_modules/", "site-packages/", "/venv/", "/.venv/",
                              "/components/ui/", "/components/features/", "/pages/", "/api/",
                              "restaurant-portal/", "customer-portal/", "admin-portal/", "payment",
                              "invoice", "checkout", "order", "card", "modal", "details", "list",
                              "table", "orders", "detail"});
  return set;
}

// ORs one bit per needle into a group mask at compile time; any() then tests whether the path held
// at least one needle of the group.
constexpr std::uint64_t bits(std::initializer_list<PathNeedle> needles) {
  std::uint64_t b = 0;
  for (PathNeedle n : needles) b |= std::uint64_t(1) << n;
  return b;
}

}  // namespace

QueryContext QueryContext::make(std::string_view query, std::vector<std::string> terms) {
  QueryContext c;
  c.query = std::string(query);
  // The flags below come from this lowered text, so feature words match regardless of case here,
  // while intent and route see the query as given.
  c.q = korvane::to_lower(query);
  c.terms = std::move(terms);
  c.intent = classify_intent(query);
  c.route = extract_route(query);
  c.route_method_lower = korvane::to_lower(c.route.method);
  const std::string_view q = c.q;
  c.q_restaurant = korvane::contains(q, "restaurant");
  c.q_customer = korvane::contains(q, "customer");
  c.q_admin = korvane::contains(q, "admin");
  c.q_payment = any_in(q, {"payment", "invoice", "checkout"});
  c.q_ui = any_in(q, {"button", "modal", "card", "table", "form", "badge", "page", "screen"});
  c.q_button_state =
      korvane::contains(q, "button") && any_in(q, {"status", "payment", "checkout", "invoice"});
  c.q_feature_only = query_scoped_to_feature(q) &&
                     !any_in(q, {"global", "shared", "design system", "reusable"});
  c.intent_docs_penalty = c.intent == "edit" || c.intent == "feature" || c.intent == "debug" ||
                          c.intent == "refactor";
  // Above NeedleSet::kMax terms no needle set is built and count_terms searches once per term.
  if (c.terms.size() <= NeedleSet::kMax) c.term_needles = std::make_shared<NeedleSet>(c.terms);
  return c;
}

std::string_view lower_into(std::string_view s, std::string& scratch) {
  // One pass without early exits, which the compiler vectorises: most texts
  // are short ASCII paths and names.
  unsigned char high = 0;
  bool upper = false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    high |= c;
    // Casting c - 'A' to unsigned turns the two-sided A–Z test into one compare.
    upper |= static_cast<unsigned char>(c - 'A') < 26;
  }
  // Any non-ASCII byte sends the whole text through to_lower instead of the ASCII shortcut.
  if (high & 0x80) {
    scratch = korvane::to_lower(s);
    return scratch;
  }
  if (!upper) return s;
  scratch.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    scratch[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  }
  return scratch;
}

void read_node_fields(const Json& node, NodeFields& f) {
  if (!node.is_object()) throw GraphTypeError("a graph node must be a map");
  // Every field is reset because the same NodeFields is reused from node to node.
  f.id_text = f.ext_text = {};
  f.keywords.clear();
  f.keyword_text.reset();
  f.summary.reset();
  f.is_symbol = f.high_confidence = false;
  // Strings are viewed in place; other values are rendered by py_str into the field's own buffer,
  // which the view then points at.
  auto text_of = [](const Json& v, std::string& own) -> std::string_view {
    if (v.is_string()) return v.get_ref<const std::string&>();
    own = korvane::py_str(v);
    return own;
  };
  if (auto it = node.find("id"); it != node.end()) f.id_text = text_of(*it, f.id_own);
  if (auto it = node.find("ext"); it != node.end()) f.ext_text = text_of(*it, f.ext_own);
  // A null keywords value counts as missing.
  if (auto it = node.find("keywords"); it != node.end() && !it->is_null()) {
    if (!it->is_array()) throw GraphTypeError("node keywords must be a list");
    for (const Json& k : *it) {
      if (!k.is_string()) throw GraphTypeError("node keywords must be texts");
      f.keywords.emplace_back(k.get_ref<const std::string&>());
    }
  }
  if (auto it = node.find("summary"); it != node.end() && !it->is_null()) {
    if (!it->is_string()) throw GraphTypeError("node summary must be a text");
    f.summary = it->get_ref<const std::string&>();
  }
  if (auto it = node.find("kind"); it != node.end())
    f.is_symbol = it->is_string() && it->get_ref<const std::string&>() == "symbol";
  if (auto it = node.find("confidence"); it != node.end())
    f.high_confidence = it->is_string() && it->get_ref<const std::string&>() == "high";
}

// Same rules and messages as the Json reader, so both readings of a graph fail alike.
void read_node_fields(const dom::element& record, NodeFields& f) {
  const dom::element* e = &record;
  if (!e->is_object()) throw GraphTypeError("a graph node must be a map");
  // One pass over the members; a repeated key is read again and its last
  // value wins. `content` is passed over without being touched.
  std::optional<dom::element> id, ext, keywords, summary, kind, confidence;
  for (dom::key_value_pair kv : dom::object(*e)) {
    std::string_view k = kv.key;
    if (k == "id") id = kv.value;
    else if (k == "ext") ext = kv.value;
    else if (k == "keywords") keywords = kv.value;
    else if (k == "summary") summary = kv.value;
    else if (k == "kind") kind = kv.value;
    else if (k == "confidence") confidence = kv.value;
  }
  auto text_of = [](const dom::element& v, std::string& own) -> std::string_view {
    if (v.is_string()) return std::string_view(v);
    own = scalar_text(v);
    return own;
  };
  f.id_text = id ? text_of(*id, f.id_own) : std::string_view{};
  f.ext_text = ext ? text_of(*ext, f.ext_own) : std::string_view{};
  f.keywords.clear();
  f.keyword_text.reset();
  if (keywords && !keywords->is_null()) {
    if (!keywords->is_array()) throw GraphTypeError("node keywords must be a list");
    for (dom::element k : dom::array(*keywords)) {
      if (!k.is_string()) throw GraphTypeError("node keywords must be texts");
      f.keywords.push_back(std::string_view(k));
    }
  }
  f.summary.reset();
  if (summary && !summary->is_null()) {
    if (!summary->is_string()) throw GraphTypeError("node summary must be a text");
    f.summary = std::string_view(*summary);
  }
  f.is_symbol = kind && kind->is_string() && std::string_view(*kind) == "symbol";
  f.high_confidence =
      confidence && confidence->is_string() && std::string_view(*confidence) == "high";
}

std::int64_t NodeScorer::score(const NodeFields& node) {
  const QueryContext& ctx = ctx_;
  // Separate scratch strings per field keep each lowered view valid while the next one is made.
  const std::string_view path = lower_into(node.id_text, path_);
  const std::string_view ext = lower_into(node.ext_text, ext_);
  const std::string_view role = node_role_lowered(path, ext);
  std::string_view kw_blob;
  bool has_keywords;
  // A prepared keyword text and count are used when present; otherwise the keywords are joined
  // with single spaces into kw_blob_.
  if (node.keyword_text) {
    kw_blob = *node.keyword_text;
    has_keywords = node.keyword_count > 0;
  } else {
    kw_blob_.clear();
    for (std::size_t i = 0; i < node.keywords.size(); ++i) {
      if (i) kw_blob_ += ' ';
      kw_blob_ += node.keywords[i];
    }
    kw_blob = kw_blob_;
    has_keywords = !node.keywords.empty();
  }

  std::int64_t score = 0;
  // For intent general, src/a.ts::login with keyword login, query login and high confidence scores
  // path 3 + keywords 2 + role code 1 + .ts 4 + symbol 3 + confidence 2 = 15.
  score += 3 * count_terms(path, ctx);
  if (node.summary && !node.summary->empty())
    score += 3 * count_terms(lower_into(*node.summary, summary_), ctx);
  if (has_keywords) score += 2 * count_terms(lower_into(kw_blob, kw_lower_), ctx);

  if (!ctx.route.segments.empty()) {
    // The keyword text is used as stored here, not lower-cased.
    seg_blob_.assign(kw_blob);
    seg_blob_ += ' ';
    seg_blob_ += path;
    for (const auto& seg : ctx.route.segments)
      if (korvane::contains(seg_blob_, seg)) score += 4;
    // The lowered method is searched in the keyword text as stored, so a method written in
    // capitals in the keywords does not match.
    if (!ctx.route.method.empty() && korvane::contains(kw_blob, ctx.route_method_lower))
      score += 3;
  }
  score += intent_role_weight(ctx.intent, role);

  // ext is lowered, so .TS earns the same 4 as .ts.
  if (ext == ".py" || ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx" ||
      ext == ".go")
    score += 4;
  else if (ext == ".md")
    score -= 2;

  const std::uint64_t in_path = path_needles().find_in(path);
  auto any = [in_path](std::uint64_t group) { return (in_path & group) != 0; };
  if (any(bits({kNodeModules, kSitePackages, kVenv, kDotVenv}))) score -= 10;
  if (any(bits({kComponentsUi}))) score -= 1;
  if (any(bits({kComponentsFeatures, kPages, kApi}))) score += 2;

  if (ctx.q_restaurant && any(bits({kRestaurantPortal}))) score += 4;
  if (ctx.q_customer && any(bits({kCustomerPortal}))) score += 4;
  if (ctx.q_admin && any(bits({kAdminPortal}))) score += 4;

  if (ctx.q_payment && any(bits({kPayment, kInvoice, kCheckout, kOrder}))) score += 3;

  if (ctx.q_ui) {
    if (role == "ui_surface") score += 4;
    // checkout sits in this group too, so a checkout path under a UI query can take this 3 and the
    // payment 3 above.
    if (any(bits({kCard, kModal, kDetails, kList, kTable, kOrders, kCheckout}))) score += 3;
    if (ctx.q_button_state) {
      // details contains detail, so a details path takes both the 3 above and this 4.
      if (any(bits({kCard, kModal, kDetail}))) score += 4;
      if (any(bits({kList, kTable, kPages}))) score -= 3;
    }
    if (ctx.q_feature_only && any(bits({kComponentsUi}))) score -= 2;
  }

  // Docs lose 3 more only under edit, feature, debug or refactor.
  if (role == "docs" && ctx.intent_docs_penalty) score -= 3;

  if (node.is_symbol) {
    score += 3;
    if (node.high_confidence) score += 2;
  }
  return score;
}

// Builds a fresh QueryContext and NodeScorer on each call and reads the node through the Json
// reader, so the node's type errors surface here.
std::int64_t score_node(const Json& node, const std::vector<std::string>& terms,
                        std::string_view query) {
  NodeFields f;
  read_node_fields(node, f);
  QueryContext ctx = QueryContext::make(query, terms);
  return NodeScorer(ctx).score(f);
}

}  // namespace br
