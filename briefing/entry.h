// Helpers of the context pack for reading retrieval rows and edge ends, kept
// apart from the public header because only the composer uses them.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace briefing {

// The file id of one retrieved row: a map's `id` (missing: "", a whole
// number in decimal digits), or the entry's own text form. A symbol id comes
// back whole.
std::string _file_id(const korvane::Json& entry);

// Everything after the last "/" (only "/" separates; a backslash does not).
std::string _basename(std::string_view path);

// The text before the first "::", or the whole id.
std::string base_file(std::string_view id);

}  // namespace briefing
