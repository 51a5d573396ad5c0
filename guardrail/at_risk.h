// Which target files of the call are at risk: for each target, the first
// attention record that names the same file decides, by its score.
#pragma once

#include "guardrail/attention.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace guardrail {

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
