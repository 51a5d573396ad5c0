// Resolving the many file paths of one walk without resolving every folder
// on the way again for each file.
#pragma once

#include <string>

namespace korvane {

// The resolved form of file paths (links followed, as resolve() gives it),
// looking each directory up once: a file that is not itself a link resolves
// to its resolved directory joined with its name, so it costs one status
// query instead of one per path component. The walk lists the files of one
// directory together, so keeping only the last directory is enough. One
// object per thread.
class DirResolver {
 public:
  std::string resolve(const std::string& path);

 private:
  bool cached_ = false;
  std::string dir_;
  std::string resolved_dir_;
};

}  // namespace korvane
