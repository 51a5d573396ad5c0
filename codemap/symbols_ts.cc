// TypeScript/JavaScript declarations found by six line-anchored passes.
#include "codemap/symbol_passes.h"

namespace codemap {

// Runs six regex passes in a fixed order over the whole text and returns records in pass order,
// not line order. The first pass to claim a name wins, so a route beats a same-named function, an
// interface beats a class, and overloads give one record.
std::vector<SymbolRecord> extract_symbols_ts(std::string_view content,
                                             const std::string& file_path) {
  using korvane::kMultiline;
  using korvane::Match;
  using korvane::Regex;
  // kMultiline lets ^ match after every newline, so only declarations starting in column 0 are
  // found. The name must be followed at once by "(" or "<".
  static const Regex route(
      R"re(^export\s+(?:async\s+)?function\s+(GET|POST|PUT|PATCH|DELETE|HEAD|OPTIONS)\s*[\(<])re",
      kMultiline);
  // A generator fails here, because "*" can be neither the required white space nor the first
  // letter of the name.
  static const Regex function(
      R"re(^(export\s+)?(default\s+)?(async\s+)?function\s+([A-Za-z_]\w*)\s*[\(<])re", kMultiline);
  // Only export const or let with a function or arrow value is found. A return-type annotation
  // between ")" and "=>" stops the match.
  static const Regex const_fn(
      R"re(^export\s+(?:const|let)\s+([A-Za-z_]\w*)\s*=\s*(?:async\s+)?(?:function|\([^)]*\)\s*=>|\w+\s*=>))re",
      kMultiline);
  // Requires "=", "{" or "<" right after the name, so "interface X extends Y" is not found.
  static const Regex type_decl(R"re(^(export\s+)?(?:interface|type)\s+([A-Za-z_]\w*)\s*[={<])re",
                               kMultiline);
  // No modifier other than default may come between export and class, so "abstract class" is not
  // found.
  static const Regex class_decl(R"re(^(export\s+)?(?:default\s+)?class\s+([A-Za-z_]\w*))re",
                                kMultiline);
  // The name needs at least one character before "Schema", so a bare "Schema" fails. The value
  // must begin with "z.".
  static const Regex schema(R"re(^(?:export\s+)?const\s+([A-Za-z_]\w*[Ss]chema)\s*=\s*z\.)re",
                            kMultiline);

  SymbolCollector c(content, file_path);
  auto add_sym = [&c](std::string_view name, std::int64_t line_no, std::string_view sym_type,
                      std::string_view confidence, bool exported) {
    // An empty name, or one already claimed by an earlier match or pass, is dropped. The end line
    // comes from block_end_ts.
    if (name.empty() || !c.claim(name)) return;
    c.add(name, sym_type, line_no, c.block_end_ts(line_no), confidence, exported);
  };

  for_each_match_line(route, content, [&](const Match& m, std::int64_t line) {
    add_sym(*m.group(1), line, "api_route", "high", true);
  });
  for_each_match_line(function, content, [&](const Match& m, std::int64_t line) {
    const std::string_view name = *m.group(4);
    const bool exported = m.group(1).has_value();
    // _classify_ts picks the type and confidence from the name and export flag. In the tests,
    // useAuth gives hook, exported Page gives use_case/medium, and formatDate gives
    // utility/medium.
    const auto [type, confidence] = _classify_ts(name, exported);
    // Route names belong to the route pass: skipped here without being
    // marked as seen.
    if (type == "api_route") return;
    add_sym(name, line, type, confidence, exported);
  });
  for_each_match_line(const_fn, content, [&](const Match& m, std::int64_t line) {
    const std::string_view name = *m.group(1);
    // The pattern requires export, so the name is classified as exported. A route-named constant
    // like GET is kept as an api_route here.
    const auto [type, confidence] = _classify_ts(name, true);
    add_sym(name, line, type, confidence, true);
  });
  for_each_match_line(type_decl, content, [&](const Match& m, std::int64_t line) {
    add_sym(*m.group(2), line, "model", "high", m.group(1).has_value());
  });
  for_each_match_line(class_decl, content, [&](const Match& m, std::int64_t line) {
    add_sym(*m.group(2), line, "model", "high", m.group(1).has_value());
  });
  // Schema constants count as exported with or without the keyword.
  for_each_match_line(schema, content, [&](const Match& m, std::int64_t line) {
    add_sym(*m.group(1), line, "model", "high", true);
  });
  return std::move(c.symbols);
}

}  // namespace codemap
