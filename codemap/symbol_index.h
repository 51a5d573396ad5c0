// The codemap command's side files: the symbol index it writes next to the
// graph, and the reuse map it reads from its previous graph. Both are shared
// with the syntax-tree scanner (common/graph_files.h).
#pragma once

#include "codemap/scan.h"
#include "common/graph_files.h"

namespace codemap {

using korvane::SymbolIndex;
using korvane::build_symbol_index;
using korvane::existing_nodes_from_text;
using korvane::load_existing_nodes;

}  // namespace codemap
