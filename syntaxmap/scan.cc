#include "syntaxmap/scan.h"

#include "common/descriptors.h"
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

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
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
// file that cannot be read, is over the size limit or is one of the default
// outputs is not kept. The text is decoded without touching line ends: a
// carriage return stays, so syntax-tree rows count line feeds only.
void read_and_extract(const korvane::WalkedFile& file, const std::string& root,
                      const std::string& root_resolved, korvane::DirResolver& resolver,
                      const Grammars& g, FileResult& out) {
  std::optional<korvane::ScannedFile> read =
      korvane::read_scanned_file(file, root_resolved, resolver, MAX_FILE_BYTES);
  if (!read) return;
  out.text = korvane::decode_utf8_lossy(read->bytes);
  read->bytes = std::string();
  out.kept = true;
  out.size = read->size;
  out.file_id = std::move(read->file_id);
  out.ext = korvane::to_lower(korvane::extension(file.path));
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

// Work on a thread of its own, whose failure join() raises. The thread is
// joined on every way out, also when the scan fails. Where no thread can be
// started, start() does the work itself.
class BackgroundTask {
 public:
  BackgroundTask() = default;
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  void start(std::function<void()> fn) {
    thread_ = korvane::run_in_background([this, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
        error_ = std::current_exception();
      }
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
  std::jthread thread_;  // last: joined before the failure goes
};

// The earlier records of a scan. The command's stored records, when a
// loader is given, are read on a thread of their own while the files are
// read and parsed; until they are there, ready() is false.
class PriorRecords {
 public:
  PriorRecords(const ExistingNodes* existing_nodes, const ScanOptions& options)
      : existing_(existing_nodes) {
    if (existing_nodes != nullptr || !options.stored_loader) return;
    ready_ = false;
    loading_.start([this, &options] {
      // The earlier graph's descriptor is one the workers may wait for.
      const korvane::DescriptorUse reading;
      stored_ = options.stored_loader();
      ready_.store(true, std::memory_order_release);
    });
  }

  // True at once when there is nothing to load.
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Only once ready.
  Prior get() const {
    Prior prior;
    if (existing_ != nullptr && !existing_->empty()) prior.json = existing_;
    if (!stored_.empty()) prior.stored = &stored_;
    return prior;
  }
  // Waits for the load, raising its failure.
  void wait() { loading_.join(); }
  // Once every file node is built.
  void release() { stored_ = korvane::StoredFiles(); }

 private:
  const ExistingNodes* existing_;
  korvane::StoredFiles stored_;
  std::atomic<bool> ready_{true};
  BackgroundTask loading_;  // last: joined before the records go
};

// The node list runs to hundreds of MB, and making its records is serial
// work. It is made on a thread of its own while the files are still being
// parsed, for a count estimated once most files are done; the exact count is
// set afterwards. Where no thread can be started for it, the list is made
// afterwards like any other.
class NodeListMaker {
 public:
  explicit NodeListMaker(std::size_t files)
      : files_(files), enough_(std::max<std::size_t>(1, files * 3 / 5)) {
    if (files == 0) return;
    thread_ = korvane::start_thread([this](std::stop_token stop) { make(stop); });
  }

  // A run of files is done, with this many nodes.
  void done(std::size_t files, std::size_t nodes) {
    nodes_done_.fetch_add(nodes, std::memory_order_relaxed);
    const std::size_t before = files_done_.fetch_add(files, std::memory_order_relaxed);
    if (before >= enough_ || before + files < enough_) return;
    // Taking the lock keeps the maker from missing this between its test
    // and its wait.
    std::lock_guard<std::mutex> lock(mu_);
    enough_done_.notify_all();
  }

  // Stops the maker and hands over its list: empty when it was not made.
  std::vector<GraphNode> take() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    return std::move(list_);
  }

 private:
  void make(std::stop_token stop) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!enough_done_.wait(lock, stop, [&] {
            return files_done_.load(std::memory_order_relaxed) >= enough_;
          }))
        return;
    }
    const double per_file = static_cast<double>(nodes_done_.load(std::memory_order_relaxed)) /
                            static_cast<double>(files_done_.load(std::memory_order_relaxed));
    const auto estimate =
        static_cast<std::size_t>(per_file * static_cast<double>(files_) * 1.05) + 64;
    // Short of memory, the list is made afterwards like any other.
    try {
      list_.reserve(estimate + estimate / 4);
      korvane::populate_pages(list_.data(), estimate * sizeof(GraphNode));
      list_.resize(estimate);
    } catch (const std::bad_alloc&) {
      std::vector<GraphNode>().swap(list_);
    }
  }

  const std::size_t files_;
  const std::size_t enough_;  // files done before the count is estimated
  std::atomic<std::size_t> files_done_{0};
  std::atomic<std::size_t> nodes_done_{0};
  std::mutex mu_;
  std::condition_variable_any enough_done_;
  std::vector<GraphNode> list_;
  std::jthread thread_;  // last: joined before the list goes
};

