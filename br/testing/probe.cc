// Test helper: runs one br library operation in its own process, so that the
// end-to-end tests exercise a copied install tree (its own libbr.so and data
// directory), never the build's.
//
//   br_probe paths
//   br_probe load
//   br_probe retrieve QUERY TOP_FILES TOP_EDGES
#include "br/retrieve.h"
#include "common/main.h"

#include <iostream>
#include <string>

namespace {

int run(int argc, char** argv) {
  br::init_paths();
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "paths") {
    std::cout << br::BASE_DIR() << '\n'
              << br::DATA_DIR() << '\n'
              << br::GRAPH_JSON() << '\n'
              << br::ACTION_LOG() << '\n'
              << br::TOKEN_LOG() << '\n'
              << br::CAPABILITY_INDEX() << '\n'
              << br::DEFAULT_ROOT() << '\n';
    return 0;
  }
  if (cmd == "load") {
    std::cout << korvane::dump_json(br::load_graph().to_json()) << '\n';
    return 0;
  }
  if (cmd == "retrieve" && argc == 5) {
    br::Graph g = br::load_graph();
    br::RetrieveResult r = br::retrieve(g, argv[2], std::stoll(argv[3]), std::stoll(argv[4]));
    std::cout << korvane::dump_json(r.to_json()) << '\n';
    return 0;
  }
  std::cerr << "usage: br_probe paths|load|retrieve QUERY TOP_FILES TOP_EDGES\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  return korvane::run_main("br_probe", "", argc, argv, run);
}
