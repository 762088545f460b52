/*
 * Checks the fixed-column layout of the report printers. Each printer writes to a temporary report
 * file through report_lines, and the CRLF-split lines are compared character for character. The
 * cases cover boxed headings and titles, symmetric matrices from packed storage, general matrices,
 * and target and rotated loadings side by side. Expected lines are built from blanks() and literal
 * fields so every column width is visible. They pin down an 11-character row-label column,
 * right-aligned numeric fields sized by the decimals and the largest element, and one leading
 * blank on report lines but not on console lines.
 */
#include "utilities/modprintutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/io.h"
#include "tests/platform/test_files.h"

namespace kelm::util {
namespace {

using kelm::testing::ConsoleCapture;
using testsupport::crlf_lines;
using testsupport::read_bytes;
using testsupport::TempDir;

constexpr int kUnit = platform::kReport;

// The lines that a routine writes to a report file.
std::vector<std::string> report_lines(const std::function<void(int)>& print) {
  TempDir dir;
  std::string name = dir.file("report.out");
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value; a failed open is still reported and the comparisons that follow fail.
  EXPECT_EQ(platform::open_output(kUnit, name), platform::kStatusOk);
  print(kUnit);
  // The unit is closed before the file is read back, so the lines come from the finished report.
  platform::close_unit(kUnit);
  return crlf_lines(read_bytes(name));
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

std::vector<Label> labels(std::initializer_list<const char*> names) {
  std::vector<Label> out;
  for (const char* n : names) out.emplace_back(n);
  return out;
}

// The console line has no leading blank. The box frames the text with two characters on each side,
// so nine characters of text give a 13-character border.
TEST(PrintHead, ConsoleBoxStartsInTheFirstColumn) {
  ConsoleCapture console;
  printhead(platform::kConsole, "KELM 3.04");
  EXPECT_EQ(console.text(),
            "o===========o\n"
            "| KELM 3.04 |\n"
            "o===========o");
}

// Report lines start with one blank before the box: 22 characters of title give 26 asterisks after
// it.
TEST(PrintTitle, ReportBoxFollowsTheLeadingBlank) {
  const auto lines = report_lines([](int u) { printtitle(u, "KELM Untitled Analysis"); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], " " + std::string(26, '*'));
  EXPECT_EQ(lines[1], " * KELM Untitled Analysis *");
  EXPECT_EQ(lines[2], lines[0]);
}

// Surrounding blanks are trimmed before the box is sized, so the 10 characters of "Two  words"
// give a 14-character border. Empty or all-blank text still gives a 4-character box.
TEST(Boxes, OuterBlanksRemovedInnerBlanksKept) {
  const auto lines = report_lines([](int u) {
    printhead(u, "   Two  words   ");
    printtitle(u, "");
    printhead(u, "      ");
  });
  const std::vector<std::string> expected = {
      " o============o",
      " | Two  words |",
      " o============o",
      " ****",
      " *  *",
      " ****",
      " o==o",
      " |  |",
      " o==o",
  };
  EXPECT_EQ(lines, expected);
}

// There is no width limit: 80 characters give a border line of 1 + 80 + 4 = 85.
TEST(Boxes, LongTextIsNeverCut) {
  const std::string text(80, 'x');
  const auto lines = report_lines([&](int u) { printtitle(u, text); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 85u);
  EXPECT_EQ(lines[1], " * " + text + " *");
}

// Only the lower triangle is set, with 1-based (row, column) indices.
PackedSym correlations3() {
  PackedSym s(3);
  s(1, 1) = 1.0;
  s(2, 1) = 0.5;
  s(2, 2) = 1.0;
  s(3, 1) = -0.25;
  s(3, 2) = 0.125;
  s(3, 3) = 1.0;
  return s;
}

// Each row has an 11-character label column, then one 12-character right-aligned field per column
// with three decimals. The heading right-aligns each label in the same fields, so Var1 ends at 11
// + 12 = 23.
TEST(PrintSymMat, LowerTriangleWithLabels) {
  const auto names = labels({"Var1", "Var2", "Var3"});
  const auto lines = report_lines([&](int u) { printsymmat(u, correlations3(), 3, 0, names); });
  const std::vector<std::string> expected = {
      blanks(11) + blanks(8) + "Var1" + blanks(8) + "Var2" + blanks(8) + "Var3",
      "   Var1    " + blanks(7) + "1.000",
      "   Var2    " + blanks(7) + "0.500" + blanks(7) + "1.000",
      "   Var3    " + blanks(6) + "-0.250" + blanks(7) + "0.125" + blanks(7) + "1.000",
  };
  EXPECT_EQ(lines, expected);
  // The labels end at columns 23, 35 and 47.
  EXPECT_EQ(lines[0].find("Var1") + 4, 23u);
  EXPECT_EQ(lines[0].find("Var3") + 4, 47u);
}

// A fourth argument of 1 prints full rows, so row 1 shows s(2,1) and s(3,1) as its upper elements.
// Each row is then 11 + 3 × 12 characters.
TEST(PrintSymMat, FullSquareReadsTheUpperTriangleFromTheLower) {
  const auto names = labels({"Var1", "Var2", "Var3"});
  const auto lines = report_lines([&](int u) { printsymmat(u, correlations3(), 3, 1, names); });
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            "   Var1    " + blanks(7) + "1.000" + blanks(7) + "0.500" + blanks(6) + "-0.250");
  EXPECT_EQ(lines[3].size(), 11u + 36u);
}

// Without labels there is neither a heading line nor a label column.
TEST(PrintSymMat, WithoutLabelsNumbersStartInColumnOne) {
  const auto lines = report_lines([&](int u) { printsymmat(u, correlations3(), 3, 0); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], blanks(7) + "1.000");
  EXPECT_EQ(lines[2], blanks(6) + "-0.250" + blanks(7) + "0.125" + blanks(7) + "1.000");
}

// Six doubles are the 3 × 4 / 2 elements of the packed lower triangle, taken straight from the
// PackedSym data.
TEST(PrintSymMat, PackedVectorOverload) {
  const PackedSym s = correlations3();
  const auto lines =
      report_lines([&](int u) { printsymmat(u, std::span<const double>(s.data(), 6), 3, 3, 0); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], blanks(7) + "0.500" + blanks(7) + "1.000");
}

// Field width: decimals + integer digits of the largest |element| + 4, at least 12.
TEST(PrintGenMat, FieldWidthFollowsTheLargestElement) {
  struct Case {
    double largest;
    int decimals;
    std::size_t width;
  };
  // For example, 1.2 with 8 decimals gives 8 + 1 + 4 = 13, and 1e9 with 3 gives 3 + 10 + 4 = 17.
  // An integer part of zero adds no digits, so 0.5 with 9 gives 13. Negative decimals stay at the
  // floor of 12.
  const Case cases[] = {
      {0.9, 3, 12},
      {-0.9, 8, 12},
      {1.2, 8, 13},
      {9.5, 3, 12},
      {12345.0, 3, 12},
      {-123456.0, 3, 13},
      {0.5, 9, 13},
      {1.0e9, 3, 17},
      {0.0, 3, 12},
      {0.5, -2, 12},
  };
  for (const Case& c : cases) {
    ColMat a(1, 2, 0.25);
    a(1, 2) = c.largest;
    const auto lines = report_lines([&](int u) { printgenmat(u, a, c.decimals); });
    ASSERT_EQ(lines.size(), 1u);
    // Each row holds two fields, so the line is twice the width.
    EXPECT_EQ(lines[0].size(), 2 * c.width) << c.largest << " with " << c.decimals << " decimals";
  }
}

// Nine decimals give width 13, and the 12 characters of -0.123456789 leave one blank.
TEST(PrintGenMat, NegativeBelowOneLeavesABlankAtWidthThirteen) {
  ColMat a(1, 1, -0.123456789);
  const auto lines = report_lines([&](int u) { printgenmat(u, a, 9); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " -0.123456789");
}

// NaN is left out of the search for the largest element and is printed right-aligned in the
// 12-character field.
TEST(PrintGenMat, NonFiniteElementsDoNotEnterTheWidth) {
  ColMat a(1, 2, 0.5);
  a(1, 2) = std::numeric_limits<double>::quiet_NaN();
  const auto lines = report_lines([&](int u) { printgenmat(u, a, 3); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], blanks(7) + "0.500" + blanks(9) + "NaN");
}

TEST(PrintGenMat, LabelsAndHeadings) {
  ColMat a(2, 2);
  a(1, 1) = 0.5;
  a(1, 2) = -0.25;
  a(2, 1) = 0.125;
  a(2, 2) = 0.0;
  // Row labels lose their leading blanks and sit after three blanks, padded to 11. Column headings
  // keep their blanks, as "  F2" shows.
  const auto rows = labels({"  Var1", "Variable"});
  const auto cols = labels({"Fac1", "  F2"});
  const auto both = report_lines([&](int u) { printgenmat(u, a, 3, rows, cols); });
  const std::vector<std::string> expected_both = {
      blanks(11) + blanks(8) + "Fac1" + blanks(8) + "  F2",
      "   Var1    " + blanks(7) + "0.500" + blanks(6) + "-0.250",
      "   Variable" + blanks(7) + "0.125" + blanks(7) + "0.000",
  };
  EXPECT_EQ(both, expected_both);

  // Without column headings no heading line is written.
  const auto rows_only = report_lines([&](int u) { printgenmat(u, a, 3, rows); });
  ASSERT_EQ(rows_only.size(), 2u) << "no heading line";
  EXPECT_EQ(rows_only[0], expected_both[1]);

  // Without row labels the 11-character label column is dropped from every line.
  const auto heads_only = report_lines([&](int u) { printgenmat(u, a, 3, {}, cols); });
  const std::vector<std::string> expected_heads = {
      blanks(8) + "Fac1" + blanks(8) + "  F2",
      blanks(7) + "0.500" + blanks(6) + "-0.250",
      blanks(7) + "0.125" + blanks(7) + "0.000",
  };
  EXPECT_EQ(heads_only, expected_heads);
}

// Rows are never wrapped: 150 fields of 12 make one 1800-character line.
TEST(PrintGenMat, ARowIsOneLineHoweverWide) {
  ColMat a(1, 150, 0.5);
  const auto lines = report_lines([&](int u) { printgenmat(u, a, 3); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 150u * 12u);
}

// Each factor gets a target field and a rotated field of width w (8 here), followed by two blanks.
// A target whose integer part is 9 shows a centred "?", and a target too wide for its field is
// filled with asterisks.
TEST(PrintTwoMat, TargetAndRotatedSideBySide) {
  ColMat target(3, 2);
  target(1, 1) = 9.0;  // unspecified
  target(2, 1) = 0.0;
  target(3, 1) = 9.0;
  target(1, 2) = 9.5;      // only the integer part is tested
  target(2, 2) = 12345.0;  // does not fit the width of the loadings
  target(3, 2) = 9.0;
  ColMat rotated(3, 2);
  rotated(1, 1) = 0.5;
  rotated(2, 1) = -0.25;
  rotated(3, 1) = 0.75;
  rotated(1, 2) = 0.1;
  rotated(2, 2) = 0.2;
  rotated(3, 2) = -0.3;
  const auto rows = labels({"Var1", "Var2", "Var3"});
  const auto cols = labels({"Fac1", "Fac2"});
  // marks[j] names the 1-based row of factor j+1 shown as "+" instead of "?"; a mark of 0 marks no
  // row.
  const std::int32_t marks[] = {3, 0};
  const auto lines =
      report_lines([&](int u) { printtwomat(u, 3, target, rotated, rows, cols, marks); });
  const std::string q = blanks(4) + "?" + blanks(3);
  const std::string plus = blanks(4) + "+" + blanks(3);
  const std::vector<std::string> expected = {
      blanks(11) + blanks(12) + "Fac1  " + blanks(12) + "Fac2  ",
      blanks(11) + "    Tar.    Rot.  " + "    Tar.    Rot.  ",
      "   Var1    " + q + "   0.500  " + q + "   0.100  ",
      "   Var2    " + std::string("   0.000  -0.250  ") + "********   0.200  ",
      "   Var3    " + plus + "   0.750  " + q + "  -0.300  ",
  };
  EXPECT_EQ(lines, expected);

  // Without marks, every unspecified target prints as "?".
  const auto unmarked =
      report_lines([&](int u) { printtwomat(u, 3, target, rotated, rows, cols); });
  ASSERT_EQ(unmarked.size(), 5u);
  EXPECT_EQ(unmarked[4], "   Var3    " + q + "   0.750  " + q + "  -0.300  ");
}

// The width is the decimals plus the integer digits of the largest rotated loading plus 4, with no
// 12-character floor. With 1.5, three decimals give 8 (11 + 2 × 8 + 2 = 29) and five give 10.
TEST(PrintTwoMat, WidthFollowsTheRotatedLoadingsOnly) {
  ColMat target(1, 1, 0.0);
  ColMat rotated(1, 1, 1.5);
  const auto rows = labels({"V"});
  const auto cols = labels({"F"});
  const auto three = report_lines([&](int u) { printtwomat(u, 3, target, rotated, rows, cols); });
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].size(), 11u + 2 * 8 + 2);
  const auto five = report_lines([&](int u) { printtwomat(u, 5, target, rotated, rows, cols); });
  EXPECT_EQ(five[0].size(), 11u + 22);
  EXPECT_EQ(five[2], "   V       " + blanks(3) + "0.00000" + blanks(3) + "1.50000  ");
  // An odd width puts the mark at column w/2 + 1 all the same.
  ColMat unspecified(1, 1, 9.0);
  // Four decimals give width 9, and 9 / 2 + 1 = 5 puts the "?" after four blanks.
  const auto odd =
      report_lines([&](int u) { printtwomat(u, 4, unspecified, rotated, rows, cols); });
  EXPECT_EQ(odd[2], "   V       " + blanks(4) + "?" + blanks(4) + "   1.5000  ");
}

}  // namespace
}  // namespace kelm::util
