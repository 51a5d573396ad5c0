// A whole file's bytes followed by zero bytes that a vectorised parser may
// read past the end (simdjson asks for SIMDJSON_PADDING). A regular file is
// mapped, copied or left for the reader to read in parts, as the reader asks.
#pragma once

#include "common/files.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

// A regular file read while another process cut it short.
struct FileChangedError : IoError {
  using IoError::IoError;
  ~FileChangedError() override;
};

class PaddedFile {
 public:
  // Reads the file whole, like read_file, with at least `padding` zero bytes
  // readable after its end. Throws IoError with the OS reason and its number
  // (code()), for a caller that tells a shortage from the file's own state.
  // A file that is not a regular one (a pipe, an empty /proc entry) is read
  // into memory.
  // A mapped file that another process truncates meanwhile raises SIGBUS on
  // access; a program that must not die of that handles the signal.
  PaddedFile(const std::string& path, std::size_t padding);
  // How a regular file is read.
  enum class Reading {
    // Mapped, every page at once: no fresh memory is touched for the bytes,
    // but a truncation by another process is a SIGBUS (see above).
    Whole,
    // Read into memory of its own: a file cut short meanwhile is an error,
    // never a signal. A regular file that ends before the size it had when
    // opened throws FileChangedError.
    Copied,
    // Not read here at all: view() is empty and size_seen() tells how large
    // the file was when opened. For a reader that visits a few places of a
    // large file and reads them through duplicate_fd().
    Parts,
  };
  PaddedFile(const std::string& path, std::size_t padding, Reading reading);
  // The same for the file open on `fd`, which this object takes over and
  // closes (also when the constructor throws); `path` names it in messages.
  PaddedFile(int fd, const std::string& path, std::size_t padding, Reading reading);
  ~PaddedFile();
  PaddedFile(const PaddedFile&) = delete;
  PaddedFile& operator=(const PaddedFile&) = delete;

  std::string_view view() const { return {data_, size_}; }
  // Whether a regular file was left unread (Reading::Parts); a file of
  // another kind is read whole in any case.
  bool unread() const { return unread_; }
  // The size of a regular file when it was opened.
  std::size_t size_seen() const { return size_seen_; }
  // A new descriptor (close-on-exec) of the file read, for reading parts of
  // the same file again later even after it has been replaced by a rename.
  // Throws IoError.
  int duplicate_fd() const;
  // Bytes readable from data(): the size plus at least the padding.
  std::size_t capacity() const { return capacity_; }

 private:
  static int open_for_reading(const std::string& path);
  bool copy_into_reservation(std::size_t padding);

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;            // length of the mapping, 0 on the heap
  std::size_t size_seen_ = 0;
  bool unread_ = false;
  struct Fd {
    int value = -1;
    ~Fd();
  } fd_;  // a member, so that it is closed when the constructor throws too
  std::string path_;
  std::unique_ptr<char[]> buffer_;  // the bytes when read
};

}  // namespace korvane
