#include "guardrail/classify.h"

#include "guardrail/dom.h"

#include "common/text.h"

#include <algorithm>

namespace guardrail {

using korvane::Regex;

namespace {

constexpr std::string_view kHardBash =
    R"re((?:^|[;&|\n]\s*)rm\s+(?:-[rRf]+\s+){1,3}\S+|(?:^|[;&|\n]\s*)find\s+.+?-delete|(?:^|[;&|\n]\s*):\s*>\s*\S+|(?:^|[;&|\n]\s*)truncate\s|(?:^|[;&|\n]\s*)dd\s+if=/dev/zero|(?:^|[;&|\n]\s*)mkfs\b|(?:^|[;&|\n]\s*)shred\s)re";
constexpr std::string_view kSoftBash = R"re((?<![>])>\s*(?!>)\S+|(?:^|[;&|\n]\s*)rm\s+(?!-[rRf])\S+)re";
constexpr std::uint32_t kBashFlags = korvane::kIgnoreCase | korvane::kMultiline;

}  // namespace

// The hook matches each pattern once or twice per process, on short texts:
// the JIT compile would cost more than it saves.

const Regex& HARD_BASH() {
  static const Regex re(kHardBash, kBashFlags | korvane::kNoJit);
  return re;
}

const Regex& SOFT_BASH() {
  static const Regex re(kSoftBash, kBashFlags | korvane::kNoJit);
  return re;
}

const Regex& hard_bash_for(std::string_view text) {
  if (text.size() < LONG_TEXT_BYTES) return HARD_BASH();
  static const Regex re(kHardBash, kBashFlags);
  return re;
}

const Regex& soft_bash_for(std::string_view text) {
  if (text.size() < LONG_TEXT_BYTES) return SOFT_BASH();
  static const Regex re(kSoftBash, kBashFlags);
  return re;
}

std::optional<Call> read_call(std::string_view hook_input) {
  simdjson::dom::parser parser;
  dom::Element root = dom::parse(parser, hook_input);
  if (!root.is_object()) return std::nullopt;
  auto input = root.get_object().value_unsafe();
  Call call;
  if (auto name = dom::find(input, "tool_name")) {
    // A tool name that is not text matches no tool.
    if (!name->is_string()) return std::nullopt;
    call.tool = std::string(name->get_string().value_unsafe());
  }
  call.tool_input = Json::object();
  auto args = dom::find(input, "tool_input");
  if (!args || !dom::truthy(*args)) return call;
  if (!args->is_object()) return std::nullopt;
  // A Write carries the whole new file text: copy only what is read.
  for (const char* key : {"command", "file_path", "path", "notebook_path"}) {
    if (auto v = dom::find(args->get_object().value_unsafe(), key)) call.tool_input[key] = dom::to_json(*v);
  }
  return call;
}

std::optional<std::string_view> bash_command(const Json& tool_input) {
  auto it = tool_input.find("command");
  if (it == tool_input.end()) return std::string_view();
  if (!it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

std::optional<Classification> classify(const Call& call) {
  Classification c;
  if (std::find(WRITE_TOOLS.begin(), WRITE_TOOLS.end(), call.tool) != WRITE_TOOLS.end()) {
    c.op_label = call.tool;
    return c;
  }
  if (call.tool == EDIT_TOOL) {
    c.op_label = "Edit";
    return c;
  }
  if (call.tool != BASH_TOOL) return std::nullopt;

  auto cmd = bash_command(call.tool_input);
  if (!cmd) return std::nullopt;
  if (hard_bash_for(*cmd).test(*cmd)) {
    c.is_hard = true;
  } else if (soft_bash_for(*cmd).test(*cmd)) {
    c.is_soft = true;
  } else {
    return std::nullopt;
  }
  // Cut first, trim second: blanks at the start shorten the text shown.
  c.op_label = "bash: ";
  c.op_label += korvane::strip(korvane::cp_prefix(*cmd, 120));
  return c;
}

}  // namespace guardrail
