#include "guardrail/at_risk.h"

#include "guardrail/record_paths.h"
#include "guardrail/targets.h"

#include "common/paths.h"

#include <optional>
#include <string_view>
#include <unordered_map>

namespace guardrail {

struct RecordMatcher::State {
  const Attention& attention;
  const std::string& project_root;
  // Each record's absolute form is the same for every target: resolved
  // once, and only when a target walks that far.
  std::vector<std::optional<std::string>> abs_graph;
  // Per record, looked at once: the last name that resolution keeps, if so.
  struct LastName {
    bool checked = false;
    std::optional<std::string_view> name;
  };
  std::vector<LastName> last_names;
  std::vector<std::string> normal;
  std::optional<LastNames> last_name_of;
  std::size_t lookups = 0;
  // Built once many targets have been looked up: the records by the last
  // name they keep, and those whose last name resolution may change.
  bool indexed = false;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
  std::vector<std::size_t> any_name;

  State(const Attention& a, const std::string& root)
      : attention(a), project_root(root), abs_graph(a.size()), last_names(a.size()) {}

  const std::string& graph_path(std::size_t i) {
    if (!abs_graph[i]) abs_graph[i] = resolve_recorded(attention[i].path);
    return *abs_graph[i];
  }

  // A "~" in a recorded path is never expanded. When the path cannot be
  // resolved (a loop of links; a NUL, which no file name holds) the text as
  // recorded stands for the file.
  std::string resolve_recorded(const std::string& rel) const {
    if (rel.find('\0') == std::string::npos) {
      try {
        return korvane::resolve(korvane::path_join(project_root, rel));
      } catch (const korvane::PathError&) {
      }
    }
    return korvane::pnorm(rel);
  }

  const std::optional<std::string_view>& kept_name(std::size_t i) {
    LastName& n = last_names[i];
    if (!n.checked) {
      if (!last_name_of) {
        const std::string root = korvane::pnorm(project_root);
        normal.reserve(attention.size());
        for (const auto& rec : attention) normal.push_back(join_normal(root, rec.path));
        last_name_of.emplace(normal);
      }
      n.checked = true;
      n.name = last_name_of->kept(i);
    }
    return n.name;
  }

  bool names_other_file(std::size_t i, std::string_view target_name) {
    const auto& name = kept_name(i);
    return name && *name != target_name;
  }

  void build_index() {
    indexed = true;
    for (std::size_t i = 0; i < attention.size(); ++i) {
      const auto& name = kept_name(i);
      if (name) {
        by_name[*name].push_back(i);
      } else {
        any_name.push_back(i);
      }
    }
  }

  // The records in attention order that may name a file of this last name.
  std::size_t find_indexed(const std::string& abs_target, std::string_view target_name) {
    static const std::vector<std::size_t> none;
    auto it = by_name.find(target_name);
    const std::vector<std::size_t>& named = it == by_name.end() ? none : it->second;
    std::size_t a = 0, b = 0;
    while (a < named.size() || b < any_name.size()) {
      const bool take_named = b == any_name.size() || (a < named.size() && named[a] < any_name[b]);
      const std::size_t i = take_named ? named[a++] : any_name[b++];
      if (graph_path(i) == abs_target) return i;
    }
    return NO_RECORD;
  }
};

RecordMatcher::RecordMatcher(const Attention& attention, const std::string& project_root)
    : state_(std::make_unique<State>(attention, project_root)) {}

RecordMatcher::~RecordMatcher() = default;

std::size_t RecordMatcher::find(const std::string& abs_target) {
  State& s = *state_;
  const std::string target_name = korvane::name(abs_target);
  // A few targets walk the records; many would walk them again and again.
  if (!s.indexed && ++s.lookups > kIndexAfter) s.build_index();
  if (s.indexed) return s.find_indexed(abs_target, target_name);
  for (std::size_t i = 0; i < s.attention.size(); ++i) {
    // A record that keeps a last name other than the target's names another file.
    if (!s.abs_graph[i] && s.names_other_file(i, target_name)) continue;
    if (s.graph_path(i) != abs_target) continue;
    return i;
  }
  return NO_RECORD;
}

std::vector<std::size_t> deciding_records(const std::vector<std::string>& abs_targets,
                                          const Attention& attention,
                                          const std::string& project_root) {
  std::vector<std::size_t> deciding;
  deciding.reserve(abs_targets.size());
  RecordMatcher matcher(attention, project_root);
  for (const auto& abs_target : abs_targets) deciding.push_back(matcher.find(abs_target));
  return deciding;
}

std::vector<AtRiskEntry> at_risk_entries(const std::vector<std::size_t>& deciding,
                                         const Attention& attention) {
  std::vector<AtRiskEntry> at_risk;
  for (std::size_t i : deciding) {
    if (i == NO_RECORD) continue;
    const AttentionRecord& rec = attention[i];
    if (rec.score >= RISK_THRESHOLD) {
      at_risk.push_back(AtRiskEntry{rec.path, rec.score, rec.reads, rec.edits, rec.last_ts});
    }
  }
  return at_risk;
}

std::vector<AtRiskEntry> select_at_risk(const std::vector<std::string>& paths,
                                        const Attention& attention,
                                        const std::string& project_root) {
  std::vector<std::string> abs_targets;
  abs_targets.reserve(paths.size());
  for (const auto& raw : paths) abs_targets.push_back(normalize(raw));
  return at_risk_entries(deciding_records(abs_targets, attention, project_root), attention);
}

}  // namespace guardrail
