/*
 * Derives the keywords, TypeScript classification and body hash of a symbol from its name and
 * lines. split_camel spaces out case changes with two regex substitutions and keeps the pieces of
 * at least 3 code points. name_keywords feeds the whole name, those words and the "_" pieces
 * through add_keyword, which drops repeats, then keeps the first 10. body_hash clips its line
 * range before joining and hashing.
 */
#include "common/symbol_names.h"

#include "common/hash.h"
#include "common/regex.h"
#include "common/text.h"

#include <algorithm>

namespace korvane {

namespace {

std::string group_text(const Match& m, std::size_t k) {
  auto g = m.group(k);
  return g ? std::string(*g) : std::string();
}

std::string spaced_pair(const Match& m) { return group_text(m, 1) + " " + group_text(m, 2); }

// Collects distinct keywords in order of first appearance.
void add_keyword(std::vector<std::string>& list, std::string_view candidate) {
  std::string lowered = to_lower(candidate);
  // The view points into `lowered`, and emplace_back copies it into the list before `lowered` goes
  // away.
  std::string_view core = strip_chars(lowered, "_");
  // Counted after lowering, so a name whose lowered form grows past 2 code points is kept.
  if (cp_len(core) < 3) return;
  if (std::find(list.begin(), list.end(), core) != list.end()) return;
  list.emplace_back(core);
}

}  // namespace

std::vector<std::string> split_camel(std::string_view name) {
  // Both patterns are ASCII and case-sensitive on purpose: "ÉtatX" is one word.
  static const Regex lower_upper(R"re(([a-z0-9])([A-Z]))re");
  static const Regex acronym(R"re(([A-Z]+)([A-Z][a-z]))re");
  // lower_upper runs first: "loadJSONFile" becomes "load JSONFile", then acronym splits "JSONFi"
  // into "JSON Fi", giving "load JSON File".
  const std::string spaced = acronym.sub(lower_upper.sub(name, spaced_pair), spaced_pair);
  std::vector<std::string> words;
  for (std::string_view piece : split_ws(spaced)) {
    if (cp_len(piece) >= 3) words.push_back(to_lower(piece));
  }
  return words;
}

std::vector<std::string> name_keywords(std::string_view name) {
  std::vector<std::string> list;
  add_keyword(list, name);
  for (const std::string& word : split_camel(name)) add_keyword(list, word);
  for (std::string_view piece : split(name, "_")) add_keyword(list, piece);
  // Cut after removing repeats, so these are the first 10 distinct keywords.
  if (list.size() > 10) list.resize(10);
  return list;
}

std::pair<std::string, std::string> classify_ts_name(std::string_view name, bool exported) {
  static const Regex route(R"re(^(GET|POST|PUT|PATCH|DELETE|HEAD|OPTIONS)$)re");
  if (route.match(name)) return {"api_route", "high"};
  // The cp_len test makes sure a fourth code point exists before it is read.
  if (name.starts_with("use") && cp_len(name) > 3 && is_upper(cp_at(name, 3))) {
    return {"hook", "high"};
  }
  if (exported) return {"use_case", is_upper(cp_at(name, 0)) ? "medium" : "high"};
  return {"utility", "medium"};
}

std::string body_hash(const std::vector<std::string_view>& lines, std::int64_t start,
                      std::int64_t end) {
  const auto count = static_cast<std::int64_t>(lines.size());
  const std::int64_t b = std::clamp<std::int64_t>(start, 0, count);
  // `end` is inclusive; adding 1 makes it exclusive. With 3 lines, (2, 9) gives b=2 and e=3, so
  // only "c" is hashed. A start past the end leaves b >= e and an empty text.
  const std::int64_t e = std::clamp<std::int64_t>(end + 1, 0, count);
  std::string joined;
  for (std::int64_t i = b; i < e; ++i) {
    if (i > b) joined += '\n';
    joined += lines[static_cast<std::size_t>(i)];
  }
  return md5_hex8(joined);
}

}  // namespace korvane
