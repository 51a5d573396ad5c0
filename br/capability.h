// The capability index (functionality_index.md): named capabilities with
// keywords and the project files they cover. A query sharing words with a
// capability's keywords raises the scores of the files it lists.
#pragma once

#include "common/json.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace br {

struct CapabilityEntry {
  std::string name;
  std::vector<std::string> keywords;
  std::vector<std::string> files;

  // {"name": ..., "keywords": [...], "files": [...]}
  korvane::Json to_json() const;
  bool operator==(const CapabilityEntry&) const = default;
};

// File entry -> boost, in order of first entry.
using BoostMap = std::vector<std::pair<std::string, std::int64_t>>;

// Sections of the index at `path`; nothing at the path gives an empty list.
// Something that exists but cannot be read throws korvane::IoError.
std::vector<CapabilityEntry> load_capability_index(const std::string& path);

// 2 x (shared words) + 4 per matching capability; a file listed by several
// takes the largest boost.
BoostMap capability_file_boosts(const std::vector<std::string>& query_terms,
                                const std::vector<CapabilityEntry>& caps);

}  // namespace br
