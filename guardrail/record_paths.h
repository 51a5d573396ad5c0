// Recorded paths on their way to the comparison with a target: joined to
// the project root, put in normal form, and told apart by the last name that
// resolution keeps, without resolving each.
#pragma once

#include "common/string_hash.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace guardrail {

// The last name of a recorded path when it is of the usual shape (relative,
// every component a real name), which resolution keeps unless that name is
// a symbolic link; nullopt for every other shape.
std::optional<std::string_view> plain_last_name(std::string_view rel);

// A normalised path's lexical parent and last name, as korvane::parent and
// korvane::name give them, as views into the path.
std::pair<std::string_view, std::string_view> split_normal(std::string_view p);

// korvane::pnorm(korvane::path_join(root, rel)) for a root in normal form.
// A recorded path is nearly always plain ("src/a.py": no empty or "."
// component), and then the join is already in normal form.
std::string join_normal(const std::string& root, std::string_view rel);

// Whether resolving a normalised path is sure to end in its own last name,
// which is then all a comparison needs: a long session names hundreds of
// files, and resolving each costs a system call per component. Resolution
// changes the last name only when that name is a link or "..". A ".."
// anywhere is left to resolution, since after a missing directory it can
// climb back to a link; so is a loop (ELOOP), which resolution reports.
// Directories that hold many recorded files are listed once instead of
// querying each file: a listing tells which entries are links.
class LastNames {
 public:
  // Paths (normalised) that are later asked about by index; fixes which
  // directories are worth a listing. The paths must outlive this.
  explicit LastNames(const std::vector<std::string>& paths);

  // The last name of path i, or nullopt when resolution may change it.
  std::optional<std::string_view> kept(std::size_t i);

 private:
  // Below this many recorded files (or directories of them) a query per
  // file is cheaper than a listing.
  static constexpr int kListFrom = 8;

  struct Dir {
    // kQuery: each name is queried as it comes.
    enum State { kUnread, kMissing, kListed, kQuery } state = kUnread;
    int records = 0;
    int subdirs = 0;  // directories of recorded files right below
    std::unordered_set<std::string, korvane::StringHash, std::equal_to<>> links, untyped;
    // Every entry and its type, kept when subdirs reaches kListFrom.
    std::unordered_map<std::string, unsigned char, korvane::StringHash, std::equal_to<>> entries;
  };

  // Decides how the names in a directory are told: it is missing (so every
  // name below stays as written), listed, or queried name by name.
  void settle(std::string_view path, Dir& dir);

  static void list(const std::string& path, Dir& dir);

  const std::vector<std::string>& paths_;
  std::vector<std::pair<std::string_view, std::string_view>> split_;
  std::unordered_map<std::string_view, Dir> dirs_;
};

}  // namespace guardrail
