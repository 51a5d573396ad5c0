/*
 * Formats epoch seconds and nanoseconds as UTC text with a fixed +00:00 offset, reads the realtime
 * clock for the current timestamp and epoch seconds, and times steps on the steady clock.
 */
#include "common/clock.h"

#include <cstdio>
#include <ctime>

namespace korvane {

std::string utc_timestamp(std::int64_t sec, long nsec) {
  const std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  // Microseconds appear only when there are any, the way the log readers
  // expect them ("...:07+00:00" but "...:07.000500+00:00").
  const long micros = nsec / 1000;
  // Nanoseconds are cut down to whole microseconds, so 999 ns gives no fraction at all, while
  // 500000 ns gives ".000500".
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06ld", micros);
    out += buf;
  }
  out += "+00:00";
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string utc_timestamp_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return utc_timestamp(ts.tv_sec, ts.tv_nsec);
}

std::int64_t unix_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

}  // namespace korvane
