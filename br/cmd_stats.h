// `br stats`: sums the token usage log that other components write.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/cli.h"
#include "common/json.h"

namespace br {

using korvane::Json;

// How many records of the log `recent` keeps.
inline constexpr std::size_t RECENT_RECORDS = 20;

struct TokenStats {
  std::int64_t event_count = 0;
  std::int64_t total_tokens = 0;
  // Mode text and its sum, in the order each mode first occurs.
  std::vector<std::pair<std::string, std::int64_t>> by_mode;
  // The last RECENT_RECORDS counted records, oldest first.
  std::vector<Json> recent;

  // {"event_count", "total_tokens", "by_mode", "recent"}
  Json to_json() const;
  // "Events: N", "Total tokens: T", then "- MODE: SUM" by mode text.
  std::string text_report() const;
};

// Sums the records in log order. A record counts when it is an object whose
// `total_tokens` (absent: 0) reads as an integer; others are skipped, so one
// bad line from a writer cannot hide the rest. A sum beyond 64 bits throws.
TokenStats summarise_token_usage(const std::vector<Json>& records);

// Reads TOKEN_LOG (missing: no records) and prints the report, or the stats
// payload with --json. Returns 0; an unreadable log throws.
int cmd_stats(const korvane::cli::Args& args);

}  // namespace br
