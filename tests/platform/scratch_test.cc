#include "platform/scratch.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/process.h"

namespace kelm::platform {
namespace {

TEST(Scratch, ValuesComeBackInOrderAfterARewind) {
  scratch_open();
  std::vector<double> cases;
  for (int k = 0; k < 10000; ++k) cases.push_back(k * 0.25 - 7.0);
  for (std::size_t k = 0; k < cases.size(); k += 100) scratch_write(cases.data() + k, 100);
  scratch_rewind();
  std::vector<double> back(cases.size());
  for (std::size_t k = 0; k < back.size(); k += 50) scratch_read(back.data() + k, 50);
  EXPECT_EQ(back, cases);
  // A second pass reads the same values again.
  scratch_rewind();
  double first[3];
  scratch_read(first, 3);
  EXPECT_EQ(first[2], cases[2]);
  scratch_close();
}

TEST(Scratch, OpeningAgainStartsEmpty) {
  scratch_open();
  const double old_values[2] = {1.0, 2.0};
  scratch_write(old_values, 2);
  scratch_open();
  const double value = 5.0;
  scratch_write(&value, 1);
  scratch_rewind();
  double back = 0.0;
  scratch_read(&back, 1);
  EXPECT_EQ(back, 5.0);
  scratch_close();
  scratch_close();  // closing twice is harmless
}

TEST(Scratch, ZeroValuesAreNoOperation) {
  // Zero-length calls on an empty file, between values and at the end of the file neither
  // change the contents nor move the position, and the file stays usable after them.
  scratch_open();
  scratch_write(nullptr, 0);
  const double first[2] = {1.5, -2.0};
  scratch_write(first, 2);
  scratch_write(nullptr, 0);
  const double third = 3.25;
  scratch_write(&third, 1);
  scratch_rewind();
  scratch_read(nullptr, 0);
  double back[3] = {0.0, 0.0, 0.0};
  scratch_read(back, 1);
  scratch_read(nullptr, 0);
  scratch_read(back + 1, 2);
  EXPECT_EQ(back[0], 1.5);
  EXPECT_EQ(back[1], -2.0);
  EXPECT_EQ(back[2], 3.25);
  scratch_read(nullptr, 0);  // at the end: no read past it
  // Writing after the reads appends; a second pass reads all four values.
  scratch_write(nullptr, 0);
  const double fourth = 4.0;
  scratch_write(&fourth, 1);
  scratch_rewind();
  std::vector<double> all(4, 0.0);
  scratch_read(all.data(), all.size());
  EXPECT_EQ(all, (std::vector<double>{1.5, -2.0, 3.25, 4.0}));
  scratch_close();
}

void read_past_the_end() {
  scratch_open();
  const double v[2] = {1.0, 2.0};
  scratch_write(v, 2);
  scratch_rewind();
  double back[3];
  scratch_read(back, 3);
  end_process(kExitSuccess);
}

TEST(ScratchDeathTest, ReadingPastTheEndIsAnUncheckedFailure) {
  EXPECT_EXIT(read_past_the_end(),
              ::testing::ExitedWithCode(kExitUnchecked),
              "scratch file cannot be read");
}

TEST(ScratchDeathTest, UseWithoutOpeningIsAnUncheckedFailure) {
  EXPECT_EXIT(
      {
        const double v = 1.0;
        scratch_write(&v, 1);
        end_process(kExitSuccess);
      },
      ::testing::ExitedWithCode(kExitUnchecked),
      "without an open scratch file");
}

}  // namespace
}  // namespace kelm::platform
