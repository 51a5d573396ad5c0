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

// The reuse map, the graph and its nodes are shared with the syntax-tree
// scanner (common/graph_records.h).
using korvane::ExistingNodes;
using korvane::Graph;
using korvane::GraphNode;

struct ScanOptions {
  // Resolved paths the walk never lists (the codemap command's own outputs).
  std::vector<std::string> exclude_resolved;
  // Worker threads reading and extracting files; 0 picks
  // korvane::worker_count's number. The graph is the same whatever the count.
  unsigned threads = 0;
  // When no existing_nodes are passed: produces the earlier records while
  // the files are being read and their relations and symbols extracted.
  std::function<ExistingNodes()> existing_loader;
  // The same, with the earlier file records kept as text (the codemap
  // command's own previous output); used when existing_loader is not set.
  std::function<korvane::StoredFiles()> stored_loader;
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
