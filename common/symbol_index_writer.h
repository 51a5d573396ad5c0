// The symbol index a scanner command writes next to its graph.
#pragma once

#include "common/graph_records.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace korvane {

struct SymbolIndex {
  std::string text;  // one-line JSON object, no final newline
  std::size_t entries = 0;
};

// One entry per symbol node id, in node order: line_start, line_end,
// body_hash, confidence ("" when absent) and path. A repeated id keeps its
// first position and takes the later node's values. Built on `threads`
// workers (0: one per core); the text does not depend on the count.
SymbolIndex build_symbol_index(const Graph& graph, unsigned threads = 0);

// The same text handed to `sink` in pieces, so it is never held whole;
// returns the number of entries.
std::size_t write_symbol_index(const Graph& graph,
                               const std::function<void(std::string_view)>& sink,
                               unsigned threads = 0);

}  // namespace korvane
