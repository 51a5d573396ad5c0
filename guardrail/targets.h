// Which files a tool call touches, where the session's action graph lives,
// and the absolute form in which target paths are compared with the graph.
#pragma once

#include "guardrail/classify.h"

#include "common/string_hash.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace guardrail {

// Picks target paths out of a shell command: the first operand after the
// options of an rm (also at the end of a longer word), or the target of a
// single ">" redirection. Case-sensitive.
const korvane::Regex& TARGET_PATTERN();

// Target paths in the order found, duplicates kept, each trimmed and
// non-empty; neither expanded nor resolved.
std::vector<std::string> target_paths(const Call& call);
// The same as views into call, which must outlive them: a long command may
// name millions.
std::vector<std::string_view> target_path_views(const Call& call);

struct DataDir {
  std::string data_dir;
  std::string project_root;  // the directory above data_dir
};

// br_data_dir is the value of BR_DATA_DIR (nullopt when unset). A non-empty
// value wins as written, untested. Otherwise the first ".brindle" holding
// "chat_action_graph.json", looking upwards from each target path in turn
// (the path itself first) and last from the working directory.
std::optional<DataDir> find_data_dir(const std::optional<std::string>& br_data_dir,
                                     const std::vector<std::string>& paths);
// The same search from target paths already normalized (normalize() of each,
// in order), which the comparison with the action graph needs again.
std::optional<DataDir> find_data_dir_normalized(const std::optional<std::string>& br_data_dir,
                                                const std::vector<std::string>& abs_paths);
// The same search with the normalized target paths asked for one by one, and
// only as far as the search goes: next_root yields the next one, nullopt
// after the last.
std::optional<DataDir> find_data_dir_from(const std::optional<std::string>& br_data_dir,
                                          const std::function<std::optional<std::string>()>& next_root);

// Home-expands and resolves raw; when either fails, raw as written (in
// lexical normal form, so a relative path stays relative). A path of any
// length is resolved one component at a time below the real path resolved so
// far, which stays short however long the text, so a link's ".." leads above
// the link's target in a long path as in a short one; only components beyond
// a path too long for the system to look up are taken as written.
// Never throws.
std::string normalize(std::string_view raw);

// normalize() for many targets: each directory is resolved once, then a
// file in it costs one status query, a missing one included. Same results
// as normalize().
class TargetNormalizer {
 public:
  std::string operator()(std::string_view raw);

 private:
  // Directory as written (home expanded) -> resolved, nullopt on a loop.
  std::unordered_map<std::string, std::optional<std::string>, korvane::StringHash, std::equal_to<>>
      resolved_dirs_;
};

}  // namespace guardrail
