#include "common/walk.h"

#include "common/descriptors.h"
#include "common/files.h"
#include "common/parallel.h"
#include "common/paths.h"
#include "common/text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// An entry looked up through its open directory: its name (in the listing),
// its path as joined from the root, and its status, no link followed.
struct Found {
  std::string_view name;
  std::string path;
  struct stat st;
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

// A status query's failure: false for the state of the file (gone, no
// permission, a loop), which the walk passes over; a shortage of the process
// or the system is raised.
bool stat_failed(int err, const std::string& path) {
  if (is_shortage(err)) fail_short(path, err);
  return false;
}

// lstat_unfollowed in one descriptor, the kernel refusing any link on the
// way (openat2): a worker short of descriptors then never holds one while it
// waits for another. Nothing where the kernel (or a filter on system calls)
// has no openat2.
std::optional<bool> lstat_by_kernel(const std::string& resolved, struct stat& st) {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) return std::nullopt;
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const int fd = open_held(resolved, [&] {
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, resolved.c_str(), &how, sizeof how));
  });
  if (fd < 0) {
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) return false;
    missing.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  const int got = ::fstat(fd, &st);
  const int err = errno;
  close_held(fd);
  return got == 0 || stat_failed(err, resolved);
}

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
  if (const std::optional<bool> got = lstat_by_kernel(resolved, st)) return *got;
  int fd = open_held(resolved, [] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    int sub;
    try {
      sub = open_held(resolved, [&] {
        return ::openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      });
    } catch (...) {
      close_held(fd);
      throw;
    }
    close_held(fd);
    fd = sub;
  }
  if (fd < 0) return false;
  const int got = parts.empty() ? ::fstat(fd, &st)
                                : ::fstatat(fd, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW);
  const int err = errno;
  close_held(fd);
  return got == 0 || stat_failed(err, resolved);
}

