#include "guardrail/hook.h"

#include "guardrail/action_graph.h"
#include "guardrail/at_risk.h"
#include "guardrail/attention.h"
#include "guardrail/classify.h"
#include "guardrail/report.h"
#include "guardrail/targets.h"

#include "common/paths.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace guardrail {

namespace {

constexpr std::string_view kGraphFile = "chat_action_graph.json";

// Above this many target paths (a long shell command) little is kept per
// target: each distinct text is normalized as it is needed, every record is
// scored, and only the entries that the report can list are kept.
constexpr std::size_t kManyTargets = 64;

// A target at risk and its place among the targets.
struct Listed {
  const AttentionRecord* rec;
  std::size_t at;
};

// Keeps the first MAX_LISTED entries in the report's order (score
// descending, equal scores in the order found), in whatever order they are
// offered; the report then lists exactly what it would list of all. False
// when the entry is not among them.
bool keep_listed(std::vector<Listed>& top, const AttentionRecord& rec, std::size_t at) {
  auto after = std::find_if(top.begin(), top.end(), [&](const Listed& e) {
    return e.rec->score < rec.score || (e.rec->score == rec.score && e.at > at);
  });
  if (after == top.end() && top.size() >= MAX_LISTED) return false;
  top.insert(after, Listed{&rec, at});
  if (top.size() > MAX_LISTED) top.pop_back();
  return true;
}

// The places of the targets with equal texts side by side, each text's in
// the order found. A long command repeats its targets; sorted places cost a
// word per target where a map of the texts would cost dozens of bytes.
std::vector<std::size_t> places_by_text(const std::vector<std::string_view>& paths) {
  std::vector<std::size_t> places(paths.size());
  std::iota(places.begin(), places.end(), std::size_t{0});
  std::sort(places.begin(), places.end(), [&](std::size_t a, std::size_t b) {
    const int c = paths[a].compare(paths[b]);
    return c < 0 || (c == 0 && a < b);
  });
  return places;
}

Outcome run_many(const HookEnv& env, const std::vector<std::string_view>& paths,
                 const std::function<std::int64_t()>& now, const Classification& cls) {
  const Outcome allow;
  // Each distinct text is resolved once for the search and once for the
  // comparison, however often it is repeated.
  const std::vector<std::size_t> places = places_by_text(paths);
  std::vector<bool> repeated(paths.size());
  for (std::size_t k = 1; k < places.size(); ++k) {
    if (paths[places[k]] == paths[places[k - 1]]) repeated[places[k]] = true;
  }

  TargetNormalizer normalize_target;
  std::size_t next = 0;
  // The target the search normalized last (mostly the one that found the
  // data directory), which the comparison needs again.
  std::optional<std::pair<std::size_t, std::string>> searched;
  auto dir = find_data_dir_from(env.br_data_dir, [&]() -> std::optional<std::string> {
    // A repeated text's chain was searched already, in vain.
    while (next < paths.size() && repeated[next]) ++next;
    if (next == paths.size()) return std::nullopt;
    searched.emplace(next, normalize_target(paths[next]));
    ++next;
    return searched->second;
  });
  if (!dir) return allow;

  const korvane::PaddedFile graph = read_action_graph(korvane::path_join(dir->data_dir, kGraphFile));
  const std::int64_t now_ts = now();
  const Attention attention = build_attention(graph, now_ts);
  if (attention.empty()) return allow;

  RecordMatcher matcher(attention, dir->project_root);
  std::vector<Listed> top;
  for (std::size_t start = 0, end = 0; start < places.size(); start = end) {
    const std::size_t first = places[start];
    for (end = start + 1; end < places.size() && paths[places[end]] == paths[first];) ++end;
    const std::size_t i = matcher.find(searched && searched->first == first ? searched->second
                                                                             : normalize_target(paths[first]));
    const bool at_risk = i != NO_RECORD && attention[i].score >= RISK_THRESHOLD;
    if (!at_risk) continue;
    // The text's later places come after its earlier ones in the report's
    // order too: once one is refused, so are the rest.
    for (std::size_t k = start; k < end; ++k) {
      if (!keep_listed(top, attention[i], places[k])) break;
    }
  }
  if (top.empty()) return allow;
  std::vector<AtRiskEntry> listed;
  for (const Listed& e : top) {
    listed.push_back(AtRiskEntry{e.rec->path, e.rec->score, e.rec->reads, e.rec->edits, e.rec->last_ts});
  }
  Verdict v = verdict_and_report(std::move(listed), now_ts, cls.is_hard, cls.op_label);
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
