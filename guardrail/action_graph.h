// The action graph file, chat_action_graph.json: reading it and walking its
// JSON once, handing each action's fields to the scoring.
#pragma once

#include "common/padded_file.h"

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace guardrail {

// No session comes near this; a larger action graph is not read.
inline constexpr std::int64_t MAX_GRAPH_BYTES = std::int64_t(256) << 20;

// The action graph file as build_attention reads it, without a copy.
// Throws korvane::IoError when it cannot be read, and InputError when it is
// not a regular file (links followed) or larger than MAX_GRAPH_BYTES. Never
// blocks: a FIFO or a device in its place is refused without reading.
korvane::PaddedFile read_action_graph(const std::string& graph_path);

// What scoring needs of one value, noted while the value is checked; of
// repeated keys the last one's note counts.
struct Seen {
  bool present = false;
  simdjson::ondemand::json_type type = simdjson::ondemand::json_type::null;
  bool truthy = false;
  // Numbers and booleans, typed as the tree parser types them.
  simdjson::ondemand::number_type number_type = simdjson::ondemand::number_type::signed_integer;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0.0;
  bool b = false;
  // A string's unescaped bytes: in the document itself when it holds no
  // escape, else in copy (capacity reused).
  std::string_view text;
  std::string copy;
};

// One action's fields, noted in a single pass over its keys.
struct ActionSeen {
  Seen kind, payload, file, ts;
};

// Takes the actions of the graph's "actions" lists as the walk meets them.
class ActionSink {
 public:
  // An "actions" list begins; the last such key of the graph counts, so
  // this one replaces whatever an earlier list gave.
  virtual void start_list() = 0;
  // One action of the current list; false when it has the wrong shape,
  // which makes the list bad: the rest of it is then only checked.
  virtual bool add(const ActionSeen& action) = 0;

 protected:
  ~ActionSink() = default;
};

// Walks the graph text, which must be followed by SIMDJSON_PADDING readable
// bytes, checking every value and handing each action of every "actions"
// list to sink. Returns false when the graph has no "actions" key. Throws
// korvane::JsonError or Utf8Error when the text is malformed, InputError when
// the graph has the wrong shape (a top level that is not an object counts as
// that, whatever follows; a bad last "actions" list only once the whole text
// has been checked).
bool walk_action_graph(std::string_view text, ActionSink& sink);

}  // namespace guardrail
