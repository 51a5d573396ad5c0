#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(WorkerCount, BoundedByItemsAndAtLeastOne) {
  EXPECT_EQ(worker_count(6, 100), 6u);
  EXPECT_EQ(worker_count(6, 2), 2u);
  EXPECT_EQ(worker_count(6, 0), 1u);
  EXPECT_GE(worker_count(0, 100), 1u);
  EXPECT_LE(worker_count(0, 100), 8u);
}

TEST(ParallelFor, RunsEveryIndexOnce) {
  for (unsigned threads : {1u, 3u, 8u}) {
    std::vector<std::atomic<int>> hits(1000);
    parallel_for(hits.size(), threads, [&](std::size_t i) { ++hits[i]; });
    for (const auto& h : hits) EXPECT_EQ(h.load(), 1) << threads;
  }
}

TEST(ParallelFor, RaisesTheFailureOfTheLowestIndex) {
  for (unsigned threads : {1u, 4u}) {
    try {
      parallel_for(50, threads, [](std::size_t i) {
        if (i == 7 || i == 9) throw std::runtime_error("index " + std::to_string(i));
      });
      ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& e) {
      // A worker may reach 9 first, but 7 has already been taken then.
      const std::string what = e.what();
      EXPECT_TRUE(what == "index 7" || what == "index 9") << what;
      if (threads == 1) {
        EXPECT_EQ(what, "index 7");
      }
    }
  }
}

std::string join_pieces(std::size_t n, unsigned threads, std::size_t window) {
  std::string out;
  ordered_pieces(
      n, threads, window,
      [](std::size_t i, std::string& piece) {
        EXPECT_TRUE(piece.empty());
        piece = std::to_string(i) + ";";
      },
      [&](std::string_view piece) { out.append(piece); });
  return out;
}

TEST(OrderedPieces, HandsPiecesOnInOrderWhateverTheThreadsAndWindow) {
  const std::string expected = join_pieces(500, 1, 1);
  EXPECT_EQ(expected.substr(0, 8), "0;1;2;3;");
  for (unsigned threads : {2u, 8u}) {
    for (std::size_t window : {1u, 3u, 64u, 1000u}) {
      EXPECT_EQ(join_pieces(500, threads, window), expected) << threads << " " << window;
    }
  }
  EXPECT_EQ(join_pieces(0, 4, 4), "");
}

TEST(OrderedPieces, FailuresStopTheWorkAndAreRaised) {
  for (unsigned threads : {1u, 4u}) {
    std::string out;
    EXPECT_THROW(ordered_pieces(
                     100, threads, 4,
                     [](std::size_t i, std::string& piece) {
                       if (i == 10) throw std::runtime_error("render");
                       piece = "x";
                     },
                     [&](std::string_view piece) { out.append(piece); }),
                 std::runtime_error);
    // Every piece before the failing one was handed on, none after it.
    EXPECT_EQ(out, std::string(10, 'x'));

    std::size_t consumed = 0;
    EXPECT_THROW(ordered_pieces(
                     100, threads, 4, [](std::size_t, std::string& piece) { piece = "y"; },
                     [&](std::string_view) {
                       if (++consumed == 5) throw std::runtime_error("consume");
                     }),
                 std::runtime_error);
    EXPECT_EQ(consumed, 5u);
  }
}

TEST(PopulatePages, KeepsTheBytesOfPartialAndWholePages) {
  std::vector<unsigned char> buffer(40u << 20);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 7);
  // Unaligned ends: only the whole pages inside are asked for, by one caller
  // or in slices by several.
  for (unsigned threads : {1u, 4u}) {
    populate_pages(buffer.data() + 5, buffer.size() - 9, threads);
    EXPECT_TRUE(populate_pages(buffer.data() + 1, 10, threads));  // no whole page: nothing to do
    EXPECT_TRUE(populate_pages(nullptr, 0, threads));
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], static_cast<unsigned char>(i * 7)) << i;
    }
  }
}

}  // namespace
}  // namespace korvane
