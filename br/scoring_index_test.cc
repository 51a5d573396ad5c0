#include "br/scoring_index.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "common/json.h"

namespace br {
namespace {

// While alive, every heap block arrives holding bytes that are not zero, as
// blocks that earlier work used and gave back do (glibc's perturbing; the
// sanitizer's allocator fills fresh blocks of its own accord).
class DirtyHeap {
 public:
  DirtyHeap() { ::mallopt(M_PERTURB, 0xA5); }
  ~DirtyHeap() { ::mallopt(M_PERTURB, 0); }
  DirtyHeap(const DirtyHeap&) = delete;
  DirtyHeap& operator=(const DirtyHeap&) = delete;
};

// The index of a graph read in pieces, for a text said to have `text_bytes`
// bytes: the memory reserved for it grows with that.
std::unique_ptr<ScoringIndex> index_of(const simdjson::padded_string& text,
                                       std::size_t text_bytes) {
  auto index = std::make_unique<ScoringIndex>(text_bytes);
  PieceOptions opts;
  opts.min_bytes = 0;
  opts.piece_bytes = 64;
  auto impl = parse_in_pieces(std::string_view(text.data(), text.size()), opts, index.get());
  if (!impl || !index->placed()) return nullptr;
  index->finish();
  return index;
}

TEST(ScoringIndex, DegreesAreTheSameWhenTheReservationIsRefused) {
  const korvane::Json graph = korvane::Json::parse(R"({
    "nodes": [{"id": "a.ts"}, {"id": "a.ts::f"}, {"id": "b.ts"}, {"id": "c.ts"}],
    "edges": [
      {"from": "a.ts", "to": "b.ts", "rel": "imports"},
      {"from": "a.ts", "to": "a.ts::f", "rel": "contains"},
      {"from": "c.ts", "to": "b.ts", "rel": "imports"},
      {"from": "c.ts", "to": "a.ts", "rel": "imports"}
    ]
  })");
  const simdjson::padded_string text(korvane::dump_json(graph, korvane::Layout::Indented));
  const DirtyHeap dirty;
  struct Case {
    const char* memory;
    std::size_t text_bytes;
  };
  // No system reserves 4 EiB, so the second index takes its memory from
  // the heap.
  for (const Case& c : {Case{"reserved", text.size()}, Case{"heap", std::size_t(1) << 60}}) {
    SCOPED_TRACE(c.memory);
    const auto index = index_of(text, c.text_bytes);
    ASSERT_NE(index, nullptr);
    const std::pair<const char*, std::int64_t> ends[] = {
        {"a.ts", 3}, {"b.ts", 2}, {"c.ts", 2}, {"a.ts::f", 1}, {"d.ts", 0}};
    for (const auto& [id, degree] : ends) EXPECT_EQ(index->degrees().get(id), degree) << id;
  }
}

}  // namespace
}  // namespace br
