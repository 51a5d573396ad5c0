/*
 * Parses slices of a graph text with reusable simdjson parsers. ScratchParser wraps a slice in
 * brackets inside its own padded buffer and parses it as an array. PooledScratch borrows a parser
 * from the graph's pool under its mutex and returns it on destruction. run_pieces gives each
 * worker one lazily borrowed parser for all its pieces.
 */
#include "br/piece_parsers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "common/parallel.h"

namespace br {

namespace dom = simdjson::dom;

ScratchParser::ScratchParser(std::size_t max_len)
    : buf_(new char[max_len + 2 + simdjson::SIMDJSON_PADDING]), cap_(max_len) {
  const std::size_t capacity = std::max(max_len + 2, dom::MINIMAL_DOCUMENT_CAPACITY);
  if (parser_.allocate(capacity, kPieceDepth) != simdjson::SUCCESS ||
      doc_.allocate(capacity) != simdjson::SUCCESS)
    throw std::bad_alloc();
}

bool ScratchParser::parse(const Graph::Impl& impl, std::size_t begin, std::size_t end) {
  // The slice copied is text[begin + 1, end), which is end - begin - 1 bytes. With the two
  // brackets it must fit the buffer sized in the constructor.
  if (end - begin - 1 > cap_) return false;
  buf_[0] = '[';
  impl.copy_text(begin + 1, end, buf_.get() + 1);
  // For example, with begin 10 and end 20, nine bytes land in buf_[1..9], "]" goes at buf_[10],
  // and len becomes 11.
  std::size_t len = end - begin;
  buf_[len++] = ']';
  std::memset(buf_.get() + len, 0, simdjson::SIMDJSON_PADDING);
  dom::element root;
  // Passing false parses the buffer in place, relying on the zeroed padding just written.
  if (parser_.parse_into_document(doc_, buf_.get(), len, false).get(root) != simdjson::SUCCESS)
    return false;
  values_.clear();
  for (dom::element v : dom::array(root)) values_.push_back(v);
  return true;
}

PooledScratch::PooledScratch(const Graph::Impl& impl) : impl_(impl) {
  {
    std::lock_guard<std::mutex> lock(impl.scratch_mu);
    if (!impl.scratch.empty()) {
      parser_ = std::move(impl.scratch.back());
      impl.scratch.pop_back();
    }
  }
  if (!parser_) parser_ = std::make_unique<ScratchParser>(impl.max_piece);
}

PooledScratch::~PooledScratch() {
  std::lock_guard<std::mutex> lock(impl_.scratch_mu);
  impl_.scratch.push_back(std::move(parser_));
}

bool run_pieces(const Graph::Impl& impl, std::size_t n, unsigned threads,
                const std::function<bool(std::size_t, ScratchParser&)>& fn) {
  const unsigned workers = korvane::worker_count(threads, n);
  // Each worker takes a parser from the pool on its first piece and keeps it.
  std::vector<std::optional<PooledScratch>> parsers(workers);
  std::atomic<bool> refused{false};
  korvane::parallel_for_workers(n, workers, [&](std::size_t i, unsigned worker) {
    if (refused) return;
    if (!parsers[worker]) parsers[worker].emplace(impl);
    if (!fn(i, **parsers[worker])) refused = true;
  });
  return !refused;
}

}  // namespace br
