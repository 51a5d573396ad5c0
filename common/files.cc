#include "common/files.h"

#include "common/paths.h"
#include "common/text.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

// The path is shown on one line, as typed paths are in every message: a name
// holding a line break or a control character cannot forge or hide text.
// `err` is the system's error number, when there is one.
[[noreturn]] void fail_with(const std::string& what, const std::string& path,
                           const std::string& reason, int err = 0) {
  throw IoError(what + " " + one_line(path) + ": " + reason, err);
}

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  fail_with(what, path, std::strerror(err), err);
}

// The file that a write to `path` should replace: a link is followed so that
// the link itself survives the rename. Every link on the way, the last one or
// one of the folders (which the kernel follows for us), must be one a writer
// may follow; any other failure to resolve a path that is no link is left to
// the write itself to meet and report.
std::string write_target(const std::string& path) {
  struct stat st;
  const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  try {
    std::string resolved = resolve_output(path);
    return link ? resolved : path;
  } catch (const IoError&) {
    throw;
  } catch (const PathError& e) {
    if (link) fail_with("cannot write", path, e.what());
  }
  return path;
}

// The process that wrote a temporary file is alive; a process of another
// user counts, since its rename may still come.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

constexpr std::size_t kTempRandomDigits = 16;

// The process id that a temporary name holds after "<target>.tmp.": the
// whole rest ("<pid>", as earlier versions named it) or the part before
// ".<random>" (16 lowercase hex digits), the pid written as to_string writes
// it. Anything else (a sign, a leading zero, other characters) is no
// writer's.
std::optional<pid_t> temp_owner(std::string_view rest) {
  std::string_view digits = rest;
  if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
    const std::string_view random = rest.substr(dot + 1);
    if (random.size() != kTempRandomDigits ||
        random.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
      return std::nullopt;
    }
    digits = rest.substr(0, dot);
  }
  if (digits.empty() || digits.front() == '0' || digits.size() > 9) return std::nullopt;
  pid_t pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// A name for a temporary file of `target` that no one can take in advance:
// "<target>.tmp.<pid>.<random>". The process id tells the clean-up below
// whose file it is; the random part, from the kernel's random source, keeps
// another user from planting a file or a link at the name. False (errno set)
// when the random source fails.
bool make_temp_name(const std::string& target, std::string& name) {
  unsigned char bytes[kTempRandomDigits / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  name = target + ".tmp." + std::to_string(::getpid()) + ".";
  for (const unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 0xf];
  }
  return true;
}

// Tries again with a new name while one is taken; a clash is a planted name
// or, at 64 random bits, a one in billions chance, so a few tries suffice.
constexpr int kTempNameTries = 16;

