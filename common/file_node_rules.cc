/*
 * Implements the shared summary and export rules: a fallback lead picked from the first lines, and
 * export names gathered by two regex passes over the whole content.
 */
#include "common/file_node_rules.h"

#include "common/regex.h"
#include "common/text.h"

#include <vector>

namespace korvane {

std::string first_long_line(std::string_view content) {
  const std::vector<std::string_view> lines = splitlines(content, 5);
  for (std::string_view line : lines) {
    line = strip(line);
    line = lstrip_chars(line, "#");
    line = lstrip_chars(line, "/");
    line = strip(line);
    if (cp_len(line) > 9) return std::string(cp_prefix(line, kSummaryLeadChars));
  }
  return {};
}

void for_each_ts_export_name(std::string_view content,
                             const std::function<void(std::string_view)>& take) {
  // Compiled once, on the first call, and reused by every later call.
  static const Regex declaration(
      R"re(export\s+(?:default\s+)?(?:async\s+)?(?:function|class|const|type|interface|enum)\s+([A-Za-z_]\w*))re");
  static const Regex export_list(R"re(export\s*\{([^}]+)\})re");
  static const Regex list_separators(R"re([,\s]+)re");
  declaration.for_each(content, [&](const Match& m) {
    take(*m.group(1));
    return true;
  });
  export_list.for_each(content, [&](const Match& m) {
    for (std::string_view piece : list_separators.split(*m.group(1))) {
      piece = strip(piece);
      // Splitting "{ a }" gives empty pieces on either side of "a" from the leading and trailing
      // spaces, so only "a" is handed on.
      if (!piece.empty()) take(piece);
    }
    return true;
  });
}

}  // namespace korvane
