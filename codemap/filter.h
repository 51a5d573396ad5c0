// Which files of a project the scanner reads.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace codemap {

// Directory names never walked, at any depth (exact, case-sensitive).
const std::vector<std::string>& SKIP_DIRS();

// Extensions the scanner reads, lower-cased, in the order they are tested.
const std::vector<std::string>& SCAN_EXTS();

// True when the scanner reads a file at this path: not under a "venv" or
// ".venv" folder anywhere in the given text, and an accepted extension
// (compared lower-cased). Looks at the text only.
bool should_scan(std::string_view path);

// The accepted files under root in walk order (see common/walk.h). The venv
// test only looks at the part of each path below the root, so a project that
// itself lives under a folder named venv still scans. Codemap's default
// outputs are never returned (common/scan_filter.h), nor are the resolved
// paths in `exclude_resolved` (the command's own output files).
std::vector<std::string> walk_files(const std::string& root,
                                    const std::vector<std::string>& exclude_resolved = {});

}  // namespace codemap
