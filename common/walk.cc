#include "common/walk.h"

#include "common/files.h"
#include "common/parallel.h"
#include "common/paths.h"
#include "common/text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

struct Entry {
  std::string name;
  unsigned char type;
};

// A directory to walk: its path as joined from the root, its part below the
// root, the directory that the listing above it checked, and the
// directories on the way down to it (to cut link cycles).
struct Task {
  std::string base;
  std::string below;
  FileId checked;
  std::vector<FileId> ancestors;
};

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The status of what a resolved path names, taken with no link followed on
// the way or at its end: a folder on the way swapped for a link since the
// path was resolved fails the look-up instead of leading elsewhere. Folders
// on the way are opened for search only, so, as for any look-up, they need
// no read permission.
bool lstat_unfollowed(const std::string& resolved, struct stat& st) {
  if (!is_absolute(resolved)) return false;
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < resolved.size();) {
    std::size_t end = resolved.find('/', at);
    if (end == std::string::npos) end = resolved.size();
    if (end > at) parts.emplace_back(resolved, at, end - at);
    at = end + 1;
  }
  // A resolved path holds no "..", which would climb out of where the text
  // says the path leads.
  for (const std::string& part : parts) {
    if (part == "..") return false;
  }
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    const int sub = ::openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = sub;
  }
  if (fd < 0) return false;
  const bool ok = parts.empty()
                      ? ::fstat(fd, &st) == 0
                      : ::fstatat(fd, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(fd);
  return ok;
}

// Closes a listed directory on every way out.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;

class Walker {
 public:
  Walker(const WalkOptions& options, std::string root_resolved)
      : options_(options), root_resolved_(std::move(root_resolved)) {
    for (const auto& p : options_.exclude_resolved) {
      struct stat st;
      if (::stat(p.c_str(), &st) == 0) excluded_.push_back({st.st_dev, st.st_ino});
    }
  }

  // The task for the root directory, nothing when the root cannot be looked
  // up.
  std::optional<Task> root_task(const std::string& root) const {
    struct stat st;
    if (!lstat_unfollowed(root_resolved_, st)) return std::nullopt;
    return Task{root, "", id_of(st), {}};
  }

  // Lists one directory: appends its accepted files to `files` and the
  // subdirectories to walk, in walk order, to `subdirs`.
  //
  // Every directory is opened by its path as joined from the root, so a
  // folder anywhere on that path may have been swapped for a link since it
  // was checked. Only the directory the listing above checked is listed: it
  // lies in the project, and so do the entries looked up in it through the
  // open directory, never through the path again.
  void visit(const Task& task, std::vector<WalkedFile>& files, std::vector<Task>& subdirs) const {
    OpenDir dir(::opendir(task.base.c_str()));
    if (!dir) return;
    const int at = ::dirfd(dir.get());
    struct stat self;
    if (::fstat(at, &self) != 0 || id_of(self) != task.checked) return;
    // A directory already on the way down from the root is a link cycle.
    const FileId id = id_of(self);
    for (const auto& a : task.ancestors) {
      if (a == id) return;
    }
    std::vector<Entry> entries;
    if (!list(dir.get(), entries)) return;

    std::vector<std::string> dirs;
    std::vector<const Entry*> file_entries;
    for (const auto& e : entries) {
      if (is_subdir(at, e)) {
        dirs.push_back(e.name);
      } else {
        file_entries.push_back(&e);
      }
    }
    std::vector<std::pair<std::string, FileId>> kept;
    for (const auto& d : dirs) {
      std::optional<FileId> checked = keep_dir(at, task.base, d);
      if (checked) kept.emplace_back(d, *checked);
    }
    for (const Entry* e : file_entries) take_file(at, task.base, task.below, *e, files);
    dir.reset();

    std::vector<FileId> ancestors = task.ancestors;
    ancestors.push_back(id);
    for (const auto& [d, checked] : kept) {
      subdirs.push_back({path_join(task.base, d), task.below + "/" + d, checked, ancestors});
    }
  }

  // The whole tree under a directory, on this thread.
  void walk(const Task& task, std::vector<WalkedFile>& files) const {
    std::vector<Task> subdirs;
    visit(task, files, subdirs);
    for (const Task& sub : subdirs) walk(sub, files);
  }

 private:
  // Reads the whole listing first; an error part-way drops the directory and
  // everything beneath it, as if it could not be listed at all.
  static bool list(DIR* dir, std::vector<Entry>& entries) {
    for (;;) {
      errno = 0;
      const dirent* de = ::readdir(dir);
      if (de == nullptr) return errno == 0;
      std::string_view n = de->d_name;
      if (n == "." || n == "..") continue;
      // Names that are not UTF-8 cannot be carried as text into the graph.
      if (!is_valid_utf8(n)) continue;
      entries.push_back({std::string(n), de->d_type});
    }
  }

