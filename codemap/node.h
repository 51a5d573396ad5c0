// Records of the information graph: the node record type, its stored form and
// edge records. Shared with the syntax-tree scanner, so both store a graph the
// same way.
#pragma once

#include "common/graph_records.h"
#include "common/json.h"

namespace codemap {

using korvane::Json;
using korvane::Node;
using korvane::dedupe_edges;
using korvane::edge_record;

}  // namespace codemap
