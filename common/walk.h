// The project walk shared by both scanners: listing order, pre-order, skip
// sets pruned before listing, links followed only inside the root, directory
// cycles cut, names that are not valid UTF-8 skipped.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace korvane {

struct WalkOptions {
  // Directory names never entered (exact, case-sensitive), at any depth.
  std::unordered_set<std::string> skip_dirs;
  // Path test run before any status query. `path` is the path as joined from
  // the root as passed in; `below_root` is the part below the root, starting
  // with "/" ("/src/a.py"), so tests for folder names do not see the root's
  // own components.
  std::function<bool(std::string_view path, std::string_view below_root)> accept;
  // Resolved paths never listed (the command's own output files). They are
  // matched by file identity, so no other path to the same file slips in.
  std::vector<std::string> exclude_resolved;
};

// Accepted regular files under root, in walk order. A missing, unlistable or
// non-directory root gives an empty list; resolving the root can throw
// PathError (a loop of links). Directory trees are listed on `threads`
// workers (0: one per core); the list does not depend on the count.
std::vector<std::string> walk_files(const std::string& root, const WalkOptions& options,
                                    unsigned threads = 0);

}  // namespace korvane
