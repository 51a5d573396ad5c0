/*
 * Collects lower-case keywords for one file from four sources in a fixed order: route
 * registrations, declarations picked by extension, the leading doc comment, then HTTP call paths.
 * Every candidate goes through one KeywordList, which lowers, trims, and drops short words and
 * repeats. The list is cut to 80 only at the end, so earlier sources win the room. Identifier
 * splitting goes to shared korvane helpers.
 */
#include "codemap/keywords.h"

#include "common/file_node_rules.h"
#include "common/regex.h"
#include "common/symbol_names.h"
#include "common/text.h"

#include <unordered_set>

namespace codemap {

using korvane::Match;
using korvane::Regex;

namespace {

// A keyword list under construction: distinct entries in order of first
// discovery. Candidates are lower-cased first and then lose their "_" ends;
// the length test counts code points of that result.
class KeywordList {
 public:
  void add(std::string_view w) {
    std::string lowered = korvane::to_lower(w);
    std::string_view core = korvane::strip_chars(lowered, "_");
    // Example: "__ab" becomes "ab", which has two code points and is dropped; "__init__" keeps
    // "init".
    if (korvane::cp_len(core) < 3) return;
    std::string k(core);
    if (!seen_.insert(k).second) return;
    list_.push_back(std::move(k));
  }

  // The name itself, then its camel-case words (no split at "_").
  void add_name(std::string_view name) {
    add(name);
    for (const std::string& piece : _split_camel(name)) add(piece);
  }

  std::vector<std::string> take(std::size_t limit) {
    if (list_.size() > limit) list_.resize(limit);
    return std::move(list_);
  }

