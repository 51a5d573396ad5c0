// For end-to-end tests of outputs that are streams: reading what a program
// writes into a FIFO while it runs.
#pragma once

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::testing {

// Reads what the running program `pid` writes into the FIFO `fifo` (which
// the program must not have opened yet) until the program has ended; the
// program is left for the caller to reap. A program that opens the FIFO to
// read, rather than to write, would wait for a writer for ever: now and then
// a writer is opened here and closed at once, so that such a program reads
// nothing and goes on, and its test fails instead of hanging.
inline std::string read_fifo_while_running(const std::string& fifo, pid_t pid) {
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return "";
  std::string got;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A writer is there: wait for its bytes or its end.
      pollfd p{reader, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    // No writer now: the program has not opened the FIFO yet, or is done.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid) {
      break;
    }
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    ::usleep(1000);
  }
  ::close(reader);
  return got;
}

}  // namespace korvane::testing
