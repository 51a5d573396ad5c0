/*
 * Builds the scanner graph's node and edge records and writes the graph as indented JSON text. The
 * hand-written text must equal, byte for byte, what the general writer gives for to_json(), so
 * write_node, write_edge and the head and tail texts follow as_dict, edge_record and to_json key
 * by key. A GraphNode takes one of three forms: a stored JSON record reused as is, a stored record
 * kept as text, or a freshly built Node. record(), write_graph_node and the id and kind accessors
 * each choose among these forms. Graph::write_text cuts the lists into pieces, renders them on
 * worker threads and hands them to the sink in order.
 */
#include "common/graph_records.h"

#include "common/parallel.h"
#include "common/paths.h"
#include "common/text.h"

#include <functional>
#include <unordered_set>
#include <utility>

namespace korvane {

// Keys are set in the order write_node writes them, so a key added or moved here needs the same
// change in write_node.
Json Node::as_dict() const {
  Json j = Json::object();
  j["id"] = id;
  j["kind"] = kind;
  j["path"] = path;
  j["ext"] = ext;
  j["size"] = size;
  j["keywords"] = keywords;
  // Only the exact kind "file" carries the file keys; any other kind, even a
  // differently cased "File", is stored with the symbol keys.
  if (kind == "file") {
    j["content"] = content;
    j["summary"] = summary;
    j["file_hash"] = file_hash;
    return j;
  }
  j["symbol_type"] = symbol_type;
  j["name"] = name;
  j["line_start"] = line_start;
  j["line_end"] = line_end;
  j["body_hash"] = body_hash;
  j["confidence"] = confidence;
  j["exported"] = exported;
  return j;
}

// write_edge writes these same three keys, in this order, for the text form.
Json edge_record(const std::string& from, const std::string& to, const std::string& rel) {
  Json j = Json::object();
  j["from"] = from;
  j["to"] = to;
  j["rel"] = rel;
  return j;
}

namespace {

// Appends a value's JSON text so that keys of any value type stay distinct;
// texts are the common case and are taken as they stand, with a tag byte.
void append_key_part(std::string& key, const Json& v) {
  // The length prefix keeps the joined key unambiguous: from "ab" and to "c" give "s2:abs1:c",
  // while from "a" and to "bc" give "s1:as2:bc". The tag keeps the text "5" (s1:5) apart from the
  // number 5 (j1:5).
  if (v.is_string()) {
    key += 's';
    const auto& s = v.get_ref<const std::string&>();
    key += std::to_string(s.size());
    key += ':';
    key += s;
  } else {
    key += 'j';
    std::string d = v.dump();
    key += std::to_string(d.size());
    key += ':';
    key += d;
  }
}

// The set holds pointers, not copies, and hashes the edges they point to; EdgeEq compares the same
// three fields, so equal edges always hash alike.
struct EdgeHash {
  std::size_t operator()(const GraphEdge* e) const {
    std::hash<std::string_view> h;
    std::size_t x = h(e->from);
    x = x * 1000003u ^ h(e->to);
    return x * 1000003u ^ h(e->rel);
  }
};
struct EdgeEq {
  bool operator()(const GraphEdge* a, const GraphEdge* b) const {
    return a->from == b->from && a->to == b->to && a->rel == b->rel;
  }
};

// Empty pieces are dropped, so "/a//b/" and "a/b" both give {a, b}; a leading slash makes no
// difference.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  for (std::string_view c : split(p, "/")) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// Takes the record's value for a key when it has the key, whatever the value
// is, and the default otherwise.
Json field_or(const Json& record, const char* key, Json fallback) {
  // A key that is present always wins, even when its value is null, so a stored null stays null
  // rather than taking the fallback.
  auto it = record.find(key);
  return it != record.end() ? *it : std::move(fallback);
}

// The pad goes after each newline and never before the first line, which the caller pads itself;
// text without a newline is appended unchanged.
void indent_lines(std::string& out, std::string_view text, std::string_view pad) {
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;
    out.append(text.substr(start, nl + 1 - start));
    out.append(pad);
    start = nl + 1;
  }
  out.append(text.substr(start));
}

// Six spaces is the depth of a key inside one record of the node or edge list.
void put_key(std::string& out, std::string_view key) {
  out += "      \"";
  out += key;
  out += "\": ";
}

// Every put_text and put_int ends with a comma, so the last key of a record (file_hash, exported,
// rel) is written by hand without one.
void put_text(std::string& out, std::string_view key, std::string_view value) {
  put_key(out, key);
  write_json_string(out, value);
  out += ",\n";
}

void put_int(std::string& out, std::string_view key, std::int64_t value) {
  put_key(out, key);
  out += std::to_string(value);
  out += ",\n";
}

// One node record at the nesting depth of the graph's node list: the same
// text as the indented writer gives for Node::as_dict().
void write_node(std::string& out, const Node& n) {
  out += "    {\n";
  put_text(out, "id", n.id);
  put_text(out, "kind", n.kind);
  put_text(out, "path", n.path);
  put_text(out, "ext", n.ext);
  put_int(out, "size", n.size);
  put_key(out, "keywords");
  // An empty list stays on one line as "[]", which is the form the indented writer gives for it.
  if (n.keywords.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < n.keywords.size(); ++i) {
      if (i > 0) out += ",\n";
      out += "        ";
      write_json_string(out, n.keywords[i]);
    }
    out += "\n      ]";
  }
  out += ",\n";
  // This is the same exact test on "file" as in as_dict, so the two forms never pick different key
  // sets.
  if (n.kind == "file") {
    put_text(out, "content", n.content);
    put_text(out, "summary", n.summary);
    put_key(out, "file_hash");
    write_json_string(out, n.file_hash);
  } else {
    put_text(out, "symbol_type", n.symbol_type);
    put_text(out, "name", n.name);
    put_int(out, "line_start", n.line_start);
    put_int(out, "line_end", n.line_end);
    put_text(out, "body_hash", n.body_hash);
    put_text(out, "confidence", n.confidence);
    put_key(out, "exported");
    out += n.exported ? "true" : "false";
  }
  out += "\n    }";
}

