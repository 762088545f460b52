#pragma once

// The clock: the local date and time of day for the report head, and a count of milliseconds
// since local midnight (0 to 86,399,999, kClockRate per second) for elapsed seconds and for a
// seed. The product links the system clock (clock_system.cc); the whole-run tests link a fixed
// clock (clock_fixed.cc) so that reports can be compared byte for byte.

#include <cstdint>

namespace kelm::platform {

inline constexpr std::int32_t kClockRate = 1000;

struct LocalDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

LocalDateTime clock_now();
std::int32_t clock_count();

// Whole seconds between two counts, a later count below the start counted in the next day.
std::int32_t elapsed_seconds(std::int32_t start, std::int32_t end);

}  // namespace kelm::platform
