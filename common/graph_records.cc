#include "common/graph_records.h"

#include "common/paths.h"
#include "common/text.h"

#include <functional>
#include <unordered_set>
#include <utility>

namespace korvane {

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
  auto it = record.find(key);
  return it != record.end() ? *it : std::move(fallback);
}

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

void put_key(std::string& out, std::string_view key) {
  out += "      \"";
  out += key;
  out += "\": ";
}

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

std::string rel(const std::string& path, const std::string& root) {
  return rel_resolved(resolve(path), resolve(root));
}

bool reuse_matches(const Json& stored, const std::string& file_hash) {
  if (!stored.is_object()) return false;
  auto it = stored.find("file_hash");
  return it != stored.end() && it->is_string() &&
         it->get_ref<const std::string&>() == file_hash;
}

Json reused_record(const Json& stored, const std::string& file_id, const std::string& ext,
                   std::int64_t size, std::string_view content, const std::string& file_hash) {
  Json j = Json::object();
  j["id"] = stored.at("id");
  j["kind"] = field_or(stored, "kind", "file");
  j["path"] = field_or(stored, "path", file_id);
  j["ext"] = field_or(stored, "ext", ext);
  j["size"] = field_or(stored, "size", size);
  j["keywords"] = field_or(stored, "keywords", Json::array());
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

Json GraphNode::record() const { return reused ? *reused : node.as_dict(); }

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

void Graph::write_text(std::string& out) const {
  write_text([&out](std::string_view piece) { out.append(piece); });
}

void Graph::write_text(const std::function<void(std::string_view)>& sink) const {
  constexpr std::size_t kPiece = 1 << 20;
  std::string out;
  out.reserve(kPiece + (1 << 18));
  auto flush_if_full = [&] {
    if (out.size() < kPiece) return;
    sink(out);
    out.clear();
  };

  out += "{\n  \"root\": ";
  write_json_string(out, root);
  out += ",\n  \"node_count\": " + std::to_string(node_count());
  out += ",\n  \"edge_count\": " + std::to_string(edge_count());
  out += ",\n  \"file_count\": " + std::to_string(file_count());
  out += ",\n  \"symbol_count\": " + std::to_string(symbol_count);
  out += ",\n  \"nodes\": ";
  if (nodes.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i > 0) out += ",\n";
      if (nodes[i].reused) {
        // Stored values of any type pass through the general writer.
        out += "    ";
        indent_lines(out, dump_json(*nodes[i].reused), "    ");
      } else {
        write_node(out, nodes[i].node);
      }
      flush_if_full();
    }
    out += "\n  ]";
  }
  out += ",\n  \"edges\": ";
  if (edges.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (i > 0) out += ",\n";
      write_edge(out, edges[i]);
      flush_if_full();
    }
    out += "\n  ]";
  }
  if (ast_mode) out += *ast_mode ? ",\n  \"ast_mode\": true" : ",\n  \"ast_mode\": false";
  out += "\n}";
  sink(out);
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
