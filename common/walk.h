// The project walk shared by both scanners: listing order, pre-order, skip
// sets pruned before listing, links followed only inside the root, directory
// cycles cut, names that are not valid UTF-8 skipped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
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

// A file the walk accepted: its path as walked, and the regular file that
// the path led to (a link at it followed) when the walk checked it.
struct WalkedFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Accepted regular files under root, in walk order. Files and folders may be
// swapped while the walk is at work, for links out of the project say, at
// any depth: nothing outside the root is listed or recorded all the same.
// A missing, unlistable or non-directory root gives an empty list; resolving the root can throw
// PathError (a loop of links). Directory trees are listed on `threads`
// workers (0: one per core); the list does not depend on the count, nor on
// how many descriptors the process may open: a folder that cannot be opened
// or listed for want of descriptors or memory throws ShortageError
// (common/descriptors.h) rather than drop out of the list.
std::vector<WalkedFile> walk_file_records(const std::string& root, const WalkOptions& options,
                                          unsigned threads = 0);

// The same files, their paths only.
std::vector<std::string> walk_files(const std::string& root, const WalkOptions& options,
                                    unsigned threads = 0);

// The paths of walked files, in their order.
std::vector<std::string> walked_paths(std::vector<WalkedFile> files);

// A walked file's bytes and its size in bytes as it was opened.
struct WalkedFileBytes {
  std::int64_t size = 0;
  std::string bytes;
};

// Reads a file the walk accepted, through one open of its path that follows
// links as the walk did. The path may have been swapped since the walk
// checked it, or a folder on the way to it, for a link out of the project
// say: only the file the walk saw, which lies in the project, is read.
// Nothing, as for any file that cannot be read, when the path now leads to
// another file, cannot be opened or read, or is over `max_bytes` (then it
// is not read at all). A failure for want of descriptors or memory, or a
// failed read of the device, is no state of the file: it throws IoError.
std::optional<WalkedFileBytes> read_walked_file(const WalkedFile& file, std::int64_t max_bytes);

}  // namespace korvane
