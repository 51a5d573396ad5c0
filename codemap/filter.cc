#include "codemap/filter.h"

#include "common/paths.h"
#include "common/text.h"
#include "common/walk.h"

#include <algorithm>

namespace codemap {

namespace {

bool under_venv(std::string_view posix) {
  return korvane::contains(posix, "/venv/") || korvane::contains(posix, "/.venv/");
}

bool accepted_extension(std::string_view path) {
  std::string ext = korvane::to_lower(korvane::extension(path));
  const auto& exts = SCAN_EXTS();
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

}  // namespace

const std::vector<std::string>& SKIP_DIRS() {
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
  // Paths here always use "/" already.
  if (under_venv(path)) return false;
  return accepted_extension(path);
}

std::vector<std::string> walk_files(const std::string& root,
                                    const std::vector<std::string>& exclude_resolved) {
  korvane::WalkOptions options;
  options.skip_dirs.insert(SKIP_DIRS().begin(), SKIP_DIRS().end());
  options.accept = [](std::string_view path, std::string_view below_root) {
    return !under_venv(below_root) && accepted_extension(path);
  };
  options.exclude_resolved = exclude_resolved;
  return korvane::walk_files(root, options);
}

}  // namespace codemap
