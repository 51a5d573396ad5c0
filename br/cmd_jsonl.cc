#include "br/cmd_jsonl.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/files.h"
#include "common/paths.h"
#include "common/pyvalue.h"
#include "common/text.h"

namespace br {

namespace {

// A line that is not blank and holds exactly one JSON value gives it. The
// byte-order mark is refused here: it belongs to no JSON text on a log line.
// NaN, Infinity and -Infinity, and numbers too large for a double, are
// numbers to a log's writers, so they are to its readers.
std::optional<Json> parse_line(std::string_view line) {
  if (korvane::strip(line).empty()) return std::nullopt;
  try {
    return korvane::parse_json(line, /*allow_bom=*/false, korvane::NonFinite::Accept);
  } catch (const korvane::JsonError&) {
    return std::nullopt;
  } catch (const korvane::Utf8Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<Json> parse_json_lines(std::string_view text) {
  std::vector<Json> values;
  for (std::string_view line : korvane::splitlines(text)) {
    if (auto v = parse_line(line)) values.push_back(std::move(*v));
  }
  return values;
}

std::vector<Json> parse_json_lines_tail(std::string_view text, std::int64_t limit) {
  if (limit <= 0) {
    std::vector<Json> all = parse_json_lines(text);
    if (limit == 0) return all;
    // -n: everything after the first n values.
    const std::int64_t drop = limit == INT64_MIN ? INT64_MAX : -limit;
    auto [b, e] = korvane::py_slice(all.size(), static_cast<std::ptrdiff_t>(drop), std::nullopt);
    return std::vector<Json>(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(b)),
                             std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(e)));
  }
  // The hook reads only a few recent events of a log that keeps growing:
  // parse from the end and stop once enough values are found.
  const std::vector<std::string_view> lines = korvane::splitlines(text);
  std::vector<Json> values;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (static_cast<std::int64_t>(values.size()) >= limit) break;
    if (auto v = parse_line(*it)) values.push_back(std::move(*v));
  }
  std::reverse(values.begin(), values.end());
  return values;
}

std::string read_log_text(const std::string& path) {
  if (!korvane::path_exists(path)) return "";
  std::string text = korvane::read_file(path);
  if (!korvane::is_valid_utf8(text)) throw korvane::Utf8Error(path + ": not valid UTF-8");
  return text;
}

}  // namespace br
