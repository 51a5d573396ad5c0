#include "syntaxmap/scan.h"

#include "common/dir_resolver.h"
#include "common/file_edges.h"
#include "common/files.h"
#include "common/hash.h"
#include "common/parallel.h"
#include "common/paths.h"
#include "common/scan_filter.h"
#include "common/text.h"
#include "syntaxmap/dispatch.h"
#include "syntaxmap/keywords.h"
#include "syntaxmap/parse_arena.h"
#include "syntaxmap/peers.h"
#include "syntaxmap/summary.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <stop_token>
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
  bool kept = false;
  std::int64_t size = 0;
  std::string file_id;
  std::string ext;
  std::string file_hash;
  // The whole decoded text, until the file node is built.
  std::string text;
  GraphNode file;
  // Symbol records become nodes only in the graph's own list: a second
  // copy of half a million node records would cost more than it saves.
  std::vector<korvane::SymbolRecord> symbols;
  std::vector<GraphEdge> edges;  // import edges, then contains edges; no repeats
  // Taken from the built file node, for the counts and the peer edges.
  bool file_kind = false;
  bool symbol_kind = false;
  bool built = false;  // the file node is built
};

std::string take_text(Json& j, const char* key) {
  return std::move(j.at(key).get_ref<std::string&>());
}

// Reads one file, hashes it and collects its import edges and symbol nodes;
// none of that depends on the earlier graph, so it runs while that loads. A
// file that cannot be stat'ed or read, or is over the size limit, is not
// kept. The text is decoded without touching line ends: a carriage return
// stays, so syntax-tree rows count line feeds only.
void read_and_extract(const std::string& path, const std::string& root,
                      const std::string& root_resolved, korvane::DirResolver& resolver,
                      const Grammars& g, FileResult& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  if (st.st_size > MAX_FILE_BYTES) return;
  try {
    out.text = korvane::decode_utf8_lossy(korvane::read_file(path));
  } catch (const korvane::IoError&) {
    return;
  }
  out.kept = true;
  out.size = st.st_size;
  out.file_id = korvane::rel_resolved(resolver.resolve(path), root_resolved);
  out.ext = korvane::to_lower(korvane::extension(path));
  // The hash and every extractor see the whole text; only the stored content
  // is cut.
  out.file_hash = korvane::md5_hex8(out.text);

  // Imports for every file, symbols for the symbol extensions; a file with a
  // syntax tree is parsed once for both.
  FileExtraction found =
      _extract_file(out.text, out.file_id, out.ext, root, is_symbol_ext(out.ext), g);
  out.edges.reserve(found.imports.size() + found.symbols.size());
  for (Json& e : found.imports) {
    out.edges.push_back({take_text(e, "from"), take_text(e, "to"), take_text(e, "rel")});
  }
  // One "contains" edge per symbol, after the import edges.
  for (const korvane::SymbolRecord& s : found.symbols) {
    out.edges.push_back({out.file_id, s.id, "contains"});
  }
  out.symbols = std::move(found.symbols);
  // Every edge of a file starts at its id, so only repeats within the file
  // can occur here (other files with the same id are handled after).
  out.edges = korvane::dedupe_graph_edges(std::move(out.edges));
}

// The earlier records a scan may reuse: JSON records handed in by the
// caller, or the command's stored text records.
struct Prior {
  const ExistingNodes* json = nullptr;
  const korvane::StoredFiles* stored = nullptr;
};

