#include "common/file_edges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

std::vector<std::string> texts(const std::vector<GraphEdge>& edges) {
  std::vector<std::string> out;
  for (const GraphEdge& e : edges) out.push_back(e.from + ">" + e.to + ":" + e.rel);
  return out;
}

// Joining the lists afterwards gives what de-duplicating the joined lists
// gives: only a later file with an id seen before loses edges, and only the
// ones an earlier file of that id already has.
TEST(DropRepeatedFileEdges, MatchesDedupeOfTheJoinedLists) {
  std::vector<std::vector<GraphEdge>> lists = {
      {{"a", "x", "imports"}, {"a", "a::f", "contains"}},
      {{"b", "x", "imports"}},
      {},  // left out below
      {{"a", "x", "imports"}, {"a", "y", "imports"}, {"a", "x", "requires"}},
      {{"a", "y", "imports"}, {"a", "z", "imports"}},
      {{"b", "x", "imports"}},
  };
  const std::vector<std::string_view> ids = {"a", "b", "c", "a", "a", "b"};
  std::vector<GraphEdge> joined;
  for (const auto& l : lists) joined.insert(joined.end(), l.begin(), l.end());
  const std::vector<GraphEdge> want = dedupe_graph_edges(joined);

  std::vector<FileEdges> files;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    files.push_back({ids[i], i == 2 ? nullptr : &lists[i]});
  }
  drop_repeated_file_edges(files);
  std::vector<GraphEdge> got;
  for (const auto& l : lists) got.insert(got.end(), l.begin(), l.end());
  EXPECT_EQ(texts(got), texts(want));
  EXPECT_EQ(texts(lists[3]), (std::vector<std::string>{"a>y:imports", "a>x:requires"}));
  EXPECT_EQ(texts(lists[4]), (std::vector<std::string>{"a>z:imports"}));
  EXPECT_TRUE(lists[5].empty());
}

TEST(DropRepeatedFileEdges, DistinctIdsKeepEverything) {
  std::vector<std::vector<GraphEdge>> lists = {{{"a", "x", "imports"}}, {{"b", "x", "imports"}}};
  drop_repeated_file_edges({{"a", &lists[0]}, {"b", &lists[1]}});
  EXPECT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[1].size(), 1u);
}

}  // namespace
}  // namespace korvane
