#include "common/paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane {

namespace {

struct Parsed {
  std::string root;  // "", "/" or "//"
  std::vector<std::string_view> parts;
};

// Splits into the anchor and the components of the lexical normal form.
Parsed parse(std::string_view p) {
  Parsed r;
  std::size_t lead = 0;
  while (lead < p.size() && p[lead] == '/') ++lead;
  // Exactly two leading slashes have a meaning of their own; one or three and
  // more mean the plain root.
  if (lead == 2) {
    r.root = "//";
  } else if (lead > 0) {
    r.root = "/";
  }
  std::size_t i = lead;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") r.parts.push_back(part);
    i = j + 1;
  }
  return r;
}

std::string format(const std::string& root, const std::vector<std::string_view>& parts,
                   std::size_t count) {
  std::string out = root;
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string last_component(std::string_view p) {
  Parsed r = parse(p);
  if (r.parts.empty()) return "";
  return std::string(r.parts.back());
}

// Pops the last component of a resolved absolute path ("/" stays "/").
void pop_component(std::string& path) {
  const std::size_t slash = path.rfind('/');
  path.resize(slash == 0 ? 1 : slash);
}

std::string read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw PathError("cannot read link " + path + ": " + std::strerror(errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Whether a writer may follow the link `link` (lstat `st`) that lies in the
// resolved directory `dir`: anywhere but in a sticky world-writable folder,
// and there only when the link is the writer's own or the folder owner's.
bool may_follow(const std::string& dir, const struct stat& link) {
  struct stat folder;
  if (::stat(dir.c_str(), &folder) != 0) return true;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The descriptor that a name in a descriptor folder gives, written as the
// kernel names descriptors: no sign, no leading zero.
std::optional<int> descriptor_number(std::string_view name) {
  if (!all_digits(name) || name.size() >= 10 || (name.size() > 1 && name[0] == '0')) {
    return std::nullopt;
  }
  return std::stoi(std::string(name));
}

// Whether `id` names this process or one of its threads in /proc (a
// thread's /proc/<tid> is there, though unlisted, and shows the same table).
bool is_own_process_id(std::string_view id) {
  const std::string pid = std::to_string(::getpid());
  if (id == pid) return true;
  if (!all_digits(id)) return false;
  const std::string task = "/proc/" + pid + "/task/" + std::string(id);
  return ::access(task.c_str(), F_OK) == 0;
}

// This process's descriptor folder, as /proc/self/fd and /proc/thread-self/fd
// resolve: "/proc/<pid>/fd" or "/proc/<pid>/task/<tid>/fd" (threads share
// one table).
bool is_own_fd_dir(std::string_view dir) {
  constexpr std::string_view kProc = "/proc/";
  constexpr std::string_view kTask = "/task/";
  constexpr std::string_view kFd = "/fd";
  if (!dir.starts_with(kProc) || !dir.ends_with(kFd)) return false;
  dir.remove_prefix(kProc.size());
  dir.remove_suffix(kFd.size());
  const std::size_t task = dir.find(kTask);
  if (task == std::string_view::npos) return is_own_process_id(dir);
  return is_own_process_id(dir.substr(0, task)) && all_digits(dir.substr(task + kTask.size()));
}

// The descriptors open when the program started that it did not open
// itself: every descriptor of the program's own is closed on exec (so is the
// stand-in for a standard descriptor it was started without), and no
// descriptor that a starter hands over can be, since the exec closed those.
std::vector<int> list_handed() {
  std::vector<int> open;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
      const std::optional<int> fd = descriptor_number(entry->d_name);
      if (fd && *fd != own) open.push_back(*fd);
    }
    ::closedir(listing);
  } else {
    // No /proc (or no descriptor left to list it with): each number the limit
    // allows is asked about, up to a bound that keeps this quick.
    struct rlimit limit {};
    rlim_t top = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      top = limit.rlim_cur;
    }
    top = std::min<rlim_t>(top, 1 << 16);
    for (int fd = 0; static_cast<rlim_t>(fd) < top; ++fd) open.push_back(fd);
  }
  std::vector<int> handed;
  for (const int fd : open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) handed.push_back(fd);
  }
  std::sort(handed.begin(), handed.end());
  return handed;
}

