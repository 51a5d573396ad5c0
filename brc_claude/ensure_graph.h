// Makes sure the launcher holds an information graph before it retrieves.
#pragma once

#include "br/graph.h"

#include <string>

namespace brc_claude {

// br's stored graph when its file exists, whatever project it was built from
// (one warning line on standard error when project_root is not the graph's
// root: another project, or a folder below it); otherwise project_root
// (resolved, an existing directory) is scanned, the graph is stored in br's
// place for every later run, and the scan is announced and reported on
// standard error. Every failure (unreadable or malformed file, a stored value
// that is not an object, a scan, directory or write failure) propagates to
// the caller; those of the stored file end with the scan that rebuilds it.
br::Graph _ensure_graph(const std::string& project_root);

// "[brc] Graph built in 2.4s: 812 nodes, 1630 edges" for a build that took
// `seconds`; a count the graph lacks is shown as "?".
std::string graph_built_line(double seconds, const korvane::Json& graph);

}  // namespace brc_claude
