/*
 * Runs five fixed patterns, compiled once on first use, over the text. The first group of each
 * match becomes an edge from file_id, tagged with that pattern's relation.
 */
#include "syntaxmap/relations_regex.h"

#include "common/regex.h"

namespace syntaxmap {

namespace {

struct RelationPattern {
  korvane::Regex re;
  const char* rel;
};

const std::vector<RelationPattern>& relation_patterns() {
  using korvane::kMultiline;
  using korvane::kNone;
  static const std::vector<RelationPattern> patterns = [] {
    std::vector<RelationPattern> p;
    // Only double quotes are accepted here, so a single-quoted side-effect import matches none of
    // the five patterns.
    p.push_back({korvane::Regex(R"re(import\s+\(?\s*"([^"]+)")re", kNone), "imports"});
    p.push_back({korvane::Regex(R"re(import\s+.*?\s+from\s+[\'"]([^\'"]+)[\'"])re", kNone),
                 "imports"});
    p.push_back({korvane::Regex(R"re(require\([\'"]([^\'"]+)[\'"]\))re", kNone), "requires"});
    // kMultiline lets ^ match at every line start, so indented imports are found anywhere in the
    // text.
    p.push_back({korvane::Regex(R"re(^\s*import\s+([a-zA-Z0-9_\.]+))re", kMultiline), "imports"});
    p.push_back({korvane::Regex(R"re(^\s*from\s+([a-zA-Z0-9_\.]+)\s+import\s+)re", kMultiline),
                 "imports"});
    return p;
  }();
  return patterns;
}

}  // namespace

std::vector<Json> _parse_relations_regex(const std::string& file_id, std::string_view text) {
  std::vector<Json> edges;
  for (const RelationPattern& p : relation_patterns()) {
    p.re.for_each(text, [&](const korvane::Match& m) {
      edges.push_back(edge_record(file_id, std::string(m.group(1).value_or("")), p.rel));
      return true;
    });
  }
  return edges;
}

}  // namespace syntaxmap
