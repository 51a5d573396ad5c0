// The hook's run from the raw hook input to an exit status: 0 allows the call
// silently, 1 warns, 2 blocks. Every failure it meets allows the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace guardrail {

// The program's description of itself; a run never prints it.
inline constexpr std::string_view DOC =
    "Korvane Guardrail \u2014 PreToolUse hook.\n"
    "\n"
    "Intercepts destructive Claude Code tool calls and warns before touching\n"
    "files that have received high session attention.\n"
    "\n"
    "Set BR_GUARDRAIL=0 to disable.\n"
    "\n"
    "Exit codes (Claude Code hook protocol):\n"
    "  0  \u2014 allow silently\n"
    "  1  \u2014 warn Claude; Claude should ask user to confirm before proceeding\n"
    "  2  \u2014 hard block shown directly to user (reserved for rm -rf of high-attention files)\n";

// What the run reads from its environment (nullopt: the variable is unset).
struct HookEnv {
  std::optional<std::string> br_guardrail;
  std::optional<std::string> br_data_dir;
};

struct Outcome {
  int status = 0;
  std::string report;  // empty exactly when status is 0
};

// read_input yields the whole standard input, or nullopt when it cannot be
// read; it is not called when the hook is switched off. now yields the UTC
// time in whole seconds and is called at most once, just before scoring.
Outcome run_hook(const HookEnv& env, const std::function<std::optional<std::string>()>& read_input,
                 const std::function<std::int64_t()>& now);

}  // namespace guardrail
