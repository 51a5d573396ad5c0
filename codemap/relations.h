// File ids and the relation edges found in a file's text.
#pragma once

#include "codemap/node.h"

#include <string>
#include <string_view>
#include <vector>

namespace codemap {

// The compact edge and the file id rules (rel, rel_resolved) are shared with
// the syntax-tree scanner.
using korvane::GraphEdge;
using korvane::rel;
using korvane::rel_resolved;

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
