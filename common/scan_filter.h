// The file test both scanners share; only their constants differ.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// True when the text holds a folder named "venv" or ".venv".
bool under_venv(std::string_view posix);

// True when the path's lower-cased extension is one of `exts`.
bool has_extension_in(std::string_view path, const std::vector<std::string>& exts);

// True for the graph and symbol index that codemap writes by default
// (brindle-dashboard/data/info_graph.json and symbol_index.json), wherever in
// the tree a run from some directory left them. `below_root` is the path
// below the scanned root, starting with "/". Only these exact names in that
// folder: a user's own file beside them is still read.
bool is_default_output(std::string_view below_root);

// The accepted files under root: directories in `skip_dirs` are never entered,
// the venv test sees only the path below the root, and neither codemap's
// default outputs nor `exclude_resolved` (the command's own output files) are
// ever listed.
std::vector<std::string> walk_source_files(const std::string& root,
                                           const std::vector<std::string>& skip_dirs,
                                           const std::vector<std::string>& exts,
                                           const std::vector<std::string>& exclude_resolved);

}  // namespace korvane
