// The symbol record that every extractor returns, syntax-tree or regex, and
// the edge record of import-like relations: the same records codemap uses.
#pragma once

#include "common/graph_records.h"
#include "common/json.h"

namespace syntaxmap {

using korvane::Json;
using korvane::SymbolRecord;
using korvane::edge_record;

}  // namespace syntaxmap
