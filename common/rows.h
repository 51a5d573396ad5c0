// Line numbers of regex matches taken in increasing offset order, without
// recounting the text from its start for every match.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace korvane {

// Same result as row_of(text, off): the count of "\n" before byte offset off.
// Successive calls with growing offsets cost one pass over the text in total;
// a smaller offset than the previous one restarts the count.
class RowCounter {
 public:
  explicit RowCounter(std::string_view text) : text_(text) {}

  std::size_t row_at(std::size_t off) {
    off = std::min(off, text_.size());
    if (off < pos_) {
      pos_ = 0;
      row_ = 0;
    }
    row_ += static_cast<std::size_t>(std::count(text_.begin() + pos_, text_.begin() + off, '\n'));
    pos_ = off;
    return row_;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t row_ = 0;
};

}  // namespace korvane
