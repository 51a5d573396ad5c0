#include "guardrail/attention.h"

#include "guardrail/dom.h"
#include "guardrail/errors.h"
#include "guardrail/targets.h"

#include "common/paths.h"

#include <cerrno>
#include <cmath>
#include <unordered_map>

#include <sys/stat.h>

namespace guardrail {

namespace {

using dom::Element;

bool is_read_kind(std::string_view kind) { return kind == "read" || kind == "read_cache_hit"; }

// The fields of one action the hook reads, taken in one pass over its keys;
// of repeated keys the last counts.
struct ActionFields {
  std::optional<Element> kind, payload, ts;
};

ActionFields action_fields(simdjson::dom::object action) {
  ActionFields f;
  for (auto field : action) {
    if (field.key == "kind") {
      f.kind = field.value;
    } else if (field.key == "payload") {
      f.payload = field.value;
    } else if (field.key == "ts") {
      f.ts = field.value;
    }
  }
  return f;
}

// The action's time as an integer: falsy values read as 0, fractions are cut
// toward zero, text must hold a whole decimal number. Values beyond 64 bits
// saturate; ages are then computed wide, so scores stay right.
std::int64_t action_ts(const ActionFields& f) {
  if (!f.ts || !dom::truthy(*f.ts)) return 0;
  auto value = dom::to_int_saturating(*f.ts);
  if (!value) throw InputError("action ts is not an integer");
  return *value;
}

// The action's file: "" when missing or falsy; anything else must be text.
std::string_view action_file(const ActionFields& f) {
  if (!f.payload || !dom::truthy(*f.payload)) return {};
  if (!f.payload->is_object()) throw InputError("action payload is not an object");
  auto file = dom::find(f.payload->get_object().value_unsafe(), "file");
  if (!file || !dom::truthy(*file)) return {};
  if (!file->is_string()) throw InputError("action file is not text");
  return file->get_string().value_unsafe();
}

// The action's weight; a kind of any scalar type other than text weighs 0.
int action_weight(const ActionFields& f, std::string_view& kind) {
  if (!f.kind) return 0;
  if (f.kind->is_array() || f.kind->is_object()) throw InputError("action kind is a container");
  if (!f.kind->is_string()) return 0;
  kind = f.kind->get_string().value_unsafe();
  return kind_weight(kind);
}

bool has_dotdot(std::string_view p) {
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// Whether resolving joined is sure to end in its own last name, which is
// then all a comparison needs: a long session names hundreds of files, and
// resolving each costs a system call per component where this costs one.
// Resolution changes the last name only when that name is a link or "..". A
// ".." anywhere is left to resolution, since after a missing directory it
// can climb back to a link; so is a loop (ELOOP), which resolution reports.
bool keeps_last_name(const std::string& joined) {
  if (joined.find('\0') != std::string::npos) return false;
  const std::string p = korvane::pnorm(joined);
  if (has_dotdot(p)) return false;
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return !S_ISLNK(st.st_mode);
  // The name, and all below a missing or unsearchable directory, stays as written.
  return errno == ENOENT || errno == ENOTDIR || errno == EACCES;
}

}  // namespace

int kind_weight(std::string_view kind) {
  for (const auto& [name, weight] : KIND_WEIGHT) {
    if (name == kind) return weight;
  }
  return 0;
}

Attention build_attention(std::string_view graph_text, std::int64_t now_ts) {
  simdjson::dom::parser parser;
  Element graph = dom::parse(parser, graph_text);
  if (!graph.is_object()) throw InputError("action graph is not an object");
  Attention attention;
  auto actions = dom::find(graph.get_object().value_unsafe(), "actions");
  if (!actions) return attention;
  if (!actions->is_array()) throw InputError("actions is not a list");

  std::unordered_map<std::string_view, std::size_t> index;
  simdjson::dom::array list = actions->get_array().value_unsafe();
  for (Element item : list) {
    if (!item.is_object()) throw InputError("action is not an object");
    const ActionFields fields = action_fields(item.get_object().value_unsafe());
    std::string_view kind;
    const int weight = action_weight(fields, kind);
    if (weight == 0) continue;

    std::string_view file = action_file(fields);
    if (file.empty()) continue;
    const std::int64_t ts = action_ts(fields);

    // Wide arithmetic: a saturated ts far in the past must not overflow.
    __int128 age = static_cast<__int128>(now_ts) - ts;
    if (age < 0) age = 0;
    const double decay = std::pow(2.0, -static_cast<double>(age) / HALF_LIFE_SEC);

    // The views point into the parser's document, which outlives the loop.
    auto [slot, fresh] = index.try_emplace(file, attention.size());
    if (fresh) attention.push_back(AttentionRecord{std::string(file)});
    AttentionRecord& rec = attention[slot->second];
    rec.score += weight * decay;
    if (is_read_kind(kind)) {
      ++rec.reads;
    } else {
      ++rec.edits;
    }
    if (ts > rec.last_ts) rec.last_ts = ts;
  }
  return attention;
}

std::vector<AtRiskEntry> select_at_risk(const std::vector<std::string>& paths,
                                        const Attention& attention,
                                        const std::string& project_root) {
  std::vector<AtRiskEntry> at_risk;
  // Each record's absolute form is the same for every target: resolve it
  // once, and only when a target walks that far.
  std::vector<std::optional<std::string>> abs_graph(attention.size());
  auto graph_path = [&](std::size_t i) -> const std::string& {
    if (!abs_graph[i]) {
      const std::string& rel = attention[i].path;
      try {
        if (rel.find('\0') != std::string::npos) throw InputError("NUL in path");
        abs_graph[i] = korvane::resolve(korvane::path_join(project_root, rel));
      } catch (...) {
        // A "~" in a recorded path is never expanded; only a loop of links
        // lands here, and the text as recorded stands for the file.
        abs_graph[i] = korvane::pnorm(rel);
      }
    }
    return *abs_graph[i];
  };

  // Per record, looked at once: whether resolution keeps its last name.
  struct LastName {
    bool checked = false;
    bool kept = false;
    std::string name;
  };
  std::vector<LastName> last_names(attention.size());
  auto names_other_file = [&](std::size_t i, const std::string& target_name) {
    LastName& n = last_names[i];
    if (!n.checked) {
      const std::string joined = korvane::path_join(project_root, attention[i].path);
      n.checked = true;
      n.kept = keeps_last_name(joined);
      if (n.kept) n.name = korvane::name(korvane::pnorm(joined));
    }
    return n.kept && n.name != target_name;
  };

  for (const auto& raw : paths) {
    std::string abs_target = normalize(raw);
    const std::string target_name = korvane::name(abs_target);
    for (std::size_t i = 0; i < attention.size(); ++i) {
      // A record that keeps a last name other than the target's names another file.
      if (!abs_graph[i] && names_other_file(i, target_name)) continue;
      if (graph_path(i) != abs_target) continue;
      const AttentionRecord& rec = attention[i];
      if (rec.score >= RISK_THRESHOLD) {
        at_risk.push_back(AtRiskEntry{rec.path, rec.score, rec.reads, rec.edits, rec.last_ts});
      }
      break;
    }
  }
  return at_risk;
}

}  // namespace guardrail
