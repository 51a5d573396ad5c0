// Top-level Python functions and classes; a function near a route decorator
// is a route handler.
#include "codemap/symbol_passes.h"

#include <set>

namespace codemap {

namespace {

// True when a decorator line lies at most three lines from `line`, before or
// after it.
bool near_route_decorator(const std::set<std::int64_t>& deco_lines, std::int64_t line) {
  auto it = deco_lines.lower_bound(line - 3);
  return it != deco_lines.end() && *it <= line + 3;
}

}  // namespace

std::vector<SymbolRecord> extract_symbols_py(std::string_view content,
                                             const std::string& file_path) {
  using korvane::kIgnoreCase;
  using korvane::kMultiline;
  using korvane::Match;
  using korvane::Regex;
  // Unanchored: it also counts in comments, strings and indented methods.
  static const Regex route_deco(R"re(@(?:app|router|blueprint)\.(?:get|post|put|delete|patch)\s*\()re",
                                kIgnoreCase | kMultiline);
  static const Regex function(R"re(^(?:async\s+)?def\s+([A-Za-z_]\w*)\s*\()re", kMultiline);
  static const Regex class_decl(R"re(^class\s+([A-Za-z_]\w*))re", kMultiline);

  SymbolCollector c(content, file_path);
  auto add_sym = [&c](std::string_view name, std::int64_t line_no, std::string_view sym_type) {
    if (!c.claim(name)) return;
    c.add(name, sym_type, line_no, _find_block_end_py(c.lines, line_no), "high",
          !name.starts_with("_"));
  };

  // Every decorator is collected first, so one counts for functions both
  // above and below it.
  std::set<std::int64_t> route_deco_lines;
  for_each_match_line(route_deco, content, [&](const Match&, std::int64_t line) {
    route_deco_lines.insert(line);
  });

  for_each_match_line(function, content, [&](const Match& m, std::int64_t line) {
    const std::string_view name = *m.group(1);
    // Private helpers and tests are left out without being marked as seen.
    if (name.starts_with("_") || name.starts_with("test_")) return;
    add_sym(name, line, near_route_decorator(route_deco_lines, line) ? "api_route" : "use_case");
  });
  for_each_match_line(class_decl, content, [&](const Match& m, std::int64_t line) {
    add_sym(*m.group(1), line, "model");
  });
  return std::move(c.symbols);
}

}  // namespace codemap
