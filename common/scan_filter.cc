#include "common/scan_filter.h"

#include "common/graph_records.h"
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

bool is_default_output(std::string_view file_id) {
  // Every folder name, the first one too, stands after a "/".
  const std::string path = "/" + std::string(file_id);
  if (path.ends_with("/brindle-dashboard/data/info_graph.json") ||
      path.ends_with("/brindle-dashboard/data/symbol_index.json")) {
    return true;
  }
  return contains(std::string_view(path).substr(0, path.rfind('/') + 1), "/.brindle/");
}

std::optional<ScannedFile> read_scanned_file(const WalkedFile& file,
                                             const std::string& root_resolved,
                                             DirResolver& resolver, std::int64_t max_bytes) {
  // The path is looked at again after the walk, and may have changed since:
  // a link that is no longer one or now loops, or a folder on the way
  // swapped for a link out of the project, makes it a file that cannot be
  // read, which is skipped like any other.
  std::string resolved;
  try {
    resolved = resolver.resolve(file.path);
  } catch (const PathError&) {
    return std::nullopt;
  }
  if (!is_inside(resolved, root_resolved)) return std::nullopt;
  std::string file_id = rel_resolved(resolved, root_resolved);
  if (is_default_output(file_id)) return std::nullopt;
  std::optional<WalkedFileBytes> read = read_walked_file(file, max_bytes);
  if (!read) return std::nullopt;
  return ScannedFile{std::move(file_id), read->size, std::move(read->bytes)};
}

std::vector<WalkedFile> walk_source_files(const std::string& root,
                                          const std::vector<std::string>& skip_dirs,
                                          const std::vector<std::string>& exts,
                                          const std::vector<std::string>& exclude_resolved) {
  WalkOptions options;
  options.skip_dirs.insert(skip_dirs.begin(), skip_dirs.end());
  options.accept = [&exts](std::string_view path, std::string_view below_root) {
    return !under_venv(below_root) && has_extension_in(path, exts);
  };
  options.exclude_resolved = exclude_resolved;
  return walk_file_records(root, options);
}

}  // namespace korvane
