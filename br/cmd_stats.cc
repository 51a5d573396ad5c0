/*
 * Turns the parsed records of the token usage log into an event count, a token total, per-mode
 * sums and the last counted records, then renders these as a JSON payload or a text report.
 * summarise_token_usage walks the records once in log order. For each record, record_tokens
 * decides whether it counts and record_mode decides which sum it joins. Every sum goes through
 * checked_add.
 */
#include "br/cmd_stats.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "br/cmd_jsonl.h"
#include "br/store.h"
#include "common/error.h"
#include "common/pyvalue.h"

namespace br {

namespace {

// __builtin_add_overflow reports wraparound, so INT64_MAX plus 1 throws instead of giving a
// negative total.
std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw korvane::Error("token sum beyond 64 bits");
  return sum;
}

// The record's tokens, or nullopt when the record cannot be counted.
std::optional<std::int64_t> record_tokens(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("total_tokens");
  // An object without total_tokens still counts as an event and adds 0.
  if (it == record.end()) return 0;
  return korvane::to_int(*it);
}

// Non-text modes are counted under their printed form, so the integer 1 and
// the text "1" share a mode.
std::string record_mode(const Json& record) {
  auto it = record.find("mode");
  if (it == record.end()) return "unknown";
  return korvane::py_str(*it);
}

}  // namespace

TokenStats summarise_token_usage(const std::vector<Json>& records) {
  TokenStats stats;
  std::unordered_map<std::string, std::size_t> mode_at;
  std::vector<const Json*> counted;
  for (const Json& record : records) {
    std::optional<std::int64_t> tokens = record_tokens(record);
    if (!tokens) continue;
    ++stats.event_count;
    stats.total_tokens = checked_add(stats.total_tokens, *tokens);
    std::string mode = record_mode(record);
    // mode_at maps a mode to its slot in by_mode. A new mode is given the current size and is
    // appended next, so both stay aligned in first-seen order: with modes b, A, b the slots are
    // b:0 and A:1.
    auto [it, fresh] = mode_at.try_emplace(mode, stats.by_mode.size());
    if (fresh) stats.by_mode.emplace_back(std::move(mode), 0);
    std::int64_t& sum = stats.by_mode[it->second].second;
    sum = checked_add(sum, *tokens);
    counted.push_back(&record);
  }
  // counted points into `records`, so the copies are made here. With 25 counted records, first is
  // 5 and indexes 5 to 24 are kept.
  const std::size_t first = counted.size() > RECENT_RECORDS ? counted.size() - RECENT_RECORDS : 0;
  for (std::size_t i = first; i < counted.size(); ++i) stats.recent.push_back(*counted[i]);
  return stats;
}

Json TokenStats::to_json() const {
  Json modes = Json::object();
  for (const auto& [mode, sum] : by_mode) modes[mode] = sum;
  Json payload = Json::object();
  payload["event_count"] = event_count;
  payload["total_tokens"] = total_tokens;
  payload["by_mode"] = std::move(modes);
  // Set before the loop so an empty recent still writes [].
  payload["recent"] = Json::array();
  for (const Json& record : recent) payload["recent"].push_back(record);
  return payload;
}

std::string TokenStats::text_report() const {
  std::string out = "Events: " + std::to_string(event_count) + "\n";
  out += "Total tokens: " + std::to_string(total_tokens) + "\n";
  // std::string compares bytes, which for UTF-8 is code-point order.
  std::vector<std::pair<std::string, std::int64_t>> sorted = by_mode;
  // Pairs sort by mode first, and modes are unique, so the sum never decides the order.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [mode, sum] : sorted) out += "- " + mode + ": " + std::to_string(sum) + "\n";
  return out;
}

int cmd_stats(const korvane::cli::Args& args) {
  // Everything is read and summed before the first byte is printed.
  const TokenStats stats = summarise_token_usage(parse_json_lines(read_log_text(TOKEN_LOG())));
  if (args.flag("json")) {
    std::cout << korvane::dump_json(stats.to_json(), korvane::Layout::Indented) << '\n';
  } else {
    std::cout << stats.text_report();
  }
  return 0;
}

}  // namespace br
