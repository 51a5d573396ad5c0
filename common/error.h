// The base of every error the project's code throws for a failure it
// describes: bad input, unreadable or malformed files, a missing program.
// Whatever else reaches a program's main is an internal fault.
#pragma once

#include <stdexcept>

namespace korvane {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
  // Out of line, like every derived error's destructor: the key function puts
  // the class's vtable and type information in one library only, so that a
  // process loading several of ours holds one copy.
  ~Error() override;
};

}  // namespace korvane
