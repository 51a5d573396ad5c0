#include "common/padded_file.h"

#include "common/files.h"
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

[[noreturn]] void fail(const std::string& path, int err) {
  throw IoError("cannot read " + path + ": " + std::strerror(err), err);
}

}  // namespace

PaddedFile::PaddedFile(const std::string& path, std::size_t padding)
    : PaddedFile(path, padding, Reading::Whole) {}

PaddedFile::PaddedFile(const std::string& path, std::size_t padding, Reading reading)
    : PaddedFile(open_for_reading(path), path, padding, reading) {}

int PaddedFile::open_for_reading(const std::string& path) {
  if (path.find('\0') != std::string::npos) fail(path, ENOENT);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  return fd;
}

PaddedFile::PaddedFile(int fd, const std::string& path, std::size_t padding, Reading reading)
    : path_(path) {
  fd_.value = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) fail(path, errno);
  if (S_ISDIR(st.st_mode)) fail(path, EISDIR);

  const bool regular = S_ISREG(st.st_mode);
  if (regular) size_seen_ = static_cast<std::size_t>(st.st_size);
  if (regular && reading == Reading::Parts) {
    unread_ = true;
    return;
  }
  if (regular && st.st_size > 0 && reading == Reading::Whole) {
    const auto len = static_cast<std::size_t>(st.st_size);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t reserved = (len + padding + page - 1) / page * page;
    // The file's pages go over the start of a zero-filled reservation, so the
    // padding is there whatever the file's size. The pages are populated in
    // one call rather than a fault per page.
    void* base = ::mmap(nullptr, reserved, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base != MAP_FAILED) {
      void* file = ::mmap(base, len, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0);
      if (file != MAP_FAILED) {
        data_ = static_cast<const char*>(base);
        size_ = len;
        capacity_ = reserved;
        mapped_ = reserved;
        return;
      }
      ::munmap(base, reserved);
    }
  }

  if (regular && st.st_size > 0 && reading == Reading::Copied && copy_into_reservation(padding))
    return;

  // Not a regular file, or not mappable: read until the end, whatever the
  // reported size.
  // One byte more than the size seen, so that the read that finds the end
  // needs no larger buffer.
  std::size_t cap = regular && st.st_size > 0 ? size_seen_ + 1 : 4096;
  std::size_t len = 0;
  buffer_.reset(new char[cap + padding]);
  for (;;) {
    if (len == cap) {
      std::unique_ptr<char[]> bigger(new char[2 * cap + padding]);
      std::memcpy(bigger.get(), buffer_.get(), len);
      buffer_ = std::move(bigger);
      cap *= 2;
    }
    const ssize_t n = ::read(fd, buffer_.get() + len, cap - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, errno);
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  // Fewer bytes than the file held when opened: another process cut it
  // short meanwhile, and what was read is no longer the whole of anything.
  if (regular && reading == Reading::Copied && len < size_seen_)
    throw FileChangedError("cannot read " + path + ": file changed while being read");
  std::memset(buffer_.get() + len, 0, cap + padding - len);
  data_ = buffer_.get();
  size_ = len;
  capacity_ = cap + padding;
}

// A large graph copied into fresh heap memory faults it in 4 KB at a time,
// which on some machines costs more than reading the file: the copy goes into
// an anonymous reservation advised for 2 MB pages instead, zero-filled, so the
// padding is there already, and a large file is read by slices on all cores,
// which share the zeroing of fresh pages and the copying. Read by offset, so
// that a file that grew since it was opened can still be read whole by the
// general loop. False when no reservation could be made or the file grew.
bool PaddedFile::copy_into_reservation(std::size_t padding) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t len = size_seen_;
  const std::size_t reserved = (len + 1 + padding + page - 1) / page * page;
  void* base = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  ::madvise(base, reserved, MADV_HUGEPAGE);  // only advice: no huge pages is fine
  char* out = static_cast<char*>(base);
  // Reads [begin, end) whole; false when the file ends first.
  auto read_range = [&](std::size_t begin, std::size_t end) {
    while (begin < end) {
      const ssize_t n = ::pread(fd_.value, out + begin, end - begin, static_cast<off_t>(begin));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(path_, errno);
      if (n == 0) return false;
      begin += static_cast<std::size_t>(n);
    }
    return true;
  };
  constexpr std::size_t kSlice = std::size_t(16) << 20;
  const std::size_t slices = (len + kSlice - 1) / kSlice;
  std::atomic<bool> whole{true};
  bool grew = false;
  try {
    parallel_for(slices, worker_count(0, slices), [&](std::size_t i) {
      if (!read_range(i * kSlice, std::min(len, (i + 1) * kSlice))) whole = false;
    });
    // One byte more than the size seen tells whether the file grew.
    grew = whole && read_range(len, len + 1);
  } catch (...) {
    ::munmap(base, reserved);
    throw;
  }
  if (!whole) {
    ::munmap(base, reserved);
    throw FileChangedError("cannot read " + path_ + ": file changed while being read");
  }
  if (grew) {
    ::munmap(base, reserved);
    return false;
  }
  out[len] = '\0';
  data_ = out;
  size_ = len;
  capacity_ = reserved;
  mapped_ = reserved;
  return true;
}

PaddedFile::Fd::~Fd() {
  if (value >= 0) ::close(value);
}

int PaddedFile::duplicate_fd() const {
  const int fd = ::fcntl(fd_.value, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) fail(path_, errno);
  return fd;
}

PaddedFile::~PaddedFile() {
  if (mapped_ != 0) ::munmap(const_cast<char*>(data_), mapped_);
}

}  // namespace korvane
