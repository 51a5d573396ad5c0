// What the launcher hands to the assistant CLI: the prompt, the argument
// vector and the environment, and the replacement of the launcher's process
// by the assistant.
#pragma once

#include "brc_claude/options.h"
#include "common/error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brc_claude {

inline constexpr const char* ASSISTANT_PROGRAM = "claude";
inline constexpr const char* INSTALL_URL = "https://docs.anthropic.com/en/docs/claude-code/setup";

// Linux refuses a single argument of 32 pages (128 KiB) or more, its final
// NUL counted; this is the longest prompt that can still be handed over.
inline constexpr std::size_t MAX_ARGUMENT_BYTES = 128 * 1024 - 1;

struct LaunchError : korvane::Error {
  using korvane::Error::Error;
  ~LaunchError() override;
};

// The context block, the separator, the question and the fixed instruction,
// with no line break at the end.
std::string full_prompt(std::string_view context, std::string_view question);

// claude -p PROMPT --model MODEL, then the optional flags in a fixed order
// whatever the order on the launcher's own command line.
std::vector<std::string> assistant_command(const Options& options, const std::string& prompt);

// `environ`-style entries in order, minus CLAUDECODE and CLAUDE_CODE_SESSION
// (matched by exact name); nothing else is added or changed.
std::vector<std::string> assistant_environment(const char* const* environ_entries);

// The directories a program is looked up in: PATH split at ":" (an empty
// element is the working directory), the system's default path when PATH is
// unset, and none when it is empty.
std::vector<std::string> search_dirs(const char* path_value);

// The first "<dir>/<program>" that the user may execute and that is not a
// directory, or nullopt.
std::optional<std::string> find_program(std::string_view program, const char* path_value);

// Replaces the process with `program`, tried in each directory of the PATH of
// `env` in turn, with exactly `argv` and `env`. Returns only by throwing
// LaunchError: an argument holding a NUL byte, or every directory failing
// (the first failure other than "no such file", else the last one).
[[noreturn]] void replace_process(std::string_view program, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env);

}  // namespace brc_claude
