#include "syntaxmap/scan.h"

#include "common/files.h"
#include "common/hash.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/scan_filter.h"
#include "syntaxmap/dispatch.h"
#include "syntaxmap/keywords.h"
#include "syntaxmap/peers.h"
#include "syntaxmap/summary.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

namespace syntaxmap {

using korvane::ExistingNodes;
using korvane::Graph;
using korvane::GraphEdge;
using korvane::GraphNode;
using korvane::Node;

namespace {

// Extensions of the files the scan reads, in the order they are tested.
const std::vector<std::string>& SCAN_EXTS() {
  static const std::vector<std::string> exts = {".go",   ".py",  ".js",   ".jsx",
                                                ".ts",   ".tsx", ".swift", ".json",
                                                ".yaml", ".yml", ".md"};
  return exts;
}

bool is_symbol_ext(const std::string& ext) {
  const auto& exts = SYMBOL_EXTS();
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

struct FileResult {
  std::vector<GraphNode> nodes;  // the file node, then its symbol nodes
  std::vector<GraphEdge> edges;  // its import edges, then its contains edges
};

std::string take_text(Json& j, const char* key) {
  return std::move(j.at(key).get_ref<std::string&>());
}

void append_symbol_nodes(FileResult& out, std::vector<SymbolRecord> records,
                         const std::string& file_id, const std::string& ext) {
  for (SymbolRecord& s : records) {
    GraphNode g;
    Node& n = g.node;
    n.id = s.id;
    n.kind = "symbol";
    // The path is the file id, never the text before "::" in the id.
    n.path = file_id;
    n.ext = ext;
    n.size = s.line_end - s.line_start + 1;
    n.keywords = std::move(s.keywords);
    n.symbol_type = std::move(s.symbol_type);
    n.name = std::move(s.name);
    n.line_start = s.line_start;
    n.line_end = s.line_end;
    n.body_hash = std::move(s.body_hash);
    n.confidence = std::move(s.confidence);
    n.exported = s.exported;
    out.edges.push_back({file_id, s.id, "contains"});
    out.nodes.push_back(std::move(g));
  }
}

// Reads one file and builds its node, import edges and symbol nodes. A file
// that cannot be stat'ed or read, or is over the size limit, yields nothing.
// The text is decoded without touching line ends: a carriage return stays,
// so syntax-tree rows count line feeds only.
FileResult scan_file(const std::string& path, const std::string& root,
                     const std::string& root_resolved, const ExistingNodes& prior,
                     const Grammars& g) {
  FileResult out;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return out;
  if (st.st_size > MAX_FILE_BYTES) return out;
  std::string text;
  try {
    text = korvane::decode_utf8_lossy(korvane::read_file(path));
  } catch (const korvane::IoError&) {
    return out;
  }
  const std::int64_t size = st.st_size;
  const std::string file_id = korvane::rel_resolved(korvane::resolve(path), root_resolved);
  const std::string ext = korvane::to_lower(korvane::extension(path));
  // The hash and every extractor see the whole text; only the stored content
  // is cut.
  const std::string file_hash = korvane::md5_hex8(text);
  const std::string_view content = korvane::cp_prefix(text, MAX_CONTENT_CHARS);

  GraphNode file;
  auto old = prior.find(file_id);
  if (old != prior.end() && korvane::reuse_matches(old->second, file_hash)) {
    file.reused = korvane::reused_record(old->second, file_id, ext, size, content, file_hash);
  } else {
    Node& node = file.node;
    node.summary = _make_summary(text, file_id, ext);
    node.keywords = extract_keywords(text, ext);
    node.id = file_id;
    node.kind = "file";
    node.path = file_id;
    node.ext = ext;
    node.size = size;
    node.content = std::string(content);
    node.file_hash = file_hash;
  }
  out.nodes.push_back(std::move(file));

  // Imports for every file, symbols for the symbol extensions; a file with a
  // syntax tree is parsed once for both.
  FileExtraction found = _extract_file(text, file_id, ext, root, is_symbol_ext(ext), g);
  for (Json& e : found.imports) {
    out.edges.push_back({take_text(e, "from"), take_text(e, "to"), take_text(e, "rel")});
  }
  append_symbol_nodes(out, std::move(found.symbols), file_id, ext);
  return out;
}

// One worker per core this process may run on (its CPU affinity, which
// containers and taskset narrow), not per core of the machine.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned pick_threads(unsigned requested, std::size_t files) {
  unsigned n = requested;
  if (n == 0) n = usable_cores();
  if (files < n) n = static_cast<unsigned>(std::max<std::size_t>(files, 1));
  return n;
}

}  // namespace

const std::vector<std::string>& SKIP_DIRS() {
  static const std::vector<std::string> dirs = {
      ".git",  ".beads", ".beads-hooks", "node_modules", "vendor", "dist", "build",
      ".next", ".idea",  ".vscode",      "__pycache__",  "venv",   ".venv", ".brindle"};
  return dirs;
}

const std::vector<std::string>& SYMBOL_EXTS() {
  static const std::vector<std::string> exts = {".ts", ".tsx", ".js", ".jsx", ".py", ".go"};
  return exts;
}

bool should_scan(std::string_view path) {
  return !korvane::under_venv(path) && korvane::has_extension_in(path, SCAN_EXTS());
}

std::vector<std::string> walk_files(const std::string& root,
                                    const std::vector<std::string>& exclude_resolved) {
  return korvane::walk_source_files(root, SKIP_DIRS(), SCAN_EXTS(), exclude_resolved);
}

Graph scan_graph(const std::string& root, const ExistingNodes* existing_nodes,
                 const ScanOptions& options, const Grammars& g) {
  static const ExistingNodes no_prior;
  const ExistingNodes& prior =
      existing_nodes != nullptr && !existing_nodes->empty() ? *existing_nodes : no_prior;

  const std::string root_resolved = korvane::resolve(root);
  const std::vector<std::string> files = walk_files(root, options.exclude_resolved);

  // Files are processed in any order by the workers but merged in walk
  // order, so the graph does not depend on the thread count.
  std::vector<FileResult> results(files.size());
  std::vector<std::exception_ptr> errors(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
      try {
        results[i] = scan_file(files[i], root, root_resolved, prior, g);
      } catch (...) {
        errors[i] = std::current_exception();
        failed = true;
      }
    }
  };
  const unsigned threads = pick_threads(options.threads, files.size());
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
  }
  // The first failure in walk order is the one a file-by-file scan would
  // have met.
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }

  Graph graph;
  graph.root = root;
  graph.ast_mode = g.ast_available;
  std::size_t node_total = 0;
  std::size_t edge_total = 0;
  for (const FileResult& r : results) {
    node_total += r.nodes.size();
    edge_total += r.edges.size();
  }
  graph.nodes.reserve(node_total);
  std::vector<GraphEdge> edges;
  edges.reserve(edge_total);
  std::vector<std::string> file_ids;
  for (FileResult& r : results) {
    for (GraphNode& n : r.nodes) {
      const std::string& kind = n.kind_text();
      if (kind == "symbol") ++graph.symbol_count;
      if (kind == "file") file_ids.push_back(n.id_text());
      graph.nodes.push_back(std::move(n));
    }
    for (GraphEdge& e : r.edges) edges.push_back(std::move(e));
    r = FileResult{};
  }
  // Peer edges come after every import and contains edge, and are
  // de-duplicated together with them.
  for (GraphEdge& e : _structural_peer_edges(file_ids)) edges.push_back(std::move(e));
  graph.edges = korvane::dedupe_graph_edges(std::move(edges));
  return graph;
}

Json scan(const std::string& root, const ExistingNodes* existing_nodes, const ScanOptions& options,
          const Grammars& g) {
  return scan_graph(root, existing_nodes, options, g).to_json();
}

}  // namespace syntaxmap
