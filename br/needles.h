// Which of a fixed set of short needles occur in a text, found in one scan
// of the text instead of one search per needle: scoring asks dozens of such
// questions of every node of graphs with hundreds of thousands of nodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace br {

class NeedleSet {
 public:
  static constexpr std::size_t kMax = 64;

  // At most kMax needles; throws std::length_error beyond.
  explicit NeedleSet(std::vector<std::string> needles);

  // Bit i is set when needles[i] occurs in `text` (an empty needle always
  // does).
  std::uint64_t find_in(std::string_view text) const;
  std::size_t size() const { return needles_.size(); }

 private:
  std::vector<std::string> needles_;
  std::uint64_t all_ = 0;
  std::uint64_t empty_ = 0;
  // The needles that start with each byte.
  std::array<std::uint64_t, 256> starting_with_{};
  // The needles longer than one byte whose second byte is each byte, and
  // the one-byte needles.
  std::array<std::uint64_t, 256> second_{};
  std::uint64_t single_ = 0;
  // The first two bytes of some needle, one bit per pair of bytes (the
  // first byte in the low half).
  std::array<std::uint64_t, 1024> pairs_{};
};

}  // namespace br
