/*
 * Checks RowCounter against row_of on a text holding \r, \f and U+2028 besides the counted \n.
 */
#include "common/rows.h"

#include "common/text.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(RowCounter, AgreesWithRowOfInAnyOrderOfOffsets) {
  const std::string text = "a\nb\r\nc\fd\n\ne\u2028f\n";
  // 3 after 11 makes the counter restart from zero; 99 is clamped to the text's end.
  const std::size_t offsets[] = {0, 1, 2, 4, 5, 9, 10, 11, 3, 0, 16, text.size(), 99};
  RowCounter rows(text);
  for (std::size_t off : offsets) {
    EXPECT_EQ(rows.row_at(off), row_of(text, std::min(off, text.size()))) << off;
  }
}

}  // namespace
}  // namespace korvane
