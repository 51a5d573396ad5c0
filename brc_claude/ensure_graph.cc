/*
 * Gives the launcher a graph. When br's graph file exists, the stored graph is loaded and
 * returned, with a warning on standard error when br finds it foreign to the project root.
 * Otherwise the root is scanned through br::build_stored_graph, whose callback reports the build,
 * formatted by graph_built_line; count_text shows "?" for any count the graph lacks.
 */
#include "brc_claude/ensure_graph.h"

#include "br/store.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/paths.h"
#include "common/pyvalue.h"
#include "common/text.h"

#include <chrono>
#include <iostream>
#include <stdexcept>

namespace brc_claude {

namespace {

using korvane::Json;

// A value that is not an object, or a missing key, gives "?"; the test graph {"root": "/"} yields
// "? nodes, ? edges".
std::string count_text(const Json& graph, const char* key) {
  if (!graph.is_object()) return "?";
  auto it = graph.find(key);
  return it == graph.end() ? "?" : korvane::py_str(*it);
}

}  // namespace

std::string graph_built_line(double seconds, const Json& graph) {
  return "[brc] Graph built in " + korvane::format_fixed(seconds, 1) +
         "s: " + count_text(graph, "node_count") + " nodes, " + count_text(graph, "edge_count") +
         " edges";
}

br::Graph _ensure_graph(const std::string& project_root) {
  // The stored graph serves every project and is never refreshed here; a
  // graph of another project is still used, but never in silence.
  if (korvane::path_exists(br::GRAPH_JSON())) {
    br::Graph stored = br::with_rebuild_advice(project_root, [] {
      br::Graph graph = br::load_graph();
      // Null is refused inside with_rebuild_advice, so it fails like any other unusable stored
      // value instead of being returned.
      if (graph.is_null())
        throw br::GraphTypeError("the stored graph must be a JSON object, not null");
      return graph;
    });
    if (auto warning = br::foreign_graph_warning(stored, project_root))
      std::cerr << "[brc] warning: " << *warning << std::endl;
    return stored;
  }

  std::cerr << "[brc] No graph found \u2014 scanning " << korvane::one_line(project_root) << " ..."
            << std::endl;
  // Timed from just before the scan up to the callback's call.
  const auto start = std::chrono::steady_clock::now();
  return br::build_stored_graph(project_root, [&](const korvane::Graph& graph) {
    Json counts = Json::object();
    counts["node_count"] = graph.node_count();
    counts["edge_count"] = graph.edge_count();
    std::cerr << graph_built_line(korvane::seconds_since(start), counts) << std::endl;
  });
}

}  // namespace brc_claude