const std::vector<int>& handed_descriptors() {
  static const std::vector<int> handed = list_handed();
  return handed;
}

bool is_handed(int fd) {
  const std::vector<int>& handed = handed_descriptors();
  return std::binary_search(handed.begin(), handed.end(), fd);
}

// Whether the component `part` of the resolved folder `dir` is a descriptor
// of this process that it was not handed.
bool names_unhanded_descriptor(std::string_view dir, std::string_view part) {
  if (!is_own_fd_dir(dir)) return false;
  const std::optional<int> fd = descriptor_number(part);
  return fd && !is_handed(*fd);
}

// Resolves `rest` on top of the already resolved absolute `path`. `seen` maps
// each link met to its resolution, or to nullopt while it is being resolved,
// which is how a loop shows itself. `for_write` holds each link to
// may_follow.
std::string join_real(std::string path, std::string_view rest,
                      std::map<std::string, std::optional<std::string>>& seen, bool for_write) {
  if (!rest.empty() && rest.front() == '/') path = "/";
  // The component that ".." took away last and the length of the path it
  // stood in: no component of the path is a link, so when the same name
  // comes back at once ("src/../src") it need not be asked about again, and
  // a long run of "x/../" costs one question, not one per step.
  std::string popped;
  std::size_t popped_from = std::string::npos;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view part = rest.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      popped.assign(path, path.rfind('/') + 1);
      pop_component(path);
      popped_from = path.size();
      continue;
    }
    // Added in place: the path so far grows long only through components
    // taken as written, and a copy of it per component would make a path of
    // many components cost its length squared.
    const std::size_t parent_size = path.size();
    // Closed, or the program's own: such a descriptor's link reads
    // "pipe:[N]" or the name a file had, nothing the user asked to write to.
    if (for_write && names_unhanded_descriptor(path, part)) {
      throw NotHandedError(path + "/" + std::string(part) + ": " + std::strerror(EBADF));
    }
    const bool known_plain = parent_size == popped_from && part == popped;
    if (path.empty() || path.back() != '/') path += '/';
    path.append(part);
    struct stat st;
    // Missing or unreadable components are taken as they are written. A path
    // this long is refused unread (ENAMETOOLONG), so it is not asked about.
    if (known_plain || path.size() >= PATH_MAX || ::lstat(path.c_str(), &st) != 0 ||
        !S_ISLNK(st.st_mode)) {
      continue;
    }
    std::string next = path;
    path.resize(parent_size);
    popped_from = std::string::npos;
    auto it = seen.find(next);
    if (it != seen.end()) {
      if (!it->second) throw PathError("Symlink loop from '" + next + "'");
      path = *it->second;
      continue;
    }
    if (for_write && !may_follow(path, st)) {
      throw UnsafeLinkError("the link " + next +
                            " in a sticky world-writable folder belongs to another user");
    }
    seen.emplace(next, std::nullopt);
    path = join_real(path, read_link(next), seen, for_write);
    seen[next] = path;
  }
  return path;
}

bool absent_errno(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP || e == EBADF; }

// stat() following links; false when the path reads as absent, PathError for
// other failures (permission denied on a parent and the like).
bool stat_path(const std::string& p, struct stat& st) {
  if (p.find('\0') != std::string::npos) return false;
  if (::stat(p.c_str(), &st) == 0) return true;
  const int e = errno;
  if (absent_errno(e)) return false;
  throw PathError("cannot stat " + p + ": " + std::strerror(e));
}

}  // namespace

std::string pnorm(std::string_view p) {
  Parsed r = parse(p);
  return format(r.root, r.parts, r.parts.size());
}

std::string parent(std::string_view p) {
  Parsed r = parse(p);
  if (r.parts.empty()) return format(r.root, r.parts, 0);
  return format(r.root, r.parts, r.parts.size() - 1);
}

