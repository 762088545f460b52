/*
 * Reads a millisecond count, the local date and time, then another count, and checks that each
 * lies in its calendar or one-day range and that the counts bracket the time of day in whole
 * seconds.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace kelm::platform {
namespace {

TEST(SystemClock, DateTimeAndCountAreInRangeAndAgree) {
  const std::int32_t before = clock_count();
  const LocalDateTime now = clock_now();
  const std::int32_t after = clock_count();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_GE(now.hour, 0);
  EXPECT_LE(now.hour, 23);
  EXPECT_GE(now.minute, 0);
  EXPECT_LE(now.minute, 59);
  EXPECT_GE(now.second, 0);
  EXPECT_LE(now.second, 60);
  for (const std::int32_t count : {before, after}) {
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 86399999);
  }
  // The count is the time of day in milliseconds (unless midnight passed in between).
  const std::int32_t seconds = (now.hour * 60 + now.minute) * 60 + now.second;
  // Passing midnight makes after smaller than before, for example 86399990 then 5, and the bracket
  // check is skipped then.
  if (after >= before) {
    EXPECT_LE(before / kClockRate, seconds);
    EXPECT_GE(after / kClockRate + 1, seconds);
  }
  EXPECT_LE(elapsed_seconds(before, after), 1);
}

}  // namespace
}  // namespace kelm::platform
