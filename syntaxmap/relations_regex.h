// Import and require edges found with five regular expressions, for every file
// whose imports do not come from a syntax tree. Runs on any text, whatever its
// language: comments, strings and prose included.
#pragma once

#include "syntaxmap/symbol_record.h"

#include <string>
#include <string_view>
#include <vector>

namespace syntaxmap {

// All edges of the first pattern in text order, then those of the second, and
// so on; nothing de-duplicated. Note the argument order: file id first.
std::vector<Json> _parse_relations_regex(const std::string& file_id, std::string_view text);

}  // namespace syntaxmap
