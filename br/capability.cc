#include "br/capability.h"

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace br {

korvane::Json CapabilityEntry::to_json() const {
  korvane::Json j = korvane::Json::object();
  j["name"] = name;
  j["keywords"] = keywords;
  j["files"] = files;
  return j;
}

std::vector<CapabilityEntry> load_capability_index(const std::string& path) {
  std::vector<CapabilityEntry> out;
  if (!korvane::path_exists(path)) return out;
  const std::string text = korvane::read_source_text(path);

  // Lines before the first heading feed a section without a name, which the
  // flush then discards.
  std::string cur_name;
  std::vector<std::string> cur_keywords;
  std::vector<std::string> cur_files;
  auto flush = [&] {
    // A named section with no keywords and no files is dropped, so "## A\n## B\n" yields nothing.
    if (!cur_name.empty() && (!cur_keywords.empty() || !cur_files.empty()))
      out.push_back({cur_name, std::move(cur_keywords), std::move(cur_files)});
    cur_name.clear();
    // Reassigning puts the moved-from vectors back in a known empty state for the next section.
    cur_keywords = {};
    cur_files = {};
  };

  for (std::string_view raw : korvane::splitlines(text)) {
    // A leading byte-order mark is not white space, so it survives the trim
    // and keeps the first line from being a heading.
    std::string_view line = korvane::strip(raw);
    if (line.empty()) continue;
    if (line.starts_with("## ")) {
      flush();
      cur_name = std::string(korvane::strip(line.substr(3)));
      continue;
    }
    // The colon must follow "keywords" directly, so "keywords : x" is not a keywords line. That
    // also makes the find below always succeed.
    if (korvane::to_lower(line).starts_with("keywords:")) {
      std::vector<std::string> kws;
      std::string_view rest = line.substr(line.find(':') + 1);
      for (std::string_view piece : korvane::split(rest, ",")) {
        std::string_view k = korvane::strip(piece);
        if (!k.empty()) kws.push_back(korvane::to_lower(k));
      }
      cur_keywords = std::move(kws);
      continue;
    }
    if (line.starts_with("- ")) {
      std::string_view item = korvane::strip_chars(korvane::strip(line.substr(2)), "`");
      // "README.md" (no slash) and "src/auth/" (no dot) are skipped, while trailing text such as "
      // (entry)" stays in the item.
      if (korvane::contains(item, "/") && korvane::contains(item, "."))
        cur_files.emplace_back(item);
    }
  }
  flush();
  return out;
}

BoostMap capability_file_boosts(const std::vector<std::string>& query_terms,
                                const std::vector<CapabilityEntry>& caps) {
  BoostMap boosts;
  std::unordered_map<std::string, std::size_t> position;
  const std::set<std::string> q(query_terms.begin(), query_terms.end());
  for (const auto& cap : caps) {
    std::set<std::string> k;
    for (const auto& kw : cap.keywords) k.insert(korvane::to_lower(kw));
    std::int64_t overlap = 0;
    for (const auto& w : k)
      if (q.count(w)) ++overlap;
    if (overlap == 0) continue;
    // For example, two shared words give 2 x 2 + 4 = 8.
    const std::int64_t boost = 2 * overlap + 4;
    for (const auto& f : cap.files) {
      // A new key goes to the end; a known one keeps its place.
      auto [it, fresh] = position.emplace(f, boosts.size());
      if (fresh)
        boosts.emplace_back(f, boost);
      else
        boosts[it->second].second = std::max(boosts[it->second].second, boost);
    }
  }
  return boosts;
}

}  // namespace br