void write_edge(std::string& out, const GraphEdge& e) {
  out += "    {\n";
  put_text(out, "from", e.from);
  put_text(out, "to", e.to);
  put_key(out, "rel");
  write_json_string(out, e.rel);
  out += "\n    }";
}

}  // namespace

// The first edge of each from/to/rel triple keeps its place and later copies are dropped. at()
// requires all three keys to be present.
std::vector<Json> dedupe_edges(const std::vector<Json>& edges) {
  std::vector<Json> out;
  out.reserve(edges.size());
  std::unordered_set<std::string> seen;
  seen.reserve(edges.size() * 2);
  std::string key;
  for (const Json& e : edges) {
    key.clear();
    // A record without one of the three keys is a producer's error.
    append_key_part(key, e.at("from"));
    append_key_part(key, e.at("to"));
    append_key_part(key, e.at("rel"));
    if (seen.insert(key).second) out.push_back(e);
  }
  return out;
}

std::vector<GraphEdge> dedupe_graph_edges(std::vector<GraphEdge> edges) {
  // The keep flags are all decided before any edge is moved, because the set's pointers hash and
  // compare strings that a move would empty.
  std::vector<bool> keep(edges.size(), false);
  {
    std::unordered_set<const GraphEdge*, EdgeHash, EdgeEq> seen;
    seen.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) keep[i] = seen.insert(&edges[i]).second;
  }
  std::vector<GraphEdge> out;
  out.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (keep[i]) out.push_back(std::move(edges[i]));
  }
  return out;
}

// This compares components only and never touches the file system. For path /a/b/c and root /a/x,
// one component is shared, which gives "..", "b", "c", joined as "../b/c".
std::string rel_resolved(std::string_view path, std::string_view root) {
  std::vector<std::string_view> p = components(path);
  std::vector<std::string_view> r = components(root);
  std::size_t common = 0;
  while (common < p.size() && common < r.size() && p[common] == r[common]) ++common;
  std::vector<std::string_view> out;
  for (std::size_t i = common; i < r.size(); ++i) out.push_back("..");
  for (std::size_t i = common; i < p.size(); ++i) out.push_back(p[i]);
  return join(out, "/");
}

