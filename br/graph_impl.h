// Internal to the br library: the parsed form behind Graph and RecordRef, for
// the code that reads node and edge members at scoring speed.
#pragma once

#include "br/graph.h"

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace br {

struct Graph::Impl {
  // The parsed form owns every string (unescaped) and number of the file; the
  // records below are positions in it, so nothing is copied per node.
  simdjson::dom::document doc;
  simdjson::dom::element root;
  bool null_graph = true;
  ListState nodes_state = ListState::Absent;
  ListState edges_state = ListState::Absent;
  std::vector<simdjson::dom::element> nodes;
  std::vector<simdjson::dom::element> edges;
};

struct GraphAccess {
  static const simdjson::dom::element* element(const RecordRef& r) {
    return static_cast<const simdjson::dom::element*>(r.elem_);
  }
};

// The last value of a key: a repeated key reads as its last occurrence.
std::optional<simdjson::dom::element> find_member(const simdjson::dom::element& e,
                                                  std::string_view key);
// Text form of a stored value: strings unchanged, None/True/False, numbers in
// their JSON form, containers in repr form.
std::string scalar_text(const simdjson::dom::element& e);
Json element_to_json(const simdjson::dom::element& e, bool with_content = true);

}  // namespace br
