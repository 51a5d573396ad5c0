// For tests of work that runs short of descriptors: a child process whose
// descriptor table has only a few free places left.
#pragma once

#include "common/testing.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <exception>
#include <functional>
#include <string>

namespace korvane::testing {

// In a sanitized build, UndefinedBehaviorSanitizer checks an object's
// dynamic type through a pipe it opens on the spot, and reads the process's
// memory map to pass over what it was told to: with the descriptor table
// full it can do neither, and reports a fault where there is none. Tests
// that fill a process's table run only in a plain build.
inline constexpr bool kTableCanBeFilled = !kAddressSanitizer;

// Runs fn in a child process whose descriptor table has exactly `spare` free
// places: its limit is lowered and all but `spare` places below it are
// filled. Returns what fn returns, or "exception: WHAT" for what it throws;
// "child failed" when the child did not get that far.
inline std::string with_spare_descriptors(int spare, const std::function<std::string()>& fn) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "child failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "child failed";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    int filled[64];
    int count = 0;
    for (int fd; count < 64 && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      filled[count++] = fd;
    }
    if (count < spare) ::_exit(3);
    for (int i = 0; i < spare; ++i) ::close(filled[--count]);
    std::string out;
    try {
      out = fn();
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    }
    const bool ok =
        ::write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(ok ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

}  // namespace korvane::testing
