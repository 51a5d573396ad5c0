/*
 * Fixes the directory names the walk prunes and the extensions it keeps, and hands both lists to
 * the shared walker in common/walk. walk_files reduces the records from walk_file_records to their
 * paths, so both calls yield the same files in the same order. should_scan applies the venv test
 * and the same extension list to one path text.
 */
#include "codemap/filter.h"

#include "common/scan_filter.h"

namespace codemap {

const std::vector<std::string>& SKIP_DIRS() {
  // Built once, on the first call, and kept for the rest of the program, so the returned reference
  // stays valid.
  static const std::vector<std::string> dirs = {
      ".git",    ".beads",   ".beads-hooks", "node_modules", "vendor",           "dist",
      "build",   ".next",    ".idea",        ".vscode",      "__pycache__",      "venv",
      ".venv",   ".brindle", "out",          ".vercel",      ".turbo",           "coverage",
      ".cache",  "storybook-static", ".parcel-cache", ".webpack", "elm-stuff", ".gradle",
      "target"};
  return dirs;
}

const std::vector<std::string>& SCAN_EXTS() {
  static const std::vector<std::string> exts = {".go",  ".py", ".js",   ".jsx",  ".ts",
                                                ".tsx", ".swift", ".cs", ".xaml", ".json",
                                                ".yaml", ".yml", ".md"};
  return exts;
}

bool should_scan(std::string_view path) {
  return !korvane::under_venv(path) && korvane::has_extension_in(path, SCAN_EXTS());
}

std::vector<std::string> walk_files(const std::string& root,
                                    const std::vector<std::string>& exclude_resolved) {
  return korvane::walked_paths(walk_file_records(root, exclude_resolved));
}

std::vector<korvane::WalkedFile> walk_file_records(
    const std::string& root, const std::vector<std::string>& exclude_resolved) {
  return korvane::walk_source_files(root, SKIP_DIRS(), SCAN_EXTS(), exclude_resolved);
}

}  // namespace codemap
