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

// Takes the record's value for a key when it has the key, whatever the value
// is (a null summary stays null), and the default otherwise.
Json field_or(const Json& record, const char* key, Json fallback) {
  auto it = record.find(key);
  return it != record.end() ? *it : std::move(fallback);
}

// A reused file node keeps the earlier record's values and is stored with the
// key set of its kind like any other node.
Json reused_record(const Json& old, const std::string& file_id, const std::string& ext,
                   std::int64_t size, const std::string& content, const std::string& fhash) {
  Json j = Json::object();
  j["id"] = old.at("id");
  j["kind"] = field_or(old, "kind", "file");
  j["path"] = field_or(old, "path", file_id);
  j["ext"] = field_or(old, "ext", ext);
  j["size"] = field_or(old, "size", size);
  j["keywords"] = field_or(old, "keywords", Json::array());
  const Json& kind = j["kind"];
  if (kind.is_string() && kind.get_ref<const std::string&>() == "file") {
    auto it = old.find("content");
    j["content"] = it != old.end() ? *it : Json(content);
    j["summary"] = field_or(old, "summary", "");
    j["file_hash"] = fhash;
    return j;
  }
  // Any other kind is stored with the symbol keys, at their defaults.
  j["symbol_type"] = "";
  j["name"] = "";
  j["line_start"] = 0;
  j["line_end"] = 0;
  j["body_hash"] = "";
  j["confidence"] = "";
  j["exported"] = false;
  return j;
}

bool reuse_matches(const Json& old, const std::string& fhash) {
  if (!old.is_object()) return false;
  auto it = old.find("file_hash");
  return it != old.end() && it->is_string() && it->get_ref<const std::string&>() == fhash;
}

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
  if (old != prior.end() && reuse_matches(old->second, r.fhash)) {
    r.file.reused = reused_record(old->second, r.file_id, r.ext, r.size, r.text, r.fhash);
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

struct EdgeHash {
  std::size_t operator()(const GraphEdge* e) const {
    std::hash<std::string_view> h;
    std::size_t x = h(e->from);
    x = x * 1000003u ^ h(e->to);
    return x * 1000003u ^ h(e->rel);
  }
};
struct EdgeEq {
  bool operator()(const GraphEdge* a, const GraphEdge* b) const {
    return a->from == b->from && a->to == b->to && a->rel == b->rel;
  }
};

// First edge of each (from, to, rel), in order of first occurrence.
std::vector<GraphEdge> dedupe(std::vector<GraphEdge> edges) {
  std::vector<bool> keep(edges.size(), false);
  {
    std::unordered_set<const GraphEdge*, EdgeHash, EdgeEq> seen;
    seen.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) keep[i] = seen.insert(&edges[i]).second;
  }
  std::vector<GraphEdge> out;
  out.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (keep[i]) out.push_back(std::move(edges[i]));
  }
  return out;
}

void indent_lines(std::string& out, std::string_view text, std::string_view pad) {
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;
    out.append(text.substr(start, nl + 1 - start));
    out.append(pad);
    start = nl + 1;
  }
  out.append(text.substr(start));
}

void put_key(std::string& out, std::string_view key) {
  out += "      \"";
  out += key;
  out += "\": ";
}

void put_text(std::string& out, std::string_view key, std::string_view value) {
  put_key(out, key);
  korvane::write_json_string(out, value);
  out += ",\n";
}

void put_int(std::string& out, std::string_view key, std::int64_t value) {
  put_key(out, key);
  out += std::to_string(value);
  out += ",\n";
}

