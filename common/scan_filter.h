// The file test both scanners share; only their constants differ.
#pragma once

#include "common/dir_resolver.h"
#include "common/walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// True when the text holds a folder named "venv" or ".venv".
bool under_venv(std::string_view posix);

// True when the path's lower-cased extension is one of `exts`.
bool has_extension_in(std::string_view path, const std::vector<std::string>& exts);

// True for a file id (the path below the scanned root that a file node is
// recorded under, links resolved) that names one of the scanners' own
// default outputs, wherever in the tree a run from some directory left them:
// codemap's graph and symbol index (brindle-dashboard/data/info_graph.json
// and symbol_index.json; a user's own file beside them is still read), and
// anything in a folder named .brindle, syntaxmap's output folder, which the
// walk never enters by name. Judged on the id rather than the walked path,
// so a link to such a file or folder does not bring it back either.
bool is_default_output(std::string_view file_id);

// A project file as a scanner takes it in.
struct ScannedFile {
  std::string file_id;
  std::int64_t size = 0;
  std::string bytes;
};

// The file id of a walked file, and its bytes as read_walked_file reads them
// (common/walk.h). Nothing when the id names a default output (then the file
// is not read), when the path no longer resolves or resolves outside the
// root, or when the file cannot be read or is over `max_bytes`.
std::optional<ScannedFile> read_scanned_file(const WalkedFile& file,
                                             const std::string& root_resolved,
                                             DirResolver& resolver, std::int64_t max_bytes);

// The accepted files under root: directories in `skip_dirs` are never entered,
// the venv test sees only the path below the root, and `exclude_resolved`
// (the command's own output files) are never listed. The scanners drop
// default outputs (above) by the id of each file.
std::vector<WalkedFile> walk_source_files(const std::string& root,
                                          const std::vector<std::string>& skip_dirs,
                                          const std::vector<std::string>& exts,
                                          const std::vector<std::string>& exclude_resolved);

}  // namespace korvane
