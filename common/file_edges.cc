#include "common/file_edges.h"

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace korvane {

namespace {

// Edges of one "from": the pair (to, rel) tells them apart.
struct ToRelHash {
  std::size_t operator()(const GraphEdge& e) const {
    const std::hash<std::string_view> h;
    return (h(e.to) * 1000003u) ^ h(e.rel);
  }
};
struct ToRelEq {
  bool operator()(const GraphEdge& a, const GraphEdge& b) const {
    return a.to == b.to && a.rel == b.rel;
  }
};

}  // namespace

void drop_repeated_file_edges(const std::vector<FileEdges>& files) {
  std::unordered_map<std::string_view, std::size_t> first;
  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].edges == nullptr) continue;
    if (!first.try_emplace(files[i].file_id, i).second) again.push_back(i);
  }
  if (again.empty()) return;
  std::unordered_map<std::string_view, std::unordered_set<GraphEdge, ToRelHash, ToRelEq>> seen;
  for (std::size_t i : again) {
    auto& set = seen[files[i].file_id];
    if (set.empty()) {
      for (const GraphEdge& e : *files[first.at(files[i].file_id)].edges) set.insert(e);
    }
    std::vector<GraphEdge> kept;
    for (GraphEdge& e : *files[i].edges) {
      if (set.insert(e).second) kept.push_back(std::move(e));
    }
    *files[i].edges = std::move(kept);
  }
}

}  // namespace korvane
