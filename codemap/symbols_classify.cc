// Rules shared by the regex extractors: the TypeScript/JavaScript function
// classification and the two block-end finders. None of them parses the
// language: braces in strings and comments count like any other, and
// indentation is counted in characters (a tab is one).
#include "codemap/symbols.h"

#include "common/regex.h"
#include "common/symbol_names.h"
#include "common/text.h"

#include <algorithm>

namespace codemap {

namespace {

std::int64_t count_of(std::string_view s, std::string_view needle) {
  std::int64_t n = 0;
  for (std::size_t at = s.find(needle); at != std::string_view::npos;
       at = s.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Leading white-space characters, in code points.
std::size_t indent_of(std::string_view line) {
  return korvane::cp_len(line) - korvane::cp_len(korvane::lstrip(line));
}

}  // namespace

std::pair<std::string, std::string> _classify_ts(std::string_view name, bool exported) {
  // Shared with the syntax-tree scanner, so both type a name alike.
  return korvane::classify_ts_name(name, exported);
}

std::int64_t _find_block_end_ts(const std::vector<std::string_view>& lines, std::int64_t start) {
  const auto count = static_cast<std::int64_t>(lines.size());
  std::int64_t depth = 0;
  bool found_open = false;
  const std::int64_t limit = std::min(count, start + 400);
  for (std::int64_t i = std::max<std::int64_t>(start, 0); i < limit; ++i) {
    const std::string_view line = lines[static_cast<std::size_t>(i)];
    // "\{" and "\}" are taken as escaped braces; "\\{" holds one of each, so
    // it counts no brace either.
    const std::int64_t opens = count_of(line, "{") - count_of(line, "\\{");
    const std::int64_t closes = count_of(line, "}") - count_of(line, "\\}");
    depth += opens - closes;
    if (opens > 0) found_open = true;
    if (found_open && depth <= 0) return i;
  }
  return std::min(count - 1, start + 100);
}

std::int64_t _find_block_end_py(const std::vector<std::string_view>& lines, std::int64_t start) {
  const auto count = static_cast<std::int64_t>(lines.size());
  if (start + 1 >= count) return start;
  // "class" and "@" end the block only in column 0; "def" may be indented.
  static const korvane::Regex ender(R"re(\s*(?:async\s+)?def\s+|class\s+|@)re");
  const std::size_t base_indent = indent_of(lines[static_cast<std::size_t>(start)]);
  std::int64_t last_content = start;
  for (std::int64_t i = start + 1; i < count; ++i) {
    const std::string_view line = lines[static_cast<std::size_t>(i)];
    if (korvane::strip(line).empty()) continue;
    if (indent_of(line) <= base_indent && ender.match(line)) return last_content;
    last_content = i;
  }
  return last_content;
}

}  // namespace codemap
