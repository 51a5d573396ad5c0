// The scan driver: a project directory in, the information graph out.
#pragma once

#include "codemap/node.h"
#include "codemap/relations.h"
#include "common/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace codemap {

using korvane::Json;

// A file larger than this many bytes is left out of the scan.
inline constexpr std::int64_t MAX_FILE_BYTES = 300000;
// Characters (code points) of a file's text that its node keeps and that every
// extractor sees.
inline constexpr std::size_t MAX_CONTENT_CHARS = 24000;

// Node records of an earlier graph by file id. Only text ids can ever match a
// file id, so records under other ids need not be entered.
using ExistingNodes = std::unordered_map<std::string, Json>;

struct ScanOptions {
  // Resolved paths the walk never lists (the codemap command's own outputs).
  std::vector<std::string> exclude_resolved;
  // Worker threads reading and extracting files; 0 picks one per core (at
  // most 8). The graph is the same whatever the count.
  unsigned threads = 0;
  // When no existing_nodes are passed: produces the earlier records while
  // the files are being read and their relations and symbols extracted.
  std::function<ExistingNodes()> existing_loader;
};

// One node of a scanned graph: a built node, or the stored record of a file
// reused from an earlier graph (its values pass through as they stand).
struct GraphNode {
  Node node;
  std::optional<Json> reused;

  const std::string& kind_text() const;  // "" when a reused kind is not text
  Json record() const;                   // the node record
};

// The information graph in a compact form. Large projects give hundreds of
// thousands of symbol nodes; this form is far smaller than a JSON tree and is
// written straight to the graph text form.
struct Graph {
  std::string root;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;  // duplicates already removed
  std::int64_t symbol_count = 0;

  std::int64_t node_count() const { return static_cast<std::int64_t>(nodes.size()); }
  std::int64_t edge_count() const { return static_cast<std::int64_t>(edges.size()); }
  std::int64_t file_count() const { return node_count() - symbol_count; }

  // root, node_count, edge_count, file_count, symbol_count, nodes, edges.
  Json to_json() const;
  // The graph text form, the same bytes as dump_json(to_json()), handed to
  // `sink` in pieces of about a megabyte so it is never held whole.
  void write_text(const std::function<void(std::string_view)>& sink) const;
  // Same, appended to `out`.
  void write_text(std::string& out) const;
};

// Walks `root`, reads every accepted file once, and builds the graph. A file
// whose earlier record has the same id and file_hash keeps that record's
// keywords, summary, content, ext and size. Unreadable and oversized files
// are left out silently; other failures propagate and no graph is returned.
Graph scan_graph(const std::string& root, const ExistingNodes* existing_nodes = nullptr,
                 const ScanOptions& options = {});

// The same scan, as the information graph JSON value.
Json scan(const std::string& root, const ExistingNodes* existing_nodes = nullptr,
          const ScanOptions& options = {});

}  // namespace codemap
