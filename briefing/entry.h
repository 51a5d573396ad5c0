// Helpers of the context pack and the summary texts for reading retrieval
// rows, edge ends and records, kept apart from the public header because only
// the composer uses them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"

namespace briefing {

// The characters that `tokens` tokens allow when a block is cut: the same
// 3.2 characters per token as estimate_tokens, the other way, rounded down.
std::int64_t chars_for_tokens(std::int64_t tokens);

// A map's member, or nullptr when the value is not a map or lacks the key.
const korvane::Json* field(const korvane::Json& obj, const char* key);

// One shared empty map, read where a record is missing or not a map.
const korvane::Json& empty_object();

// Whether the value is a whole number, signed or not.
bool is_integer(const korvane::Json& j);

// The file id of one retrieved row: a map's `id` (missing: "", a whole
// number in decimal digits), or the entry's own text form. A symbol id comes
// back whole.
std::string _file_id(const korvane::Json& entry);

// Everything after the last "/" (only "/" separates; a backslash does not).
std::string _basename(std::string_view path);

// The text before the first "::", or the whole id.
std::string base_file(std::string_view id);

}  // namespace briefing
