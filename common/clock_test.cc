/*
 * Checks utc_timestamp against fixed instants, including the epoch, a leap day and nanoseconds too
 * small to show, then checks the shape of the current timestamp.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Clock, TimestampShowsMicrosecondsOnlyWhenPresent) {
  struct Case {
    std::int64_t sec;
    long nsec;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1700000007, 0, "2023-11-14T22:13:27+00:00"},
      {1700000007, 500000, "2023-11-14T22:13:27.000500+00:00"},
      {1700000007, 999, "2023-11-14T22:13:27+00:00"},
      {1700000007, 123456789, "2023-11-14T22:13:27.123456+00:00"},
      {951782400, 1000, "2000-02-29T00:00:00.000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_timestamp(c.sec, c.nsec), c.want);
}

TEST(Clock, NowHasTheStoredShape) {
  const std::string now = utc_timestamp_now();
  // 25 is the shortest form: 19 characters of date and time plus 6 of "+00:00".
  ASSERT_GE(now.size(), 25u);
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
  EXPECT_EQ(now[10], 'T');
  EXPECT_GT(unix_now(), 1700000000);
}

}  // namespace
}  // namespace korvane
