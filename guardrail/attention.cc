#include "guardrail/attention.h"

#include "guardrail/action_graph.h"
#include "guardrail/record_paths.h"

#include "common/json.h"
#include "common/padded_file.h"
#include "common/pyvalue.h"
#include "common/string_hash.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace guardrail {

namespace {

namespace od = simdjson::ondemand;

bool is_read_kind(std::string_view kind) { return kind == "read" || kind == "read_cache_hit"; }

// Scores the actions of the graph's last "actions" list.
class Scorer final : public ActionSink {
 public:
  // names: when given, only records that may name a file of these last
  // names are scored.
  Scorer(std::int64_t now_ts, const std::vector<std::string>* names) : now_ts_(now_ts), names_(names) {}

  void start_list() override {
    last_age_.reset();
    attention_.clear();
    index_.clear();
  }

  // Whether the action had the shape the scoring needs.
  bool add(const ActionSeen& a) override {
    // The weight; a kind of any scalar type other than text weighs 0.
    if (!a.kind.present) return true;
    if (a.kind.type == od::json_type::array || a.kind.type == od::json_type::object) return false;
    if (a.kind.type != od::json_type::string) return true;
    const std::string_view kind = a.kind.text;
    const int weight = kind_weight(kind);
    if (weight == 0) return true;

    // The file: nothing when missing or falsy; anything else must be text.
    if (!a.payload.present || !a.payload.truthy) return true;
    if (a.payload.type != od::json_type::object) return false;
    if (!a.file.present || !a.file.truthy) return true;
    if (a.file.type != od::json_type::string) return false;

    auto ts = action_ts(a.ts);
    if (!ts) return false;

    auto slot = index_.find(std::string_view(a.file.text));
    if (slot == index_.end()) {
      slot = index_.emplace(a.file.text, attention_.size()).first;
      attention_.push_back(AttentionRecord{std::string(a.file.text)});
      attention_.back().scored = wanted(a.file.text);
    }
    AttentionRecord& rec = attention_[slot->second];
    if (rec.scored) {
      // Wide arithmetic: a saturated ts far in the past must not overflow.
      __int128 age = static_cast<__int128>(now_ts_) - *ts;
      if (age < 0) age = 0;
      rec.score += weight * decay(age);
    }
    if (is_read_kind(kind)) {
      ++rec.reads;
    } else {
      ++rec.edits;
    }
    if (*ts > rec.last_ts) rec.last_ts = *ts;
    return true;
  }

  Attention take_attention() { return std::move(attention_); }

 private:
  bool wanted(std::string_view path) const {
    if (names_ == nullptr) return true;
    const auto last = plain_last_name(path);
    if (!last) return true;
    return std::find(names_->begin(), names_->end(), *last) != names_->end();
  }

  // Actions of one second share their age; the power is the same each time.
  double decay(__int128 age) {
    if (!last_age_ || *last_age_ != age) {
      last_age_ = age;
      last_decay_ = std::pow(2.0, -static_cast<double>(age) / HALF_LIFE_SEC);
    }
    return last_decay_;
  }

  // The action's time as an integer: falsy values read as 0, fractions are
  // cut toward zero, text must hold a whole decimal number. Values beyond 64
  // bits saturate; ages are then computed wide, so scores stay right.
  static std::optional<std::int64_t> action_ts(const Seen& ts) {
    if (!ts.present || !ts.truthy) return 0;
    switch (ts.type) {
      case od::json_type::number:
        switch (ts.number_type) {
          case od::number_type::signed_integer:
            return ts.i;
          case od::number_type::unsigned_integer:
            return korvane::to_int_saturating(korvane::Json(ts.u));
          case od::number_type::floating_point_number:
            return korvane::to_int_saturating(korvane::Json(ts.d));
        }
        return std::nullopt;
      case od::json_type::boolean:
        return korvane::to_int_saturating(korvane::Json(ts.b));
      case od::json_type::string:
        return korvane::to_int_saturating(korvane::Json(std::string(ts.text)));
      default:
        return std::nullopt;
    }
  }

  std::int64_t now_ts_;
  const std::vector<std::string>* names_;
  std::optional<__int128> last_age_;
  double last_decay_ = 0.0;
  Attention attention_;
  std::unordered_map<std::string, std::size_t, korvane::StringHash, std::equal_to<>> index_;
};

// Scores the graph text, which must be followed by SIMDJSON_PADDING readable
// bytes; names as for Scorer.
Attention score_padded(std::string_view text, std::int64_t now_ts, const std::vector<std::string>* names) {
  Scorer scorer(now_ts, names);
  // No "actions" key: nothing to score.
  if (!walk_action_graph(text, scorer)) return Attention{};
  return scorer.take_attention();
}

}  // namespace

int kind_weight(std::string_view kind) {
  for (const auto& [name, weight] : KIND_WEIGHT) {
    if (name == kind) return weight;
  }
  return 0;
}

Attention build_attention(std::string_view graph_text, std::int64_t now_ts) {
  const simdjson::padded_string padded(graph_text);
  return score_padded(std::string_view(padded.data(), padded.size()), now_ts, nullptr);
}

Attention build_attention(std::string_view graph_text, std::int64_t now_ts,
                          const std::vector<std::string>& names) {
  const simdjson::padded_string padded(graph_text);
  return score_padded(std::string_view(padded.data(), padded.size()), now_ts, &names);
}

Attention build_attention(const korvane::PaddedFile& graph, std::int64_t now_ts) {
  return score_padded(graph.view(), now_ts, nullptr);
}

Attention build_attention(const korvane::PaddedFile& graph, std::int64_t now_ts,
                          const std::vector<std::string>& names) {
  return score_padded(graph.view(), now_ts, &names);
}

}  // namespace guardrail
