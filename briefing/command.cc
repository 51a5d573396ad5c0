#include <iostream>
#include <optional>
#include <stdexcept>

#include "br/retrieve.h"
#include "br/store.h"
#include "briefing/briefing.h"
#include "common/paths.h"
#include "common/text.h"

namespace briefing {

namespace {

// One query packed over `graph`. With `advise`, a failure in reading the
// stored graph's records ends with the scan that rebuilds it for that
// directory (the command's message); the library call passes failures on as
// they are.
// The project's own summaries are another matter either way.
std::string pack_graph(const br::Graph& graph, std::string_view query,
                       const std::string& project_root, std::int64_t token_budget,
                       const std::optional<std::string>& advise) {
  const auto reading = [&](auto step) {
    return advise ? br::with_rebuild_advice<PackTypeError>(*advise, step) : step();
  };
  const br::RetrieveResult result =
      reading([&] { return br::retrieve(graph, query, /*top_files=*/8, /*top_edges=*/40); });
  const Json summaries = load_summaries(project_root);
  return reading([&] { return pack(result, summaries, graph, project_root, token_budget); });
}

// What is wrong with the project root, when it is no folder at all: no
// summary or source is found there, and a scan of it would fail. Nothing
// when it is one, or when the system does not say (a parent that may not be
// entered).
std::optional<std::string> root_fault(const std::string& root) {
  try {
    if (korvane::is_dir(root)) return std::nullopt;
    return korvane::path_exists(root) ? "project root is not a directory: "
                                      : "project root does not exist: ";
  } catch (const korvane::PathError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string pack_for_query(std::string_view query, const std::string& project_root,
                           std::int64_t token_budget) {
  // The graph is br's one stored graph whatever root is given; the root only
  // locates the summaries and the source files.
  return pack_graph(br::load_graph(), query, project_root, token_budget, std::nullopt);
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
  // A root that is no folder still gets the stored graph's block, without
  // summaries or code, and a word that says why they are missing. A scan of
  // that root, which fails, is never suggested: a stored graph that cannot
  // be used is rebuilt from the root br scans by default.
  const std::optional<std::string> fault = root_fault(root);
  if (fault) std::cerr << "briefing: warning: " << *fault << korvane::one_line(root) << '\n';
  const std::string advice_root = fault ? br::DEFAULT_ROOT() : root;
  // What pack_for_query does, with a word on standard error when the stored
  // graph belongs to another project than the root or to a folder above it,
  // and with the scan that rebuilds a stored graph that cannot be used.
  const br::Graph graph = br::with_rebuild_advice(advice_root, br::load_graph);
  if (auto warning = fault ? std::nullopt : br::foreign_graph_warning(graph, root))
    std::cerr << "briefing: warning: " << *warning << '\n';
  const std::string block = pack_graph(graph, query, root, DEFAULT_TOKEN_BUDGET, advice_root);
  std::cout << block << '\n';
  return 0;
}

}  // namespace briefing
