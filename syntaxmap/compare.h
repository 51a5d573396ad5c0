// The side-by-side comparison of the syntax-tree scan with codemap's regex
// scan of the same project: both graphs written, then scan times, counts,
// symbol types and samples of the symbols only one side found. codemap's scan
// is bound at run time; without it the report covers the syntax-tree side.
#pragma once

#include "common/graph_records.h"
#include "common/json.h"
#include "syntaxmap/grammars.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace syntaxmap {

// codemap's scan of a root, never listing the resolved paths in `exclude`:
// the graph's JSON text. A failing scan throws.
using RegexScan = std::function<std::string(const std::string& root,
                                            const std::vector<std::string>& exclude)>;

// What the report reads of one graph.
struct GraphTally {
  std::int64_t file_count = 0;
  std::int64_t symbol_count = 0;
  std::int64_t edge_count = 0;
  // Symbol nodes (kind "symbol") by symbol_type, "?" when a node has none.
  std::map<std::string, std::int64_t> types;
  // Ids of the symbol nodes.
  std::set<std::string> ids;
};

GraphTally tally(const korvane::Graph& graph);
// The four counts and "nodes" are required (a missing one throws).
GraphTally tally(const korvane::Json& graph);

// Binds codemap's scan from the codemap library: "src/libcodemap.so" beside
// the program is searched first, then "libcodemap.so" beside it. nullopt when
// neither is there or the one found cannot be loaded or lacks the entry point.
std::optional<RegexScan> bind_regex_scan(const std::string& program_dir);

// The report from the line after the banner on: the warning (without a regex
// side), the table, the breakdown and samples, and the paths.
void print_report(std::ostream& out, const GraphTally& ast, const GraphTally* regex,
                  double ast_seconds, double regex_seconds, const std::string& ast_out,
                  const std::string& regex_out);

struct CompareOptions {
  // Resolved paths neither scan reads (the command's own output files).
  std::vector<std::string> exclude_resolved;
  // Where to look for the codemap library; empty means beside the program.
  std::string program_dir;
};

// Scans `root` (absolute) both ways, writes `ast_out` and, with a regex side,
// `regex_out` (their directory must exist), and prints the report to `out`.
// Only a missing or unloadable regex scanner is handled; every other failure
// propagates, leaving what was written so far.
void compare(const std::string& root, const std::string& ast_out, const std::string& regex_out,
             std::ostream& out, const CompareOptions& options = {},
             const Grammars& g = grammars());

}  // namespace syntaxmap
