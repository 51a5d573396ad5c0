#include "common/graph_files.h"

#include "common/files.h"
#include "common/json.h"
#include "common/paths.h"

#include <simdjson.h>

#include <optional>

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

namespace {

namespace dom = simdjson::dom;

// A repeated key reads as its last value, as the general JSON reader has it.
std::optional<dom::element> last_member(const dom::object& obj, std::string_view key) {
  std::optional<dom::element> found;
  for (const dom::key_value_pair& kv : obj) {
    if (kv.key == key) found = kv.value;
  }
  return found;
}

Json to_json(const dom::element& e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      Json::array_t list;
      for (dom::element item : dom::array(e)) list.push_back(to_json(item));
      return Json(std::move(list));
    }
    case dom::element_type::OBJECT: {
      Json obj = Json::object();
      // operator[] keeps the first position of a repeated key and takes the
      // last value.
      for (const dom::key_value_pair& kv : dom::object(e)) obj[std::string(kv.key)] = to_json(kv.value);
      return obj;
    }
    case dom::element_type::STRING:
      return Json(std::string(std::string_view(e)));
    case dom::element_type::INT64:
      return Json(std::int64_t(e));
    case dom::element_type::UINT64:
      return Json(std::uint64_t(e));
    case dom::element_type::DOUBLE:
      return Json(double(e));
    case dom::element_type::BOOL:
      return Json(bool(e));
    case dom::element_type::NULL_VALUE:
      break;
  }
  return Json(nullptr);
}

// The previous graph can be hundreds of megabytes, nearly all of it symbol
// nodes that are never reused, so it is parsed with the fast reader and only
// the file records are turned into JSON values. The rules for what counts as
// malformed are those of the general reader: invalid UTF-8, lone surrogates,
// integers beyond 64 bits and out-of-range numbers all discard the map.
// `text` is followed by at least SIMDJSON_PADDING readable bytes.
ExistingNodes existing_nodes_from_padded(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  dom::parser parser;
  dom::element doc;
  if (parser.parse(text.data(), text.size(), false).get(doc) != simdjson::SUCCESS) return {};
  if (!doc.is_object()) return {};
  std::optional<dom::element> nodes = last_member(dom::object(doc), "nodes");
  if (!nodes) return {};
  if (!nodes->is_array()) return {};

  ExistingNodes map;
  for (dom::element element : dom::array(*nodes)) {
    // One malformed element discards the whole map, not just itself.
    if (!element.is_object()) return {};
    const dom::object obj(element);
    std::optional<dom::element> kind = last_member(obj, "kind");
    if (!kind) continue;
    if (!kind->is_string() || std::string_view(*kind) != "file") continue;
    std::optional<dom::element> id = last_member(obj, "id");
    if (!id || id->is_array() || id->is_object()) return {};
    // Ids that are numbers, booleans or null never equal a file id.
    if (!id->is_string()) continue;
    map.insert_or_assign(std::string(std::string_view(*id)), to_json(element));
  }
  return map;
}

}  // namespace

ExistingNodes existing_nodes_from_text(std::string_view bytes) {
  simdjson::padded_string padded(bytes);
  return existing_nodes_from_padded(std::string_view(padded.data(), padded.size()));
}

ExistingNodes load_existing_nodes(const std::string& graph_path) {
  try {
    if (!path_exists(graph_path)) return {};
  } catch (const std::exception&) {
    return {};
  }
  // Read straight into a padded buffer: the file is large, and every copy of
  // it costs as much as the parse.
  simdjson::padded_string padded;
  if (simdjson::padded_string::load(graph_path).get(padded) != simdjson::SUCCESS) return {};
  return existing_nodes_from_padded(std::string_view(padded.data(), padded.size()));
}

}  // namespace korvane
