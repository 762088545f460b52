// A fixed clock for whole-run tests, so that reports compare byte for byte: the date and
// time are always 2001-02-03 04:05:06 and the count is that time of day in milliseconds.

#include "platform/clock.h"

namespace kelm::platform {

LocalDateTime clock_now() { return {2001, 2, 3, 4, 5, 6}; }

std::int32_t clock_count() { return ((4 * 60 + 5) * 60 + 6) * kClockRate; }

}  // namespace kelm::platform
