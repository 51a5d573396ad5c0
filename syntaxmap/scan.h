// The syntax-tree scan: a project directory in, the information graph out,
// with symbols and import edges from syntax trees (or their regex fallbacks),
// structural peer edges, and the summaries and keywords of unchanged files
// taken over from the previous graph.
#pragma once

#include "common/graph_records.h"
#include "common/json.h"
#include "common/walk.h"
#include "syntaxmap/grammars.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace syntaxmap {

using korvane::Json;

// Directory names never walked, at any depth (exact, case-sensitive).
const std::vector<std::string>& SKIP_DIRS();
// Extensions (lower case, with the dot) whose files get symbol extraction.
const std::vector<std::string>& SYMBOL_EXTS();
// A file larger than this many bytes is left out of the graph.
inline constexpr std::int64_t MAX_FILE_BYTES = 300000;
// Characters (code points) of a file's text that its node keeps as content;
// every extractor still reads the whole text.
inline constexpr std::size_t MAX_CONTENT_CHARS = 24000;

// True when a file at this path is a candidate: no "/venv/" or "/.venv/" in
// the path as given (written with "/"), and an accepted extension (compared
// lower-cased). Looks at the text only.
bool should_scan(std::string_view path);

// The candidate files under root in walk order (see common/walk.h). The venv
// test only looks at the part of each path below the root, so a project that
// itself lives under a folder named venv still scans. The resolved paths in
// `exclude_resolved` (the command's own output files) are never returned;
// the scan leaves out the default outputs by their file ids
// (common/scan_filter.h).
std::vector<std::string> walk_files(const std::string& root,
                                    const std::vector<std::string>& exclude_resolved = {});

// The same files with what the walk saw of each, for reading them.
std::vector<korvane::WalkedFile> walk_file_records(
    const std::string& root, const std::vector<std::string>& exclude_resolved = {});

struct ScanOptions {
  // Resolved paths the walk never lists (the command's own output files).
  std::vector<std::string> exclude_resolved;
  // Worker threads reading, parsing and extracting files; 0 picks
  // korvane::worker_count's number. The graph is the same whatever the count.
  unsigned threads = 0;
  // Reads the earlier graph's file records while the files are read and
  // parsed (used when no existing_nodes are given): only building a file's
  // own node needs them.
  std::function<korvane::StoredFiles()> stored_loader;
};

// Walks `root`, reads every candidate file once, and builds the graph, its
// "ast_mode" set from the grammars. A file whose earlier record has the same
// id and file_hash keeps that record's keywords, summary, content, ext and
// size; its symbols and edges are computed again. Unreadable and oversized
// files are left out silently; other failures propagate and no graph is
// returned.
korvane::Graph scan_graph(const std::string& root,
                          const korvane::ExistingNodes* existing_nodes = nullptr,
                          const ScanOptions& options = {}, const Grammars& g = grammars());

// Frees a scanned graph's nodes and edges on `threads` workers (0: as
// korvane::worker_count picks) and leaves it empty; half a million nodes take long to free on one.
void release_graph(korvane::Graph& graph, unsigned threads = 0);

// The same scan, as the information graph JSON value.
Json scan(const std::string& root, const korvane::ExistingNodes* existing_nodes = nullptr,
          const ScanOptions& options = {}, const Grammars& g = grammars());

}  // namespace syntaxmap