// Both paths are resolved first, so relative paths and ones written in other forms are compared in
// one form.
std::string rel(const std::string& path, const std::string& root) {
  return rel_resolved(resolve(path), resolve(root));
}

// A record that is not an object, has no file_hash, or has a hash that is not text never matches;
// a stored 5 does not match "5".
bool reuse_matches(const Json& stored, const std::string& file_hash) {
  if (!stored.is_object()) return false;
  auto it = stored.find("file_hash");
  return it != stored.end() && it->is_string() &&
         it->get_ref<const std::string&>() == file_hash;
}

// Stored values of any type are kept, and missing keys take the fresh values. file_hash is always
// the fresh hash. The stored record must have an id, because at() requires it.
Json reused_record(const Json& stored, const std::string& file_id, const std::string& ext,
                   std::int64_t size, std::string_view content, const std::string& file_hash) {
  Json j = Json::object();
  j["id"] = stored.at("id");
  j["kind"] = field_or(stored, "kind", "file");
  j["path"] = field_or(stored, "path", file_id);
  j["ext"] = field_or(stored, "ext", ext);
  j["size"] = field_or(stored, "size", size);
  j["keywords"] = field_or(stored, "keywords", Json::array());
  // The kind is taken from the merged record, so a record with no kind counts as a file. A record
  // of another kind keeps none of its stored file values.
  const Json& kind = j["kind"];
  if (kind.is_string() && kind.get_ref<const std::string&>() == "file") {
    auto it = stored.find("content");
    j["content"] = it != stored.end() ? *it : Json(std::string(content));
    j["summary"] = field_or(stored, "summary", "");
    j["file_hash"] = file_hash;
    return j;
  }
  // Any other kind is stored with the symbol keys, at their defaults.
  j["symbol_type"] = "";
  j["name"] = "";
  j["line_start"] = 0;
  j["line_end"] = 0;
  j["body_hash"] = "";
  j["confidence"] = "";
  j["exported"] = false;
  return j;
}

// This is the text counterpart of reused_record. Each StoredFile field, when present, already
// holds JSON text and is copied verbatim; an absent field is written from the fresh value. The
// result must match what the general writer gives for reused_record, and the stored-files test
// checks this.
std::string reused_text(const StoredFile& stored, const std::string& file_id,
                        const std::string& ext, std::int64_t size, std::string_view content,
                        const std::string& file_hash) {
  auto put = [](std::string& out, std::string_view key, const std::optional<std::string>& value,
                auto fallback) {
    out += ",\n      \"";
    out += key;
    out += "\": ";
    if (value) {
      out += *value;
    } else {
      fallback(out);
    }
  };
  std::string out;
  // The 256 bytes cover keys and punctuation; the id is counted twice because it is also the
  // default path.
  out.reserve(256 + file_id.size() * 2 + (stored.content ? stored.content->size() : content.size()) +
              (stored.summary ? stored.summary->size() : 0) +
              (stored.keywords ? stored.keywords->size() : 0));
  // The record was found under its id, which is therefore the file id.
  out += "    {\n      \"id\": ";
  write_json_string(out, file_id);
  out += ",\n      \"kind\": \"file\"";
  put(out, "path", stored.path, [&](std::string& o) { write_json_string(o, file_id); });
  put(out, "ext", stored.ext, [&](std::string& o) { write_json_string(o, ext); });
  put(out, "size", stored.size, [&](std::string& o) { o += std::to_string(size); });
  put(out, "keywords", stored.keywords, [](std::string& o) { o += "[]"; });
  put(out, "content", stored.content, [&](std::string& o) { write_json_string(o, content); });
  put(out, "summary", stored.summary, [](std::string& o) { o += "\"\""; });
  out += ",\n      \"file_hash\": ";
  write_json_string(out, file_hash);
  out += "\n    }";
  return out;
}

// The method returns a reference, so a static empty string stands for a reused record whose id is
// missing or is not text. A node that holds stored text answers from node.id.
const std::string& GraphNode::id_text() const {
  static const std::string none;
  if (!reused) return node.id;
  auto it = reused->find("id");
  if (it == reused->end() || !it->is_string()) return none;
  return it->get_ref<const std::string&>();
}

