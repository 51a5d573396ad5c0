#include <algorithm>
#include <optional>
#include <vector>

#include "briefing/briefing.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/pyvalue.h"
#include "common/text.h"

namespace briefing {

namespace {

struct Range {
  std::string name;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Line numbers far beyond any file are held within +-2^60, so that the
// "+ 20" and span arithmetic below cannot overflow; no file has that many
// lines, so the result is unchanged.
constexpr std::int64_t kFar = std::int64_t{1} << 60;

std::int64_t whole_number(const Json& v, const std::string& fn, const char* key) {
  if (v.is_number_unsigned()) return std::min<std::uint64_t>(v.get<std::uint64_t>(), kFar);
  if (v.is_number_integer()) return std::clamp<std::int64_t>(v.get<std::int64_t>(), -kFar, kFar);
  throw PackTypeError("function " + fn + ": " + key + " is not a whole number");
}

// The ranges in insertion order, with missing ends filled in from the stored
// start (before any clamping).
std::vector<Range> read_ranges(const Json& functions) {
  if (!functions.is_object()) throw PackTypeError("functions is not a map");
  std::vector<Range> out;
  for (const auto& [name, range] : functions.items()) {
    if (!range.is_object()) throw PackTypeError("function " + name + ": range is not a map");
    Range r{name, 0, 0};
    auto s = range.find("line_start");
    if (s != range.end()) r.start = whole_number(*s, name, "line_start");
    auto e = range.find("line_end");
    r.end = e != range.end() ? whole_number(*e, name, "line_end") : r.start + 20;
    out.push_back(std::move(r));
  }
  return out;
}

// Only files inside the project are read: an absolute id, or one whose
// normal form climbs out of the root, would paste any file of the machine
// into the prompt.
bool stays_inside_root(std::string_view file_id) {
  if (korvane::is_absolute(file_id)) return false;
  std::int64_t depth = 0;
  for (std::string_view part : korvane::split(file_id, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

// The file's path with every link followed, when that lies at or below the
// resolved root. A link inside the project may point anywhere on the machine;
// what it leads out to reads as an unreadable file does. The resolved path is
// the one read, so that the checked path is the path opened.
std::optional<std::string> resolved_inside_root(const std::string& project_root,
                                                const std::string& file_path) {
  try {
    std::string real_path = korvane::resolve(file_path);
    if (!korvane::is_inside(real_path, korvane::resolve(project_root))) return std::nullopt;
    return real_path;
  } catch (const korvane::PathError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string read_symbol_content(const std::string& project_root, std::string_view file_id,
                                const Json& functions, std::int64_t max_lines) {
  if (!stays_inside_root(file_id)) return "";
  const std::string file_path = korvane::path_join(project_root, file_id);
  // Only regular files: a named pipe or a device under the root (from a stale
  // graph) would block the read or never end.
  if (!korvane::is_regular_file(file_path)) return "";
  const std::optional<std::string> real_path = resolved_inside_root(project_root, file_path);
  if (!real_path) return "";
  std::string text;
  try {
    text = korvane::decode_utf8_lossy(korvane::read_file(*real_path));
  } catch (const korvane::IoError&) {
    return "";
  }
  // Line ends of every kind split lines here; the chunks re-join with "\n".
  const std::vector<std::string_view> all_lines = korvane::splitlines(text);
  const auto line_count = static_cast<std::int64_t>(all_lines.size());

  if (!korvane::truthy(functions)) return "";
  std::vector<Range> ranges = read_ranges(functions);
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.start < b.start; });
  if (ranges.size() > 3) ranges.resize(3);

  max_lines = std::clamp<std::int64_t>(max_lines, -kFar, kFar);
  std::vector<std::string> chunks;
  std::int64_t total_lines = 0;
  for (const Range& r : ranges) {
    std::int64_t start = std::max<std::int64_t>(r.start, 0);
    std::int64_t end = std::min(r.end, line_count - 1);
    // A range the file cannot supply (stale summaries or graph, a file that
    // shrank) shows nothing; counting its negative span would enlarge the
    // budget of the functions after it.
    if (end < start) continue;
    std::int64_t span = end - start + 1;
    if (total_lines + span > max_lines) {
      end = start + (max_lines - total_lines) - 1;
      if (end < start) break;
      span = end - start + 1;
    }
    std::string chunk = "# " + std::string(file_id) + "::" + r.name + " (lines " +
                        std::to_string(start + 1) + "-" + std::to_string(end + 1) + ")\n";
    for (std::int64_t i = start; i <= end; ++i) {
      if (i > start) chunk += '\n';
      chunk += all_lines[static_cast<std::size_t>(i)];
    }
    chunks.push_back(std::move(chunk));
    total_lines += span;
    if (total_lines >= max_lines) break;
  }
  return korvane::join(chunks, "\n\n");
}

}  // namespace briefing
