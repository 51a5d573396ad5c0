// Records of the information graph that both scanners build: node records,
// edge records and their de-duplication, file ids, the reuse of a stored file
// record, and the graph in a compact form with its text form. The scanners
// differ in what they extract, never in how a graph is stored.
#pragma once

#include "common/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane {

struct Node {
  std::string id;
  std::string kind;
  std::string path;
  std::string ext;
  std::int64_t size = 0;
  std::vector<std::string> keywords;
  std::string content;
  std::string summary;
  std::string file_hash;
  std::string symbol_type;
  std::string name;
  std::int64_t line_start = 0;
  std::int64_t line_end = 0;
  std::string body_hash;
  std::string confidence;
  bool exported = false;

  // The stored form: nine keys for kind "file", thirteen symbol keys for any
  // other kind.
  Json as_dict() const;
};

// {"from": ..., "to": ..., "rel": ...} in that key order.
Json edge_record(const std::string& from, const std::string& to, const std::string& rel);

// What a symbol extractor (regex or syntax tree) hands over for one declared
// name, before it becomes a symbol node.
struct SymbolRecord {
  std::string id;
  std::string name;
  std::string symbol_type;
  std::int64_t line_start = 0;
  std::int64_t line_end = 0;
  std::string body_hash;
  std::string confidence;
  bool exported = false;
  std::vector<std::string> keywords;

  // JSON form with the keys in declaration order.
  Json to_json() const;
  // Reads a record from its JSON form; a missing key or a value of the wrong
  // type throws (nlohmann's type_error / out_of_range).
  static SymbolRecord from_json(const Json& j);

  bool operator==(const SymbolRecord&) const = default;
};

// First record of each (from, to, rel), in order of first occurrence. A record
// without one of the three keys throws.
std::vector<Json> dedupe_edges(const std::vector<Json>& edges);

// An edge in compact form; edge_record() gives its stored form.
struct GraphEdge {
  std::string from;
  std::string to;
  std::string rel;
};

// dedupe_edges() on the compact form.
std::vector<GraphEdge> dedupe_graph_edges(std::vector<GraphEdge> edges);

// The file id of `path` under `root`: both are resolved (links followed) and
// the result is the "/"-joined relative path, with ".." steps when the file
// lies outside the root.
std::string rel(const std::string& path, const std::string& root);

// Same, for a path and root that are already resolved.
std::string rel_resolved(std::string_view path, std::string_view root);

// Node records of an earlier graph by file id. Only text ids can ever match a
// file id, so records under other ids need not be entered.
using ExistingNodes = std::unordered_map<std::string, Json>;

// A file record of an earlier graph kept as text rather than as a JSON tree:
// each stored value in the graph text form at the depth of a node's members,
// absent when the record lacks the key. Only records whose kind is the text
// "file" and whose id is a text are kept this way.
struct StoredFile {
  std::optional<std::string> file_hash;  // the stored hash, when it is a text
  std::optional<std::string> path, ext, size, keywords, content, summary;

  bool operator==(const StoredFile&) const = default;
};

// Stored file records of an earlier graph by id.
using StoredFiles = std::unordered_map<std::string, StoredFile>;

// True when a stored record may stand in for a file whose text hashes to
// `file_hash`: it is an object whose "file_hash" is that same text.
bool reuse_matches(const Json& stored, const std::string& file_hash);

// The graph text form of the node record of a file taken over from its
// stored text record, with the same rules as reused_record(); the hash test
// is the caller's (StoredFile::file_hash equal to `file_hash`).
std::string reused_text(const StoredFile& stored, const std::string& file_id,
                        const std::string& ext, std::int64_t size, std::string_view content,
                        const std::string& file_hash);

// The node record of a file taken over from its stored record: the stored
// values pass through as they stand (a null summary stays null), missing ones
// take the fresh values, and file_hash is always the new hash. The stored
// record must have "id". Stored with the key set of its kind like any node.
Json reused_record(const Json& stored, const std::string& file_id, const std::string& ext,
                   std::int64_t size, std::string_view content, const std::string& file_hash);

// One node of a scanned graph: a built node, or the record of a file reused
// from an earlier graph, either as a JSON value (`reused`) or already in its
// graph text form (`stored_text`, with `node.id` and `node.kind` set).
struct GraphNode {
  Node node;
  std::optional<Json> reused;
  std::string stored_text;

  const std::string& id_text() const;    // "" when a reused id is not text
  const std::string& kind_text() const;  // "" when a reused kind is not text
  Json record() const;                   // the node record
};

// Fills a symbol node from its record, moving the record's texts. The node's
// path is the file id, never the text before "::" in the symbol's id.
void fill_symbol_node(Node& n, SymbolRecord&& s, const std::string& file_id,
                      const std::string& ext);

// Appends one symbol node and one "contains" edge from the file per record,
// in the records' order.
void append_symbol_nodes(std::vector<GraphNode>& nodes, std::vector<GraphEdge>& edges,
                         std::vector<SymbolRecord>&& syms, const std::string& file_id,
                         const std::string& ext);

// The information graph in a compact form. Large projects give hundreds of
// thousands of symbol nodes; this form is far smaller than a JSON tree and is
// written straight to the graph text form.
struct Graph {
  std::string root;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;  // duplicates already removed
  std::int64_t symbol_count = 0;
  // Written as the last key when set (the syntax-tree scanner's graph).
  std::optional<bool> ast_mode;

  std::int64_t node_count() const { return static_cast<std::int64_t>(nodes.size()); }
  std::int64_t edge_count() const { return static_cast<std::int64_t>(edges.size()); }
  std::int64_t file_count() const { return node_count() - symbol_count; }

  // root, node_count, edge_count, file_count, symbol_count, nodes, edges and,
  // when set, ast_mode.
  Json to_json() const;
  // The graph text form, the same bytes as dump_json(to_json()), handed to
  // `sink` in pieces of a few megabytes so it is never held whole. The pieces
  // are rendered on `threads` workers (0: as worker_count picks) and handed
  // on in order on the calling thread; the bytes do not depend on the count.
  void write_text(const std::function<void(std::string_view)>& sink, unsigned threads = 0) const;
  // Same, appended to `out`.
  void write_text(std::string& out, unsigned threads = 0) const;
};

}  // namespace korvane
