#include <iostream>
#include <stdexcept>

#include "br/retrieve.h"
#include "br/store.h"
#include "briefing/briefing.h"
#include "common/files.h"
#include "common/paths.h"

namespace briefing {

namespace {

// One query packed over `graph`. With `advise`, a failure in reading the
// stored graph's records ends with the scan that rebuilds it for the root
// (the command's message); the library call passes failures on as they are.
// The project's own summaries are another matter either way.
std::string pack_graph(const br::Graph& graph, std::string_view query,
                       const std::string& project_root, std::int64_t token_budget, bool advise) {
  const auto reading = [&](auto step) {
    return advise ? br::with_rebuild_advice<PackTypeError>(project_root, step) : step();
  };
  const br::RetrieveResult result =
      reading([&] { return br::retrieve(graph, query, /*top_files=*/8, /*top_edges=*/40); });
  const Json summaries = load_summaries(project_root);
  return reading([&] { return pack(result, summaries, graph, project_root, token_budget); });
}

}  // namespace

std::string pack_for_query(std::string_view query, const std::string& project_root,
                           std::int64_t token_budget) {
  // The graph is br's one stored graph whatever root is given; the root only
  // locates the summaries and the source files.
  return pack_graph(br::load_graph(), query, project_root, token_budget, /*advise=*/false);
}

int main(int argc, char** argv) {
  // br's paths are fixed at start-up, as if loaded with the library.
  br::init_paths();
  if (argc < 2) {
    std::cerr << "Usage: briefing \"your query\" [project_root]\n";
    return 1;
  }
  const std::string query = argv[1];
  // An empty root argument, like a missing one, means the working directory.
  const std::string root = korvane::resolve(argc > 2 ? argv[2] : "");
  // What pack_for_query does, with a word on standard error when the stored
  // graph belongs to another project than the root or to a folder above it,
  // and with the scan that rebuilds a stored graph that cannot be used.
  const br::Graph graph = br::with_rebuild_advice(root, br::load_graph);
  if (auto warning = br::foreign_graph_warning(graph, root))
    std::cerr << "briefing: warning: " << *warning << '\n';
  const std::string block = pack_graph(graph, query, root, DEFAULT_TOKEN_BUDGET, /*advise=*/true);
  std::cout << block << '\n';
  return 0;
}

}  // namespace briefing
