// Whole-file reads and writes. Graph and index files are never written in
// place: a crash or a concurrent run must not leave a truncated file.
#pragma once

#include "common/error.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace korvane {

struct IoError : Error {
  using Error::Error;
  IoError(const std::string& what, int code) : Error(what), code_(code) {}
  ~IoError() override;
  // The system's error number behind the failure; 0 when none is known.
  int code() const { return code_; }

 private:
  int code_ = 0;
};

// Reads the whole file as bytes; throws IoError with the OS reason.
std::string read_file(const std::string& path);

// Reads what is left of the file open on `fd` (which stays open), with room
// for `expected` bytes made first; throws IoError naming `path`.
std::string read_open_file(int fd, std::size_t expected, const std::string& path);

// Reads a source file: lossy UTF-8 decode, then "\r\n" and lone "\r" -> "\n".
std::string read_source_text(const std::string& path);

// The same for a source file's bytes already read.
std::string source_text(std::string bytes);

// How a replacement is staged beside the (link-resolved) target before it is
// renamed into place. Unnamed: a file without a name (O_TMPFILE), which
// vanishes with a killed writer and is given a temporary name only for the
// rename; where the file system has no such files, the named file is used
// instead. Named: a temporary name from the start. A temporary name is
// "<target>.tmp.<pid>.<random>", made anew until one is free, so that no one
// can take it in advance; a file found at a name is never ours to remove.
// Either way each write first removes the temporary files of this user's
// writers that are no longer running ("<target>.tmp.<pid>" too, as earlier
// versions named them).
enum class Staging { Unnamed, Named };

// Stages the content, then renames it into place; on any error nothing is
// left behind, the earlier file stays and IoError is thrown, naming `path` as
// given (never the temporary file). A link on the way is followed only as
// resolve_for_write allows. Permissions follow the umask. A target that is
// there and is no regular file nor folder (a FIFO, a device, a terminal) is
// never replaced: the content is written into it in place, as a stream. One
// of the program's own descriptors (own_descriptor: /dev/stdout, /dev/fd/N)
// is written through as it stands, at its position, and never opened again,
// truncated or renamed over, whatever file or pipe it is; a name that reaches
// a descriptor the program was not handed fails with "Bad file descriptor"
// and writes nothing.
void write_file_atomic(const std::string& path, std::string_view content,
                       Staging staging = Staging::Unnamed);

// Throws the IoError that writing `path` would throw for a link that a
// writer may not follow, and writes nothing: a command with several outputs
// checks them all before it writes the first.
void check_output(const std::string& path);

// resolve_for_write(path) for a caller that names the resolved file to its
// writer; a refused link throws the IoError that writing `path` would.
std::string resolve_output(const std::string& path);

// Appends one line (the caller includes "\n") with a single write(), so that
// concurrent appenders never interleave or split lines.
void append_line(const std::string& path, std::string_view line);

// Writes all of data to the descriptor, going on after short writes and
// interrupted calls; false (errno set) on any other failure.
bool write_all(int fd, std::string_view data);

// mkdir -p; the last directory, when it is made, gets `mode` (less the
// umask), the parents the usual 0777 (less the umask); an existing directory
// keeps its mode. Throws IoError.
void make_dirs(const std::string& path, mode_t mode = 0777);

// The same replace-by-rename for content written in pieces, so a large file
// is never held whole in memory. Nothing appears at the target until commit();
// a writer destroyed before that removes its temporary file. A stream target
// (see write_file_atomic) is opened by the constructor, which for a FIFO waits
// for a reader, and gets each piece as it is written.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::string& path, Staging staging = Staging::Unnamed);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view bytes);  // throws IoError
  void commit();                       // close and rename into place

 private:
  std::string asked_;
  std::string target_;
  std::string tmp_;
  int fd_ = -1;
  bool unnamed_ = false;
  bool stream_ = false;    // written into in place
  bool borrowed_ = false;  // one of the program's own descriptors, never closed
};

}  // namespace korvane
