#include "codemap/node.h"

#include <string_view>
#include <unordered_set>

namespace codemap {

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

}  // namespace codemap
