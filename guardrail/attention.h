// How much attention the session has paid to each file: every weighted read
// or edit in the action graph counts, halving with each hour of its age.
#pragma once

#include "common/padded_file.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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

// No session comes near this; a larger action graph is not read.
inline constexpr std::int64_t MAX_GRAPH_BYTES = std::int64_t(256) << 20;

// The action graph file as build_attention below reads it, without a copy.
// Throws korvane::IoError when it cannot be read, and InputError when it is
// not a regular file (links followed) or larger than MAX_GRAPH_BYTES. Never
// blocks: a FIFO or a device in its place is refused without reading.
korvane::PaddedFile read_action_graph(const std::string& graph_path);

// build_attention on the file's text.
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

// A target file at risk; fields of its attention record.
struct AtRiskEntry {
  std::string path;
  double score = 0.0;
  std::int64_t reads = 0;
  std::int64_t edits = 0;
  std::int64_t last_ts = 0;
};

// For each target path, in order, the first record (in attention order) whose
// file resolves to the same absolute path decides alone: it is listed when
// its score reaches the threshold. Recorded paths are joined to project_root.
// Every record must be scored.
std::vector<AtRiskEntry> select_at_risk(const std::vector<std::string>& paths,
                                        const Attention& attention,
                                        const std::string& project_root);

// The steps of select_at_risk, for targets already normalized (normalize()
// of each): the index of the record that decides each target, in target
// order, or NO_RECORD when no record names its file.
inline constexpr std::size_t NO_RECORD = static_cast<std::size_t>(-1);
std::vector<std::size_t> deciding_records(const std::vector<std::string>& abs_targets,
                                          const Attention& attention,
                                          const std::string& project_root);
// The steps of deciding_records one target at a time, for callers that do
// not keep every target's absolute form.
class RecordMatcher {
 public:
  RecordMatcher(const Attention& attention, const std::string& project_root);
  ~RecordMatcher();
  RecordMatcher(const RecordMatcher&) = delete;
  RecordMatcher& operator=(const RecordMatcher&) = delete;
  // The record that decides abs_target (normalize() of a target), or NO_RECORD.
  std::size_t find(const std::string& abs_target);

 private:
  // After this many targets the records are indexed by the last name they keep.
  static constexpr std::size_t kIndexAfter = 16;
  struct State;
  std::unique_ptr<State> state_;
};

// The entries of the deciding records whose score reaches the threshold;
// those records must be scored.
std::vector<AtRiskEntry> at_risk_entries(const std::vector<std::size_t>& deciding,
                                         const Attention& attention);

}  // namespace guardrail
