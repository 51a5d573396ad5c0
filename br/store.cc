#include "br/store.h"

#include "codemap/scan.h"
#include "common/files.h"
#include "common/paths.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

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
    throw std::runtime_error("cannot locate the br library file");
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
  korvane::make_dirs(DATA_DIR());
}

Json scan_project(const std::string& root, const std::string& out) {
  codemap::ScanOptions options;
  options.exclude_resolved = {out, GRAPH_JSON()};
  return codemap::scan(root, nullptr, options);
}

void write_graph_file(const std::string& path, const Json& graph) {
  korvane::write_file_atomic(path, korvane::dump_json(graph, korvane::Layout::Indented));
}

Graph load_graph() {
  const std::string& file = GRAPH_JSON();
  if (korvane::path_exists(file)) return Graph::parse_file(file);

  // Scanning a root that is missing would store an empty graph as the one
  // graph every later run reuses; refuse instead.
  const std::string& root = DEFAULT_ROOT();
  if (!korvane::is_dir(root))
    throw std::runtime_error("cannot build the graph: project root is not a directory: " + root);
  Json graph = scan_project(root, file);
  ensure_data_dir();
  std::string text = korvane::dump_json(graph, korvane::Layout::Indented);
  korvane::write_file_atomic(file, text);
  return Graph::parse(text);
}

}  // namespace br
