#include "codemap/scan.h"

#include "codemap/filter.h"
#include "codemap/keywords.h"
#include "codemap/summary.h"
#include "codemap/symbols.h"
#include "common/files.h"
#include "common/hash.h"
#include "common/paths.h"
#include "common/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace codemap {

namespace {

struct FileResult {
  bool kept = false;
  std::int64_t size = 0;
  std::string file_id;
  std::string ext;
  std::string fhash;
  std::string text;  // cut to MAX_CONTENT_CHARS
  GraphNode file;
  std::vector<GraphNode> symbols;
  std::vector<GraphEdge> edges;
};

bool is_symbol_ext(const std::string& ext) {
  const auto& exts = SYMBOL_EXTS();
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

std::string take_text(Json& j, const char* key) {
  return std::move(j.at(key).get_ref<std::string&>());
}

// Reads one file and collects its relation edges and symbol nodes; none of
// that depends on an earlier graph, so it can run while that graph loads. An
// oversized or unreadable file is not kept.
void read_and_extract(const std::string& path, const std::string& root_resolved, FileResult& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  if (st.st_size > MAX_FILE_BYTES) return;
  try {
    out.text = korvane::read_source_text(path);
  } catch (const korvane::IoError&) {
    return;
  }
  out.kept = true;
  out.size = st.st_size;
  out.file_id = rel_resolved(korvane::resolve(path), root_resolved);
  out.ext = korvane::to_lower(korvane::extension(path));
  // The hash sees the whole text; everything else sees only the cut.
  out.fhash = korvane::md5_hex8(out.text);
  out.text.resize(korvane::cp_offset(out.text, MAX_CONTENT_CHARS));
  const std::string_view content = out.text;

  collect_relations(path, content, out.file_id, out.edges);
  if (is_symbol_ext(out.ext)) {
    std::vector<Node> symbol_nodes;
    std::vector<Json> contains;
    _append_symbol_nodes(symbol_nodes, contains,
                         _extract_symbols_for_file(content, out.file_id, out.ext), out.file_id,
                         out.ext);
    out.symbols.reserve(symbol_nodes.size());
    for (Node& n : symbol_nodes) out.symbols.push_back(GraphNode{std::move(n), std::nullopt});
    for (Json& e : contains) {
      out.edges.push_back({take_text(e, "from"), take_text(e, "to"), take_text(e, "rel")});
    }
  }
}

// The file node: the earlier record when the text is unchanged, otherwise
// built afresh with its summary and keywords.
void build_file_node(FileResult& r, const ExistingNodes& prior) {
  if (!r.kept) return;
  auto old = prior.find(r.file_id);
  if (old != prior.end() && korvane::reuse_matches(old->second, r.fhash)) {
    r.file.reused = korvane::reused_record(old->second, r.file_id, r.ext, r.size, r.text, r.fhash);
    r.text = std::string();
    return;
  }
  Node& node = r.file.node;
  node.summary = _make_summary(r.text, r.file_id, r.ext);
  node.id = r.file_id;
  node.kind = "file";
  node.path = r.file_id;
  node.ext = r.ext;
  node.size = r.size;
  node.keywords = extract_keywords(r.text, r.ext);
  node.file_hash = r.fhash;
  node.content = std::move(r.text);
}

// Runs fn(i) for every index on `threads` workers. The first failure in index
// order is raised once all workers have stopped.
void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
  std::vector<std::exception_ptr> errors(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i = next++; i < n && !failed; i = next++) {
      try {
        fn(i);
      } catch (...) {
        errors[i] = std::current_exception();
        failed = true;
      }
    }
  };
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
  }
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

unsigned pick_threads(unsigned requested, std::size_t files) {
  unsigned n = requested;
  if (n == 0) n = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  if (files < n) n = static_cast<unsigned>(std::max<std::size_t>(files, 1));
  return n;
}

}  // namespace

Graph scan_graph(const std::string& root, const ExistingNodes* existing_nodes,
                 const ScanOptions& options) {
  const std::string root_resolved = korvane::resolve(root);

  // An earlier graph handed over as a loader is read while the files are:
  // only the file node itself needs it.
  ExistingNodes loaded;
  std::exception_ptr load_error;
  std::thread loader;
  if (existing_nodes == nullptr && options.existing_loader) {
    loader = std::thread([&] {
      try {
        loaded = options.existing_loader();
      } catch (...) {
        load_error = std::current_exception();
      }
    });
  }
  struct JoinLoader {
    std::thread& t;
    ~JoinLoader() {
      if (t.joinable()) t.join();
    }
  } join_loader{loader};

  const std::vector<std::string> files = walk_files(root, options.exclude_resolved);
  const unsigned threads = pick_threads(options.threads, files.size());

  // Workers take files in any order; results are merged in walk order, so
  // the graph does not depend on the thread count.
  std::vector<FileResult> results(files.size());
  parallel_for(files.size(), threads,
               [&](std::size_t i) { read_and_extract(files[i], root_resolved, results[i]); });

  if (loader.joinable()) loader.join();
  if (load_error) std::rethrow_exception(load_error);
  static const ExistingNodes no_prior;
  const ExistingNodes* given = existing_nodes != nullptr ? existing_nodes : &loaded;
  const ExistingNodes& prior = !given->empty() ? *given : no_prior;
  parallel_for(files.size(), threads, [&](std::size_t i) { build_file_node(results[i], prior); });
  loaded = ExistingNodes();

  Graph graph;
  graph.root = root;
  std::size_t node_total = 0;
  std::size_t edge_total = 0;
  for (const FileResult& r : results) {
    node_total += r.kept ? 1 + r.symbols.size() : 0;
    edge_total += r.edges.size();
  }
  graph.nodes.reserve(node_total);
  std::vector<GraphEdge> edges;
  edges.reserve(edge_total);
  for (FileResult& r : results) {
    if (!r.kept) continue;
    if (r.file.kind_text() == "symbol") ++graph.symbol_count;
    graph.nodes.push_back(std::move(r.file));
    for (GraphNode& n : r.symbols) {
      if (n.kind_text() == "symbol") ++graph.symbol_count;
      graph.nodes.push_back(std::move(n));
    }
    for (GraphEdge& e : r.edges) edges.push_back(std::move(e));
    r = FileResult{};
  }
  graph.edges = korvane::dedupe_graph_edges(std::move(edges));
  return graph;
}

Json scan(const std::string& root, const ExistingNodes* existing_nodes,
          const ScanOptions& options) {
  return scan_graph(root, existing_nodes, options).to_json();
}

}  // namespace codemap
