// A table shared by the scanners' end-to-end tests: files the system writes
// by default, planted in a project tree where a scan must not read them, and
// files of the user's with nearly the same names or places, which a scan
// must still read.
#pragma once

#include "common/json.h"
#include "common/testing.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvane::testing {

struct PlantedFile {
  std::string path;  // below the project root
  bool read;         // whether a scan reads it
};

inline const std::vector<PlantedFile>& planted_files() {
  static const std::vector<PlantedFile> files = {
      // codemap's default graph and symbol index, from a run at the root...
      {"brindle-dashboard/data/info_graph.json", false},
      {"brindle-dashboard/data/symbol_index.json", false},
      // ...and from a run in a subdirectory.
      {"app/brindle-dashboard/data/info_graph.json", false},
      {"app/brindle-dashboard/data/symbol_index.json", false},
      // A user's files: another name in that folder, names compared
      // case-sensitively, folders that only look alike.
      {"brindle-dashboard/data/settings.json", true},
      {"brindle-dashboard/data/Symbol_Index.json", true},
      {"my-brindle-dashboard/data/info_graph.json", true},
      {"brindle-dashboard/info_graph.json", true},
      {"data/symbol_index.json", true},
  };
  return files;
}

// Text like an earlier output's: it names project files and symbols, so a
// scan that reads it gains a node and edges.
inline std::string planted_text() {
  return "{\"app/models.py::Order\": {\"line_start\": 3, \"line_end\": 4, \"body_hash\": "
         "\"0a1b2c3d\", \"confidence\": \"\", \"path\": \"app/models.py\"}, "
         "\"README.md\": {\"path\": \"src/api/routes.ts\"}}";
}

// Writes, under `root`, the planted files that a scan reads (`read`) or
// those it must not read.
inline void plant_files(const std::string& root, bool read) {
  for (const PlantedFile& f : planted_files()) {
    if (f.read == read) write_text(root + "/" + f.path, planted_text());
  }
}

// The ids of a graph file's nodes.
inline std::set<std::string> node_ids(const std::string& graph_text) {
  std::set<std::string> ids;
  const Json graph = parse_json(graph_text);
  for (const auto& node : graph.at("nodes")) {
    ids.insert(node.at("id").get<std::string>());
  }
  return ids;
}

// A tree in which links lead to the default outputs, as a file and as a
// folder, and a link whose path only looks like one leads to a user's file.
// A scan decides by the id a file would be recorded under, which names the
// place a link leads to, not the link.
struct PlantedLink {
  std::string path;    // below the project root
  std::string target;  // as written in the link
};

inline const std::vector<PlantedLink>& planted_links() {
  static const std::vector<PlantedLink> links = {
      {"docs/graph.json", "../brindle-dashboard/data/info_graph.json"},
      {"docs/index.json", "../brindle-dashboard/data/symbol_index.json"},
      {"dash", "brindle-dashboard"},
      // syntaxmap's output folder, which the walk never enters by its name.
      {"meta", ".brindle"},
      {"tools/brindle-dashboard", "../own-dash"},
  };
  return links;
}

// The ids that the planted links and their targets give, and how many file
// nodes each has: one per path the walk reaches a kept file by.
inline const std::map<std::string, int>& planted_link_ids() {
  static const std::map<std::string, int> ids = {
      {"brindle-dashboard/data/info_graph.json", 0},
      {"brindle-dashboard/data/symbol_index.json", 0},
      {"brindle-dashboard/data/settings.json", 2},
      {".brindle/info_graph.json", 0},
      {".brindle/symbol_index.json", 0},
      {".brindle/info_graph_regex.json", 0},
      {".brindle/structured_summaries.json", 0},
      {"own-dash/data/info_graph.json", 2},
  };
  return ids;
}

// Writes the targets of planted_link_ids() under `root`, then the links.
inline void plant_links(const std::string& root) {
  for (const auto& [id, count] : planted_link_ids()) write_text(root + "/" + id, planted_text());
  for (const PlantedLink& l : planted_links()) {
    const std::string at = root + "/" + l.path;
    std::filesystem::create_directories(std::filesystem::path(at).parent_path());
    std::filesystem::create_symlink(l.target, at);
  }
}

// How many file nodes a graph file holds for each id.
inline std::map<std::string, int> file_id_counts(const std::string& graph_text) {
  std::map<std::string, int> counts;
  const Json graph = parse_json(graph_text);
  for (const auto& node : graph.at("nodes")) {
    if (node.at("kind") == "file") ++counts[node.at("id").get<std::string>()];
  }
  return counts;
}

}  // namespace korvane::testing