// The file node: the earlier record when the text is unchanged, otherwise
// built afresh with its summary and keywords.
void build_file_node(FileResult& r, const Prior& prior) {
  const std::string_view content = korvane::cp_prefix(r.text, MAX_CONTENT_CHARS);
  GraphNode& file = r.file;
  bool reused = false;
  if (prior.json != nullptr) {
    auto old = prior.json->find(r.file_id);
    if (old != prior.json->end() && korvane::reuse_matches(old->second, r.file_hash)) {
      file.reused =
          korvane::reused_record(old->second, r.file_id, r.ext, r.size, content, r.file_hash);
      reused = true;
    }
  } else if (prior.stored != nullptr) {
    auto old = prior.stored->find(r.file_id);
    if (old != prior.stored->end() && old->second.file_hash == r.file_hash) {
      file.stored_text =
          korvane::reused_text(old->second, r.file_id, r.ext, r.size, content, r.file_hash);
      file.node.id = r.file_id;
      file.node.kind = "file";
      reused = true;
    }
  }
  if (!reused) {
    Node& node = file.node;
    node.summary = _make_summary(r.text, r.file_id, r.ext);
    node.keywords = extract_keywords(r.text, r.ext);
    node.id = r.file_id;
    node.kind = "file";
    node.path = r.file_id;
    node.ext = r.ext;
    node.size = r.size;
    node.content = std::string(content);
    node.file_hash = r.file_hash;
  }
  r.built = true;
  r.file_kind = file.kind_text() == "file";
  r.symbol_kind = file.kind_text() == "symbol";
  r.text = std::string();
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

// Only for storage about to be overwritten (see touch_pages). The kernel
// fills one call's pages one after another, and fresh memory can be slow to
// come by on a virtual machine, so slices of it are asked for on `threads`
// workers. Slices start on 2 MB boundaries, which keeps huge pages whole.
void prefault(void* data, std::size_t bytes, unsigned threads) {
  constexpr std::uintptr_t kAlign = std::uintptr_t{2} << 20;
  constexpr std::uintptr_t kSlice = std::uintptr_t{16} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + bytes;
  const std::uintptr_t first_cut = (begin + kAlign - 1) & ~(kAlign - 1);
  const std::size_t slices = end > first_cut ? 1 + (end - first_cut + kSlice - 1) / kSlice : 1;
  std::atomic<bool> failed{false};
  korvane::parallel_for(slices, threads, [&](std::size_t k) {
    const std::uintptr_t from = k == 0 ? begin : first_cut + (k - 1) * kSlice;
    const std::uintptr_t to = std::min(end, k == 0 ? first_cut : from + kSlice);
    if (to > from && !korvane::populate_pages(reinterpret_cast<void*>(from), to - from)) {
      failed = true;
    }
  });
  if (failed) korvane::touch_pages(data, bytes, threads);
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
  const std::string root_resolved = korvane::resolve(root);

  // The earlier graph, when a loader is given, is read while the files are
  // read and parsed. Until it is there, workers leave the file nodes for
  // later; once it is (at once when there is nothing to load), they build
  // each file's node right after its extraction.
  korvane::StoredFiles stored;
  std::exception_ptr load_error;
  std::atomic<bool> prior_ready{true};
  // Joined on every way out, also when the scan fails.
  std::jthread loader;
  if (existing_nodes == nullptr && options.stored_loader) {
    prior_ready = false;
    loader = std::jthread([&] {
      try {
        stored = options.stored_loader();
        prior_ready.store(true, std::memory_order_release);
      } catch (...) {
        load_error = std::current_exception();
      }
    });
  }
  // Read only once prior_ready is set.
  auto prior_of = [&] {
    Prior prior;
    if (existing_nodes != nullptr && !existing_nodes->empty()) prior.json = existing_nodes;
    if (!stored.empty()) prior.stored = &stored;
    return prior;
  };

  const std::vector<std::string> files = walk_files(root, options.exclude_resolved);
  const unsigned threads = pick_threads(options.threads, files.size());

  // The node list runs to hundreds of MB, and making its records is serial
  // work. It is made while the files are still being parsed, for a count
  // estimated once most files are done; the exact count is set afterwards.
  // Declared before its thread, which is joined first on every way out.
  std::vector<GraphNode> node_list;
  std::atomic<std::size_t> files_done{0};
  std::atomic<std::size_t> nodes_done{0};
  std::jthread node_list_maker;
  if (!files.empty()) {
    node_list_maker = std::jthread([&](std::stop_token stop) {
      const std::size_t enough = std::max<std::size_t>(1, files.size() * 3 / 5);
      while (files_done.load(std::memory_order_relaxed) < enough) {
        if (stop.stop_requested()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      const double per_file = static_cast<double>(nodes_done.load(std::memory_order_relaxed)) /
                              static_cast<double>(files_done.load(std::memory_order_relaxed));
      const auto estimate =
          static_cast<std::size_t>(per_file * static_cast<double>(files.size()) * 1.05) + 64;
      // Short of memory, the list is made afterwards like any other.
      try {
        node_list.reserve(estimate + estimate / 4);
        prefault(node_list.data(), estimate * sizeof(GraphNode), 1);
        node_list.resize(estimate);
      } catch (const std::bad_alloc&) {
        std::vector<GraphNode>().swap(node_list);
      }
    });
  }

  // Workers take runs of files in any order; results are put together in
  // walk order, so the graph does not depend on the thread count. A run
  // shares its directory lookups. The first failure in walk order is the one
  // raised.
  constexpr std::size_t kRun = 16;
  std::vector<FileResult> results(files.size());
  korvane::parallel_for((files.size() + kRun - 1) / kRun, threads, [&](std::size_t run) {
    korvane::DirResolver resolver;
    const std::size_t end = std::min(files.size(), (run + 1) * kRun);
    std::size_t nodes = 0;
    for (std::size_t i = run * kRun; i < end; ++i) {
      FileResult& r = results[i];
      {
        const ParseArenaScope arena;
        read_and_extract(files[i], root, root_resolved, resolver, g, r);
      }
      if (r.kept && prior_ready.load(std::memory_order_acquire)) build_file_node(r, prior_of());
      if (r.kept) nodes += 1 + r.symbols.size();
    }
    nodes_done.fetch_add(nodes, std::memory_order_relaxed);
    files_done.fetch_add(end - run * kRun, std::memory_order_relaxed);
  });

  // Edges repeated across files (a file reached twice) are dropped while the
  // nodes are put together; nothing below touches the edges until then.
  std::exception_ptr drop_error;
  std::jthread dropper([&] {
    try {
      korvane::drop_repeated_result_edges(results);
    } catch (...) {
      drop_error = std::current_exception();
    }
  });

  if (loader.joinable()) loader.join();
  if (load_error) std::rethrow_exception(load_error);
  const Prior prior = prior_of();
  korvane::parallel_for(files.size(), threads, [&](std::size_t i) {
    if (results[i].kept && !results[i].built) build_file_node(results[i], prior);
  });
  stored = korvane::StoredFiles();

  Graph graph;
  graph.root = root;
  graph.ast_mode = g.ast_available;
  // Where each file's nodes go in the node list, the ids of the file nodes
  // in node order, and the symbol count.
  std::vector<std::size_t> node_at(files.size() + 1, 0);
  std::vector<std::string> file_ids;
  file_ids.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileResult& r = results[i];
    node_at[i + 1] = node_at[i] + (r.kept ? 1 + r.symbols.size() : 0);
    if (!r.kept) continue;
    if (r.file_kind) file_ids.push_back(r.file.id_text());
    if (r.symbol_kind) ++graph.symbol_count;
    graph.symbol_count += static_cast<std::int64_t>(r.symbols.size());
  }

  if (node_list_maker.joinable()) {
    node_list_maker.request_stop();
    node_list_maker.join();
  }
  graph.nodes = std::move(node_list);
  if (graph.nodes.capacity() < node_at.back()) {
    graph.nodes.reserve(node_at.back());
    prefault(graph.nodes.data() + graph.nodes.size(),
             (node_at.back() - graph.nodes.size()) * sizeof(GraphNode), threads);
  }
  graph.nodes.resize(node_at.back());
  korvane::parallel_for(files.size(), threads, [&](std::size_t i) {
    FileResult& r = results[i];
    if (!r.kept) return;
    GraphNode* out = &graph.nodes[node_at[i]];
    *out++ = std::move(r.file);
    for (korvane::SymbolRecord& s : r.symbols) {
      korvane::fill_symbol_node((out++)->node, std::move(s), r.file_id, r.ext);
    }
  });

  // Peer edges come after every import and contains edge. Their relation is
  // theirs alone, so they can only repeat one another.
  std::vector<GraphEdge> peers = korvane::dedupe_graph_edges(_structural_peer_edges(file_ids));
  dropper.join();
  if (drop_error) std::rethrow_exception(drop_error);

  std::vector<std::size_t> edge_at(files.size() + 1, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    edge_at[i + 1] = edge_at[i] + results[i].edges.size();
  }
  const std::size_t edge_total = edge_at.back() + peers.size();
  graph.edges.reserve(edge_total);
  prefault(graph.edges.data(), edge_total * sizeof(GraphEdge), threads);
  graph.edges.resize(edge_at.back());
  korvane::parallel_for(files.size(), threads, [&](std::size_t i) {
    FileResult& r = results[i];
    std::move(r.edges.begin(), r.edges.end(),
              graph.edges.begin() + static_cast<std::ptrdiff_t>(edge_at[i]));
    r = FileResult{};
  });
  for (GraphEdge& e : peers) graph.edges.push_back(std::move(e));
  return graph;
}

void release_graph(Graph& graph, unsigned threads) {
  constexpr std::size_t kBlock = 4096;
  const std::size_t nodes = graph.nodes.size();
  const std::size_t edges = graph.edges.size();
  const std::size_t node_blocks = (nodes + kBlock - 1) / kBlock;
  const std::size_t edge_blocks = (edges + kBlock - 1) / kBlock;
  const std::size_t blocks = node_blocks + edge_blocks;
  korvane::parallel_for(blocks, pick_threads(threads, blocks), [&](std::size_t b) {
    if (b < node_blocks) {
      const std::size_t end = std::min(nodes, (b + 1) * kBlock);
      for (std::size_t i = b * kBlock; i < end; ++i) graph.nodes[i] = GraphNode{};
    } else {
      b -= node_blocks;
      const std::size_t end = std::min(edges, (b + 1) * kBlock);
      for (std::size_t i = b * kBlock; i < end; ++i) graph.edges[i] = GraphEdge{};
    }
  });
  graph.nodes = {};
  graph.edges = {};
}

Json scan(const std::string& root, const ExistingNodes* existing_nodes, const ScanOptions& options,
          const Grammars& g) {
  return scan_graph(root, existing_nodes, options, g).to_json();
}

}  // namespace syntaxmap
