#include "codemap/scan.h"

#include "codemap/filter.h"
#include "codemap/keywords.h"
#include "codemap/summary.h"
#include "codemap/symbols.h"
#include "common/descriptors.h"
#include "common/dir_resolver.h"
#include "common/file_edges.h"
#include "common/files.h"
#include "common/hash.h"
#include "common/parallel.h"
#include "common/paths.h"
#include "common/scan_filter.h"
#include "common/text.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>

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
  std::vector<GraphEdge> edges;  // without repeats
  std::int64_t symbol_count = 0;
};

bool is_symbol_ext(const std::string& ext) {
  const auto& exts = SYMBOL_EXTS();
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

// Reads one file and collects its relation edges and symbol nodes; none of
// that depends on an earlier graph, so it can run while that graph loads. An
// oversized or unreadable file, or one of the default outputs, is not kept.
void read_and_extract(const korvane::WalkedFile& file, const std::string& root_resolved,
                      korvane::DirResolver& resolver, FileResult& out) {
  std::optional<korvane::ScannedFile> read =
      korvane::read_scanned_file(file, root_resolved, resolver, MAX_FILE_BYTES);
  if (!read) return;
  const std::string& path = file.path;
  out.text = korvane::source_text(std::move(read->bytes));
  out.kept = true;
  out.size = read->size;
  out.file_id = std::move(read->file_id);
  out.ext = korvane::to_lower(korvane::extension(path));
  // The hash sees the whole text; everything else sees only the cut.
  out.fhash = korvane::md5_hex8(out.text);
  out.text.resize(korvane::cp_offset(out.text, MAX_CONTENT_CHARS));
  const std::string_view content = out.text;

  collect_relations(path, content, out.file_id, out.edges);
  if (is_symbol_ext(out.ext)) {
    korvane::append_symbol_nodes(out.symbols, out.edges,
                                 _extract_symbols_for_file(content, out.file_id, out.ext),
                                 out.file_id, out.ext);
  }
  // Every edge of a file starts at its id, so repeats within the file are
  // all that can repeat, unless the walk lists the same id twice.
  out.edges = korvane::dedupe_graph_edges(std::move(out.edges));
}

// The earlier records a scan reuses: JSON records handed over by the caller,
// or the codemap command's stored text records.
struct Prior {
  const ExistingNodes* json = nullptr;
  const korvane::StoredFiles* stored = nullptr;
};

// The file node: the earlier record when the text is unchanged, otherwise
// built afresh with its summary and keywords.
void build_file_node(FileResult& r, const Prior& prior) {
  if (!r.kept) return;
  if (prior.json != nullptr) {
    auto old = prior.json->find(r.file_id);
    if (old != prior.json->end() && korvane::reuse_matches(old->second, r.fhash)) {
      r.file.reused =
          korvane::reused_record(old->second, r.file_id, r.ext, r.size, r.text, r.fhash);
      r.text = std::string();
      return;
    }
  }
  if (prior.stored != nullptr) {
    auto old = prior.stored->find(r.file_id);
    if (old != prior.stored->end() && old->second.file_hash == r.fhash) {
      r.file.stored_text =
          korvane::reused_text(old->second, r.file_id, r.ext, r.size, r.text, r.fhash);
      r.file.node.id = r.file_id;
      r.file.node.kind = "file";
      r.text = std::string();
      return;
    }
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

}  // namespace

Graph scan_graph(const std::string& root, const ExistingNodes* existing_nodes,
                 const ScanOptions& options) {
  const std::string root_resolved = korvane::resolve(root);

  // An earlier graph handed over as a loader is read while the files are:
  // only the file node itself needs it.
  ExistingNodes loaded;
  korvane::StoredFiles stored;
  std::exception_ptr load_error;
  const auto load = [&] {
    // The earlier graph's descriptor is one the walk's workers may wait for.
    const korvane::DescriptorUse reading;
    try {
      if (options.existing_loader) {
        loaded = options.existing_loader();
      } else {
        stored = options.stored_loader();
      }
    } catch (...) {
      load_error = std::current_exception();
    }
  };
  // Joined on every way out, also when the scan fails.
  std::jthread loader;
  if (existing_nodes == nullptr && (options.existing_loader || options.stored_loader)) {
    loader = korvane::run_in_background(load);
  }

  const std::vector<korvane::WalkedFile> files = walk_file_records(root, options.exclude_resolved);
  const unsigned threads = korvane::worker_count(options.threads, files.size());

  // Workers take runs of files in any order; results are merged in walk
  // order, so the graph does not depend on the thread count. A run shares
  // its directory lookups.
  constexpr std::size_t kRun = 16;
  std::vector<FileResult> results(files.size());
  korvane::parallel_for((files.size() + kRun - 1) / kRun, threads, [&](std::size_t run) {
    korvane::DirResolver resolver;
    const std::size_t end = std::min(files.size(), (run + 1) * kRun);
    for (std::size_t i = run * kRun; i < end; ++i) {
      read_and_extract(files[i], root_resolved, resolver, results[i]);
    }
  });
  korvane::drop_repeated_result_edges(results);

  if (loader.joinable()) loader.join();
  if (load_error) std::rethrow_exception(load_error);
  Prior prior;
  const ExistingNodes* given = existing_nodes != nullptr ? existing_nodes : &loaded;
  if (!given->empty()) prior.json = given;
  if (!stored.empty()) prior.stored = &stored;

  // Where each file's nodes and edges go in the graph's lists.
  std::vector<std::size_t> node_at(files.size() + 1, 0);
  std::vector<std::size_t> edge_at(files.size() + 1, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileResult& r = results[i];
    node_at[i + 1] = node_at[i] + (r.kept ? 1 + r.symbols.size() : 0);
    edge_at[i + 1] = edge_at[i] + r.edges.size();
  }
  Graph graph;
  graph.root = root;
  // The lists run to hundreds of MB; the kernel faults their pages in for
  // all the workers at once rather than one by one as they are filled.
  graph.nodes.reserve(node_at.back());
  graph.edges.reserve(edge_at.back());
  korvane::populate_pages(graph.nodes.data(), node_at.back() * sizeof(GraphNode), threads);
  korvane::populate_pages(graph.edges.data(), edge_at.back() * sizeof(GraphEdge), threads);
  graph.nodes.resize(node_at.back());
  graph.edges.resize(edge_at.back());
  korvane::parallel_for(files.size(), threads, [&](std::size_t i) {
    FileResult& r = results[i];
    build_file_node(r, prior);
    if (r.kept) {
      GraphNode* out = &graph.nodes[node_at[i]];
      if (r.file.kind_text() == "symbol") ++r.symbol_count;
      *out++ = std::move(r.file);
      for (GraphNode& n : r.symbols) {
        if (n.kind_text() == "symbol") ++r.symbol_count;
        *out++ = std::move(n);
      }
      std::move(r.edges.begin(), r.edges.end(), graph.edges.begin() + edge_at[i]);
    }
    const std::int64_t count = r.symbol_count;
    r = FileResult{};
    r.symbol_count = count;
  });
  for (const FileResult& r : results) graph.symbol_count += r.symbol_count;
  loaded = ExistingNodes();
  stored = korvane::StoredFiles();
  return graph;
}

Json scan(const std::string& root, const ExistingNodes* existing_nodes,
          const ScanOptions& options) {
  return scan_graph(root, existing_nodes, options).to_json();
}

}  // namespace codemap
