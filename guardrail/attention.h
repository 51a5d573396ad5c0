// How much attention the session has paid to each file: every weighted read
// or edit in the action graph counts, halving with each hour of its age.
#pragma once

#include "common/padded_file.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace guardrail {

// Weight of each action kind; every other kind, case included, weighs 0.
inline constexpr std::array<std::pair<std::string_view, int>, 4> KIND_WEIGHT = {{
    {"read", 2},
    {"read_cache_hit", 1},
    {"register_edit", 8},
    {"edit_observation", 5},
}};

// A file whose score reaches this (inclusive) is at risk.
inline constexpr double RISK_THRESHOLD = 4.0;

// An action's weight halves with every this many seconds of age.
inline constexpr double HALF_LIFE_SEC = 3600.0;

int kind_weight(std::string_view kind);

struct AttentionRecord {
  std::string path;  // the file exactly as the action graph records it
  double score = 0.0;
  std::int64_t reads = 0;
  std::int64_t edits = 0;
  std::int64_t last_ts = 0;
  // False when scoring left this record out (build_attention with names):
  // its score then stays 0.0, its counts and last_ts are still right.
  bool scored = true;
};

// Records in the order each file was first named by a weighted action.
using Attention = std::vector<AttentionRecord>;

// Parses the action graph text (strict UTF-8, no byte-order mark) and scores
// every weighted action against now_ts (seconds since the epoch). Throws
// korvane::JsonError or Utf8Error when the text is malformed, InputError when
// the graph has the wrong shape (a top level that is not an object counts as
// that, whatever follows).
Attention build_attention(std::string_view graph_text, std::int64_t now_ts);

// build_attention on the text of the file that read_action_graph
// (action_graph.h) gives.
Attention build_attention(const korvane::PaddedFile& graph, std::int64_t now_ts);

// The same, but only records that may stand for a file of one of these last
// names get a score: a score costs a power per action, and only the records
// that decide a target are ever weighed. A recorded path whose last name is
// another one names another file unless that last name is a symbolic link;
// the caller scores everything again when such a record decides a target.
// Paths of any unusual shape (absolute, "." or ".." or empty components) are
// always scored.
Attention build_attention(std::string_view graph_text, std::int64_t now_ts,
                          const std::vector<std::string>& names);
Attention build_attention(const korvane::PaddedFile& graph, std::int64_t now_ts,
                          const std::vector<std::string>& names);

}  // namespace guardrail
