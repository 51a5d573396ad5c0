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

bool is_default_output(std::string_view below_root) {
  return below_root.ends_with("/brindle-dashboard/data/info_graph.json") ||
         below_root.ends_with("/brindle-dashboard/data/symbol_index.json");
}

std::vector<std::string> walk_source_files(const std::string& root,
                                           const std::vector<std::string>& skip_dirs,
                                           const std::vector<std::string>& exts,
                                           const std::vector<std::string>& exclude_resolved) {
  WalkOptions options;
  options.skip_dirs.insert(skip_dirs.begin(), skip_dirs.end());
  options.accept = [&exts](std::string_view path, std::string_view below_root) {
    return !under_venv(below_root) && has_extension_in(path, exts) &&
           !is_default_output(below_root);
  };
  options.exclude_resolved = exclude_resolved;
  return walk_files(root, options);
}

}  // namespace korvane