// Every file read and extracted. Workers take runs of files in any order;
// results are kept in walk order, so the graph does not depend on the thread
// count. A run shares its directory lookups. The first failure in walk order
// is the one raised. Once the earlier records are there, a file's node is
// built right after its extraction; until then it is left for later.
std::vector<FileResult> extract_files(const std::vector<korvane::WalkedFile>& files,
                                      const std::string& root, const std::string& root_resolved,
                                      const Grammars& g, unsigned threads,
                                      const PriorRecords& prior, NodeListMaker& node_list) {
  constexpr std::size_t kRun = 16;
  std::vector<FileResult> results(files.size());
  korvane::parallel_for((files.size() + kRun - 1) / kRun, threads, [&](std::size_t run) {
    korvane::DirResolver resolver;
    const std::size_t begin = run * kRun;
    const std::size_t end = std::min(files.size(), begin + kRun);
    std::size_t nodes = 0;
    for (std::size_t i = begin; i < end; ++i) {
      FileResult& r = results[i];
      {
        const ParseArenaScope arena;
        read_and_extract(files[i], root, root_resolved, resolver, g, r);
      }
      if (!r.kept) continue;
      if (prior.ready()) build_file_node(r, prior.get());
      nodes += 1 + r.symbols.size();
    }
    node_list.done(end - begin, nodes);
  });
  return results;
}

// The file nodes the workers left for later, once the earlier records are
// there.
void build_remaining_nodes(std::vector<FileResult>& results, PriorRecords& prior,
                           unsigned threads) {
  prior.wait();
  const Prior records = prior.get();
  korvane::parallel_for(results.size(), threads, [&](std::size_t i) {
    if (results[i].kept && !results[i].built) build_file_node(results[i], records);
  });
  prior.release();
}

// Where each file's nodes go in the node list (from node_at[i] to
// node_at[i + 1]), the ids of the file nodes in node order, and the symbol
// count.
struct NodeLayout {
  std::vector<std::size_t> node_at;
  std::vector<std::string> file_ids;
  std::int64_t symbol_count = 0;
};

NodeLayout lay_out_nodes(const std::vector<FileResult>& results) {
  NodeLayout layout;
  layout.node_at.assign(results.size() + 1, 0);
  layout.file_ids.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const FileResult& r = results[i];
    layout.node_at[i + 1] = layout.node_at[i] + (r.kept ? 1 + r.symbols.size() : 0);
    if (!r.kept) continue;
    if (r.file_kind) layout.file_ids.push_back(r.file.id_text());
    if (r.symbol_kind) ++layout.symbol_count;
    layout.symbol_count += static_cast<std::int64_t>(r.symbols.size());
  }
  return layout;
}

