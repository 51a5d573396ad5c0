#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// UTC wall clock as "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" (microseconds only
// when non-zero), the form the logs store.
std::string utc_timestamp_now();
std::string utc_timestamp(std::int64_t sec, long nsec);

// Seconds since the epoch (CLOCK_REALTIME).
std::int64_t unix_now();

}  // namespace korvane
