// The verdict on the files at risk and the short report the assistant reads.
#pragma once

#include "guardrail/at_risk.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace guardrail {

// At most this many files are listed, and only they weigh in the verdict.
inline constexpr std::size_t MAX_LISTED = 4;

struct Verdict {
  int exit_code = 0;   // 1 warning, 2 hard block
  std::string report;  // the whole text, ending in a line feed
};

// Minutes since last_ts, rounded half to even, or "?" when last_ts is 0.
std::string age_minutes(std::int64_t now_ts, std::int64_t last_ts);

// One listed file: "  path  [read N×, edited M×, last touched K min ago]".
std::string entry_line(const AtRiskEntry& entry, std::int64_t now_ts);

// A block needs a hard command and a listed file edited at least twice;
// anything else at risk is a warning. at_risk must not be empty.
Verdict verdict_and_report(std::vector<AtRiskEntry> at_risk, std::int64_t now_ts, bool is_hard,
                           std::string_view op_label);

}  // namespace guardrail
