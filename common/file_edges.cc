#include "common/file_edges.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace korvane {

namespace {

// Edges of one "from": the pair (to, rel) tells them apart. The views point
// into edge lists that no longer change while they are in use.
using ToRel = std::pair<std::string_view, std::string_view>;
struct ToRelHash {
  std::size_t operator()(const ToRel& e) const {
    const std::hash<std::string_view> h;
    return (h(e.first) * 1000003u) ^ h(e.second);
  }
};

}  // namespace

void drop_repeated_file_edges(const std::vector<FileEdges>& files) {
  // The later files of each id, by the position of its first file.
  std::unordered_map<std::string_view, std::size_t> first;
  std::map<std::size_t, std::vector<std::size_t>> again;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].edges == nullptr) continue;
    auto [it, fresh] = first.try_emplace(files[i].file_id, i);
    if (!fresh) again[it->second].push_back(i);
  }
  std::unordered_set<ToRel, ToRelHash> seen;
  for (const auto& [head, later] : again) {
    seen.clear();
    for (const GraphEdge& e : *files[head].edges) seen.insert({e.to, e.rel});
    for (std::size_t i : later) {
      std::vector<GraphEdge>& edges = *files[i].edges;
      std::erase_if(edges, [&](const GraphEdge& e) { return seen.count({e.to, e.rel}) > 0; });
      // A list has no repeats of its own, so what is left is new to the id;
      // the list stays as it is from here on.
      for (const GraphEdge& e : edges) seen.insert({e.to, e.rel});
    }
  }
}

}  // namespace korvane
