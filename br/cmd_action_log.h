// The action log: `br action log` appends one event per run to ACTION_LOG,
// and the prime command shows the most recent ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli.h"
#include "common/json.h"

namespace br {

using korvane::Json;

// The --meta text as the event's `meta` object, or why it is refused.
struct MetaParse {
  std::optional<Json> meta;  // set when the text is accepted
  std::string error;         // the description after "invalid --meta JSON: "
};
// Empty text gives an empty object; any other text must be one JSON object.
MetaParse parse_meta(std::string_view text);

// {"timestamp", "kind", "summary", "meta"}, in that order.
Json make_action_event(const std::string& timestamp, const std::string& kind,
                       const std::string& summary, const Json& meta);

// The last `limit` usable lines of ACTION_LOG as JSON values, oldest first
// (0: all; -n: all but the first n). Values that are not objects are returned
// too. A missing log gives none; an unreadable or non-UTF-8 log throws.
std::vector<Json> read_action_events(std::int64_t limit = 8);

// `br action log`: prints "ok" and returns 0, or returns 2 for a bad --meta
// without touching the log.
int cmd_action_log(const korvane::cli::Args& args);

}  // namespace br
