// A whole file's bytes followed by zero bytes that a vectorised parser may
// read past the end (simdjson asks for SIMDJSON_PADDING). A regular file is
// mapped rather than copied: fresh memory is what a short-lived program pays
// for most, and the file's pages are in the page cache already.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace korvane {

class PaddedFile {
 public:
  // Reads the file whole, like read_file, with at least `padding` zero bytes
  // readable after its end. Throws IoError with the OS reason. A file that is
  // not a regular one (a pipe, an empty /proc entry) is read into memory.
  // A mapped file that another process truncates meanwhile raises SIGBUS on
  // access; a program that must not die of that handles the signal.
  PaddedFile(const std::string& path, std::size_t padding);
  // How much of a mapped file the reader visits.
  enum class Reading { Whole, Parts };
  // With Reading::Parts the pages are mapped as they are first touched
  // instead of all at once: for a reader that visits a few places of a large
  // file and reads the rest through duplicate_fd().
  PaddedFile(const std::string& path, std::size_t padding, Reading reading);
  ~PaddedFile();
  PaddedFile(const PaddedFile&) = delete;
  PaddedFile& operator=(const PaddedFile&) = delete;

  std::string_view view() const { return {data_, size_}; }
  // Whether the bytes are the file's mapped pages rather than a copy.
  bool mapped() const { return mapped_ != 0; }
  // A new descriptor (close-on-exec) of the file read, for reading parts of
  // the same file again later even after it has been replaced by a rename.
  // Throws IoError.
  int duplicate_fd() const;
  // Bytes readable from data(): the size plus at least the padding.
  std::size_t capacity() const { return capacity_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;            // length of the mapping, 0 when read
  struct Fd {
    int value = -1;
    ~Fd();
  } fd_;  // a member, so that it is closed when the constructor throws too
  std::string path_;
  std::unique_ptr<char[]> buffer_;  // the bytes when read
};

}  // namespace korvane
