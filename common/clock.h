#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace korvane {

// UTC wall clock as "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" (microseconds only
// when non-zero), the form the logs store.
std::string utc_timestamp_now();
std::string utc_timestamp(std::int64_t sec, long nsec);

// Seconds since the epoch (CLOCK_REALTIME).
std::int64_t unix_now();

// Seconds, with their fraction, that passed since `start` on the monotonic
// clock: how long a step took, unaffected by changes of the wall clock.
double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace korvane
