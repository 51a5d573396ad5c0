/*
 * Collects a file's keywords in two passes. Words from HTTP route registrations are found with one
 * regex in any file, and declared names are then chosen by exact extension. Both passes feed one
 * Collector, which lower-cases words, trims underscores and drops short words and repeats. It
 * keeps first-seen order and cuts the list to kMaxKeywords when taken.
 */
#include "syntaxmap/keywords.h"

#include "common/file_node_rules.h"
#include "common/regex.h"
#include "common/symbol_names.h"
#include "common/text.h"

#include <unordered_set>

namespace syntaxmap {

namespace {

using korvane::Match;
using korvane::Regex;

constexpr std::size_t kMaxKeywords = 80;

class Collector {
 public:
  void add(std::string_view word) {
    // Underscores are trimmed only at the ends, so get_user_by_id stays whole and ___ becomes
    // empty and is dropped.
    std::string w(korvane::strip_chars(korvane::to_lower(word), "_"));
    if (korvane::cp_len(w) < 3) return;
    if (!seen_.insert(w).second) return;
    tokens_.push_back(std::move(w));
  }

  void add_name(std::string_view name) {
    add(name);
    for (const std::string& word : korvane::split_camel(name)) add(word);
  }

  std::vector<std::string> take() {
    // The cap applies after collecting, so words past the 80th are gathered and then discarded.
    if (tokens_.size() > kMaxKeywords) tokens_.resize(kMaxKeywords);
    return std::move(tokens_);
  }

 private:
  std::vector<std::string> tokens_;
  std::unordered_set<std::string> seen_;
};

// The receiver alternatives are not tied to the start of a word, so "user.get"
// and "myapp.get" count through their final "r" and "app".
void add_routes(std::string_view content, Collector& c) {
  static const Regex route(
      R"re((?:app|router|r|mux|api)\s*[.\@]\s*(get|post|put|delete|patch|handle|handlefunc)\s*\(\s*['"/]([^'")\s]+))re",
      korvane::kIgnoreCase);
  static const Regex placeholder_chars(R"re([{}:<>])re");
  route.for_each(content, [&](const Match& m) {
    c.add(korvane::to_upper(*m.group(1)));
    // For app.get('/users/:id/posts') group 2 is /users/:id/posts, whose segments clean to users,
    // id and posts; id is too short to count.
    const std::string_view path = korvane::strip_chars(*m.group(2), "/");
    for (std::string_view segment : korvane::split(path, "/")) {
      const std::string cleaned = placeholder_chars.sub(segment, "");
      if (!cleaned.empty()) c.add(cleaned);
    }
    return true;
  });
}

void add_py_declarations(std::string_view content, Collector& c) {
  static const Regex definition(
      R"re(^(?:async\s+)?def\s+([A-Za-z_]\w*)|^class\s+([A-Za-z_]\w*))re", korvane::kMultiline);
  definition.for_each(content, [&](const Match& m) {
    const std::string_view name = m.group(1) ? *m.group(1) : m.group(2).value_or("");
    // Names starting with _ are left out, and the ^ anchor limits matches to definitions at column
    // 0, so indented methods never match.
    if (name.empty() || name.starts_with("_")) return true;
    c.add_name(name);
    for (std::string_view piece : korvane::split(name, "_")) c.add(piece);
    return true;
  });
}

void add_go_declarations(std::string_view content, Collector& c) {
  // Generic functions such as Map[T any]( do not match, because the name must be followed directly
  // by the parameter list.
  static const Regex function(R"re(^func\s+(?:\([^)]+\)\s+)?([A-Za-z_]\w*)\s*\()re",
                              korvane::kMultiline);
  static const Regex type(R"re(^type\s+([A-Za-z_]\w*)\s+(?:struct|interface))re",
                          korvane::kMultiline);
  // All function names are added before any type name, whatever their order in the text.
  for (const Regex* re : {&function, &type}) {
    re->for_each(content, [&](const Match& m) {
      c.add_name(*m.group(1));
      return true;
    });
  }
}

}  // namespace

std::vector<std::string> extract_keywords(std::string_view content, std::string_view ext) {
  Collector c;
  add_routes(content, c);
  if (ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx") {
    // "a as b" gives the pieces a, as and b; "as" is too short to count.
    korvane::for_each_ts_export_name(content, [&](std::string_view name) { c.add_name(name); });
  } else if (ext == ".py") {
    add_py_declarations(content, c);
  } else if (ext == ".go") {
    add_go_declarations(content, c);
  }
  return c.take();
}

}  // namespace syntaxmap
