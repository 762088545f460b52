// Elapsed time from two clock counts.

#include "platform/clock.h"

namespace kelm::platform {

namespace {

constexpr std::int64_t kCountsPerDay = 86400LL * kClockRate;

}  // namespace

std::int32_t elapsed_seconds(std::int32_t start, std::int32_t end) {
  std::int64_t span = static_cast<std::int64_t>(end) - start;
  if (span < 0) span += kCountsPerDay;  // the end was read after midnight
  return static_cast<std::int32_t>(span / kClockRate);
}

}  // namespace kelm::platform