 private:
  std::vector<std::string> list_;
  std::unordered_set<std::string> seen_;
};

std::string group_text(const Match& m, std::size_t k) {
  auto g = m.group(k);
  return g ? std::string(*g) : std::string();
}

// Route and call paths: the method word (upper-cased, then lowered again by
// add, so "poſt" becomes "post") and every cleaned piece of the path.
void add_route(KeywordList& kw, const Match& m) {
  // Strips placeholder marks, so "{user_id}" gives "user_id" and "<int:item_id>" gives
  // "intitem_id".
  static const Regex route_junk(R"re([{}:<>])re");
  kw.add(korvane::to_upper(group_text(m, 1)));
  std::string path = group_text(m, 2);
  // Outer slashes go first, so "/users/:id" splits into "users" and ":id"; the latter cleans to
  // "id" and is too short to keep.
  for (std::string_view piece : korvane::split(korvane::strip_chars(path, "/"), "/")) {
    std::string cleaned = route_junk.sub(piece, "");
    if (!cleaned.empty()) kw.add(cleaned);
  }
}

void add_declarations(KeywordList& kw, std::string_view content, std::string_view ext) {
  using korvane::kMultiline;
  if (ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx") {
    korvane::for_each_ts_export_name(content, [&](std::string_view name) { kw.add_name(name); });
    return;
  }
  if (ext == ".py") {
    // Anchored at line start, so indented defs such as methods inside a class are not taken.
    static const Regex py_decl(
        R"re(^(?:async\s+)?def\s+([A-Za-z_]\w*)|^class\s+([A-Za-z_]\w*))re", kMultiline);
    py_decl.for_each(content, [&](const Match& m) {
      std::string_view name = m.group(1) ? *m.group(1) : *m.group(2);
      // Names starting with "_" are skipped entirely, together with their camel and snake pieces.
      if (name.starts_with('_')) return true;
      kw.add_name(name);
      // Snake pieces on top of add_name's camel split: "fetch_data" adds "fetch" and "data".
      for (std::string_view piece : korvane::split(name, "_")) kw.add(piece);
      return true;
    });
    return;
  }
  if (ext == ".go") {
    // Takes only names starting with an upper-case letter, with or without a receiver in
    // parentheses.
    static const Regex go_func(R"re(^func\s+(?:\([^)]+\)\s+)?([A-Z]\w*))re", kMultiline);
    go_func.for_each(content, [&](const Match& m) {
      kw.add_name(*m.group(1));
      return true;
    });
    return;
  }
  if (ext == ".swift") {
    static const Regex swift_type(
        R"re(^(?:public\s+|private\s+|internal\s+|open\s+|final\s+)*(?:class|struct|enum|protocol|actor|extension)\s+([A-Za-z_]\w*))re",
        kMultiline);
    static const Regex swift_func(
        R"re(^(?:\s*)(?:public\s+|private\s+|internal\s+|open\s+|static\s+|class\s+|mutating\s+|override\s+)*func\s+([A-Za-z_]\w*))re",
        kMultiline);
    // All type matches are added before any function match, so the order follows the patterns, not
    // the file.
    for (const Regex* re : {&swift_type, &swift_func}) {
      re->for_each(content, [&](const Match& m) {
        kw.add_name(*m.group(1));
        return true;
      });
    }
    return;
  }
  if (ext == ".cs") {
    static const Regex cs_type(
        R"re((?:public|private|protected|internal)\s+(?:(?:static|abstract|sealed|partial|new|override|virtual|extern|unsafe)\s+)*(?:class|interface|enum|struct|record)\s+([A-Za-z_]\w*))re");
    // The lookahead tests prefixes and the pattern is case-sensitive, so a return type like
    // "format" stops the match while "Format" does not.
    static const Regex cs_method(
        R"re((?:public|private|protected|internal)\s+(?:static\s+)?(?:async\s+)?(?:virtual\s+|override\s+)?(?!class|if|for|while|return)[\w<>\[\]?]+\s+([A-Za-z_]\w*)\s*\()re");
    for (const Regex* re : {&cs_type, &cs_method}) {
      re->for_each(content, [&](const Match& m) {
        kw.add_name(*m.group(1));
        return true;
      });
    }
    return;
  }
  if (ext == ".xaml") {
    // The class name is the part after the last dot; a value without a dot does not match.
    static const Regex xaml_class(R"re(x:Class="[\w.]*\.([A-Za-z_]\w*)")re");
    static const Regex xaml_name(R"re(x:Name="([A-Za-z_]\w*)")re");
    for (const Regex* re : {&xaml_class, &xaml_name}) {
      re->for_each(content, [&](const Match& m) {
        kw.add_name(*m.group(1));
        return true;
      });
    }
  }
}

// Runs of four or more ASCII letters of a leading doc text.
void add_doc_words(KeywordList& kw, std::string_view doc) {
  static const Regex word(R"re([a-zA-Z]{4,})re");
  word.for_each(doc, [&](const Match& m) {
    kw.add(m.str());
    return true;
  });
}

std::string remove_all(std::string_view s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(what, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    pos = hit + what.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace

// The name rules are shared with the syntax-tree scanner, so both produce the
// same keywords for the same symbol.
std::vector<std::string> _split_camel(std::string_view name) { return korvane::split_camel(name); }

std::vector<std::string> _name_keywords(std::string_view name) {
  return korvane::name_keywords(name);
}

std::vector<std::string> extract_keywords(std::string_view content, std::string_view ext) {
  using korvane::kIgnoreCase;
  // No word boundary comes before the receiver, so "user.get(" matches through its final "r". The
  // path group stops at a quote, a parenthesis or whitespace.
  static const Regex route_pat(
      R"re((?:app|router|r|mux|api)\s*[.\@]\s*(get|post|put|delete|patch|handle|handlefunc)\s*\(\s*['"/]([^'")\s]+))re",
      kIgnoreCase);
  // The quoted path may hold spaces, so "/a b" yields the single keyword "a b".
  static const Regex dec_route(
      R"re(@\w+\.(get|post|put|delete|patch)\s*\(\s*[\'"]([^\'"]+)[\'"])re", kIgnoreCase);
  static const Regex docstring(R"re(\s*"""([^"]{10,200}))re");
  static const Regex block_comment(R"re(\s*/\*\*?\s*([^\n*]{10,200}))re");
  static const Regex http_call(
      R"re((?:fetch|axios\.(?:get|post|put|delete)|requests\.(?:get|post|put|delete))\s*\(\s*[`'"](https?://[^`'"]+|/[^`'"]+)[`'"])re",
      kIgnoreCase);
  // Query marks vanish without splitting, so "orders?limit=10&page=2" stays one keyword,
  // "orderslimit10page2".
  static const Regex call_junk(R"re([{}?=&<>])re");

  KeywordList kw;
  for (const Regex* re : {&route_pat, &dec_route}) {
    re->for_each(content, [&](const Match& m) {
      add_route(kw, m);
      return true;
    });
  }
  add_declarations(kw, content, ext);
  // Both doc patterns are tried only at the start of content. Leading whitespace is allowed, but
  // any other byte there, a byte-order mark included, leaves no doc words.
  if (auto m = docstring.match(content)) add_doc_words(kw, *m->group(1));
  if (auto m = block_comment.match(content)) add_doc_words(kw, *m->group(1));
  // No boundary comes before "fetch" either, so "prefetch(" is taken too.
  http_call.for_each(content, [&](const Match& m) {
    // Scheme texts go wherever they stand, not only at the start.
    std::string target = remove_all(remove_all(*m.group(1), "http://"), "https://");
    for (std::string_view piece : korvane::split(korvane::strip_chars(target, "/"), "/")) {
      std::string cleaned = call_junk.sub(piece, "");
      // Keeps the text before the first dot: "users.json" gives "users", and the host
      // "api.example.com" gives "api".
      std::size_t dot = cleaned.find('.');
      if (dot != std::string::npos) cleaned.resize(dot);
      // Pieces such as "v1" fall under three code points and are dropped.
      if (korvane::cp_len(cleaned) >= 3) kw.add(cleaned);
    }
    return true;
  });
  return kw.take(80);
}

}  // namespace codemap
