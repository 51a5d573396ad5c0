#include "briefing/briefing.h"
#include "common/files.h"
#include "common/json.h"
#include "common/paths.h"

namespace briefing {

Json load_summaries(const std::string& project_root) {
  const std::string path =
      korvane::path_join(korvane::path_join(project_root, ".brindle"), "structured_summaries.json");
  // Absence reads as "no summaries"; a path that cannot even be examined
  // (PathError) is a real problem and reaches the caller.
  if (!korvane::path_exists(path)) return Json::object();
  std::string bytes;
  try {
    bytes = korvane::read_file(path);
  } catch (const korvane::IoError&) {
    // A directory in the file's place, a file that may not be read.
    return Json::object();
  }
  Json parsed;
  try {
    parsed = korvane::parse_json(bytes, /*allow_bom=*/true);
  } catch (const korvane::JsonError&) {
    return Json::object();
  } catch (const korvane::Utf8Error& e) {
    // Summaries that are not UTF-8 mean the producing component is broken;
    // that should be seen, not read as "no summaries".
    throw korvane::Utf8Error(path + ": " + e.what());
  }
  if (!parsed.is_object()) return Json::object();
  return parsed;
}

}  // namespace briefing
