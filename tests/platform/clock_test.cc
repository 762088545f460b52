/*
 * Tests elapsed_seconds, which turns a start and an end clock count into whole elapsed seconds and
 * treats an end below the start as a reading taken on the next day. It also checks that the clock
 * under test gives one fixed reading on every call.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace kelm::platform {
namespace {

TEST(ElapsedSeconds, WholeSecondsBetweenCounts) {
  struct Case {
    std::int32_t start;
    std::int32_t end;
    std::int32_t seconds;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1000, 1999, 0},
      {1000, 2000, 1},
      {12345, 72345, 60},
      {0, 86399999, 86399},
      // The end was read after midnight: the next day's count.
      {86399000, 500, 1},
      {86399999, 0, 0},
      {50000000, 49999000, 86399},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elapsed_seconds(c.start, c.end), c.seconds) << c.start << " to " << c.end;
  }
}

TEST(FixedClock, GivesTheSameReadingEveryTime) {
  const LocalDateTime a = clock_now();
  const LocalDateTime b = clock_now();
  EXPECT_EQ(a.year, 2001);
  EXPECT_EQ(a.month, 2);
  EXPECT_EQ(a.day, 3);
  EXPECT_EQ(a.hour, 4);
  EXPECT_EQ(a.minute, 5);
  EXPECT_EQ(a.second, 6);
  EXPECT_EQ(b.second, a.second);
  // 4:05:06 is (4*60+5)*60+6 = 14706 seconds after midnight, times kClockRate.
  EXPECT_EQ(clock_count(), ((4 * 60 + 5) * 60 + 6) * kClockRate);
  EXPECT_EQ(elapsed_seconds(clock_count(), clock_count()), 0);
}

}  // namespace
}  // namespace kelm::platform
