#include <algorithm>
#include <vector>

#include "br/graph_impl.h"
#include "br/piece_parsers.h"
#include "common/json.h"

namespace br {

namespace dom = simdjson::dom;

namespace {

// Entries per chunk of a graph read whole.
constexpr std::size_t kChunk = 16384;

}  // namespace

std::size_t chunk_count(const Graph::Impl& impl, bool of_edges) {
  if (impl.lazy()) {
    const auto [lo, hi] = piece_range(impl, of_edges);
    return hi - lo;
  }
  return (impl.count(of_edges) + kChunk - 1) / kChunk;
}

void for_each_chunk(const Graph::Impl& impl, bool of_edges, const ChunkFn& fn) {
  const std::size_t chunks = chunk_count(impl, of_edges);
  const auto [lo, hi] = piece_range(impl, of_edges);
  const auto& list = of_edges ? impl.edges : impl.nodes;
  // A piece is parsed on the thread's own parser; a graph read whole hands
  // out runs of its entries.
  auto one = [&](std::size_t c, ScratchParser& parser, std::vector<dom::element>& run) {
    if (impl.lazy()) {
      const Graph::Impl::Piece& piece = impl.pieces[lo + c];
      if (!parser.parse(impl, piece.begin, piece.end) || parser.values().size() != piece.count)
        throw_file_changed(impl.path);
      fn(c, piece.first, parser.values());
      return;
    }
    const std::size_t first = c * kChunk;
    run.assign(list.begin() + first, list.begin() + std::min(list.size(), first + kChunk));
    fn(c, first, run);
  };
  auto in_order = [&] {
    PooledScratch parser(impl);
    std::vector<dom::element> run;
    for (std::size_t c = 0; c < chunks; ++c) one(c, *parser, run);
  };
  if (chunks <= 1) return in_order();
  // A failure raised is that of the lowest chunk, the one a pass in stored
  // order meets first.
  run_pieces(impl, chunks, 0, [&](std::size_t c, ScratchParser& parser) {
    thread_local std::vector<dom::element> run;
    one(c, parser, run);
    return true;
  });
}

}  // namespace br
