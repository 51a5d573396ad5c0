// De-duplication of a scan's edges file by file, so that it can run on the
// scan's workers rather than over the whole graph at the end.
#pragma once

#include "common/graph_records.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvane {

// One file's edges in a scan: every edge starts at the file's id.
struct FileEdges {
  std::string_view file_id;
  std::vector<GraphEdge>* edges = nullptr;  // nullptr: the file was left out
};

// `files` in walk order, each list already without repeats of its own
// (dedupe_graph_edges on the list). Since every edge of a file starts at its
// id, edges of files with different ids never repeat one another; only a
// file whose id an earlier file already had (one file reached twice through
// a linked directory) can repeat edges, and those are dropped here. Joining
// the lists afterwards gives what dedupe_graph_edges gives on the joined
// lists.
void drop_repeated_file_edges(const std::vector<FileEdges>& files);

// The same over a scan's per-file results in walk order, each with `kept`
// (false: the file was left out), `file_id` and `edges`.
template <class Result>
void drop_repeated_result_edges(std::vector<Result>& results) {
  std::vector<FileEdges> files(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].kept) files[i] = {results[i].file_id, &results[i].edges};
  }
  drop_repeated_file_edges(files);
}

}  // namespace korvane
