/*
 * Builds the warning or block report for the at-risk files. Each entry becomes one line with its
 * read and edit counts and its age in minutes. verdict_and_report sorts, trims and picks the exit
 * code before assembling the text, whose second line is always the operation label.
 */
#include "guardrail/report.h"

#include "common/pyvalue.h"

#include <algorithm>

namespace guardrail {

namespace {

constexpr std::string_view kTimes = "\u00d7";  // the multiplication sign

}  // namespace

std::string age_minutes(std::int64_t now_ts, std::int64_t last_ts) {
  // A last_ts of 0 prints "?". Otherwise the difference in seconds becomes minutes through
  // korvane::round_half_even, so 1500 s ago gives "25".
  if (last_ts == 0) return "?";
  // Wide difference: both ends may sit at the limits of 64 bits.
  __int128 diff = static_cast<__int128>(now_ts) - last_ts;
  double minutes = korvane::round_half_even(static_cast<double>(diff) / 60.0);
  return std::to_string(static_cast<long long>(minutes));
}

std::string entry_line(const AtRiskEntry& entry, std::int64_t now_ts) {
  std::string counts;
  // A zero count is left out, so two edits and no reads give "[edited 2×, last touched 0 min
  // ago]".
  if (entry.reads != 0) {
    counts += "read " + std::to_string(entry.reads);
    counts += kTimes;
  }
  if (entry.edits != 0) {
    if (!counts.empty()) counts += ", ";
    counts += "edited " + std::to_string(entry.edits);
    counts += kTimes;
  }
  return "  " + entry.path + "  [" + counts + ", last touched " +
         age_minutes(now_ts, entry.last_ts) + " min ago]";
}

Verdict verdict_and_report(std::vector<AtRiskEntry> at_risk, std::int64_t now_ts, bool is_hard,
                           std::string_view op_label) {
  // Stable: equal scores keep the order of the target paths.
  std::stable_sort(at_risk.begin(), at_risk.end(),
                   [](const AtRiskEntry& a, const AtRiskEntry& b) { return a.score > b.score; });
  // Only the MAX_LISTED highest-scoring entries remain, and the block decision below looks only at
  // those.
  if (at_risk.size() > MAX_LISTED) at_risk.resize(MAX_LISTED);

  std::int64_t max_edits = 0;
  for (const auto& e : at_risk) max_edits = std::max(max_edits, e.edits);

  Verdict v;
  // A hard command blocks with 2 only when some listed file has two or more edits; every other
  // case warns with 1.
  const bool block = is_hard && max_edits >= 2;
  v.exit_code = block ? 2 : 1;

  std::string& r = v.report;
  r += "Korvane Guardrail [";
  r += block ? "HARD BLOCK" : "WARNING";
  r += "]\n";
  r += "Operation: ";
  r += op_label;
  r += "\n\nThe following high-attention files will be affected:\n\n";
  for (const auto& e : at_risk) r += entry_line(e, now_ts) + "\n";
  r += "\nThis operation cannot be undone.\n";
  r += block ? "Please type 'yes, proceed' to confirm, or rephrase your request.\n"
             : "Please confirm with the user before proceeding.\n";
  r += "\n  (To bypass: set BR_GUARDRAIL=0 in your environment)\n";
  return v;
}

}  // namespace guardrail
