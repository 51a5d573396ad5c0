// br's data paths and the one stored graph that every program shares.
//
// The paths are fixed once per process, on first use (or by init_paths(),
// which a main calls first inside its try block): BASE_DIR is the resolved
// directory of the libbr.so that is actually loaded, so br, briefing and
// brc-claude of one installation all find the same data directory. A later
// change of the working directory or of the environment has no effect.
#pragma once

#include "br/graph.h"
#include "common/graph_records.h"
#include "common/json.h"

#include <optional>
#include <string>

namespace br {

// Computes every path constant below, in order. Throws when the setup fails
// (for example a working directory that no longer exists).
void init_paths();

const std::string& BASE_DIR();
// BASE_DIR/data
const std::string& DATA_DIR();
// DATA_DIR/info_graph.json
const std::string& GRAPH_JSON();
// DATA_DIR/action_events.jsonl
const std::string& ACTION_LOG();
// DATA_DIR/token_usage.jsonl
const std::string& TOKEN_LOG();
// $BR_CAPABILITY_INDEX (when set and not empty), else
// DATA_DIR/functionality_index.md; resolved.
const std::string& CAPABILITY_INDEX();
// $BRINDLE_PROJECT_ROOT (when set and not empty), else the working directory;
// resolved. The path need not exist.
const std::string& DEFAULT_ROOT();

// mkdir -p DATA_DIR, the data directory itself readable by its owner only;
// an existing directory is left unchanged.
void ensure_data_dir();

// The stored graph at GRAPH_JSON. When the file exists it is parsed as it
// stands (Graph::parse_file rules; a file holding null gives a null graph).
// When it is missing, DEFAULT_ROOT is scanned (it must be an existing
// directory), the data directory is created and the graph is written in the
// indented text form, through a temporary file and a rename.
Graph load_graph();

// The one stored graph serves whichever project its caller works on. When
// `project_root` (resolved) lies neither at nor below the graph's `root`,
// this is the line (no prefix, no newline) that names both directories and
// the scan that fixes it, with the root shell-quoted where it needs it:
//   the stored graph is of /a/shop, not of /b/repo; run: br scan --root /b/repo
// nullopt when the root lies inside, and when the graph holds no absolute
// `root` text (a null graph, a missing or non-text `root`, a relative one,
// whose base is unknown): a guess could only add false alarms.
std::optional<std::string> foreign_graph_warning(const Graph& graph,
                                                 const std::string& project_root);

// codemap's scan of root without earlier nodes, for a graph to be written at
// `out`, in the scanner's compact form (its to_json() is codemap.scan's
// value). Neither `out` nor br's stored graph is read as a project file when
// it lies in the tree.
korvane::Graph scan_project(const std::string& root, const std::string& out);

// Writes a graph in the stored text form (two-space indentation, pure ASCII,
// no final newline; the bytes of dump_json(graph.to_json())) through a
// temporary file and a rename. The text is rendered in pieces on every core
// and written in order, as the codemap command writes its graph. When `text`
// is given, the written bytes are also appended to it.
void write_graph_file(const std::string& path, const korvane::Graph& graph,
                      std::string* text = nullptr);

}  // namespace br
