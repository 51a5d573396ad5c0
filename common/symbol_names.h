// Rules that every symbol extractor applies to a symbol's name and lines,
// whether the symbol came from a regular expression or from a syntax tree:
// name keywords, the TypeScript/JavaScript name classification and the body
// hash. Both scanners produce identical records for identical symbols.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

// Camel-case words of a name, lower-cased, each at least 3 characters long
// (counted before lowering), duplicates kept: loadJSONFile -> load, json, file.
std::vector<std::string> split_camel(std::string_view name);

// At most 10 distinct lower-case keywords: the whole name, its camel-case
// words, then its "_"-separated pieces; each lowered, "_" trimmed from both
// ends, kept when at least 3 characters long.
std::vector<std::string> name_keywords(std::string_view name);

// (symbol_type, confidence) of a TypeScript/JavaScript name: HTTP method
// names are routes, use + upper-case letter is a hook, exported names are use
// cases, everything else a utility.
std::pair<std::string, std::string> classify_ts_name(std::string_view name, bool exported);

// First 8 hex digits of the MD5 of lines[start..end] joined with "\n"; indexes
// are clipped to the list, and an empty range hashes the empty text.
std::string body_hash(const std::vector<std::string_view>& lines, std::int64_t start,
                      std::int64_t end);

}  // namespace korvane
