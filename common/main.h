// The one place where a program turns a failure that ends it into a message
// on standard error and an exit status.
#pragma once

#include <string_view>

namespace korvane {

// Runs `run` and returns its status. A korvane::Error that escapes it is a
// failure the program describes: `error_prefix` and the error's text, status 1.
// Running out of memory is told as such ("out of memory" after the prefix,
// status 1): it is the machine's limit, not a fault of the program or the
// input. Anything else (a std::logic_error, an exception of no
// standard type) is a fault of the program itself, reported apart as
// "PROG: internal error: ...", status 1, so that it is never mistaken for bad
// input. Standard output is flushed first, so that what was printed before the
// failure precedes the message.
//
// Output that never reached standard output is no success either: when a
// write to it failed (a full disk, a closed descriptor), the program says
// `error_prefix` "cannot write to standard output: " and the system's reason,
// and a status of 0 becomes 1; a program that failed already keeps its
// status. A file size limit makes writes fail with "File too large" instead of
// ending the program by a signal.
int run_main(std::string_view prog, std::string_view error_prefix, int argc, char** argv,
             int (*run)(int argc, char** argv));

// While it lives, the signals that run_main ignores for the program's own run
// have the disposition the program started with again. An ignored signal stays
// ignored across exec, so a program that replaces itself holds one of these
// around the exec; if the exec fails, they are ignored again.
class StartingSignals {
 public:
  StartingSignals();
  ~StartingSignals();
  StartingSignals(const StartingSignals&) = delete;
  StartingSignals& operator=(const StartingSignals&) = delete;
};

}  // namespace korvane