// Removes the named temporary files of `target` that writers killed before
// their rename left behind: regular files named "<target>.tmp.<pid>.<random>"
// (or "<target>.tmp.<pid>", from earlier versions) whose process is gone and
// that belong to this (effective) user; in a shared folder another user's
// file is never ours to remove. Files with our own process id are left
// alone: they may be another writer's in this process. A file of any other
// name is never touched.
void remove_stale_temps(const std::string& target) {
  const std::string dir = parent(target);
  const std::string prefix = name(target) + ".tmp.";
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const int dir_fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name = entry->d_name;
    if (!entry_name.starts_with(prefix)) continue;
    const std::optional<pid_t> pid = temp_owner(entry_name.substr(prefix.size()));
    if (!pid || *pid == ::getpid() || process_alive(*pid)) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in the target's directory, which vanishes with its writer
// however that ends; -1 where the file system or the kernel has none. It can
// be given its name only through /proc, so it is used only where /proc shows
// this very file (no /proc, or one of another process namespace, would let
// the whole write fail at its end).
int open_unnamed(const std::string& target) {
  const int fd = ::open(parent(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat by_fd;
  struct stat by_proc;
  if (::fstat(fd, &by_fd) == 0 && ::stat(proc_fd_path(fd).c_str(), &by_proc) == 0 &&
      by_fd.st_dev == by_proc.st_dev && by_fd.st_ino == by_proc.st_ino) {
    return fd;
  }
  ::close(fd);
  return -1;
}

// A new temporary file of `target` under a fresh name (make_temp_name), created
// with the umask applied (mkstemp's 0600 would leave the graph unreadable to
// others). O_EXCL and O_NOFOLLOW never open a file or a link that was there
// before; a name taken is left alone and another one tried. A failure names
// `asked`, the file the caller wants written.
int open_named(const std::string& target, const std::string& asked, std::string& tmp) {
  for (int tries = 0;; ++tries) {
    if (!make_temp_name(target, tmp)) fail("cannot write", asked, errno);
    const int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || tries + 1 == kTempNameTries) fail("cannot write", asked, errno);
  }
}

// Gives the complete unnamed file a fresh temporary name (make_temp_name),
// set in `tmp`; a name taken is left alone and another one tried. False
// (errno set) on failure.
bool link_unnamed(int fd, const std::string& target, std::string& tmp) {
  const std::string proc = proc_fd_path(fd);
  for (int tries = 0; tries < kTempNameTries; ++tries) {
    if (!make_temp_name(target, tmp)) break;
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) break;
  }
  const int e = errno;
  tmp.clear();
  errno = e;
  return false;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An output that is there and is no regular file nor folder (a FIFO, a
// device, a terminal) is written into in place, as a stream: renaming a
// file over it would put a plain file in place of a device, or leave a
// FIFO's reader waiting on a file no one writes to. Opens
// it for writing (for a FIFO this waits for a reader) and returns the
// descriptor; -1 when the output is missing, a regular file or a folder,
// which are replaced by a rename. The file written into is the one looked at
// after the link rule was applied (write_target), and the rule still holds
// once it is open: nothing swapped in between is written to.
int open_stream(const std::string& asked, std::string& target) {
  constexpr int kStreamTries = 8;
  for (int tries = 0;; ++tries) {
    struct stat seen;
    if (::stat(asked.c_str(), &seen) != 0 || S_ISREG(seen.st_mode) || S_ISDIR(seen.st_mode)) {
      return -1;
    }
    int fd;
    do {
      fd = ::open(asked.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("cannot write", asked, errno);
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
      const int e = errno;
      ::close(fd);
      fail("cannot write", asked, e);
    }
    std::string again;
    try {
      again = write_target(asked);
    } catch (...) {
      ::close(fd);
      throw;
    }
    struct stat now;
    const bool resolved = ::stat(again.c_str(), &now) == 0;
    if (same_file(seen, opened) && (!resolved || same_file(now, opened))) {
      target = again;
      return fd;
    }
    ::close(fd);
    // Changed between the look and the open: look again, a few times.
    if (tries + 1 == kStreamTries) fail("cannot write", asked, EAGAIN);
  }
}

}  // namespace

namespace {

// The descriptor that `path` names when it names one the program was handed;
// -1 for any other path. A name that reaches a descriptor it was not handed
// (closed, or opened by the program itself) throws: whatever stands behind
// such a number is not the user's, and the text its link reads is no path.
int handed_output(const std::string& path) {
  const std::optional<DescriptorName> named = own_descriptor(path);
  if (!named) return -1;
  if (!named->handed()) fail("cannot write", path, EBADF);
  return named->fd;
}

}  // namespace

std::string resolve_output(const std::string& path) {
  // A descriptor's own name in /proc, which the writer knows again: the
  // text its link reads (pipe:[N], the file behind >>) is no path to write.
  if (const int fd = handed_output(path); fd >= 0) {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
  }
  try {
    return resolve_for_write(path);
  } catch (const UnsafeLinkError& e) {
    fail_with("cannot write", path, e.what());
  } catch (const NotHandedError&) {
    fail("cannot write", path, EBADF);
  }
}

void check_output(const std::string& path) {
  if (handed_output(path) < 0) write_target(path);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor handed over in non-blocking mode (a pipe to a slow
      // reader) takes the rest once it has room again.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read", path, errno);
  struct stat st;
  const std::size_t expected = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                                   ? static_cast<std::size_t>(st.st_size)
                                   : 0;
  try {
    std::string out = read_open_file(fd, expected, path);
    ::close(fd);
    return out;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::string read_open_file(int fd, std::size_t expected, const std::string& path) {
  std::string out;
  out.reserve(expected);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string read_source_text(const std::string& path) { return source_text(read_file(path)); }

std::string source_text(std::string bytes) {
  // Most source files are valid UTF-8 without carriage returns; they are
  // taken as read, without two more copies.
  if (bytes.find('\r') == std::string::npos && is_valid_utf8(bytes)) return bytes;
  return normalize_newlines(decode_utf8_lossy(bytes));
}

void write_file_atomic(const std::string& path, std::string_view content, Staging staging) {
  AtomicFileWriter file(path, staging);
  file.write(content);
  file.commit();
}

void append_line(const std::string& path, std::string_view line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot append to", path, errno);
  if (!write_all(fd, line)) {
    const int e = errno;
    ::close(fd);
    fail("cannot append to", path, e);
  }
  if (::close(fd) != 0) fail("cannot append to", path, errno);
}

void make_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) return;
  std::size_t pos = 0;
  for (;;) {
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    // Only separators may follow the last directory ("a/b/").
    const bool last = path.find_first_not_of('/', pos) == std::string::npos;
    if (!prefix.empty() && prefix != "/" && ::mkdir(prefix.c_str(), last ? mode : 0777) != 0) {
      const int e = errno;
      struct stat st;
      // An existing directory is fine at every level; an existing file is not.
      if (e != EEXIST || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fail("cannot create directory", prefix, e == EEXIST ? ENOTDIR : e);
      }
    }
    if (pos == std::string::npos) break;
  }
}

AtomicFileWriter::AtomicFileWriter(const std::string& path, Staging staging) : asked_(path) {
  // One of the program's own descriptors (/dev/stdout and the like) is
  // written through as it stands, at its position: opened again by name, a
  // file behind ">>" would be written from its start, or replaced whole.
  // What the program printed before goes first, as in any one stream.
  if (const int fd = handed_output(path); fd >= 0) {
    if (fd == STDOUT_FILENO) std::cout.flush();
    fd_ = fd;
    stream_ = true;
    borrowed_ = true;
    return;
  }
  target_ = write_target(path);
  fd_ = open_stream(asked_, target_);
  if (fd_ >= 0) {
    stream_ = true;
    return;
  }
  remove_stale_temps(target_);
  if (staging == Staging::Unnamed) {
    fd_ = open_unnamed(target_);
    unnamed_ = fd_ >= 0;
  }
  // Any failure of the unnamed file (no support, no directory, no
  // permission) is met again, and reported, by the named one.
  if (fd_ < 0) fd_ = open_named(target_, asked_, tmp_);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ < 0 || borrowed_) return;
  ::close(fd_);
  if (!unnamed_ && !stream_) ::unlink(tmp_.c_str());
}

void AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) fail("cannot write", asked_, EBADF);
  if (!write_all(fd_, bytes)) fail("cannot write", asked_, errno);
}

void AtomicFileWriter::commit() {
  if (fd_ < 0) fail("cannot write", asked_, EBADF);
  const int fd = fd_;
  fd_ = -1;
  if (borrowed_) return;
  if (stream_) {
    if (::close(fd) != 0) fail("cannot write", asked_, errno);
    return;
  }
  // The unnamed file gets a temporary name only now, complete; it holds it
  // for no longer than the rename below takes.
  if (unnamed_ && !link_unnamed(fd, target_, tmp_)) {
    const int e = errno;
    ::close(fd);
    fail("cannot write", asked_, e);
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp_.c_str());
    fail("cannot write", asked_, e);
  }
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp_.c_str());
    fail("cannot replace", asked_, e);
  }
}

}  // namespace korvane
