#include "common/files.h"

#include "common/paths.h"
#include "common/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw IoError(what + " " + path + ": " + std::strerror(err));
}

// Writes everything, going on after short writes and interrupted calls.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file that a write to `path` should replace: a link is followed so that
// the link itself survives the rename.
std::string write_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    try {
      return resolve(path);
    } catch (const PathError& e) {
      throw IoError(std::string("cannot write ") + path + ": " + e.what());
    }
  }
  return path;
}

}  // namespace

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot read", path, errno);
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      fail("cannot read", path, e);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string read_source_text(const std::string& path) {
  std::string bytes = read_file(path);
  // Most source files are valid UTF-8 without carriage returns; they are
  // taken as read, without two more copies.
  if (bytes.find('\r') == std::string::npos && is_valid_utf8(bytes)) return bytes;
  return normalize_newlines(decode_utf8_lossy(bytes));
}

void write_file_atomic(const std::string& path, std::string_view content) {
  const std::string target = write_target(path);
  const std::string tmp = target + ".tmp." + std::to_string(::getpid());
  // O_EXCL never writes through a link planted at the temporary name; a stale
  // file left by an earlier run with the same process id is cleared once.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) fail("cannot write", tmp, errno);
  if (!write_all(fd, content)) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail("cannot write", tmp, e);
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    fail("cannot write", tmp, e);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    fail("cannot replace", target, e);
  }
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

void make_dirs(const std::string& path) {
  if (path.empty()) return;
  std::size_t pos = 0;
  for (;;) {
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && prefix != "/" && ::mkdir(prefix.c_str(), 0777) != 0) {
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

AtomicFileWriter::AtomicFileWriter(const std::string& path)
    : target_(write_target(path)), tmp_(target_ + ".tmp." + std::to_string(::getpid())) {
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0 && errno == EEXIST && ::unlink(tmp_.c_str()) == 0) {
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd_ < 0) fail("cannot write", tmp_, errno);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tmp_.c_str());
  }
}

void AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) fail("cannot write", tmp_, EBADF);
  if (!write_all(fd_, bytes)) fail("cannot write", tmp_, errno);
}

void AtomicFileWriter::commit() {
  if (fd_ < 0) fail("cannot write", tmp_, EBADF);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp_.c_str());
    fail("cannot write", tmp_, e);
  }
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp_.c_str());
    fail("cannot replace", target_, e);
  }
}

}  // namespace korvane
