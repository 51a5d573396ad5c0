// Where the running program lives, for data and libraries installed beside it
// (grammars/, libcodemap.so, data/). A copied install tree finds its own copies.
#pragma once

#include <string>

namespace korvane {

// Directory of the running executable, links resolved (/proc/self/exe).
// Throws IoError when the kernel does not tell.
std::string executable_dir();

}  // namespace korvane
