/*
 * Finds the running program's directory by resolving the /proc/self/exe link with realpath.
 */
#include "common/self_path.h"

#include "common/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvane {

std::string executable_dir() {
  char buf[PATH_MAX];
  if (realpath("/proc/self/exe", buf) == nullptr) {
    throw IoError(std::string("cannot locate the running program: ") + std::strerror(errno));
  }
  std::string exe(buf);
  const std::size_t slash = exe.rfind('/');
  // For "/prog" the slash sits at 0, so "/" is returned, not an empty text.
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace korvane
