#include "guardrail/hook.h"

#include "guardrail/attention.h"
#include "guardrail/classify.h"
#include "guardrail/report.h"
#include "guardrail/targets.h"

#include "common/paths.h"

namespace guardrail {

namespace {

constexpr std::string_view kGraphFile = "chat_action_graph.json";

Outcome run_steps(const HookEnv& env,
                  const std::function<std::optional<std::string>()>& read_input,
                  const std::function<std::int64_t()>& now) {
  const Outcome allow;
  if (env.br_guardrail && *env.br_guardrail == "0") return allow;

  auto text = read_input();
  if (!text) return allow;
  // A byte-order mark, bytes that are not UTF-8 and malformed JSON all throw.
  auto call = read_call(*text);
  if (!call) return allow;
  auto cls = classify(*call);
  if (!cls) return allow;

  // A hard command without targets still reads the graph, though only
  // target paths can put a file at risk.
  std::vector<std::string> paths = target_paths(*call);
  if (paths.empty() && !cls->is_hard) return allow;

  auto dir = find_data_dir(env.br_data_dir, paths);
  if (!dir) return allow;

  const korvane::PaddedFile graph = read_action_graph(korvane::path_join(dir->data_dir, kGraphFile));
  const std::int64_t now_ts = now();
  Attention attention = build_attention(graph, now_ts);

  std::vector<AtRiskEntry> at_risk = select_at_risk(paths, attention, dir->project_root);
  if (at_risk.empty()) return allow;

  Verdict v = verdict_and_report(std::move(at_risk), now_ts, cls->is_hard, cls->op_label);
  return Outcome{v.exit_code, std::move(v.report)};
}

}  // namespace

Outcome run_hook(const HookEnv& env, const std::function<std::optional<std::string>()>& read_input,
                 const std::function<std::int64_t()>& now) {
  try {
    return run_steps(env, read_input, now);
  } catch (...) {
    // Whatever went wrong, the hook must not stand in the assistant's way.
    return Outcome{};
  }
}

}  // namespace guardrail
