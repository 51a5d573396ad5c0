// C# types and methods that begin with an access modifier. There is no block
// scan: a symbol spans its own line and the 60 after it.
#include "codemap/symbol_passes.h"

#include <algorithm>

namespace codemap {

// Runs two regex passes over the raw text, types first and then methods, so a name already taken
// by a type is never added again as a method; records come back in that order.
std::vector<SymbolRecord> extract_symbols_cs(std::string_view content,
                                             const std::string& file_path) {
  using korvane::Match;
  using korvane::Regex;
  static const Regex type_decl(
      R"re((?:public|internal|private|protected)\s+(?:(?:static|abstract|sealed|partial|new|override|virtual|extern|unsafe)\s+)*(?:class|interface|enum|struct|record)\s+([A-Za-z_]\w*))re");
  // The lookahead keeps keywords out of the return-type slot only; the captured name is checked
  // separately below. Modifiers are matched only in the order static, async, then virtual or
  // override.
  static const Regex method(
      R"re((?:public|private|protected|internal)\s+(?:static\s+)?(?:async\s+)?(?:virtual\s+|override\s+)?(?!class\b|if\b|for\b|while\b|return\b|new\b)[\w<>\[\]?]+\s+([A-Za-z_]\w*)\s*\()re");

  SymbolCollector c(content, file_path);
  const auto last_line = static_cast<std::int64_t>(c.lines.size()) - 1;
  auto add_sym = [&](std::string_view name, std::int64_t line_no, std::string_view sym_type,
                     bool exported) {
    if (!c.claim(name)) return;
    c.add(name, sym_type, line_no, std::min(line_no + 60, last_line), "high", exported);
  };

  for_each_match_line(type_decl, content, [&](const Match& m, std::int64_t line) {
    add_sym(*m.group(1), line, "model", public_in_window(content, m.start(), 20));
  });
  for_each_match_line(method, content, [&](const Match& m, std::int64_t line) {
    const std::string_view name = *m.group(1);
    if (name == "if" || name == "for" || name == "while" || name == "return" || name == "new" ||
        name == "class") {
      return;
    }
    add_sym(name, line, "use_case", public_in_window(content, m.start(), 30));
  });
  return std::move(c.symbols);
}

}  // namespace codemap