const std::string& GraphNode::kind_text() const {
  static const std::string none;
  if (!reused) return node.kind;
  auto it = reused->find("kind");
  if (it == reused->end() || !it->is_string()) return none;
  return it->get_ref<const std::string&>();
}

// A node in stored-text form is parsed back here, which costs a full parse; write_text copies that
// text directly instead.
Json GraphNode::record() const {
  if (reused) return *reused;
  if (!stored_text.empty()) return parse_json(stored_text);
  return node.as_dict();
}

// ast_mode is optional, and the key is absent when it is unset; the tail piece of write_text
// follows the same rule.
Json Graph::to_json() const {
  Json graph = Json::object();
  graph["root"] = root;
  graph["node_count"] = node_count();
  graph["edge_count"] = edge_count();
  graph["file_count"] = file_count();
  graph["symbol_count"] = symbol_count;
  Json::array_t node_list;
  node_list.reserve(nodes.size());
  for (const GraphNode& n : nodes) node_list.push_back(n.record());
  Json::array_t edge_list;
  edge_list.reserve(edges.size());
  for (const GraphEdge& e : edges) edge_list.push_back(edge_record(e.from, e.to, e.rel));
  graph["nodes"] = std::move(node_list);
  graph["edges"] = std::move(edge_list);
  if (ast_mode) graph["ast_mode"] = *ast_mode;
  return graph;
}

void Graph::write_text(std::string& out, unsigned threads) const {
  write_text([&out](std::string_view piece) { out.append(piece); }, threads);
}

namespace {

// A run of nodes or edges rendered as one piece of the graph text, or one of
// the short texts around the two lists.
struct TextPiece {
  // begin and end delimit a half-open range of node or edge indices; the head, middle and tail
  // pieces leave both at zero.
  enum Kind { kHead, kNodes, kMiddle, kEdges, kTail } kind;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A rough size of a node's text, enough to cut the node list into pieces of
// similar size.
std::size_t text_size_guess(const GraphNode& n) {
  if (!n.stored_text.empty()) return n.stored_text.size();
  if (n.reused) {
    auto content = n.reused->find("content");
    return 512 + (content != n.reused->end() && content->is_string()
                       ? content->get_ref<const std::string&>().size()
                       : 0);
  }
  const Node& node = n.node;
  return 320 + 2 * (node.id.size() + node.path.size()) + node.content.size() +
         node.summary.size() + 24 * node.keywords.size();
}

// Stored text already starts at node-list depth, with four spaces, so it is copied without change.
void write_graph_node(std::string& out, const GraphNode& n) {
  if (!n.stored_text.empty()) {
    out += n.stored_text;
  } else if (n.reused) {
    // Stored values of any type pass through the general writer.
    out += "    ";
    // Each line that dump_json gives is moved in by four spaces, so the record sits at node-list
    // depth.
    indent_lines(out, dump_json(*n.reused), "    ");
  } else {
    write_node(out, n.node);
  }
}

}  // namespace

void Graph::write_text(const std::function<void(std::string_view)>& sink, unsigned threads) const {
  // Pieces of a few megabytes: large enough to keep the workers busy, small
  // enough that only a few are held at once.
  constexpr std::size_t kPieceBytes = 2u << 20;
  constexpr std::size_t kEdgesPerPiece = 8192;
  std::vector<TextPiece> pieces;
  pieces.push_back({TextPiece::kHead});
  std::size_t guess = 0;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    guess += text_size_guess(nodes[i]);
    // The cut comes after the node that reaches the limit, so every piece holds at least one node
    // and the last node closes the final piece. An empty node list gives no node piece.
    if (guess >= kPieceBytes || i + 1 == nodes.size()) {
      pieces.push_back({TextPiece::kNodes, begin, i + 1});
      begin = i + 1;
      guess = 0;
    }
  }
  pieces.push_back({TextPiece::kMiddle});
  for (std::size_t b = 0; b < edges.size(); b += kEdgesPerPiece) {
    pieces.push_back({TextPiece::kEdges, b, std::min(edges.size(), b + kEdgesPerPiece)});
  }
  pieces.push_back({TextPiece::kTail});

