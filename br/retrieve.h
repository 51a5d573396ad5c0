// Retrieval: ranks the graph's files and relations for one query.
//
//   br::Graph g = br::load_graph();
//   br::RetrieveResult r = br::retrieve(g, "Explain the auth flow", 8, 40);
//
// The rows are new JSON maps; edges and fallback node records are the graph's
// own records as stored (converted to JSON values).
#pragma once

#include "br/capability.h"
#include "br/graph.h"
#include "br/query.h"
#include "br/roles.h"
#include "br/score.h"
#include "br/store.h"
#include "common/json.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace br {

struct RetrieveResult {
  // Retrieved file rows, best first: the node record without `content`,
  // then `_score`, `_role`, `_intent`. When no node scores above 0, the
  // graph's first top_files node records as stored instead.
  std::vector<Json> files;
  // Edge records of the graph, best first; when no edge scores above 0, the
  // graph's first top_edges edge records.
  std::vector<Json> edges;

  // {"files": [...], "edges": [...]}
  Json to_json() const;
};

// Reads the capability index at CAPABILITY_INDEX() on every call. Negative
// counts drop that many from the end. Throws GraphTypeError for a null graph,
// a node or edge that is not a map, or `nodes`/`edges` that are not lists.
RetrieveResult retrieve(const Graph& graph, std::string_view query, std::int64_t top_files,
                        std::int64_t top_edges);
// Same, for a graph held as a JSON value.
RetrieveResult retrieve(const Json& graph, std::string_view query, std::int64_t top_files,
                        std::int64_t top_edges);

// Same, with the capability index read from `capability_index` instead.
RetrieveResult retrieve_with_index(const Graph& graph, std::string_view query,
                                   std::int64_t top_files, std::int64_t top_edges,
                                   const std::string& capability_index);

}  // namespace br
