#include "br/store.h"

#include "codemap/scan.h"
#include "common/error.h"
#include "common/files.h"
#include "common/padded_file.h"
#include "common/paths.h"
#include "common/text.h"

#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace br {

namespace {

struct Paths {
  std::string base_dir;
  std::string data_dir;
  std::string graph_json;
  std::string action_log;
  std::string token_log;
  std::string capability_index;
  std::string default_root;
};

// The directory of the libbr.so that holds this code, whichever program
// loaded it, so that every program of one installation shares one data
// directory.
std::string library_dir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&library_dir), &info) == 0 || info.dli_fname == nullptr)
    throw korvane::IoError("cannot locate the br library file");
  return korvane::parent(korvane::resolve(info.dli_fname));
}

Paths compute_paths() {
  Paths p;
  p.base_dir = library_dir();
  p.data_dir = korvane::path_join(p.base_dir, "data");
  p.graph_json = korvane::path_join(p.data_dir, "info_graph.json");
  p.action_log = korvane::path_join(p.data_dir, "action_events.jsonl");
  p.token_log = korvane::path_join(p.data_dir, "token_usage.jsonl");
  // An empty BR_CAPABILITY_INDEX would name the working directory and make
  // every retrieval fail reading it; it counts as unset.
  const char* cap = std::getenv("BR_CAPABILITY_INDEX");
  p.capability_index = korvane::resolve(
      cap && *cap ? std::string(cap) : korvane::path_join(p.data_dir, "functionality_index.md"));
  // The working directory is read even when the variable is set, so a
  // vanished working directory fails here in every case.
  std::string cwd = korvane::current_dir();
  const char* root = std::getenv("BRINDLE_PROJECT_ROOT");
  p.default_root = korvane::resolve(root && *root ? std::string(root) : cwd);
  return p;
}

const Paths& paths() {
  static const Paths p = compute_paths();
  return p;
}

// Directory names in warning lines come from the stored file or the command
// line: shown on one line and cut when very long.
constexpr std::size_t kMaxShownBytes = 1024;

std::string shown(std::string_view dir) { return korvane::one_line(dir, kMaxShownBytes); }

std::string rescan_command(std::string_view project_root) {
  return "run: br scan --root " + korvane::shell_quote(shown(project_root));
}

std::string other_project_line(std::string_view stored_root, std::string_view project_root) {
  return "the stored graph is of " + shown(stored_root) + ", not of " + shown(project_root) +
         "; " + rescan_command(project_root);
}

}  // namespace

void init_paths() { paths(); }

const std::string& BASE_DIR() { return paths().base_dir; }
const std::string& DATA_DIR() { return paths().data_dir; }
const std::string& GRAPH_JSON() { return paths().graph_json; }
const std::string& ACTION_LOG() { return paths().action_log; }
const std::string& TOKEN_LOG() { return paths().token_log; }
const std::string& CAPABILITY_INDEX() { return paths().capability_index; }
const std::string& DEFAULT_ROOT() { return paths().default_root; }

void ensure_data_dir() {
  if (korvane::is_dir(DATA_DIR())) return;
  // The stored graph holds copies of the project's files and the action log
  // what was done: for the owner's eyes only.
  korvane::make_dirs(DATA_DIR(), 0700);
}

korvane::Graph scan_project(const std::string& root, const std::string& out) {
  codemap::ScanOptions options;
  options.exclude_resolved = {out, GRAPH_JSON()};
  return codemap::scan_graph(root, nullptr, options);
}

void write_graph_file(const std::string& path, const korvane::Graph& graph, std::string* text) {
  // Streamed: a large graph's text is never held whole unless asked for.
  korvane::AtomicFileWriter file(path);
  graph.write_text([&](std::string_view piece) {
    file.write(piece);
    if (text != nullptr) text->append(piece);
  });
  file.commit();
}

korvane::Graph scan_and_store(const std::string& root, const std::string& out, std::string* text,
                              const std::string& out_as_given) {
  korvane::Graph graph = scan_project(root, out);
  ensure_data_dir();
  // Resolved once more for the write itself: a link planted in a shared
  // folder by another user is not followed there.
  write_graph_file(out_as_given.empty() ? out : korvane::resolve_output(out_as_given), graph, text);
  return graph;
}

Graph build_stored_graph(const std::string& root,
                         const std::function<void(const korvane::Graph&)>& stored) {
  std::string text;
  const korvane::Graph graph = scan_and_store(root, GRAPH_JSON(), &text);
  if (stored) stored(graph);
  // Parsed back from the written text, so the graph in hand is the one that
  // every later run will read.
  return Graph::parse(text);
}

std::optional<std::string> foreign_graph_warning(const Graph& graph,
                                                 const std::string& project_root) {
  const std::optional<Json> stored = graph.member("root");
  if (!stored || !stored->is_string()) return std::nullopt;
  const std::string& stored_root = stored->get_ref<const std::string&>();
  if (!korvane::is_absolute(stored_root)) return std::nullopt;
  // Both sides resolved, so that a root reached through a link is the same
  // directory, and compared by whole components (/srv/app2 is not in /srv/app).
  // A loop of links makes the comparison impossible; a warning must never
  // turn a run into a failure, so it says nothing then.
  std::string resolved_root;
  std::string resolved_stored;
  try {
    resolved_root = korvane::resolve(project_root);
    // No directory's name holds a NUL, so such a root is no folder at all,
    // and certainly not the one in use (the system would read the name only
    // up to the NUL).
    if (stored_root.find('\0') != std::string::npos)
      return other_project_line(stored_root, project_root);
    resolved_stored = korvane::resolve(stored_root);
  } catch (const korvane::PathError&) {
    return std::nullopt;
  }
  if (resolved_root == resolved_stored) return std::nullopt;
  if (korvane::is_inside(resolved_root, resolved_stored)) {
    // The stored ids are relative to the graph's root, so below it they name
    // no file at all: the summaries and the code are lost without a word.
    return "the stored graph is of " + shown(stored_root) + ", which holds " +
           shown(project_root) + "; its files are found from " + shown(stored_root) +
           ": work from there or " + rescan_command(project_root);
  }
  return other_project_line(stored_root, project_root);
}

std::string rebuild_advice(const std::string& project_root) {
  return "; " + rescan_command(project_root);
}

bool is_stored_graph_fault(const std::exception& error) {
  return dynamic_cast<const korvane::JsonError*>(&error) != nullptr ||
         dynamic_cast<const korvane::Utf8Error*>(&error) != nullptr ||
         dynamic_cast<const GraphTypeError*>(&error) != nullptr ||
         dynamic_cast<const korvane::FileChangedError*>(&error) != nullptr;
}

Graph load_graph() {
  const std::string& file = GRAPH_JSON();
  if (korvane::path_exists(file)) return Graph::parse_file(file);

  // Scanning a root that is missing would store an empty graph as the one
  // graph every later run reuses; refuse instead.
  const std::string& root = DEFAULT_ROOT();
  if (!korvane::is_dir(root)) {
    throw korvane::Error("cannot build the graph: project root is not a directory: " +
                         korvane::one_line(root));
  }
  return build_stored_graph(root);
}

}  // namespace br
