#include "common/scan_filter.h"

#include "common/paths.h"
#include "common/text.h"
#include "common/walk.h"

#include <algorithm>

namespace korvane {

bool under_venv(std::string_view posix) {
  return contains(posix, "/venv/") || contains(posix, "/.venv/");
}

bool has_extension_in(std::string_view path, const std::vector<std::string>& exts) {
  const std::string ext = to_lower(extension(path));
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

std::vector<std::string> walk_source_files(const std::string& root,
                                           const std::vector<std::string>& skip_dirs,
                                           const std::vector<std::string>& exts,
                                           const std::vector<std::string>& exclude_resolved) {
  WalkOptions options;
  options.skip_dirs.insert(skip_dirs.begin(), skip_dirs.end());
  options.accept = [&exts](std::string_view path, std::string_view below_root) {
    return !under_venv(below_root) && has_extension_in(path, exts);
  };
  options.exclude_resolved = exclude_resolved;
  return walk_files(root, options);
}

}  // namespace korvane
