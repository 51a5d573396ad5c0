// Values parsed by simdjson's DOM reader, given the forms the general JSON
// reader and writer give them (common/json.h), without a second parse.
#pragma once

#include "common/json.h"

#include <simdjson.h>

#include <stdexcept>
#include <string>

namespace korvane {

// A value nested deeper than the general reader allows.
struct TooDeep : Error {
  TooDeep();
  ~TooDeep() override;
};

// The value as the general reader reads it: a repeated key stands at its
// first position with its last value.
Json dom_to_json(const simdjson::dom::element& e);

// The indented text of a node record's value in a graph file: the bytes the
// general writer gives for it at that place. Throws TooDeep.
std::string element_text(const simdjson::dom::element& e);

}  // namespace korvane
