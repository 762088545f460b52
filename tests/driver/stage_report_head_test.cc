/*
 * Checks the report head: banner lines of 51 characters, framed by 'o' border lines or '|' sides,
 * text centred with any odd spare blank on the left, fixed lines at set indices, and zero-padded
 * date and time lines.
 */
#include "driver/stage_report_head.h"

#include <gtest/gtest.h>

namespace kelm::driver {
namespace {

TEST(Banner, EveryLineIsFiftyOneCharactersInItsFrame) {
  for (const std::string& line : banner()) {
    // One frame character on each side of 49 inner columns makes 51.
    ASSERT_EQ(line.size(), 51u) << line;
    const bool border = line.front() == 'o';
    EXPECT_EQ(line.back(), border ? 'o' : '|') << line;
    if (border) {
      EXPECT_EQ(line, "o" + std::string(49, '-') + "o");
    }
  }
}

TEST(Banner, CentresWithTheOddBlankOnTheLeft) {
  // "Release Version 3.04" has 20 characters, leaving 29 blanks: 15 go left and 14 right.
  EXPECT_EQ(banner_line("Release Version 3.04"),
            "|               Release Version 3.04              |");
  EXPECT_EQ(banner_line("KELM: Quorvane"),
            "|" + std::string(18, ' ') + "KELM: Quorvane" + std::string(17, ' ') + "|");
  EXPECT_EQ(banner_line("December 2009"),
            "|" + std::string(18, ' ') + "December 2009" + std::string(18, ' ') + "|");
  // Empty text still fills all 49 inner columns with blanks.
  EXPECT_EQ(banner_line(""), "|" + std::string(49, ' ') + "|");
}

TEST(Banner, HoldsItsFixedLinesInOrder) {
  const auto b = banner();
  EXPECT_EQ(b[1], banner_line("KELM: Quorvane"));
  EXPECT_EQ(b[3], banner_line("Release Version 3.04"));
  EXPECT_EQ(b[4], banner_line("December 2009"));
  EXPECT_EQ(b[6], banner_line("Mathematical Methods:"));
  EXPECT_EQ(b[10], banner_line("Programming:"));
  // Indices 2, 5 and 9 are blank spacer lines.
  for (int k : {2, 5, 9}) EXPECT_EQ(b[static_cast<std::size_t>(k)], banner_line(""));
}

TEST(ReportHead, DateAndTimeHaveFixedWidths) {
  const platform::LocalDateTime t{2009, 12, 1, 7, 5, 9};
  // Month, day and time fields are zero-padded to two digits, so 7, 5, 9 gives 07:05:09.
  EXPECT_EQ(date_line(t), "Date: 2009-12-01");
  EXPECT_EQ(time_line(t), "Time: 07:05:09");
  const platform::LocalDateTime midnight{2001, 2, 3, 0, 0, 0};
  EXPECT_EQ(time_line(midnight), "Time: 00:00:00");
}

}  // namespace
}  // namespace kelm::driver
