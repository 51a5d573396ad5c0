// The codemap command's side files: the symbol index it writes next to the
// graph, and the reuse map it reads from its previous graph.
#pragma once

#include "codemap/scan.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace codemap {

struct SymbolIndex {
  std::string text;       // one-line JSON object, no final newline
  std::size_t entries = 0;
};

// One entry per symbol node id, in node order: line_start, line_end,
// body_hash, confidence ("" when absent) and path. A repeated id keeps its
// first position and takes the later node's values.
SymbolIndex build_symbol_index(const Graph& graph);

// The file node records of a previous graph file keyed by id. Any failure
// (unreadable, invalid UTF-8 or JSON, wrong shapes) gives an empty map.
ExistingNodes load_existing_nodes(const std::string& graph_path);

// Same, from the file's bytes.
ExistingNodes existing_nodes_from_text(std::string_view bytes);

}  // namespace codemap
