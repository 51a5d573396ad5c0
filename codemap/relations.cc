/*
 * Finds relation edges in a file's text with a fixed series of regular-expression passes, each
 * appending one edge per match from the given file id. Each pass covers the whole text before the
 * next starts, so edges are grouped by pass, not by position. parse_relations derives the id with
 * rel, and parse_relations_for_id turns the compact edges of collect_relations into records
 * through edge_record.
 */
#include "codemap/relations.h"

#include "common/paths.h"
#include "common/regex.h"
#include "common/text.h"

namespace codemap {

using korvane::Match;
using korvane::Regex;

namespace {

// Group 1 of each match is the target; returning true lets the search go on to the next match.
void each_group1(const Regex& re, std::string_view text, const std::string& file_id,
                 const char* rel_name, std::vector<GraphEdge>& edges) {
  re.for_each(text, [&](const Match& m) {
    edges.push_back({file_id, std::string(*m.group(1)), rel_name});
    return true;
  });
}

}  // namespace

std::vector<Json> parse_relations(const std::string& path, std::string_view text,
                                  const std::string& root) {
  return parse_relations_for_id(path, text, rel(path, root));
}

std::vector<Json> parse_relations_for_id(const std::string& path, std::string_view text,
                                         const std::string& file_id) {
  std::vector<GraphEdge> found;
  collect_relations(path, text, file_id, found);
  std::vector<Json> edges;
  edges.reserve(found.size());
  for (const GraphEdge& e : found) edges.push_back(edge_record(e.from, e.to, e.rel));
  return edges;
}

void collect_relations(const std::string& path, std::string_view text, const std::string& file_id,
                       std::vector<GraphEdge>& edges) {
  using korvane::kMultiline;
  // Built on the first call and reused after that. In a Go import block only the first quoted path
  // directly follows "import (", so "os" after "fmt" gives no edge.
  static const Regex import_quoted(R"re(import\s+\(?\s*"([^"]+)")re");
  static const Regex import_from(R"re(import\s+.*?\s+from\s+[\'"]([^\'"]+)[\'"])re");
  static const Regex require_call(R"re(require\([\'"]([^\'"]+)[\'"]\))re");
  // ^ matches at each line start and leading whitespace is allowed, so an import inside a Python
  // function counts. The class stops at a comma, so "import os, sys" gives only "os".
  static const Regex import_name(R"re(^\s*import\s+([a-zA-Z0-9_\.]+))re", kMultiline);
  static const Regex from_import(R"re(^\s*from\s+([a-zA-Z0-9_\.]+)\s+import\s+)re", kMultiline);
  static const Regex swift_import(R"re(^import\s+([A-Za-z_]\w*))re", kMultiline);
  // "using static System.Math;" yields "static", since the class stops at the space.
  static const Regex cs_using(R"re(^using\s+([\w.]+))re", kMultiline);
  static const Regex xaml_class(R"re(x:Class="([\w.]+)")re");
  // Longer extensions come first so that "tsx" wins over "ts" and "json" or
  // "jsx" over "js".
  static const Regex path_like(
      R"re([A-Za-z0-9_/\-]+\.(?:tsx|ts|jsx|json|js|swift|go|py|md|yaml|yml))re");

  each_group1(import_quoted, text, file_id, "imports", edges);
  each_group1(import_from, text, file_id, "imports", edges);
  each_group1(require_call, text, file_id, "requires", edges);
  each_group1(import_name, text, file_id, "imports", edges);
  each_group1(from_import, text, file_id, "imports", edges);
  // These passes look at the extension as written: App.SWIFT is not Swift here.
  std::string ext = korvane::extension(path);
  if (ext == ".swift") each_group1(swift_import, text, file_id, "imports", edges);
  if (ext == ".cs") each_group1(cs_using, text, file_id, "imports", edges);
  if (ext == ".xaml") {
    // Only the first x:Class in the text gives an edge.
    if (auto m = xaml_class.search(text)) {
      edges.push_back({file_id, std::string(*m->group(1)), "references"});
    }
  }
  path_like.for_each(text, [&](const Match& m) {
    std::string_view ref = m.str();
    // A match without '/', such as README.md, is dropped. Matches have no word edges, so
    // "lib/util.pyc" gives "lib/util.py". "./lib/a.py" gives "/lib/a.py" because '.' is outside
    // the leading class.
    if (ref.find('/') != std::string_view::npos) {
      edges.push_back({file_id, std::string(ref), "references"});
    }
    return true;
  });
}

}  // namespace codemap
