/*
 * Decides, for each recorded path, whether resolving it would keep its last name, so the
 * comparison can use that name without resolving. LastNames splits every path once into parent and
 * name, and counts for each parent directory its recorded files and the record directories just
 * below it. Those counts decide which directories are listed once rather than queried file by
 * file. kept(i) settles a path's directory on first use, settling a well-branched parent first, so
 * a missing ancestor marks everything below it missing without a system call.
 */
#include "guardrail/record_paths.h"

#include "common/paths.h"

#include <cerrno>

#include <dirent.h>

#include <sys/stat.h>

namespace guardrail {

namespace {

// True when any slash-separated component is exactly "..", as in "a/../b"; "a..b" and "..a" do not
// count.
bool has_dotdot(std::string_view p) {
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

// Rejects empty, absolute or NUL-holding paths and any empty, "." or ".." component: "src//a.py",
// "src/" and "./a.py" give nullopt, while "src/a.py" gives "a.py".
std::optional<std::string_view> plain_last_name(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view last;
  for (std::size_t i = 0; i <= rel.size();) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    last = rel.substr(i, j - i);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    i = j + 1;
  }
  return last;
}

std::pair<std::string_view, std::string_view> split_normal(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return {".", p == "." ? std::string_view() : p};
  // A leading "/" or "//" stays as the parent, so "/a" splits into "/" and "a" and "//a" into "//"
  // and "a". A bare "." has no slash and gets an empty name.
  const std::size_t root = p.starts_with("//") ? 2 : p.starts_with('/') ? 1 : 0;
  return {p.substr(0, slash < root ? root : slash), p.substr(slash + 1)};
}

std::string join_normal(const std::string& root, std::string_view rel) {
  // The fast path needs a relative rel with no empty or "." component and a root other than ".";
  // anything else goes through korvane::pnorm. For example, root "/p" with rel "src/a.py" gives
  // "/p/src/a.py".
  bool plain = !rel.empty() && rel.front() != '/' && root != ".";
  for (std::size_t i = 0; plain && i <= rel.size();) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    const std::string_view part = rel.substr(i, j - i);
    plain = !part.empty() && part != ".";
    i = j + 1;
  }
  if (!plain) return korvane::pnorm(korvane::path_join(root, rel));
  std::string out;
  out.reserve(root.size() + 1 + rel.size());
  out += root;
  // A root that already ends in a slash, such as "/", takes no second one.
  if (out.back() != '/') out += '/';
  out += rel;
  return out;
}

LastNames::LastNames(const std::vector<std::string>& paths) : paths_(paths) {
  split_.reserve(paths.size());
  for (const auto& p : paths) {
    split_.push_back(split_normal(p));
    ++dirs_[split_.back().first].records;
  }
  // A directory above many of these directories is listed too: one listing
  // tells which of them are missing, and then so is all below them.
  std::vector<std::string_view> record_dirs;
  // The keys are copied out first because dirs_[parent] below may insert and rehash, which would
  // invalidate iterators over dirs_.
  record_dirs.reserve(dirs_.size());
  for (const auto& [path, dir] : dirs_) record_dirs.push_back(path);
  for (std::string_view path : record_dirs) {
    // kept rejects such paths before settling anything, so their directories need no count from a
    // parent listing.
    if (path.find('\0') != std::string_view::npos || has_dotdot(path)) continue;
    const auto [parent, name] = split_normal(path);
    if (!name.empty()) ++dirs_[parent].subdirs;
  }
}

std::optional<std::string_view> LastNames::kept(std::size_t i) {
  const std::string& p = paths_[i];
  // A ".." or a NUL leaves the path to full resolution.
  if (p.find('\0') != std::string::npos || has_dotdot(p)) return std::nullopt;
  const auto [dir_path, name] = split_[i];
  // "." has no last name of its own: it resolves to the working directory.
  if (name.empty()) return std::nullopt;
  // The constructor inserted every record directory, so this only finds and never adds.
  Dir& dir = dirs_[dir_path];
  settle(dir_path, dir);
  switch (dir.state) {
    case Dir::kMissing:
      return name;
    case Dir::kListed:
      if (dir.links.contains(name)) return std::nullopt;
      // A listed name that is neither a link nor untyped keeps its name whether or not it exists;
      // an untyped entry falls through to lstat.
      if (!dir.untyped.contains(name)) return name;
      break;
    default:
      break;
  }
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return std::nullopt;
    return name;
  }
  // The name, and all below a missing or unsearchable directory, stays as written.
  if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return name;
  // Any other failure, such as ELOOP, leaves the decision to resolution.
  return std::nullopt;
}

void LastNames::settle(std::string_view path, Dir& dir) {
  if (dir.state != Dir::kUnread) return;
  const auto [parent_path, name] = split_normal(path);
  auto parent = name.empty() ? dirs_.end() : dirs_.find(parent_path);
  // The parent is consulted only when it has kListFrom (8) or more record subdirectories, which is
  // the same condition under which list keeps its entries map. The lookup below therefore sees a
  // full listing.
  if (parent != dirs_.end() && parent->second.subdirs >= kListFrom) {
    settle(parent_path, parent->second);
    const Dir& up = parent->second;
    if (up.state == Dir::kMissing) {
      dir.state = Dir::kMissing;
      return;
    }
    if (up.state == Dir::kListed) {
      auto entry = up.entries.find(name);
      // Absent, or not a directory: lookups below fail (ENOENT, ENOTDIR).
      if (entry == up.entries.end() ||
          (entry->second != DT_DIR && entry->second != DT_LNK && entry->second != DT_UNKNOWN)) {
        dir.state = Dir::kMissing;
        return;
      }
    }
  }
  // For example, a directory with 3 recorded files and 2 record subdirectories is queried name by
  // name, while one with 8 recorded files is listed.
  if (dir.records >= kListFrom || dir.subdirs >= kListFrom) {
    list(std::string(path), dir);
  } else {
    dir.state = Dir::kQuery;
  }
}

void LastNames::list(const std::string& path, Dir& dir) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    // Missing: every name below stays as written. Otherwise (no read
    // permission, a loop) each name is queried as it comes.
    dir.state = errno == ENOENT || errno == ENOTDIR ? Dir::kMissing : Dir::kQuery;
    return;
  }
  const bool keep_entries = dir.subdirs >= kListFrom;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_type == DT_LNK) dir.links.insert(e->d_name);
    if (e->d_type == DT_UNKNOWN) dir.untyped.insert(e->d_name);
    if (keep_entries) dir.entries.emplace(e->d_name, e->d_type);
  }
  ::closedir(d);
  dir.state = Dir::kListed;
}

}  // namespace guardrail
