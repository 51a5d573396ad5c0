/*
 * Converts symbol records to and from JSON objects under fixed key names. It also builds the
 * three-key object for an edge between two nodes.
 */
#include "syntaxmap/symbol_record.h"

namespace syntaxmap {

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

// Reads back every key that to_json writes, with the same names and types, so a record survives a
// round trip. Each key is read with at, so all nine must be present.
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

Json edge_record(const std::string& from, const std::string& to, const std::string& rel) {
  Json j = Json::object();
  j["from"] = from;
  j["to"] = to;
  j["rel"] = rel;
  return j;
}

}  // namespace syntaxmap
