// The information graph as br holds it in memory: parsed once from the stored
// file into a compact read-only form, so that a graph of hundreds of MB (each
// file node carries up to 24000 characters of content) loads near the speed of
// reading its bytes and is scored without copying any content.
//
// Stored values keep their exact JSON type (integers stay integers, floats
// stay floats, a reused node may hold null or odd types); the graph itself is
// never checked beyond being an object, null, or malformed. Records are read
// through RecordRef; a duplicate key reads as its last value, at the position
// of its first occurrence.
#pragma once

#include "common/error.h"
#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace br {

using korvane::Json;

// A value of the wrong JSON type where a map or list is required: a stored
// graph that is not an object, a node or edge that is not a map, a `nodes`
// member that is not a list, keywords that are not a list, and the like.
struct GraphTypeError : korvane::Error {
  using korvane::Error::Error;
  ~GraphTypeError() override;
};

class Graph;

// Read-only handle to one value of a loaded graph (a node or edge record, or
// any other value). Valid as long as some Graph copy that owns it is alive.
class RecordRef {
 public:
  bool is_object() const;
  bool is_string() const;
  bool is_null() const;

  // Whether the record is a map that has the key.
  bool has(std::string_view key) const;
  // The member's value; nullopt when absent or when this is not a map.
  std::optional<Json> get(std::string_view key) const;
  // The member's value when it is a string; nullopt when it is absent or of
  // another type. The view points into the graph (no copy).
  std::optional<std::string_view> text(std::string_view key) const;
  // The member as text the way the product prints stored values: strings
  // unchanged, null "None", true/false "True"/"False", numbers in their JSON
  // form; `absent` when the member is missing.
  std::string text_form(std::string_view key, std::string_view absent = "") const;
  // The member's value when it is an integer that fits int64.
  std::optional<std::int64_t> integer(std::string_view key) const;

  // The value as stored. With with_content false a map's `content` member is
  // left out (retrieved rows carry no content).
  Json to_json(bool with_content = true) const;

 private:
  friend class Graph;
  friend struct GraphAccess;
  const void* elem_ = nullptr;   // a parsed value owned by a Graph::Impl
  const void* owner_ = nullptr;  // that Graph::Impl
};

class Graph {
 public:
  enum class ListState { Absent, List, Other };

  // A null graph (what a stored file holding `null` gives).
  Graph();

  // Parses a graph file's text (a leading UTF-8 byte-order mark is skipped).
  // Invalid UTF-8 throws korvane::Utf8Error, malformed JSON korvane::JsonError,
  // a value that is neither an object nor null GraphTypeError. Integers beyond
  // 64 bits and numbers out of double range count as malformed.
  static Graph parse(std::string_view text);
  // Same rules for a file read from disk; the messages name the file. A file
  // that no longer holds what it held when it was opened (cut short or
  // rewritten in place by another process), now or when a record is read
  // later, throws korvane::FileChangedError.
  static Graph parse_file(const std::string& path);
  // The graph held as a JSON value (codemap::scan's result). Null gives a
  // null graph; any other non-object throws GraphTypeError.
  static Graph from_json(const Json& graph);

  bool is_null() const;

  // A top-level member as stored; nullopt when absent or the graph is null.
  // Converting `nodes` or `edges` this way copies the whole list: prefer
  // node()/edge().
  std::optional<Json> member(std::string_view key) const;

  // Shape of the `nodes` and `edges` members. node_count()/edge_count() give
  // the entries of a list and 0 otherwise.
  ListState nodes_state() const;
  ListState edges_state() const;
  std::size_t node_count() const;
  std::size_t edge_count() const;
  // Entries of the lists, in stored order (the entry need not be a map).
  RecordRef node(std::size_t i) const;
  RecordRef edge(std::size_t i) const;

  // A large graph parses its records piece by piece as they are first asked
  // for; a reader about to visit every record reads them all at once here,
  // on several threads. Costly on large graphs, and never needed for
  // correctness.
  void read_all_records() const;

  // Index of the first node (stored order) whose `id` is the string `id`.
  std::optional<std::size_t> find_node(std::string_view id) const;

  // The whole graph as a JSON value (null for a null graph). Costly on large
  // graphs; meant for small ones and tests.
  Json to_json() const;

  struct Impl;

 private:
  friend struct GraphAccess;
  explicit Graph(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace br