std::string name(std::string_view p) { return last_component(p); }

std::string path_join(std::string_view a, std::string_view b) {
  if (!b.empty() && b.front() == '/') return std::string(b);
  std::string out(a);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(b);
  return out;
}

std::string extension(std::string_view p) {
  const std::string n = last_component(p);
  const std::size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == n.size()) return "";
  return n.substr(dot);
}

std::string stem(std::string_view p) {
  const std::string n = last_component(p);
  const std::size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == n.size()) return n;
  return n.substr(0, dot);
}

bool is_absolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

std::string current_dir() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) throw PathError(std::string("cannot read the working directory: ") + std::strerror(errno));
    buf.resize(buf.size() * 2);
  }
}

namespace {

std::string resolve_links(std::string_view p, bool for_write) {
  if (p.find('\0') != std::string_view::npos) throw PathError("path holds a NUL character");
  std::string start = is_absolute(p) ? std::string("/") : current_dir();
  std::map<std::string, std::optional<std::string>> seen;
  std::string out = join_real(std::move(start), p, seen, for_write);
  // A loop that the walk above passed through a cached link still shows up
  // here, as it would to any program that opens the path.
  struct stat st;
  if (::stat(out.c_str(), &st) != 0 && errno == ELOOP) {
    throw PathError("Symlink loop from '" + out + "'");
  }
  return out;
}

}  // namespace

std::string resolve(std::string_view p) { return resolve_links(p, false); }

std::string resolve_for_write(std::string_view p) { return resolve_links(p, true); }

namespace {

// As many links as the kernel follows in one look-up.
constexpr int kMaxLinkHops = 40;

}  // namespace

void note_handed_descriptors() { handed_descriptors(); }

std::optional<DescriptorName> own_descriptor(std::string_view p) {
  std::string path(p);
  try {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
      const std::string last = last_component(path);
      if (last.empty() || last == "." || last == "..") return std::nullopt;
      const std::string dir = resolve_for_write(parent(path));
      if (is_own_fd_dir(dir)) {
        if (const std::optional<int> fd = descriptor_number(last)) {
          return DescriptorName{is_handed(*fd) ? *fd : -1};
        }
      }
      // Only the last component can still be a link; the folders above it
      // are resolved.
      const std::string full = path_join(dir, last);
      struct stat st;
      if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !may_follow(dir, st)) {
        return std::nullopt;
      }
      path = path_join(dir, read_link(full));
    }
  } catch (const NotHandedError&) {
    return DescriptorName{};
  } catch (const PathError&) {
  }
  return std::nullopt;
}

bool is_inside(std::string_view p, std::string_view root) {
  if (p == root) return true;
  if (root == "/") return p.starts_with('/');
  return p.size() > root.size() && p.starts_with(root) && p[root.size()] == '/';
}

std::optional<std::string> expanduser(std::string_view p) {
  if (!p.starts_with('~')) return std::string(p);
  std::size_t end = p.find('/', 1);
  if (end == std::string_view::npos) end = p.size();
  std::string home;
  if (end == 1) {
    if (const char* env = std::getenv("HOME")) {
      home = env;
    } else {
      const passwd* pw = ::getpwuid(::getuid());
      if (pw == nullptr || pw->pw_dir == nullptr) return std::nullopt;
      home = pw->pw_dir;
    }
  } else {
    const std::string user(p.substr(1, end - 1));
    const passwd* pw = ::getpwnam(user.c_str());
    if (pw == nullptr || pw->pw_dir == nullptr) return std::nullopt;
    home = pw->pw_dir;
  }
  while (!home.empty() && home.back() == '/') home.pop_back();
  std::string out = home + std::string(p.substr(end));
  if (out.empty()) return std::string("/");
  return out;
}

bool path_exists(const std::string& p) {
  struct stat st;
  return stat_path(p, st);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat_path(p, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& p) {
  struct stat st;
  return stat_path(p, st) && S_ISREG(st.st_mode);
}

}  // namespace korvane
