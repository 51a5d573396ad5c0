// Pieces shared by the regex extractors: running one pattern over a file's
// text with the line number of each match, and the per-call record list with
// its first-name-wins set.
#pragma once

#include "codemap/symbols.h"
#include "common/regex.h"
#include "common/rows.h"
#include "common/text.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace codemap {

// Calls on_match(match, line) for every match in text order. The line is the
// count of "\n" before the match, used as an index into the split lines even
// where another line boundary makes the two disagree.
template <typename Fn>
void for_each_match_line(const korvane::Regex& re, std::string_view content, Fn&& on_match) {
  korvane::RowCounter rows(content);
  re.for_each(content, [&](const korvane::Match& m) {
    on_match(m, static_cast<std::int64_t>(rows.row_at(m.start())));
    return true;
  });
}

// True when the text "public" occurs among the first `width` characters
// (code points) from byte offset `start`: the modifier itself, or "public"
// later on, even inside the name.
inline bool public_in_window(std::string_view content, std::size_t start, std::size_t width) {
  return korvane::contains(korvane::cp_prefix(content.substr(start), width), "public");
}

// One extractor call's records. A name is recorded once: the first match to
// reach add() wins, across all passes of the call.
struct SymbolCollector {
  const std::string file_path;  // a copy: callers may pass a temporary
  std::vector<std::string_view> lines;
  std::vector<SymbolRecord> symbols;
  std::unordered_set<std::string> seen;

  SymbolCollector(std::string_view content, const std::string& path);

  // Marks the name as seen; false when it already was.
  bool claim(std::string_view name) { return seen.emplace(name).second; }

  // Appends the record; the id, body hash and keywords follow from the rest.
  void add(std::string_view name, std::string_view sym_type, std::int64_t line_start,
           std::int64_t line_end, std::string_view confidence, bool exported);

  // _find_block_end_ts on this call's lines. Both this and the body hash are
  // remembered per call: many declarations on one long line would otherwise
  // rescan and rehash that same line once per declaration.
  std::int64_t block_end_ts(std::int64_t start);

 private:
  std::map<std::int64_t, std::int64_t> ts_ends_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> hashes_;
};

}  // namespace codemap
