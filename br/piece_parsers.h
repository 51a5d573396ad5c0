// The parsers that read pieces of a graph without keeping them, pooled per
// graph and handed to workers.
#pragma once

#include "br/graph_impl.h"

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace br {

// One less level than the whole parse allows: a piece's entries sit one
// level higher than in the whole text.
constexpr std::size_t kPieceDepth = simdjson::DEFAULT_MAX_DEPTH - 1;

// One thread's parser and buffers for reading pieces without keeping them:
// reused for every piece the thread reads, so they stay warm in the cache
// and no fresh memory is touched per piece.
class ScratchParser {
 public:
  explicit ScratchParser(std::size_t max_len);

  // Parses the entries between text[begin] and text[end] (both excluded) as
  // a list; false when they are not a valid run of values.
  bool parse(const Graph::Impl& impl, std::size_t begin, std::size_t end);
  const std::vector<simdjson::dom::element>& values() const { return values_; }
  const simdjson::dom::document& document() const { return doc_; }

 private:
  std::unique_ptr<char[]> buf_;
  std::size_t cap_;
  simdjson::dom::parser parser_;
  simdjson::dom::document doc_;
  std::vector<simdjson::dom::element> values_;
};

// A scratch parser from the graph's pool, given back when done with.
class PooledScratch {
 public:
  explicit PooledScratch(const Graph::Impl& impl);
  ~PooledScratch();
  PooledScratch(const PooledScratch&) = delete;
  PooledScratch& operator=(const PooledScratch&) = delete;
  ScratchParser& operator*() { return *parser_; }

 private:
  const Graph::Impl& impl_;
  std::unique_ptr<ScratchParser> parser_;
};

// Runs fn(i, parser) for every i below n on `threads` workers (0: one per
// usable CPU), each with a parser of its own. Gives false when a call gave
// false; no new index is started after that. A call that throws stops the
// work too, and its failure is raised (that of the lowest index).
bool run_pieces(const Graph::Impl& impl, std::size_t n, unsigned threads,
                const std::function<bool(std::size_t, ScratchParser&)>& fn);

}  // namespace br