// Closes a listed directory on every way out, giving its descriptor back.
struct DirCloser {
  void operator()(DIR* dir) const {
    ::closedir(dir);
    returned_held();
  }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;

// The directory at `path` opened for listing (as opendir opens it), or
// nothing when it cannot be; a shortage is raised.
OpenDir open_dir(const std::string& path) {
  const int fd = open_held(path, [&] {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  });
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    close_held(fd);
    fail_short(path, err);
  }
  return OpenDir(dir);
}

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
    OpenDir dir = open_dir(task.base);
    if (!dir) return;
    const int at = ::dirfd(dir.get());
    struct stat self;
    if (::fstat(at, &self) != 0) {
      stat_failed(errno, task.base);
      return;
    }
    if (id_of(self) != task.checked) return;
    // A directory already on the way down from the root is a link cycle.
    const FileId id = id_of(self);
    for (const auto& a : task.ancestors) {
      if (a == id) return;
    }
    std::vector<Entry> entries;
    if (!list(dir.get(), task.base, entries)) return;

    std::vector<std::string> dirs;
    std::vector<const Entry*> file_entries;
    for (const auto& e : entries) {
      if (is_subdir(at, task.base, e)) {
        dirs.push_back(e.name);
      } else {
        file_entries.push_back(&e);
      }
    }
    std::vector<Found> found_dirs;
    for (const auto& d : dirs) look_dir(at, task.base, d, found_dirs);
    std::vector<Found> found_files;
    for (const Entry* e : file_entries) look_file(at, task.base, task.below, *e, found_files);
    // Where the links lead is judged once the directory is closed: a worker
    // then holds one descriptor at a time, so one that waits for a descriptor
    // holds none that another may be waiting for.
    dir.reset();

    std::vector<FileId> ancestors = task.ancestors;
    ancestors.push_back(id);
    for (const Found& d : found_dirs) {
      std::optional<FileId> checked = keep_dir(d);
      if (checked) {
        subdirs.push_back({d.path, task.below + "/" + std::string(d.name), *checked, ancestors});
      }
    }
    for (Found& f : found_files) take_file(f, files);
  }

  // The whole tree under a directory, on this thread.
  void walk(const Task& task, std::vector<WalkedFile>& files) const {
    std::vector<Task> subdirs;
    visit(task, files, subdirs);
    for (const Task& sub : subdirs) walk(sub, files);
  }

 private:
  // Reads the whole listing first; an error part-way drops the directory and
  // everything beneath it, as if it could not be listed at all, unless it is
  // a shortage or a failed device, which is raised.
  static bool list(DIR* dir, const std::string& path, std::vector<Entry>& entries) {
    for (;;) {
      errno = 0;
      const dirent* de = ::readdir(dir);
      if (de == nullptr) {
        if (is_read_shortage(errno)) fail_short(path, errno);
        return errno == 0;
      }
      std::string_view n = de->d_name;
      if (n == "." || n == "..") continue;
      // Names that are not UTF-8 cannot be carried as text into the graph.
      if (!is_valid_utf8(n)) continue;
      entries.push_back({std::string(n), de->d_type});
    }
  }

  static bool is_subdir(int at, const std::string& base, const Entry& e) {
    if (e.type == DT_DIR) return true;
    if (e.type != DT_LNK && e.type != DT_UNKNOWN) return false;
    struct stat st;
    if (::fstatat(at, e.name.c_str(), &st, 0) != 0) {
      return stat_failed(errno, path_join(base, e.name));
    }
    return S_ISDIR(st.st_mode);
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

  // A subdirectory `d` that is not skipped, looked up through the open
  // directory.
  void look_dir(int at, const std::string& base, const std::string& d,
                std::vector<Found>& found) const {
    if (options_.skip_dirs.count(d) != 0) return;
    struct stat st;
    const std::string p = path_join(base, d);
    if (::fstatat(at, d.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      stat_failed(errno, p);
      return;
    }
    found.push_back({d, p, st});
  }

  // The directory to list under a subdirectory looked up, when it is walked:
  // the entry itself, or for a link the place it resolves to.
  std::optional<FileId> keep_dir(const Found& d) const {
    struct stat st = d.st;
    if (S_ISLNK(st.st_mode) && !inside_target(d.path, st)) return std::nullopt;
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    return id_of(st);
  }

  // A file entry the path test accepts, looked up through the open
  // directory.
  void look_file(int at, const std::string& base, const std::string& below, const Entry& e,
                 std::vector<Found>& found) const {
    std::string p = path_join(base, e.name);
    const std::string rel = below + "/" + e.name;
    // The path test comes first so other kinds of files cost no status query.
    if (options_.accept && !options_.accept(p, rel)) return;
    struct stat st;
    if (::fstatat(at, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      stat_failed(errno, p);
      return;
    }
    found.push_back({e.name, std::move(p), st});
  }

  // The file recorded is the one checked: the entry itself, or for a link
  // the place it resolves to, taken without following anything further, so
  // a link swapped in or out meanwhile cannot lend another file its place in
  // the project.
  void take_file(Found& f, std::vector<WalkedFile>& files) const {
    struct stat& st = f.st;
    // A link may not pull a file from outside the project into the graph.
    if (S_ISLNK(st.st_mode) && !inside_target(f.path, st)) return;
    if (!S_ISREG(st.st_mode)) return;
    for (const auto& x : excluded_) {
      if (x == id_of(st)) return;
    }
    files.push_back({std::move(f.path), st.st_dev, st.st_ino});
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

namespace {

// The status and bytes of a walked file open on `fd`.
std::optional<WalkedFileBytes> read_open_walked_file(int fd, const WalkedFile& file,
                                                     std::int64_t max_bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    stat_failed(errno, file.path);
    return std::nullopt;
  }
  // The walk recorded a regular file: a pipe made where it was removed can
  // be given the freed inode number, and must not pass for it.
  if (!S_ISREG(st.st_mode) || st.st_dev != file.dev || st.st_ino != file.ino ||
      st.st_size > max_bytes) {
    return std::nullopt;
  }
  try {
    return WalkedFileBytes{
        st.st_size, read_open_file(fd, static_cast<std::size_t>(st.st_size), file.path)};
  } catch (const IoError& e) {
    if (is_read_shortage(e.code())) throw;
    return std::nullopt;
  }
}

}  // namespace

std::optional<WalkedFileBytes> read_walked_file(const WalkedFile& file, std::int64_t max_bytes) {
  // Not blocking: a path swapped for a pipe must not hold the scan up.
  const int fd = open_held(file.path, [&] {
    return ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  });
  if (fd < 0) return std::nullopt;
  try {
    std::optional<WalkedFileBytes> out = read_open_walked_file(fd, file, max_bytes);
    close_held(fd);
    return out;
  } catch (...) {
    close_held(fd);
    throw;
  }
}

}  // namespace korvane
