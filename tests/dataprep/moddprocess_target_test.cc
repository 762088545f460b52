#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dataprep/moddprocess.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "tests/support/files.h"
#include "tests/support/process_memory.h"

namespace kelm::dataprep {
namespace {

using testsupport::read_bytes;
using testsupport::resident_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

// A target block in a data file on the input channel, with the report on its channel; the
// line after the block tells where the reader left the file.
class TargetFile {
 public:
  explicit TargetFile(const std::string& block)
      : data_(dir_.file("target.dat")), report_(dir_.file("report.txt")) {
    write_bytes(data_, block + "NEXT LINE\n");
    std::string d = data_, r = report_;
    EXPECT_EQ(platform::open_input(platform::kInputUnit, d), 0);
    EXPECT_EQ(platform::open_output(platform::kReport, r), 0);
  }
  ~TargetFile() {
    platform::close_unit(platform::kInputUnit);
    platform::close_unit(platform::kReport);
  }

  // The report as written so far, and the next line of the data file.
  std::string report() {
    platform::close_unit(platform::kReport);
    return read_bytes(report_);
  }
  std::string next_line() {
    std::string line;
    EXPECT_EQ(platform::read_record(platform::kInputUnit, line), 0);
    return line;
  }

 private:
  TempDir dir_;
  std::string data_;
  std::string report_;
};

TEST(ReadTarget, ReadsRowsAndMarksUnspecifiedEntries) {
  TargetFile f("\n   \n0.7 ? 0\n\n? + 0.5\n+ 9 -.25\n");
  util::ColMat tar(3, 3);
  std::vector<std::int32_t> colsgn(3, -1);
  read_target(platform::kInputUnit, platform::kReport, colsgn, tar);
  const double expected[3][3] = {{0.7, 9.0, 0.0}, {9.0, 9.0, 0.5}, {9.0, 9.0, -0.25}};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(tar(i, j), expected[i - 1][j - 1]) << i << "," << j;
  }
  EXPECT_EQ(colsgn, (std::vector<std::int32_t>{3, 2, 0}));
  EXPECT_EQ(f.next_line(), "NEXT LINE");
  EXPECT_EQ(f.report(), "");
}

TEST(ReadTarget, IgnoresEntriesBeyondTheLastColumn) {
  TargetFile f("1 2 3 4\n5,6,7\n");
  util::ColMat tar(2, 2);
  std::vector<std::int32_t> colsgn(2);
  read_target(platform::kInputUnit, platform::kReport, colsgn, tar);
  EXPECT_EQ(tar(1, 1), 1.0);
  EXPECT_EQ(tar(1, 2), 2.0);
  EXPECT_EQ(tar(2, 1), 5.0);
  EXPECT_EQ(tar(2, 2), 6.0);
  EXPECT_EQ(f.next_line(), "NEXT LINE");
}

TEST(ReadTarget, QuotedAndLongEntries) {
  // A quoted "?" is unspecified; an entry is cut to 10 characters before it is read.
  TargetFile f("'?' 0.12345678901234\n+12 \"+\"\n");
  util::ColMat tar(2, 2);
  std::vector<std::int32_t> colsgn(2);
  read_target(platform::kInputUnit, platform::kReport, colsgn, tar);
  EXPECT_EQ(tar(1, 1), 9.0);
  EXPECT_EQ(tar(1, 2), 0.12345678);
  EXPECT_EQ(tar(2, 1), 12.0);  // a plus sign followed by digits is a number
  EXPECT_EQ(tar(2, 2), 9.0);
  EXPECT_EQ(colsgn, (std::vector<std::int32_t>{0, 2}));
}

TEST(ReadTarget, WarnsOncePerFurtherPlusAndKeepsTheFirst) {
  TargetFile f("+ 1\n+ +\n+ 0\n");
  util::ColMat tar(3, 2);
  std::vector<std::int32_t> colsgn(2);
  read_target(platform::kInputUnit, platform::kReport, colsgn, tar);
  EXPECT_EQ(colsgn, (std::vector<std::int32_t>{1, 2}));
  const std::string warning =
      "* WARNING: More than one + is specified in column   1 of the target/order matrix\r\n"
      " * Only the first + is used.\r\n";
  EXPECT_EQ(f.report(), warning + warning);
}

// A block the run cannot use ends the run after three report lines naming the line: a line
// that cannot be read, or (its last line naming the bound) one with a specified value above
// 1e30 in magnitude, whose squares and products would overflow.
constexpr const char* kUnreadable = " * Errors in reading the above row.";
constexpr const char* kTooLarge = " * A value of the above row is above 1E+30 in magnitude.";

struct BadBlock {
  const char* name;
  std::string block;
  std::string shown;  // the offending line as it is shown (without its padding)
  const char* last = kUnreadable;
};

class ReadTargetFailure : public ::testing::TestWithParam<BadBlock> {};

TEST_P(ReadTargetFailure, EndsTheRunShowingTheLine) {
  const BadBlock& c = GetParam();
  std::string report;
  {
    TargetFile f(c.block);
    EXPECT_EXIT(
        {
          util::ColMat tar(2, 2);
          std::vector<std::int32_t> colsgn(2);
          read_target(platform::kInputUnit, platform::kReport, colsgn, tar);
        },
        ::testing::ExitedWithCode(1),
        "");
    report = f.report();
  }
  std::string shown = c.shown;
  shown.resize(256, ' ');
  EXPECT_EQ(report, " * ERROR READING TARGET MATRIX:\r\n" + shown + "\r\n" + c.last + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Blocks,
    ReadTargetFailure,
    ::testing::Values(BadBlock{"short_row", "1 2\n3\n", "3"},
                      BadBlock{"null_entry", "1,,2\n3 4\n", "1,,2"},
                      BadBlock{"slash", "1 / 2\n3 4\n", "1 / 2"},
                      BadBlock{"not_a_number", "1 2\nx 4\n", "x 4"},
                      BadBlock{"question_mark_and_digit", "?1 2\n3 4\n", "?1 2"},
                      BadBlock{"two_plus_signs", "1 2\n3 ++\n", "3 ++"},
                      BadBlock{"just_beyond", "2e30 0\n0 ?\n", "2e30 0", kTooLarge},
                      BadBlock{"squares_overflow", "0 ?\n1e154 0\n", "1e154 0", kTooLarge},
                      BadBlock{"negative", "? -1e300\n0 0\n", "? -1e300", kTooLarge},
                      BadBlock{"largest_double", "1.7e308 ?\n0 0\n", "1.7e308 ?", kTooLarge}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ReadTargetFailure, EndOfFileInsideTheBlockShowsABlankLine) {
  const TempDir dir;
  const std::string data = dir.file("t.dat");
  std::string report = dir.file("r.txt");
  write_bytes(data, "1 2\n\n");
  EXPECT_EXIT(
      {
        std::string d = data;
        if (platform::open_input(platform::kInputUnit, d) != 0) std::abort();
        if (platform::open_output(platform::kReport, report) != 0) std::abort();
        util::ColMat tar(3, 2);
        std::vector<std::int32_t> colsgn(2);
        read_target(platform::kInputUnit, platform::kReport, colsgn, tar);
      },
      ::testing::ExitedWithCode(1),
      "");
  EXPECT_EQ(read_bytes(report),
            " * ERROR READING TARGET MATRIX:\r\n" + std::string(256, ' ') +
                "\r\n * Errors in reading the above row.\r\n");
}

std::int64_t g_resident_at_start = 0;

// A block announced far larger than the file holds (200,000 rows of 100 entries: 200 MB of
// entries as read, 160 MB of targets) ends at the end of the file having taken memory only for
// the rows it holds: the lines and entries are kept as they are read, and the target matrix,
// made with zeros as the run makes it, is written only after the whole block. In a death
// test's child, whose end hook ends it with status 0 when its resident size grew by at most
// 8 MiB, 3 (with the figures on standard error) otherwise.
TEST(ReadTargetFailure, FileEndingEarlyTakesMemoryOnlyForTheRowsItHolds) {
  constexpr util::Index p = 200000;
  constexpr util::Index m = 100;
  const TempDir dir;
  const std::string data = dir.file("t.dat");
  std::string report = dir.file("r.txt");
  std::string row;
  for (util::Index j = 1; j <= m; ++j) row += j == 1 ? "0.5" : " ?";
  write_bytes(data, row + "\n" + row + "\n\n" + row + "\n");
  EXPECT_EXIT(
      {
        std::string d = data;
        if (platform::open_input(platform::kInputUnit, d) != 0) std::abort();
        if (platform::open_output(platform::kReport, report) != 0) std::abort();
        g_resident_at_start = resident_bytes();
        util::ColMat tar(p, m);
        std::vector<std::int32_t> colsgn(static_cast<std::size_t>(m));
        platform::set_end_hook([](int status) {
          const std::int64_t grown = resident_bytes() - g_resident_at_start;
          if (status == 1 && grown <= (std::int64_t{8} << 20)) std::_Exit(0);
          std::fprintf(stderr,
                       "status %d, resident size grown by %lld bytes\n",
                       status,
                       static_cast<long long>(grown));
          std::_Exit(3);
        });
        read_target(platform::kInputUnit, platform::kReport, colsgn, tar);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0),
      "");
  EXPECT_EQ(read_bytes(report),
            " * ERROR READING TARGET MATRIX:\r\n" + std::string(256, ' ') +
                "\r\n * Errors in reading the above row.\r\n");
}

// Specified values up to 1e30 in magnitude are taken as they are, tiny ones too (a larger one
// ends the run: ReadTargetFailure).
TEST(ReadTarget, TakesValuesUpToTheBound) {
  TargetFile f("1E+30 -1e30\n1e-300 -4.9e-324\n");
  util::ColMat tar(2, 2);
  std::vector<std::int32_t> colsgn(2);
  read_target(platform::kInputUnit, platform::kReport, colsgn, tar);
  EXPECT_EQ(tar(1, 1), 1e30);
  EXPECT_EQ(tar(1, 2), -1e30);
  EXPECT_EQ(tar(2, 1), 1e-300);
  EXPECT_EQ(tar(2, 2), -4.9e-324);
  EXPECT_EQ(f.report(), "");
}

TEST(SkipTarget, PassesOverTheRowsByTheSameRule) {
  TargetFile f("\n1 2\n\n   \nanything at all\n");
  skip_target(platform::kInputUnit, platform::kReport, 2);
  EXPECT_EQ(f.next_line(), "NEXT LINE");
  EXPECT_EQ(f.report(), "");
}

}  // namespace
}  // namespace kelm::dataprep
