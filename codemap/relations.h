// File ids and the relation edges found in a file's text.
#pragma once

#include "codemap/node.h"

#include <string>
#include <string_view>
#include <vector>

namespace codemap {

// An edge in compact form; edge_record() gives its stored form.
struct GraphEdge {
  std::string from;
  std::string to;
  std::string rel;
};

// The file id of `path` under `root`: both are resolved (links followed) and
// the result is the "/"-joined relative path, with ".." steps when the file
// lies outside the root.
std::string rel(const std::string& path, const std::string& root);

// Same, for a path and root that are already resolved.
std::string rel_resolved(std::string_view path, std::string_view root);

// Import, require, using, x:Class and path-like mentions of `text`, as edge
// records from the file id of `path`, one per match, in pass order.
std::vector<Json> parse_relations(const std::string& path, std::string_view text,
                                  const std::string& root);

// Same, with the file id already computed.
std::vector<Json> parse_relations_for_id(const std::string& path, std::string_view text,
                                         const std::string& file_id);

// Same edges, appended to `edges` in compact form.
void collect_relations(const std::string& path, std::string_view text, const std::string& file_id,
                       std::vector<GraphEdge>& edges);

}  // namespace codemap
