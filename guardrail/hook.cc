#include "guardrail/hook.h"

#include "guardrail/action_graph.h"
#include "guardrail/at_risk.h"
#include "guardrail/attention.h"
#include "guardrail/classify.h"
#include "guardrail/report.h"
#include "guardrail/targets.h"

#include "common/paths.h"

#include <algorithm>

namespace guardrail {

namespace {

constexpr std::string_view kGraphFile = "chat_action_graph.json";

// Above this many target paths (a long shell command) nothing is kept per
// target: each is normalized as it is needed, every record is scored, and
// only the entries that the report can list are kept.
constexpr std::size_t kManyTargets = 64;

// Keeps the first MAX_LISTED entries in the report's order (score
// descending, equal scores in the order found) as entries are offered in the
// order found; the report then lists exactly what it would list of all.
void keep_listed(std::vector<AtRiskEntry>& top, const AttentionRecord& rec) {
  auto at = std::find_if(top.begin(), top.end(), [&](const AtRiskEntry& e) { return e.score < rec.score; });
  if (at == top.end() && top.size() >= MAX_LISTED) return;
  top.insert(at, AtRiskEntry{rec.path, rec.score, rec.reads, rec.edits, rec.last_ts});
  if (top.size() > MAX_LISTED) top.pop_back();
}

Outcome run_many(const HookEnv& env, const std::vector<std::string_view>& paths,
                 const std::function<std::int64_t()>& now, const Classification& cls) {
  const Outcome allow;
  TargetNormalizer normalize_target;
  std::size_t next = 0;
  auto dir = find_data_dir_from(env.br_data_dir, [&]() -> std::optional<std::string> {
    if (next == paths.size()) return std::nullopt;
    return normalize_target(paths[next++]);
  });
  if (!dir) return allow;

  const korvane::PaddedFile graph = read_action_graph(korvane::path_join(dir->data_dir, kGraphFile));
  const std::int64_t now_ts = now();
  const Attention attention = build_attention(graph, now_ts);
  if (attention.empty()) return allow;

  RecordMatcher matcher(attention, dir->project_root);
  std::vector<AtRiskEntry> top;
  for (std::string_view p : paths) {
    const std::size_t i = matcher.find(normalize_target(p));
    if (i != NO_RECORD && attention[i].score >= RISK_THRESHOLD) keep_listed(top, attention[i]);
  }
  if (top.empty()) return allow;
  Verdict v = verdict_and_report(std::move(top), now_ts, cls.is_hard, cls.op_label);
  return Outcome{v.exit_code, std::move(v.report)};
}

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
  const std::vector<std::string_view> paths = target_path_views(*call);
  if (paths.empty() && !cls->is_hard) return allow;
  if (paths.size() > kManyTargets) return run_many(env, paths, now, *cls);

  // Each target's absolute form serves the data-directory search and the
  // comparison with the graph alike: the file system is asked once.
  std::vector<std::string> abs_targets;
  std::vector<std::string> target_names;
  for (const auto& p : paths) {
    abs_targets.push_back(normalize(p));
    target_names.push_back(korvane::name(abs_targets.back()));
  }
  auto dir = find_data_dir_normalized(env.br_data_dir, abs_targets);
  if (!dir) return allow;

  const korvane::PaddedFile graph = read_action_graph(korvane::path_join(dir->data_dir, kGraphFile));
  const std::int64_t now_ts = now();
  // Scores only where a target's name makes them matter.
  Attention attention = build_attention(graph, now_ts, target_names);
  const std::vector<std::size_t> deciding = deciding_records(abs_targets, attention, dir->project_root);
  const bool unscored = std::any_of(deciding.begin(), deciding.end(), [&](std::size_t i) {
    return i != NO_RECORD && !attention[i].scored;
  });
  // A symbolic link led a record of another name to a target: score all.
  if (unscored) attention = build_attention(graph, now_ts);

  std::vector<AtRiskEntry> at_risk = at_risk_entries(deciding, attention);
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
