#include "guardrail/targets.h"

#include "common/paths.h"
#include "common/text.h"

#include <sys/stat.h>

namespace guardrail {

using korvane::Regex;

namespace {

constexpr std::string_view kPathKeys[] = {"file_path", "path", "notebook_path"};
constexpr std::string_view kDataDirName = ".brindle";
constexpr std::string_view kGraphName = "chat_action_graph.json";

// Any entry counts, of any kind; one whose existence cannot be tested (no
// search permission, a loop, an embedded NUL) counts as absent.
bool entry_exists(const std::string& p) {
  if (p.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

const Regex& TARGET_PATTERN() {
  static const Regex re(R"re((?:rm\s+(?:-\S+\s+)*|(?<![>])>(?!>)\s*)([^\s;&|><\"'`\\]+))re",
                        korvane::kNoJit);
  return re;
}

std::vector<std::string> target_paths(const Call& call) {
  std::vector<std::string> paths;
  for (std::string_view key : kPathKeys) {
    auto it = call.tool_input.find(key);
    if (it == call.tool_input.end() || !it->is_string()) continue;
    std::string_view trimmed = korvane::strip(it->get_ref<const std::string&>());
    if (!trimmed.empty()) paths.emplace_back(trimmed);
  }
  if (call.tool != BASH_TOOL) return paths;

  auto cmd = bash_command(call.tool_input);
  if (!cmd) return paths;
  for (const auto& m : TARGET_PATTERN().find_all(*cmd)) {
    std::string_view word = korvane::strip(m.group(1).value_or(std::string_view{}));
    if (word.empty() || word.front() == '-' || !korvane::contains(word, "/")) continue;
    paths.emplace_back(word);
  }
  return paths;
}

std::string normalize(std::string_view raw) {
  try {
    if (raw.find('\0') == std::string_view::npos) {
      if (auto expanded = korvane::expanduser(raw)) return korvane::resolve(*expanded);
    }
  } catch (...) {
  }
  return korvane::pnorm(raw);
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
  if (br_data_dir && !br_data_dir->empty()) {
    std::string dir = korvane::pnorm(*br_data_dir);
    return DataDir{dir, korvane::parent(dir)};
  }

  // Tests one chain of directories, the root itself first; the same
  // directory may be tested again from another root.
  auto search_up = [](std::string dir) -> std::optional<DataDir> {
    while (true) {
      std::string candidate = korvane::path_join(dir, kDataDirName);
      if (entry_exists(korvane::path_join(candidate, kGraphName))) {
        return DataDir{candidate, dir};
      }
      std::string up = korvane::parent(dir);
      if (up == dir) return std::nullopt;
      dir = std::move(up);
    }
  };

  for (const auto& p : abs_paths) {
    if (auto found = search_up(p)) return found;
  }
  // The working directory as the system reports it, not resolved further. If
  // it cannot be had (removed meanwhile), there is nothing left to search.
  std::string cwd;
  try {
    cwd = korvane::current_dir();
  } catch (...) {
    return std::nullopt;
  }
  return search_up(korvane::pnorm(cwd));
}

}  // namespace guardrail
