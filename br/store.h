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

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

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

// The one stored graph serves whichever project its caller works on. This is
// the line (no prefix, no newline) that says so when `project_root`
// (resolved) is not the graph's `root`:
// - outside it, the graph is of another project:
//     the stored graph is of /a/shop, not of /b/repo; run: br scan --root /b/repo
// - strictly inside it, the graph's ids (relative to its root) name no file
//   under the root in use:
//     the stored graph is of /a/shop, which holds /a/shop/src; its files are
//     found from /a/shop: work from there or run: br scan --root /a/shop/src
// Both directories are shown on one line (control and format characters
// escaped, cut after 1,024 bytes; korvane::one_line) and the root in the
// command is shell-quoted where it needs it. A stored root holding a NUL
// names no directory, so it is another project's. nullopt at the root
// itself, and when the graph holds no absolute `root` text (a null graph, a
// missing or non-text `root`, a relative one, whose base is unknown): a guess
// could only add false alarms.
std::optional<std::string> foreign_graph_warning(const Graph& graph,
                                                 const std::string& project_root);

// What ends a message about a stored graph that cannot be used as it stands:
// the scan that rebuilds it for the root in use, "; run: br scan --root DIR".
std::string rebuild_advice(const std::string& project_root);

// Whether a failure is the stored graph's own, which a new scan mends: text
// that is not valid UTF-8 or JSON, a value or record of the wrong shape, a
// file that changed while it was read.
bool is_stored_graph_fault(const std::exception& error);

// Runs `step`, which reads the stored graph, for the project at
// `project_root`. A failure for which is_stored_graph_fault() holds, or that
// is one of `MoreFaults`, is thrown again as a korvane::Error whose text ends
// with rebuild_advice(project_root); any other passes unchanged.
template <typename... MoreFaults, typename Step>
decltype(auto) with_rebuild_advice(const std::string& project_root, Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const korvane::Error& e) {
    if (!is_stored_graph_fault(e) && !(dynamic_cast<const MoreFaults*>(&e) || ...)) throw;
    throw korvane::Error(e.what() + rebuild_advice(project_root));
  }
}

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

// scan_project(root, out), then the data directory created and the graph
// written at `out` (write_graph_file); returns the scanned graph. When
// `out_as_given` (the path as the user gave it) is not empty, the write goes
// to that path resolved under the rule for links in shared folders.
korvane::Graph scan_and_store(const std::string& root, const std::string& out,
                              std::string* text = nullptr,
                              const std::string& out_as_given = {});

// A new stored graph: `root` (an existing directory) scanned and written at
// GRAPH_JSON by scan_and_store; `stored`, when given, is called with the
// scanned graph once the file is written. Returns the graph as a later
// load_graph() reads it from that file.
Graph build_stored_graph(const std::string& root,
                         const std::function<void(const korvane::Graph&)>& stored = {});

}  // namespace br
