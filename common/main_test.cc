#include "common/main.h"

#include "common/error.h"
#include "common/json.h"

#include "common/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

namespace korvane {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run_captured(int (*run)(int, char**)) {
  char prog[] = "tool";
  char* argv[] = {prog, nullptr};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = run_main("tool", "tool: error: ", 1, argv, run);
  std::cout.flush();
  Outcome o{status, "", ""};
  o.err = ::testing::internal::GetCapturedStderr();
  o.out = ::testing::internal::GetCapturedStdout();
  return o;
}

// A failure the program describes keeps its message; a fault of the program
// itself is reported apart, never as if the input were bad.
TEST(RunMain, ExpectedFailuresApartFromInternalFaults) {
  struct Case {
    const char* name;
    int (*run)(int, char**);
    Outcome want;
  };
  const Case cases[] = {
      {"success", [](int argc, char**) { return argc + 1; }, {2, "", ""}},
      {"project error", [](int, char**) -> int { throw Error("bad input"); },
       {1, "", "tool: error: bad input\n"}},
      {"derived project error", [](int, char**) -> int { throw JsonError("not JSON"); },
       {1, "", "tool: error: not JSON\n"}},
      {"logic error", [](int, char**) -> int { throw std::logic_error("no handler"); },
       {1, "", "tool: internal error: no handler\n"}},
      {"runtime error", [](int, char**) -> int { throw std::runtime_error("oops"); },
       {1, "", "tool: internal error: oops\n"}},
      {"out of memory", [](int, char**) -> int { throw std::bad_alloc(); },
       {1, "", "tool: error: out of memory\n"}},
      {"no standard type", [](int, char**) -> int { throw 42; },
       {1, "", "tool: internal error: exception of unknown type\n"}},
      {"output before the failure",
       [](int, char**) -> int {
         std::cout << "partial";
         throw Error("late");
       },
       {1, "partial", "tool: error: late\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = run_captured(c.run);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.out, c.want.out);
    EXPECT_EQ(got.err, c.want.err);
  }
}

// Runs run_main with this process's standard output replaced by `out`
// (closed when `out` is -1) and its standard error captured.
Outcome run_with_stdout(int out, int (*run)(int, char**)) {
  char prog[] = "tool";
  char* argv[] = {prog, nullptr};
  std::cout.flush();
  const int saved = ::dup(STDOUT_FILENO);
  ::testing::internal::CaptureStderr();
  if (out >= 0) {
    ::dup2(out, STDOUT_FILENO);
  } else {
    ::close(STDOUT_FILENO);
  }
  const int status = run_main("tool", "tool: error: ", 1, argv, run);
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return Outcome{status, "", ::testing::internal::GetCapturedStderr()};
}

// Output that never reached standard output turns a success into a failure
// with the system's reason; a status that is a failure already stays.
TEST(RunMain, StandardOutputThatCannotBeWritten) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const std::string no_space = "tool: error: cannot write to standard output: No space left on device\n";
  const std::string closed = "tool: error: cannot write to standard output: Bad file descriptor\n";
  struct Case {
    const char* name;
    int out;
    int (*run)(int, char**);
    Outcome want;
  };
  const Case cases[] = {
      {"full", full, [](int, char**) { std::cout << "text\n"; return 0; }, {1, "", no_space}},
      {"closed", -1, [](int, char**) { std::cout << "text\n"; return 0; }, {1, "", closed}},
      {"nothing written to a closed one", -1, [](int, char**) { return 0; }, {0, "", ""}},
      {"flushed twice, told once", full,
       [](int, char**) {
         std::cout << "a" << std::flush;
         std::cout << std::string(100000, 'b') << std::flush;
         return 0;
       },
       {1, "", no_space}},
      {"a usage error stays 2", full,
       [](int, char**) { std::cout << "text\n"; return 2; }, {2, "", no_space}},
      {"a failure keeps its message", full,
       [](int, char**) -> int {
         std::cout << "partial\n";
         throw Error("late");
       },
       {1, "", "tool: error: late\n" + no_space}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = run_with_stdout(c.out, c.run);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.err, c.want.err);
  }
  ::close(full);
  // The next program's output goes out again.
  EXPECT_TRUE(std::cout.good());
}

// Whatever the sizes and flushes of the pieces, standard output gets every
// byte in order, and before a message on standard error.
TEST(RunMain, StandardOutputGetsEveryByteInOrder) {
  testing::TempDir dir;
  const std::string path = dir / "out";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  const Outcome got = run_with_stdout(file, [](int, char**) {
    std::cout << 'a' << "bc" << 12 << std::string(20000, 'x') << '\n';
    for (int i = 0; i < 5000; ++i) std::cout << i << ' ';
    std::cout << std::flush << std::string(16384, 'y') << "end\n";
    std::cerr << "note\n";
    std::cout << "after";
    return 0;
  });
  ::close(file);
  std::string want = "abc12" + std::string(20000, 'x') + '\n';
  for (int i = 0; i < 5000; ++i) want += std::to_string(i) + ' ';
  want += std::string(16384, 'y') + "end\nafter";
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "note\n");
  const std::string got_out = testing::read_text(path);
  EXPECT_EQ(got_out.size(), want.size());
  EXPECT_TRUE(got_out == want);
}

bool xfsz_ignored() {
  struct sigaction now {};
  ::sigaction(SIGXFSZ, nullptr, &now);
  return now.sa_handler == SIG_IGN;
}

// A file size limit fails a write (EFBIG) instead of killing the program; a
// program started in its place gets the signal as the program got it.
TEST(RunMain, FileSizeSignalIgnoredWhileTheProgramRuns) {
  struct sigaction starting {}, before {};
  starting.sa_handler = SIG_DFL;
  sigemptyset(&starting.sa_mask);
  ::sigaction(SIGXFSZ, &starting, &before);
  char prog[] = "tool";
  char* argv[] = {prog, nullptr};
  const int status = run_main("tool", "tool: error: ", 1, argv, [](int, char**) {
    if (!xfsz_ignored()) return 10;
    {
      const StartingSignals around_exec;
      if (xfsz_ignored()) return 11;
    }
    return xfsz_ignored() ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
  ::sigaction(SIGXFSZ, &before, nullptr);
}

}  // namespace
}  // namespace korvane
