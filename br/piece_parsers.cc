#include "br/piece_parsers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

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
  if (end - begin - 1 > cap_) return false;
  buf_[0] = '[';
  impl.copy_text(begin + 1, end, buf_.get() + 1);
  std::size_t len = end - begin;
  buf_[len++] = ']';
  std::memset(buf_.get() + len, 0, simdjson::SIMDJSON_PADDING);
  dom::element root;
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
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      PooledScratch parser(impl);
      for (std::size_t i; !failed && (i = next++) < n;)
        if (!fn(i, *parser)) failed = true;
    } catch (...) {
      failed = true;
    }
  };
  const unsigned n_threads = korvane::worker_count(threads, n);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < n_threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return !failed;
}

}  // namespace br
