/*
 * Finds which of up to 64 needles occur in a text in one scan. The constructor files each needle
 * as bit i of masks keyed by its first byte, its second byte and its length. find_in tests a
 * 65536-bit table of opening byte pairs at each position, and fully compares only the needles
 * those masks leave.
 */
#include "br/needles.h"

#include <cstring>
#include <stdexcept>

namespace br {

NeedleSet::NeedleSet(std::vector<std::string> needles) : needles_(std::move(needles)) {
  // Checked before any shift, since needle i becomes 1 << i and a 65th needle would shift by 64.
  if (needles_.size() > kMax) throw std::length_error("too many needles");
  for (std::size_t i = 0; i < needles_.size(); ++i) {
    const std::uint64_t bit = std::uint64_t(1) << i;
    all_ |= bit;
    if (needles_[i].empty())
      empty_ |= bit;
    else
      starting_with_[static_cast<unsigned char>(needles_[i][0])] |= bit;
    if (needles_[i].size() == 1) {
      single_ |= bit;
      // Any second byte may follow.
      const unsigned first = static_cast<unsigned char>(needles_[i][0]);
      // A one-byte needle marks all 256 pairs it can open, so the pair filter never skips a place
      // where it occurs.
      for (unsigned second = 0; second < 256; ++second) {
        const unsigned pair = first | (second << 8);
        pairs_[pair >> 6] |= std::uint64_t(1) << (pair & 63);
      }
    } else if (needles_[i].size() > 1) {
      second_[static_cast<unsigned char>(needles_[i][1])] |= bit;
      const unsigned pair = static_cast<unsigned char>(needles_[i][0]) |
                            (unsigned(static_cast<unsigned char>(needles_[i][1])) << 8);
      pairs_[pair >> 6] |= std::uint64_t(1) << (pair & 63);
    }
  }
}

std::uint64_t NeedleSet::find_in(std::string_view text) const {
  std::uint64_t found = empty_;
  const std::size_t n = text.size();
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  auto try_at = [&](std::size_t i, std::uint64_t candidates) {
    while (candidates) {
      const int j = __builtin_ctzll(candidates);
      candidates &= candidates - 1;
      const std::string& needle = needles_[j];
      // Compares only when the needle fits in the n - i bytes left, so a needle cut off by the end
      // of the text never counts.
      if (needle.size() <= n - i && std::memcmp(t + i, needle.data(), needle.size()) == 0)
        found |= std::uint64_t(1) << j;
    }
  };
  for (std::size_t i = 0; i + 1 < n && found != all_; ++i) {
    // Most places start no needle's first two bytes: one bit test each.
    const unsigned pair = t[i] | (unsigned(t[i + 1]) << 8);
    if (!(pairs_[pair >> 6] >> (pair & 63) & 1)) continue;
    try_at(i, starting_with_[t[i]] & (second_[t[i + 1]] | single_) & ~found);
  }
  // The last byte has no pair, and only one-byte needles can start there: for needle "a" in text
  // "a" the loop above never runs and this call finds it.
  if (n > 0) try_at(n - 1, starting_with_[t[n - 1]] & single_ & ~found);
  return found;
}

}  // namespace br
