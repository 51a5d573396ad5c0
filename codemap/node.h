// Records of the information graph: the node record type, its stored form and
// edge records.
#pragma once

#include "common/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace codemap {

using korvane::Json;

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

// First record of each (from, to, rel), in order of first occurrence.
std::vector<Json> dedupe_edges(const std::vector<Json>& edges);

}  // namespace codemap