  static bool is_subdir(int at, const Entry& e) {
    if (e.type == DT_DIR) return true;
    if (e.type != DT_LNK && e.type != DT_UNKNOWN) return false;
    struct stat st;
    return ::fstatat(at, e.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
  }

  // The status of where a link in the project leads, when that lies inside
  // the root.
  bool inside_target(const std::string& link, struct stat& st) const {
    std::string target;
    try {
      target = resolve(link);
    } catch (const PathError&) {
      return false;
    }
    return is_inside(target, root_resolved_) && lstat_unfollowed(target, st);
  }

  // The directory to list under `d`, when it is walked: the entry itself, or
  // for a link the place it resolves to.
  std::optional<FileId> keep_dir(int at, const std::string& base, const std::string& d) const {
    if (options_.skip_dirs.count(d) != 0) return std::nullopt;
    struct stat st;
    if (::fstatat(at, d.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode) && !inside_target(path_join(base, d), st)) return std::nullopt;
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    return id_of(st);
  }

  void take_file(int at, const std::string& base, const std::string& below, const Entry& e,
                 std::vector<WalkedFile>& files) const {
    const std::string p = path_join(base, e.name);
    const std::string rel = below + "/" + e.name;
    // The path test comes first so other kinds of files cost no status query.
    if (options_.accept && !options_.accept(p, rel)) return;
    // The file recorded is the one checked: the entry itself, or for a link
    // the place it resolves to, taken without following anything further,
    // so a link swapped in or out meanwhile cannot lend another file its
    // place in the project.
    struct stat st;
    if (::fstatat(at, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // A link may not pull a file from outside the project into the graph.
    if (S_ISLNK(st.st_mode) && !inside_target(p, st)) return;
    if (!S_ISREG(st.st_mode)) return;
    for (const auto& x : excluded_) {
      if (x == id_of(st)) return;
    }
    files.push_back({p, st.st_dev, st.st_ino});
  }

  const WalkOptions& options_;
  std::string root_resolved_;
  std::vector<FileId> excluded_;
};

// A stretch of the walk: files already listed, or a directory whose tree is
// still to be walked.
struct Stretch {
  std::vector<WalkedFile> files;
  std::optional<Task> tree;
};

}  // namespace

std::vector<WalkedFile> walk_file_records(const std::string& root, const WalkOptions& options,
                                          unsigned threads) {
  const Walker walker(options, resolve(root));
  // The top directories are listed level by level until there are enough
  // trees to share out; each tree is then walked on one worker, and the
  // stretches are joined in walk order, so the order never depends on the
  // thread count.
  const unsigned workers = worker_count(threads, 64);
  std::vector<Stretch> stretches(1);
  stretches[0].tree = walker.root_task(root);
  if (!stretches[0].tree) return {};
  for (int level = 0; level < 4 && workers > 1; ++level) {
    std::size_t trees = 0;
    std::vector<Stretch> next;
    for (Stretch& s : stretches) {
      if (!s.tree) {
        next.push_back(std::move(s));
        continue;
      }
      Stretch listed;
      std::vector<Task> subdirs;
      walker.visit(*s.tree, listed.files, subdirs);
      next.push_back(std::move(listed));
      for (Task& t : subdirs) {
        Stretch sub;
        sub.tree = std::move(t);
        next.push_back(std::move(sub));
        ++trees;
      }
    }
    stretches = std::move(next);
    if (trees == 0 || trees >= 4 * static_cast<std::size_t>(workers)) break;
  }
  parallel_for(stretches.size(), workers, [&](std::size_t i) {
    if (stretches[i].tree) walker.walk(*stretches[i].tree, stretches[i].files);
  });
  std::size_t total = 0;
  for (const Stretch& s : stretches) total += s.files.size();
  std::vector<WalkedFile> files;
  files.reserve(total);
  for (Stretch& s : stretches) {
    for (WalkedFile& f : s.files) files.push_back(std::move(f));
  }
  return files;
}

std::vector<std::string> walk_files(const std::string& root, const WalkOptions& options,
                                    unsigned threads) {
  return walked_paths(walk_file_records(root, options, threads));
}

std::vector<std::string> walked_paths(std::vector<WalkedFile> files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (WalkedFile& f : files) paths.push_back(std::move(f.path));
  return paths;
}

std::optional<WalkedFileBytes> read_walked_file(const WalkedFile& file, std::int64_t max_bytes) {
  // Not blocking: a path swapped for a pipe must not hold the scan up.
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<WalkedFileBytes> out;
  struct stat st;
  // The walk recorded a regular file: a pipe made where it was removed can
  // be given the freed inode number, and must not pass for it.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.dev &&
      st.st_ino == file.ino && st.st_size <= max_bytes) {
    try {
      out = WalkedFileBytes{st.st_size, read_open_file(fd, static_cast<std::size_t>(st.st_size),
                                                       file.path)};
    } catch (const IoError&) {
      out.reset();
    }
  }
  ::close(fd);
  return out;
}

}  // namespace korvane
