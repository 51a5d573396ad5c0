// The files a scan read, for the scan benchmark: every distinct node `path`
// of a graph file, joined to the tree directory, each followed by a zero
// byte, in byte order. The graph is read as JSON, so a name outside ASCII
// (stored as \u escapes) comes out as the file's real name.
//
//   bench_graph_paths GRAPH.json TREE_DIR > files0
#include "common/files.h"
#include "common/json.h"
#include "common/main.h"
#include "common/paths.h"

#include <iostream>
#include <set>
#include <string>

namespace {

int run(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bench_graph_paths GRAPH.json TREE_DIR\n";
    return 2;
  }
  const korvane::Json graph = korvane::parse_json(korvane::read_file(argv[1]));
  std::set<std::string> paths;
  for (const korvane::Json& node : graph.at("nodes")) {
    auto path = node.find("path");
    if (path != node.end() && path->is_string()) paths.insert(path->get<std::string>());
  }
  for (const std::string& path : paths) {
    std::cout << korvane::path_join(argv[2], path);
    std::cout.put('\0');
  }
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return korvane::run_main("bench_graph_paths", "bench_graph_paths: ", argc, argv, run);
}
