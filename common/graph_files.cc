#include "common/graph_files.h"

#include "common/files.h"
#include "common/parallel.h"
#include "common/paths.h"

#include <sys/stat.h>

#include <atomic>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {

std::string beside_output(const std::string& out, const char* file) {
  struct stat st;
  const bool device = ::stat(out.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
  if (device || own_descriptor(out)) return file;
  return pnorm(path_join(parent(out), file));
}

std::size_t write_graph_files(const Graph& graph, const std::string& graph_path,
                              const std::string& index_path) {
  std::size_t entries = 0;
  std::exception_ptr index_error;
  std::optional<AtomicFileWriter> index_file;
  // Set once the index file is open (index_file holds it) or could not be
  // opened.
  std::atomic<bool> index_tried{false};
  const auto write_index = [&] {
    try {
      index_file.emplace(index_path);
    } catch (...) {
      index_error = std::current_exception();
    }
    index_tried = true;
    index_tried.notify_one();
    if (!index_file) return;
    try {
      entries = write_symbol_index(graph, [&](std::string_view piece) { index_file->write(piece); });
    } catch (...) {
      index_error = std::current_exception();
    }
  };
  // Without a thread of its own, the index is written first, here; it is
  // committed after the graph all the same.
  std::jthread indexer = run_in_background(write_index);
  {
    // Streamed: a large graph's text is never held whole. A failure here
    // joins the indexer on the way out, before its file is dropped.
    AtomicFileWriter file(graph_path);
    graph.write_text([&file](std::string_view piece) { file.write(piece); });
    // The graph takes its place only once the index has a file to go to:
    // an index that cannot be opened (no descriptor left, say) leaves both
    // earlier files as they were.
    index_tried.wait(false);
    if (!index_file) {
      if (indexer.joinable()) indexer.join();
      std::rethrow_exception(index_error);
    }
    file.commit();
  }
  if (indexer.joinable()) indexer.join();
  if (index_error) std::rethrow_exception(index_error);
  index_file->commit();
  return entries;
}

const Graph& keep_until_exit(Graph&& graph) {
  // Reached through a static pointer, and never destroyed.
  static std::vector<Graph*>* const kept = new std::vector<Graph*>();
  kept->push_back(new Graph(std::move(graph)));
  return *kept->back();
}

}  // namespace korvane
