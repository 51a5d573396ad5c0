#include "common/symbol_index_writer.h"

#include "common/json.h"
#include "common/parallel.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

namespace {

void append_entry(std::string& out, const GraphNode& n) {
  if (!n.reused) {
    const Node& node = n.node;
    out += "{\"line_start\": ";
    append_int(out, node.line_start);
    out += ", \"line_end\": ";
    append_int(out, node.line_end);
    out += ", \"body_hash\": ";
    write_json_string(out, node.body_hash);
    out += ", \"confidence\": ";
    write_json_string(out, node.confidence);
    out += ", \"path\": ";
    write_json_string(out, node.path);
    out += "}";
    return;
  }
  // A record carried over from an earlier graph: its values as they stand.
  const Json& rec = *n.reused;
  Json entry = Json::object();
  entry["line_start"] = rec.at("line_start");
  entry["line_end"] = rec.at("line_end");
  entry["body_hash"] = rec.at("body_hash");
  auto confidence = rec.find("confidence");
  entry["confidence"] = confidence != rec.end() ? *confidence : Json("");
  entry["path"] = rec.at("path");
  write_json(out, entry, Layout::OneLine);
}

const std::string& id_of(const GraphNode& n) {
  if (!n.reused) return n.node.id;
  return n.reused->at("id").get_ref<const std::string&>();
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The symbol nodes of a graph in node order, with the hashes of their ids.
struct SymbolList {
  std::vector<std::size_t> at;  // node positions
  std::vector<std::size_t> hash;
};

// Gathered by runs of nodes on the workers: each run is counted, then
// filled in at its own offset.
SymbolList list_symbols(const std::vector<GraphNode>& nodes, std::size_t run, unsigned workers) {
  const std::size_t runs = (nodes.size() + run - 1) / run;
  std::vector<std::size_t> first(runs + 1, 0);  // symbols before each run
  parallel_for(runs, workers, [&](std::size_t r) {
    const std::size_t end = std::min(nodes.size(), (r + 1) * run);
    std::size_t count = 0;
    for (std::size_t i = r * run; i < end; ++i) count += nodes[i].kind_text() == "symbol";
    first[r + 1] = count;
  });
  for (std::size_t r = 0; r < runs; ++r) first[r + 1] += first[r];
  SymbolList list;
  list.at.resize(first[runs]);
  list.hash.resize(first[runs]);
  parallel_for(runs, workers, [&](std::size_t r) {
    const std::size_t end = std::min(nodes.size(), (r + 1) * run);
    std::size_t j = first[r];
    for (std::size_t i = r * run; i < end; ++i) {
      if (nodes[i].kind_text() != "symbol") continue;
      list.at[j] = i;
      list.hash[j] = std::hash<std::string_view>{}(id_of(nodes[i]));
      ++j;
    }
  });
  return list;
}

// Which node's values each symbol's entry takes: the last node of its id for
// the first symbol of that id, kNone for the later ones. Ids are split into
// shards by hash, each shard's symbols kept in node order, so a worker sees
// its ids in node order and no two workers share an id. Returns the number
// of entries.
std::size_t pick_entries(const std::vector<GraphNode>& nodes, const SymbolList& list,
                         std::size_t run, unsigned shards, std::vector<std::size_t>& takes) {
  const std::size_t count = list.at.size();
  takes.assign(count, kNone);
  const std::size_t runs = (count + run - 1) / run;
  // Symbols of shard s from run r go to order[start[s * runs + r]...].
  std::vector<std::size_t> start(shards * runs + 1, 0);
  parallel_for(runs, shards, [&](std::size_t r) {
    const std::size_t end = std::min(count, (r + 1) * run);
    for (std::size_t j = r * run; j < end; ++j) ++start[(list.hash[j] % shards) * runs + r + 1];
  });
  for (std::size_t k = 0; k + 1 < start.size(); ++k) start[k + 1] += start[k];
  std::vector<std::size_t> order(count);
  parallel_for(runs, shards, [&](std::size_t r) {
    const std::size_t end = std::min(count, (r + 1) * run);
    std::vector<std::size_t> next(shards);
    for (unsigned s = 0; s < shards; ++s) next[s] = start[s * runs + r];
    for (std::size_t j = r * run; j < end; ++j) order[next[list.hash[j] % shards]++] = j;
  });

  std::vector<std::size_t> entries(shards, 0);
  parallel_for(shards, shards, [&](std::size_t s) {
    const std::size_t begin = start[s * runs];
    const std::size_t end = start[(s + 1) * runs];
    // Open addressing over the shard's first symbols of each id (j + 1;
    // 0 is an empty slot), at most half full.
    std::size_t size = 16;
    while (size < 2 * (end - begin)) size *= 2;
    const std::size_t mask = size - 1;
    std::vector<std::size_t> slots(size, 0);
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t j = order[k];
      const std::size_t h = list.hash[j];
      const std::string& id = id_of(nodes[list.at[j]]);
      std::size_t slot = (h ^ (h >> 32)) & mask;
      for (;; slot = (slot + 1) & mask) {
        const std::size_t seen = slots[slot];
        if (seen == 0) {
          slots[slot] = j + 1;
          takes[j] = list.at[j];
          ++entries[s];
          break;
        }
        if (list.hash[seen - 1] == h && id_of(nodes[list.at[seen - 1]]) == id) {
          takes[seen - 1] = list.at[j];
          break;
        }
      }
    }
  });
  std::size_t total = 0;
  for (std::size_t n : entries) total += n;
  return total;
}

}  // namespace

std::size_t write_symbol_index(const Graph& graph,
                               const std::function<void(std::string_view)>& sink,
                               unsigned threads) {
  constexpr std::size_t kRun = 4096;
  const unsigned workers = worker_count(threads, graph.nodes.size() / kRun + 1);
  const SymbolList list = list_symbols(graph.nodes, kRun, workers);
  std::vector<std::size_t> takes;
  const std::size_t entries = pick_entries(graph.nodes, list, kRun, workers, takes);

  // Runs of symbols rendered apart and handed on in order, between the
  // braces. The first symbol always opens an entry, and it is the only one
  // without ", " before it.
  constexpr std::size_t kPerPiece = 8192;
  const std::size_t runs = (list.at.size() + kPerPiece - 1) / kPerPiece;
  auto render = [&](std::size_t k, std::string& out) {
    if (k == 0) out += '{';
    if (k == runs + 1) {
      out += '}';
      return;
    }
    if (k == 0) return;
    const std::size_t begin = (k - 1) * kPerPiece;
    const std::size_t end = std::min(list.at.size(), begin + kPerPiece);
    for (std::size_t j = begin; j < end; ++j) {
      if (takes[j] == kNone) continue;
      if (j != 0) out += ", ";
      write_json_string(out, id_of(graph.nodes[list.at[j]]));
      out += ": ";
      append_entry(out, graph.nodes[takes[j]]);
    }
  };
  ordered_pieces(runs + 2, workers, 2 * static_cast<std::size_t>(workers), render, sink);
  return entries;
}

SymbolIndex build_symbol_index(const Graph& graph, unsigned threads) {
  SymbolIndex index;
  index.entries = write_symbol_index(
      graph, [&index](std::string_view piece) { index.text.append(piece); }, threads);
  return index;
}

}  // namespace korvane