  auto render = [&](std::size_t k, std::string& out) {
    const TextPiece& p = pieces[k];
    switch (p.kind) {
      case TextPiece::kHead:
        out += "{\n  \"root\": ";
        write_json_string(out, root);
        out += ",\n  \"node_count\": " + std::to_string(node_count());
        out += ",\n  \"edge_count\": " + std::to_string(edge_count());
        out += ",\n  \"file_count\": " + std::to_string(file_count());
        out += ",\n  \"symbol_count\": " + std::to_string(symbol_count);
        // An empty list is closed here at once; the middle and tail pieces add the closing bracket
        // only for a list that is not empty.
        out += nodes.empty() ? ",\n  \"nodes\": []" : ",\n  \"nodes\": [\n";
        return;
      case TextPiece::kNodes:
        for (std::size_t i = p.begin; i < p.end; ++i) {
          // The check uses the global index, so every node except the very first is preceded by a
          // separator and each piece needs nothing from its neighbours.
          if (i > 0) out += ",\n";
          write_graph_node(out, nodes[i]);
        }
        return;
      case TextPiece::kMiddle:
        if (!nodes.empty()) out += "\n  ]";
        out += edges.empty() ? ",\n  \"edges\": []" : ",\n  \"edges\": [\n";
        return;
      case TextPiece::kEdges:
        for (std::size_t i = p.begin; i < p.end; ++i) {
          if (i > 0) out += ",\n";
          write_edge(out, edges[i]);
        }
        return;
      case TextPiece::kTail:
        if (!edges.empty()) out += "\n  ]";
        if (ast_mode) out += *ast_mode ? ",\n  \"ast_mode\": true" : ",\n  \"ast_mode\": false";
        out += "\n}";
        return;
    }
  };
  // Each piece renders into its own buffer, so pieces can be rendered out of order; the
  // thread-count test checks that the bytes match those of a single thread.
  const unsigned workers = worker_count(threads, pieces.size());
  ordered_pieces(pieces.size(), workers, 2 * static_cast<std::size_t>(workers), render, sink);
}

void fill_symbol_node(Node& n, SymbolRecord&& s, const std::string& file_id,
                      const std::string& ext) {
  n.id = std::move(s.id);
  n.kind = "symbol";
  n.path = file_id;
  n.ext = ext;
  n.size = s.line_end - s.line_start + 1;
  n.keywords = std::move(s.keywords);
  n.symbol_type = std::move(s.symbol_type);
  n.name = std::move(s.name);
  n.line_start = s.line_start;
  n.line_end = s.line_end;
  n.body_hash = std::move(s.body_hash);
  n.confidence = std::move(s.confidence);
  n.exported = s.exported;
}

void append_symbol_nodes(std::vector<GraphNode>& nodes, std::vector<GraphEdge>& edges,
                         std::vector<SymbolRecord>&& syms, const std::string& file_id,
                         const std::string& ext) {
  nodes.reserve(nodes.size() + syms.size());
  edges.reserve(edges.size() + syms.size());
  for (SymbolRecord& s : syms) {
    // The edge is pushed before fill_symbol_node moves s.id away; swapping these two lines would
    // give edges with empty targets.
    edges.push_back({file_id, s.id, "contains"});
    fill_symbol_node(nodes.emplace_back().node, std::move(s), file_id, ext);
  }
}

Json SymbolRecord::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["symbol_type"] = symbol_type;
  j["line_start"] = line_start;
  j["line_end"] = line_end;
  j["body_hash"] = body_hash;
  j["confidence"] = confidence;
  j["exported"] = exported;
  j["keywords"] = keywords;
  return j;
}

// All nine keys are required, since at() is used for each one; no key falls back to a default.
SymbolRecord SymbolRecord::from_json(const Json& j) {
  SymbolRecord r;
  r.id = j.at("id").get<std::string>();
  r.name = j.at("name").get<std::string>();
  r.symbol_type = j.at("symbol_type").get<std::string>();
  r.line_start = j.at("line_start").get<std::int64_t>();
  r.line_end = j.at("line_end").get<std::int64_t>();
  r.body_hash = j.at("body_hash").get<std::string>();
  r.confidence = j.at("confidence").get<std::string>();
  r.exported = j.at("exported").get<bool>();
  r.keywords = j.at("keywords").get<std::vector<std::string>>();
  return r;
}

}  // namespace korvane
