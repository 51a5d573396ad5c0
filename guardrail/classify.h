// Reading the hook input and deciding whether a tool call is one the hook
// weighs at all: writes, edits, and shell commands that destroy or overwrite.
#pragma once

#include "common/json.h"
#include "common/regex.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace guardrail {

using korvane::Json;

inline constexpr std::string_view BASH_TOOL = "Bash";
inline constexpr std::string_view EDIT_TOOL = "Edit";
inline constexpr std::array<std::string_view, 2> WRITE_TOOLS = {"Write", "NotebookEdit"};

// Irreversible shell commands (case-insensitive, multi-line).
const korvane::Regex& HARD_BASH();
// Overwriting shell commands (case-insensitive, multi-line); tried only when
// HARD_BASH finds nothing.
const korvane::Regex& SOFT_BASH();

// Commands at least this long are matched with compiled (JIT) twins of the
// patterns: the interpreter tries every alternative at every byte and, from
// every command start, a lazy ".+?" up to the end of the line, which on long
// text costs seconds; the compile pays for itself only on long text.
inline constexpr std::size_t LONG_TEXT_BYTES = 4096;
// HARD_BASH and SOFT_BASH, or their JIT twins when text is long; twins find
// the same matches.
const korvane::Regex& hard_bash_for(std::string_view text);
const korvane::Regex& soft_bash_for(std::string_view text);

// The two fields of the hook input that matter.
struct Call {
  std::string tool;  // "" when tool_name is missing
  Json tool_input;   // always an object
};

// Parses the hook input text and takes tool_name and tool_input from it;
// of tool_input only the fields the hook reads are kept. Throws when the text
// is not UTF-8 JSON (a byte-order mark included). nullopt when the input
// cannot describe a call the hook weighs: not an object, a tool_name that is
// not text, a truthy tool_input that is not an object.
std::optional<Call> read_call(std::string_view hook_input);

struct Classification {
  std::string op_label;  // as the report shows it
  bool is_hard = false;
  bool is_soft = false;
};

// nullopt means the call is allowed at once: a tool the hook ignores, a shell
// command that neither destroys nor overwrites, or a command that is not text.
std::optional<Classification> classify(const Call& call);

// The command text of a Bash call, a view into tool_input: "" when missing,
// nullopt when not text.
std::optional<std::string_view> bash_command(const Json& tool_input);

}  // namespace guardrail