// One node record at the nesting depth of the graph's node list: the same
// text as the indented writer gives for Node::as_dict().
void write_node(std::string& out, const Node& n) {
  out += "    {\n";
  put_text(out, "id", n.id);
  put_text(out, "kind", n.kind);
  put_text(out, "path", n.path);
  put_text(out, "ext", n.ext);
  put_int(out, "size", n.size);
  put_key(out, "keywords");
  if (n.keywords.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < n.keywords.size(); ++i) {
      if (i > 0) out += ",\n";
      out += "        ";
      korvane::write_json_string(out, n.keywords[i]);
    }
    out += "\n      ]";
  }
  out += ",\n";
  if (n.kind == "file") {
    put_text(out, "content", n.content);
    put_text(out, "summary", n.summary);
    put_key(out, "file_hash");
    korvane::write_json_string(out, n.file_hash);
  } else {
    put_text(out, "symbol_type", n.symbol_type);
    put_text(out, "name", n.name);
    put_int(out, "line_start", n.line_start);
    put_int(out, "line_end", n.line_end);
    put_text(out, "body_hash", n.body_hash);
    put_text(out, "confidence", n.confidence);
    put_key(out, "exported");
    out += n.exported ? "true" : "false";
  }
  out += "\n    }";
}

void write_edge(std::string& out, const GraphEdge& e) {
  out += "    {\n";
  put_text(out, "from", e.from);
  put_text(out, "to", e.to);
  put_key(out, "rel");
  korvane::write_json_string(out, e.rel);
  out += "\n    }";
}

}  // namespace

const std::string& GraphNode::kind_text() const {
  static const std::string none;
  if (!reused) return node.kind;
  auto it = reused->find("kind");
  if (it == reused->end() || !it->is_string()) return none;
  return it->get_ref<const std::string&>();
}

Json GraphNode::record() const { return reused ? *reused : node.as_dict(); }

Json Graph::to_json() const {
  Json graph = Json::object();
  graph["root"] = root;
  graph["node_count"] = node_count();
  graph["edge_count"] = edge_count();
  graph["file_count"] = file_count();
  graph["symbol_count"] = symbol_count;
  Json::array_t node_list;
  node_list.reserve(nodes.size());
  for (const GraphNode& n : nodes) node_list.push_back(n.record());
  Json::array_t edge_list;
  edge_list.reserve(edges.size());
  for (const GraphEdge& e : edges) edge_list.push_back(edge_record(e.from, e.to, e.rel));
  graph["nodes"] = std::move(node_list);
  graph["edges"] = std::move(edge_list);
  return graph;
}

void Graph::write_text(std::string& out) const {
  write_text([&out](std::string_view piece) { out.append(piece); });
}

void Graph::write_text(const std::function<void(std::string_view)>& sink) const {
  constexpr std::size_t kPiece = 1 << 20;
  std::string out;
  out.reserve(kPiece + (1 << 18));
  auto flush_if_full = [&] {
    if (out.size() < kPiece) return;
    sink(out);
    out.clear();
  };

  out += "{\n  \"root\": ";
  korvane::write_json_string(out, root);
  out += ",\n  \"node_count\": " + std::to_string(node_count());
  out += ",\n  \"edge_count\": " + std::to_string(edge_count());
  out += ",\n  \"file_count\": " + std::to_string(file_count());
  out += ",\n  \"symbol_count\": " + std::to_string(symbol_count);
  out += ",\n  \"nodes\": ";
  if (nodes.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (i > 0) out += ",\n";
      if (nodes[i].reused) {
        // Stored values of any type pass through the general writer.
        out += "    ";
        indent_lines(out, korvane::dump_json(*nodes[i].reused), "    ");
      } else {
        write_node(out, nodes[i].node);
      }
      flush_if_full();
    }
    out += "\n  ]";
  }
  out += ",\n  \"edges\": ";
  if (edges.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (i > 0) out += ",\n";
      write_edge(out, edges[i]);
      flush_if_full();
    }
    out += "\n  ]";
  }
  out += "\n}";
  sink(out);
}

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
  graph.edges = dedupe(std::move(edges));
  return graph;
}

Json scan(const std::string& root, const ExistingNodes* existing_nodes,
          const ScanOptions& options) {
  return scan_graph(root, existing_nodes, options).to_json();
}

}  // namespace codemap