// Each file's node and then its symbol nodes, in walk order, into the list
// made while parsing (or a new one when that one is too small).
void place_nodes(Graph& graph, std::vector<FileResult>& results, std::vector<GraphNode> list,
                 const std::vector<std::size_t>& node_at, unsigned threads) {
  const std::size_t total = node_at.back();
  graph.nodes = std::move(list);
  if (graph.nodes.capacity() < total) {
    graph.nodes.reserve(total);
    korvane::populate_pages(graph.nodes.data() + graph.nodes.size(),
                            (total - graph.nodes.size()) * sizeof(GraphNode), threads);
  }
  graph.nodes.resize(total);
  korvane::parallel_for(results.size(), threads, [&](std::size_t i) {
    FileResult& r = results[i];
    if (!r.kept) return;
    GraphNode* out = &graph.nodes[node_at[i]];
    *out++ = std::move(r.file);
    for (korvane::SymbolRecord& s : r.symbols) {
      korvane::fill_symbol_node((out++)->node, std::move(s), r.file_id, r.ext);
    }
  });
}

// Each file's edges in walk order, then the peer edges; the results are
// freed on the way.
void place_edges(Graph& graph, std::vector<FileResult>& results, std::vector<GraphEdge> peers,
                 unsigned threads) {
  std::vector<std::size_t> edge_at(results.size() + 1, 0);
  for (std::size_t i = 0; i < results.size(); ++i) {
    edge_at[i + 1] = edge_at[i] + results[i].edges.size();
  }
  const std::size_t edge_total = edge_at.back() + peers.size();
  graph.edges.reserve(edge_total);
  korvane::populate_pages(graph.edges.data(), edge_total * sizeof(GraphEdge), threads);
  graph.edges.resize(edge_at.back());
  korvane::parallel_for(results.size(), threads, [&](std::size_t i) {
    FileResult& r = results[i];
    std::move(r.edges.begin(), r.edges.end(),
              graph.edges.begin() + static_cast<std::ptrdiff_t>(edge_at[i]));
    r = FileResult{};
  });
  for (GraphEdge& e : peers) graph.edges.push_back(std::move(e));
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
  return korvane::walked_paths(walk_file_records(root, exclude_resolved));
}

std::vector<korvane::WalkedFile> walk_file_records(
    const std::string& root, const std::vector<std::string>& exclude_resolved) {
  return korvane::walk_source_files(root, SKIP_DIRS(), SCAN_EXTS(), exclude_resolved);
}

Graph scan_graph(const std::string& root, const ExistingNodes* existing_nodes,
                 const ScanOptions& options, const Grammars& g) {
  const std::string root_resolved = korvane::resolve(root);
  PriorRecords prior(existing_nodes, options);
  const std::vector<korvane::WalkedFile> files = walk_file_records(root, options.exclude_resolved);
  const unsigned threads = korvane::worker_count(options.threads, files.size());
  NodeListMaker node_list(files.size());
  std::vector<FileResult> results =
      extract_files(files, root, root_resolved, g, threads, prior, node_list);

  // Edges repeated across files (a file reached twice) are dropped while the
  // nodes are put together; nothing below touches the edges until then.
  BackgroundTask dropper;
  dropper.start([&] { korvane::drop_repeated_result_edges(results); });
  build_remaining_nodes(results, prior, threads);

  Graph graph;
  graph.root = root;
  graph.ast_mode = g.ast_available;
  const NodeLayout layout = lay_out_nodes(results);
  graph.symbol_count = layout.symbol_count;
  place_nodes(graph, results, node_list.take(), layout.node_at, threads);

  // Peer edges come after every import and contains edge. Their relation is
  // theirs alone, so they can only repeat one another.
  std::vector<GraphEdge> peers =
      korvane::dedupe_graph_edges(_structural_peer_edges(layout.file_ids));
  dropper.join();
  place_edges(graph, results, std::move(peers), threads);
  return graph;
}

void release_graph(Graph& graph, unsigned threads) {
  constexpr std::size_t kBlock = 4096;
  const std::size_t nodes = graph.nodes.size();
  const std::size_t edges = graph.edges.size();
  const std::size_t node_blocks = (nodes + kBlock - 1) / kBlock;
  const std::size_t edge_blocks = (edges + kBlock - 1) / kBlock;
  const std::size_t blocks = node_blocks + edge_blocks;
  korvane::parallel_for(blocks, korvane::worker_count(threads, blocks), [&](std::size_t b) {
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
