// br's JSON Lines logs (the action log and the token usage log): one JSON
// value per line, read whole, bad lines skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace br {

using korvane::Json;

// The values of a log's usable lines, in file order. The text is split at
// every Unicode line boundary; white-space-only lines and lines that do not
// parse as one JSON value are skipped. NaN, Infinity, -Infinity and numbers
// too large for a double read as numbers (korvane::NonFinite::Accept). A byte-order mark is not removed, so a
// file that starts with one loses its first line.
std::vector<Json> parse_json_lines(std::string_view text);

// The last `limit` usable values, oldest first; 0 means all of them, -n all
// but the first n. Parses only as many lines from the end as it needs.
std::vector<Json> parse_json_lines_tail(std::string_view text, std::int64_t limit);

// Reads the whole log as strict UTF-8. A missing file reads as empty text;
// an unreadable one, or one that is not valid UTF-8, throws.
std::string read_log_text(const std::string& path);

}  // namespace br
