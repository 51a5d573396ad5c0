#include "guardrail/targets.h"

#include "common/paths.h"
#include "common/text.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <unordered_set>

#include <sys/stat.h>

namespace guardrail {

using korvane::Regex;

namespace {

constexpr std::string_view kPathKeys[] = {"file_path", "path", "notebook_path"};
constexpr std::string_view kDataDirName = ".brindle";
constexpr std::string_view kGraphName = "chat_action_graph.json";
constexpr std::string_view TARGET_PATTERN_TEXT =
    R"re((?:rm\s+(?:-\S+\s+)*|(?<![>])>(?!>)\s*)([^\s;&|><\"'`\\]+))re";

// Any entry counts, of any kind; one whose existence cannot be tested (no
// search permission, a loop, an embedded NUL, a path too long) counts as
// absent. stat() opens nothing, so a FIFO or a device there cannot block it.
bool entry_exists(const std::string& p) {
  if (p.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Walks up from each search root in turn; all ancestors of one root are
// tried before the next root. A directory whose chain was walked before
// without success ends the walk at once: everything above it was tested
// then. The walk takes ever shorter views of one copy of the path, so a path
// of many components costs its length, not its length per component.
class DataDirSearch {
 public:
  std::optional<DataDir> search_up(std::string_view root) {
    // A target file's own path is tested but not remembered: there may be
    // millions of them, and their directories are shared.
    if (auto found = test(root)) return found;
    if (is_top(root)) return std::nullopt;
    std::string_view dir = parent_of(root);
    if (tested_.contains(dir)) return std::nullopt;
    dir = chains_.emplace_back(dir);
    while (true) {
      // Longer paths cannot be tested at all; remembering them only costs.
      if (dir.size() < PATH_MAX && !tested_.insert(dir).second) return std::nullopt;
      if (auto found = test(dir)) return found;
      if (is_top(dir)) return std::nullopt;
      dir = parent_of(dir);
    }
  }

 private:
  std::optional<DataDir> test(std::string_view dir) {
    // The system refuses a path this long unread.
    if (dir.size() >= PATH_MAX) return std::nullopt;
    candidate_.assign(dir);
    if (candidate_.back() != '/') candidate_ += '/';
    candidate_ += kDataDirName;
    const std::size_t data_dir_size = candidate_.size();
    candidate_ += '/';
    candidate_ += kGraphName;
    if (!entry_exists(candidate_)) return std::nullopt;
    candidate_.resize(data_dir_size);
    return DataDir{candidate_, std::string(dir)};
  }

  static bool is_top(std::string_view dir) { return dir == "." || dir == "/" || dir == "//"; }

  // The lexical parent of a path in normal form ("a/b" -> "a", "/a" -> "/",
  // "//a" -> "//", "a" and ".." -> "."), a prefix of it except for ".".
  static std::string_view parent_of(std::string_view p) {
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    const std::size_t root = p.starts_with("//") ? 2 : p.starts_with('/') ? 1 : 0;
    return p.substr(0, slash < root ? root : slash);
  }

  std::string candidate_;
  // The walked chains, which the views in tested_ point into.
  std::deque<std::string> chains_;
  std::unordered_set<std::string_view> tested_;
};

}  // namespace

const Regex& TARGET_PATTERN() {
  static const Regex re(TARGET_PATTERN_TEXT, korvane::kNoJit);
  return re;
}

namespace {

// Compiled to machine code only for a command long enough to repay it: the
// compile alone costs a short call more than its whole match.
const Regex& target_pattern_for(std::string_view command) {
  if (command.size() < LONG_TEXT_BYTES) return TARGET_PATTERN();
  static const Regex jit(TARGET_PATTERN_TEXT);
  return jit;
}

}  // namespace

std::vector<std::string_view> target_path_views(const Call& call) {
  std::vector<std::string_view> paths;
  for (std::string_view key : kPathKeys) {
    auto it = call.tool_input.find(key);
    if (it == call.tool_input.end() || !it->is_string()) continue;
    std::string_view trimmed = korvane::strip(it->get_ref<const std::string&>());
    if (!trimmed.empty()) paths.push_back(trimmed);
  }
  if (call.tool != BASH_TOOL) return paths;

  auto cmd = bash_command(call.tool_input);
  if (!cmd) return paths;
  // Compiled to machine code for a long command, which may hold millions of
  // targets; matches are taken one at a time, not gathered first.
  const Regex& pattern = target_pattern_for(*cmd);
  pattern.for_each(*cmd, [&](const korvane::Match& m) {
    std::string_view word = korvane::strip(m.group(1).value_or(std::string_view{}));
    if (!word.empty() && word.front() != '-' && korvane::contains(word, "/")) paths.push_back(word);
    return true;
  });
  return paths;
}

std::vector<std::string> target_paths(const Call& call) {
  std::vector<std::string> paths;
  for (std::string_view p : target_path_views(call)) paths.emplace_back(p);
  return paths;
}

std::string normalize(std::string_view raw) {
  try {
    if (raw.find('\0') == std::string_view::npos) {
      auto expanded = korvane::expanduser(raw);
      if (expanded) return korvane::resolve(*expanded);
    }
  } catch (...) {
  }
  return korvane::pnorm(raw);
}

std::string TargetNormalizer::operator()(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return normalize(raw);
  std::optional<std::string> expanded;
  try {
    expanded = korvane::expanduser(raw);
  } catch (...) {
  }
  if (!expanded) return normalize(raw);
  const std::size_t slash = expanded->rfind('/');
  if (slash == std::string::npos || slash == 0) return normalize(raw);
  const std::string_view name = std::string_view(*expanded).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return normalize(raw);

  auto dir = resolved_dirs_.find(std::string_view(*expanded).substr(0, slash));
  if (dir == resolved_dirs_.end()) {
    std::optional<std::string> resolved;
    try {
      resolved = korvane::resolve(expanded->substr(0, slash));
    } catch (...) {
      // A loop on the way to the directory: the whole path fails alike.
    }
    dir = resolved_dirs_.emplace(expanded->substr(0, slash), std::move(resolved)).first;
  }
  if (!dir->second) return korvane::pnorm(raw);
  std::string out = *dir->second;
  if (out.back() != '/') out += '/';
  out += name;
  // Resolution keeps a name that is not a link, and one that cannot be
  // looked at, as written (a missing file, mostly); the same failure then
  // ends its own check for a loop, unless it is the loop itself. A link
  // takes the full resolution.
  struct stat st;
  if (::lstat(out.c_str(), &st) == 0 ? !S_ISLNK(st.st_mode) : errno != ELOOP) return out;
  return normalize(raw);
}

std::optional<DataDir> find_data_dir(const std::optional<std::string>& br_data_dir,
                                     const std::vector<std::string>& paths) {
  std::vector<std::string> abs_paths;
  // BR_DATA_DIR wins untested: then nothing is resolved.
  if (!br_data_dir || br_data_dir->empty()) {
    for (const auto& p : paths) abs_paths.push_back(normalize(p));
  }
  return find_data_dir_normalized(br_data_dir, abs_paths);
}

std::optional<DataDir> find_data_dir_normalized(const std::optional<std::string>& br_data_dir,
                                                const std::vector<std::string>& abs_paths) {
  std::size_t next = 0;
  return find_data_dir_from(br_data_dir, [&]() -> std::optional<std::string> {
    if (next == abs_paths.size()) return std::nullopt;
    return abs_paths[next++];
  });
}

std::optional<DataDir> find_data_dir_from(const std::optional<std::string>& br_data_dir,
                                          const std::function<std::optional<std::string>()>& next_root) {
  if (br_data_dir && !br_data_dir->empty()) {
    std::string dir = korvane::pnorm(*br_data_dir);
    return DataDir{dir, korvane::parent(dir)};
  }

  // Each chain is tested from its root upwards; all ancestors of one root
  // come before the next root.
  DataDirSearch search;
  while (auto root = next_root()) {
    if (auto found = search.search_up(*root)) return found;
  }
  // The working directory as the system reports it, not resolved further. If
  // it cannot be had (removed meanwhile), there is nothing left to search.
  std::string cwd;
  try {
    cwd = korvane::current_dir();
  } catch (...) {
    return std::nullopt;
  }
  return search.search_up(korvane::pnorm(cwd));
}

}  // namespace guardrail
