// Which files of a project the scanner reads.
#pragma once

#include "common/walk.h"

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
// itself lives under a folder named venv still scans. The resolved paths in
// `exclude_resolved` (the command's own output files) are never returned;
// the scan leaves out the default outputs by their file ids
// (common/scan_filter.h).
std::vector<std::string> walk_files(const std::string& root,
                                    const std::vector<std::string>& exclude_resolved = {});

// The same files with what the walk saw of each, for reading them.
std::vector<korvane::WalkedFile> walk_file_records(
    const std::string& root, const std::vector<std::string>& exclude_resolved = {});

}  // namespace codemap
