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
// root, and the directories on the way down to it (to cut link cycles).
struct Task {
  std::string base;
  std::string below;
  std::vector<FileId> ancestors;
};

class Walker {
 public:
  Walker(const WalkOptions& options, std::string root_resolved)
      : options_(options), root_resolved_(std::move(root_resolved)) {
    for (const auto& p : options_.exclude_resolved) {
      struct stat st;
      if (::stat(p.c_str(), &st) == 0) excluded_.push_back({st.st_dev, st.st_ino});
    }
  }

  // Lists one directory: appends its accepted files to `files` and the
  // subdirectories to walk, in walk order, to `subdirs`.
  void visit(const Task& task, std::vector<WalkedFile>& files, std::vector<Task>& subdirs) const {
    DIR* dir = ::opendir(task.base.c_str());
    if (dir == nullptr) return;
    struct stat self;
    if (::fstat(::dirfd(dir), &self) != 0) {
      ::closedir(dir);
      return;
    }
    // A directory already on the way down from the root is a link cycle.
    const FileId id{self.st_dev, self.st_ino};
    for (const auto& a : task.ancestors) {
      if (a == id) {
        ::closedir(dir);
        return;
      }
    }
    std::vector<Entry> entries;
    if (!list(dir, entries)) return;

    std::vector<std::string> dirs;
    std::vector<const Entry*> file_entries;
    for (const auto& e : entries) {
      if (is_subdir(task.base, e)) {
        dirs.push_back(e.name);
      } else {
        file_entries.push_back(&e);
      }
    }
    std::vector<std::string> kept;
    for (const auto& d : dirs) {
      if (keep_dir(task.base, d)) kept.push_back(d);
    }
    for (const Entry* e : file_entries) take_file(task.base, task.below, *e, files);

    std::vector<FileId> ancestors = task.ancestors;
    ancestors.push_back(id);
    for (const auto& d : kept) {
      subdirs.push_back({path_join(task.base, d), task.below + "/" + d, ancestors});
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
      if (de == nullptr) {
        const bool ok = errno == 0;
        ::closedir(dir);
        return ok;
      }
      std::string_view n = de->d_name;
      if (n == "." || n == "..") continue;
      // Names that are not UTF-8 cannot be carried as text into the graph.
      if (!is_valid_utf8(n)) continue;
      entries.push_back({std::string(n), de->d_type});
    }
  }

  static bool is_subdir(const std::string& base, const Entry& e) {
    if (e.type == DT_DIR) return true;
    if (e.type != DT_LNK && e.type != DT_UNKNOWN) return false;
    struct stat st;
    return ::stat(path_join(base, e.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool inside_root(const std::string& p) const {
    try {
      return is_inside(resolve(p), root_resolved_);
    } catch (const PathError&) {
      return false;
    }
  }

  bool keep_dir(const std::string& base, const std::string& d) const {
    if (options_.skip_dirs.count(d) != 0) return false;
    const std::string p = path_join(base, d);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return inside_root(p);
    return true;
  }

  void take_file(const std::string& base, const std::string& below, const Entry& e,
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
    if (::lstat(p.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
      // A link may not pull a file from outside the project into the graph.
      std::string target;
      try {
        target = resolve(p);
      } catch (const PathError&) {
        return;
      }
      if (!is_inside(target, root_resolved_) || ::lstat(target.c_str(), &st) != 0) return;
    }
    if (!S_ISREG(st.st_mode)) return;
    for (const auto& x : excluded_) {
      if (x == FileId{st.st_dev, st.st_ino}) return;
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
  stretches[0].tree = Task{root, "", {}};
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
  if (::fstat(fd, &st) == 0 && st.st_dev == file.dev && st.st_ino == file.ino &&
      st.st_size <= max_bytes) {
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
