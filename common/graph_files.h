// The side files of a scanner command: the symbol index written next to the
// graph, and the reuse map read from the previous graph file.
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

// Writes the graph to `graph_path` and its symbol index to `index_path`,
// each through a temporary file renamed into place. The index is rendered
// while the graph is written but takes its place only after the graph has:
// a failure on the graph leaves the earlier index as it was, and a failure on
// the index (raised after) still leaves the new graph. Returns the number of
// index entries.
std::size_t write_graph_files(const Graph& graph, const std::string& graph_path,
                              const std::string& index_path);

// The file node records of a previous graph file keyed by id. Any failure
// (unreadable, invalid UTF-8 or JSON, wrong shapes) gives an empty map.
ExistingNodes load_existing_nodes(const std::string& graph_path);

// Same, from the file's bytes (a leading byte-order mark is skipped).
ExistingNodes existing_nodes_from_text(std::string_view bytes);

// The same file records with the same rules, each kept as the text of its
// stored values (StoredFile) rather than as a JSON tree: a reused record is
// then written out without building a tree of its content first.
StoredFiles load_stored_files(const std::string& graph_path);
StoredFiles stored_files_from_text(std::string_view bytes);

}  // namespace korvane
