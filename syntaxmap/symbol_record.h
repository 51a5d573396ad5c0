// The symbol record that every extractor returns, syntax-tree or regex, and
// the edge record of import-like relations.
#pragma once

#include "common/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace syntaxmap {

using korvane::Json;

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

// {"from": ..., "to": ..., "rel": ...} in that key order.
Json edge_record(const std::string& from, const std::string& to, const std::string& rel);

}  // namespace syntaxmap
