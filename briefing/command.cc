#include <iostream>
#include <stdexcept>

#include "br/retrieve.h"
#include "br/store.h"
#include "briefing/briefing.h"
#include "common/files.h"
#include "common/paths.h"

namespace briefing {

namespace {

std::string pack_graph(const br::Graph& graph, std::string_view query,
                       const std::string& project_root, std::int64_t token_budget) {
  const br::RetrieveResult result = br::retrieve(graph, query, /*top_files=*/8, /*top_edges=*/40);
  const Json summaries = load_summaries(project_root);
  return pack(result, summaries, graph, project_root, token_budget);
}

}  // namespace

std::string pack_for_query(std::string_view query, const std::string& project_root,
                           std::int64_t token_budget) {
  // The graph is br's one stored graph whatever root is given; the root only
  // locates the summaries and the source files.
  return pack_graph(br::load_graph(), query, project_root, token_budget);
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
  // graph belongs to another project than the root.
  const br::Graph graph = br::load_graph();
  if (auto warning = br::foreign_graph_warning(graph, root))
    std::cerr << "briefing: warning: " << *warning << '\n';
  const std::string block = pack_graph(graph, query, root, DEFAULT_TOKEN_BUDGET);
  std::cout << block << '\n';
  std::cout.flush();
  // A block that never reached its reader is no success.
  if (!std::cout) throw korvane::IoError("cannot write the block to standard output");
  return 0;
}

}  // namespace briefing
