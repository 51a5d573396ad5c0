// The side files of a scanner command: the symbol index written next to the
// graph (symbol_index_writer.h), both written together here, and the reuse
// map read from the previous graph file (previous_graph.h).
#pragma once

#include "common/graph_records.h"
#include "common/previous_graph.h"
#include "common/symbol_index_writer.h"

#include <cstddef>
#include <string>

namespace korvane {

// The path of `file` beside the graph output `out` (both in the printed
// normal form): in out's folder, or in the working directory ("file" alone)
// when out has no folder, or is one of the program's own descriptors
// (/dev/stdout, /dev/fd/3) or a device, whose folders (/dev/fd, /dev) hold
// no project's files.
std::string beside_output(const std::string& out, const char* file);

// Writes the graph to `graph_path` and its symbol index to `index_path`,
// each through a temporary file renamed into place. The index is rendered
// while the graph is written but takes its place only after the graph has:
// a failure on the graph, or to open the index's file, leaves both earlier
// files as they were, and a later failure on the index (raised after) still
// leaves the new graph. Returns the number of index entries.
std::size_t write_graph_files(const Graph& graph, const std::string& graph_path,
                              const std::string& index_path);

// Moves the graph into storage that lives until the process ends: still
// reachable, so a leak checker sees it in use, but never freed. A scanner
// command exits right after its files are written, and freeing half a million
// nodes one by one would only hold the exit up. From one thread at a time.
const Graph& keep_until_exit(Graph&& graph);

}  // namespace korvane
