#include "common/graph_files.h"

#include "common/files.h"
#include "common/json.h"
#include "common/paths.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

namespace {

void append_entry(std::string& out, const GraphNode& n) {
  if (!n.reused) {
    const Node& node = n.node;
    out += "{\"line_start\": " + std::to_string(node.line_start);
    out += ", \"line_end\": " + std::to_string(node.line_end);
    out += ", \"body_hash\": ";
    write_json_string(out, node.body_hash);
    out += ", \"confidence\": ";
    write_json_string(out, node.confidence);
    out += ", \"path\": ";
    write_json_string(out, node.path);
    out += "}";
    return;
  }
  // A record carried over from an earlier graph: its values as they stand.
  const Json& rec = *n.reused;
  Json entry = Json::object();
  entry["line_start"] = rec.at("line_start");
  entry["line_end"] = rec.at("line_end");
  entry["body_hash"] = rec.at("body_hash");
  auto confidence = rec.find("confidence");
  entry["confidence"] = confidence != rec.end() ? *confidence : Json("");
  entry["path"] = rec.at("path");
  write_json(out, entry, Layout::OneLine);
}

const std::string& id_of(const GraphNode& n) {
  if (!n.reused) return n.node.id;
  return n.reused->at("id").get_ref<const std::string&>();
}

}  // namespace

SymbolIndex build_symbol_index(const Graph& graph) {
  // Position of each id's entry and the node whose values it takes; a JSON
  // object would make every lookup linear.
  std::vector<const GraphNode*> entries;
  std::unordered_map<std::string_view, std::size_t> position;
  for (const GraphNode& n : graph.nodes) {
    if (n.kind_text() != "symbol") continue;
    auto [it, fresh] = position.try_emplace(id_of(n), entries.size());
    if (fresh) {
      entries.push_back(&n);
    } else {
      entries[it->second] = &n;
    }
  }

  SymbolIndex index;
  index.entries = entries.size();
  index.text = "{";
  index.text.reserve(entries.size() * 160 + 2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) index.text += ", ";
    write_json_string(index.text, id_of(*entries[i]));
    index.text += ": ";
    append_entry(index.text, *entries[i]);
  }
  index.text += "}";
  return index;
}

ExistingNodes existing_nodes_from_text(std::string_view bytes) {
  Json doc;
  try {
    doc = parse_json(bytes, /*allow_bom=*/true);
  } catch (const std::exception&) {
    return {};
  }
  if (!doc.is_object()) return {};
  auto nodes = doc.find("nodes");
  if (nodes == doc.end()) return {};
  if (!nodes->is_array()) return {};

  ExistingNodes map;
  for (Json& element : nodes->get_ref<Json::array_t&>()) {
    // One malformed element discards the whole map, not just itself.
    if (!element.is_object()) return {};
    auto kind = element.find("kind");
    if (kind == element.end()) continue;
    if (!kind->is_string() || kind->get_ref<const std::string&>() != "file") continue;
    auto id = element.find("id");
    if (id == element.end() || id->is_array() || id->is_object()) return {};
    // Ids that are numbers, booleans or null never equal a file id.
    if (!id->is_string()) continue;
    std::string key = id->get<std::string>();
    map.insert_or_assign(std::move(key), std::move(element));
  }
  return map;
}

ExistingNodes load_existing_nodes(const std::string& graph_path) {
  std::string bytes;
  try {
    if (!path_exists(graph_path)) return {};
    bytes = read_file(graph_path);
  } catch (const std::exception&) {
    return {};
  }
  return existing_nodes_from_text(bytes);
}

}  // namespace korvane
