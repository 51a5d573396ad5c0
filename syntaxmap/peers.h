// Structural peer edges: files of one directory whose names follow a pairing
// convention (a routes file and its middleware, a service and its repository,
// a model and its schema, ...) are linked both ways. Only the stem of the
// file name counts, never its extension or content.
#pragma once

#include "common/graph_records.h"

#include <string>
#include <vector>

namespace syntaxmap {

// For every unordered pair of files of one directory that fits a convention,
// the edge from the file listed first to the other, then the edge back, both
// "structural_peer". Directories in order of their first file, pairs by the
// position of the first file, then of the second.
std::vector<korvane::GraphEdge> _structural_peer_edges(const std::vector<std::string>& file_ids);

}  // namespace syntaxmap
