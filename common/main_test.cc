#include "common/main.h"

#include "common/error.h"
#include "common/json.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvane
