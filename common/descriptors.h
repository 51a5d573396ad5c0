// Descriptors and memory are the process's and the system's, not the
// project's. A folder or file that cannot be opened for want of them is not
// one the scan may pass over as it does one without permission or gone
// meanwhile: that would leave a graph with files missing and no word of it.
// The scan's workers share the descriptors the limit leaves them: a worker
// that finds none waits for one that another worker is about to give back,
// and a run fails only where no one is left to give one back.
#pragma once

#include "common/files.h"

#include <cerrno>
#include <cstdint>
#include <string>

namespace korvane {

// A failure for want of a resource of the process or the system, which the
// run cannot pass over.
struct ShortageError : IoError {
  using IoError::IoError;
  ~ShortageError() override;
};

// True for the errors that mean a shortage of the process or the system
// (EMFILE, ENFILE, ENOMEM, ENOBUFS), rather than the state of the file.
bool is_shortage(int err);

// The same for the failure of a read, where EIO counts too: a device that
// failed says nothing of the project.
bool is_read_shortage(int err);

// Throws ShortageError "cannot read PATH: REASON".
[[noreturn]] void fail_short(const std::string& path, int err);

namespace detail {
std::uint64_t descriptor_returns();
void descriptor_taken();
void descriptor_not_taken();
bool await_descriptor(int err, std::uint64_t seen, int& idle_waits, const std::string& path);
}  // namespace detail

// Opens a descriptor through `open` (a descriptor, or -1 with errno set)
// and counts it as held until close_held or returned_held. When the process
// or the system is out of descriptors, waits for one that the work holding
// descriptors elsewhere in the process gives back, and tries again; throws
// ShortageError naming `path` when none is held anywhere else (or all that
// hold one wait as well) and none comes back within a moment, and at once
// for any other shortage. Any other failure gives -1 with errno set, for the
// caller to treat as the file's own state.
template <typename Open>
int open_held(const std::string& path, Open&& open) {
  int idle_waits = 0;
  for (;;) {
    const std::uint64_t seen = detail::descriptor_returns();
    // Counted before it is open: a worker short of one must never find
    // every descriptor open and none counted, and give up.
    detail::descriptor_taken();
    const int fd = open();
    if (fd >= 0) return fd;
    const int err = errno;
    detail::descriptor_not_taken();
    if (!detail::await_descriptor(err, seen, idle_waits, path)) return -1;
  }
}

// Closes a descriptor from open_held and gives it back.
void close_held(int fd);

// Gives back a descriptor from open_held that was closed another way (with
// the folder listing that took it over).
void returned_held();

// Work that holds descriptors it does not open through open_held, such as
// the reading of an earlier graph beside the scan: while it lasts, it counts
// as one held descriptor, so a worker short of one waits for it to end
// rather than fail.
class DescriptorUse {
 public:
  DescriptorUse();
  ~DescriptorUse();
  DescriptorUse(const DescriptorUse&) = delete;
  DescriptorUse& operator=(const DescriptorUse&) = delete;
};

}  // namespace korvane
