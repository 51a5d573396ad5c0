// PHP functions (use cases) and classes, interfaces, traits and enums
// (models), with brace-counted line ranges.
#include "codemap/symbol_passes.h"

namespace codemap {

std::vector<SymbolRecord> extract_symbols_php(std::string_view content,
                                              const std::string& file_path) {
  using korvane::Match;
  using korvane::Regex;
  // In ordinary PHP the match begins at the white space before "function"
  // (or "static"), not at the access modifier: that white space is often the
  // "\n" ending the previous line, which then gives the line number.
  static const Regex function(
      R"re((?:public|private|protected|\s)(?:static\s+)?function\s+([A-Za-z_]\w*))re");
  static const Regex type_decl(R"re((?:class|interface|trait|enum)\s+([A-Za-z_]\w*))re");

  SymbolCollector c(content, file_path);
  auto add_sym = [&c](std::string_view name, std::int64_t line_no, std::string_view sym_type,
                      bool exported) {
    if (!c.claim(name)) return;
    c.add(name, sym_type, line_no, c.block_end_ts(line_no), "high", exported);
  };

  for_each_match_line(function, content, [&](const Match& m, std::int64_t line) {
    add_sym(*m.group(1), line, "use_case", public_in_window(content, m.start(), 20));
  });
  for_each_match_line(type_decl, content, [&](const Match& m, std::int64_t line) {
    add_sym(*m.group(1), line, "model", true);
  });
  return std::move(c.symbols);
}

}  // namespace codemap
