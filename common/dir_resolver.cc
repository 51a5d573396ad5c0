#include "common/dir_resolver.h"

#include "common/paths.h"

#include <sys/stat.h>

#include <string_view>

namespace korvane {

std::string DirResolver::resolve(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return korvane::resolve(path);
  const std::string_view dir(path.data(), slash);
  const std::string_view name = std::string_view(path).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return korvane::resolve(path);
  if (!cached_ || dir != dir_) {
    cached_ = false;
    dir_.assign(dir);
    resolved_dir_ = korvane::resolve(dir_);
    cached_ = true;
  }
  std::string out = resolved_dir_;
  if (out.back() != '/') out += '/';
  out += name;
  // A link (or a name that cannot be examined) takes the full resolution,
  // with its loop checks.
  struct stat st;
  if (::lstat(out.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return korvane::resolve(path);
  return out;
}

}  // namespace korvane
