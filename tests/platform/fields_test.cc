/*
 * Tests the fixed-width field formatters: fmt_f, fmt_e, fmt_es and fmt_g for reals, fmt_i for
 * integers and fmt_a for text. Each takes a width and, for reals, a digit count. It also tests
 * Record, which chains fields and tab or blank positions into one line. A numeric field that does
 * not fit its width is filled with asterisks. The real cases all run through one parameterized
 * test and are named by kind letter and index.
 */
#include "platform/fields.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>

namespace kelm::platform {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct FieldCase {
  char kind;  // 'f', 'e', 's' (ES), 'g'
  int w;
  int d;
  double v;
  const char* text;
};

// Any kind other than f, e and s is formatted with fmt_g.
std::string format(const FieldCase& c) {
  switch (c.kind) {
    case 'f':
      return fmt_f(c.w, c.d, c.v);
    case 'e':
      return fmt_e(c.w, c.d, c.v);
    case 's':
      return fmt_es(c.w, c.d, c.v);
    default:
      return fmt_g(c.w, c.d, c.v);
  }
}

void PrintTo(const FieldCase& c, std::ostream* os) {
  *os << c.kind << c.w << "." << c.d << " of " << c.v;
}

// Google Test needs unique names made of letters, digits and underscores, so the kind letter is
// joined with the case index, as in f_3.
std::string case_name(const ::testing::TestParamInfo<FieldCase>& info) {
  return std::string(1, info.param.kind) + "_" + std::to_string(info.index);
}

class RealField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RealField, Formats) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(format(c), c.text) << c.kind << c.w << "." << c.d << " of " << c.v;
}

// A value wider than the field gives one asterisk per column, and the 0 before the point is
// dropped only when the field is otherwise one column short, as with 0.5 in width 4. Rounding
// works on the stored binary value: 0.125, held exactly, goes to the even 0.12, while 2.675, held
// just below, gives 2.67. A negative value that rounds to zero shows no minus, and infinity
// shortens to Inf when Infinity with its sign does not fit.
INSTANTIATE_TEST_SUITE_P(
    Fixed,
    RealField,
    ::testing::Values(FieldCase{'f', 12, 3, 1.0, "       1.000"},
                      FieldCase{'f', 12, 3, -0.5, "      -0.500"},
                      FieldCase{'f', 8, 3, 0.5, "   0.500"},
                      FieldCase{'f', 6, 3, 123.4567, "******"},
                      FieldCase{'f', 7, 3, 123.4567, "123.457"},
                      FieldCase{'f', 5, 3, 0.5, "0.500"},
                      FieldCase{'f', 4, 3, 0.5, ".500"},  // no room for the 0
                      FieldCase{'f', 5, 3, -0.5, "-.500"},
                      FieldCase{'f', 4, 3, -0.5, "****"},
                      FieldCase{'f', 3, 3, 0.5, "***"},
                      FieldCase{'f', 8, 3, -0.0001, "   0.000"},  // rounds to zero: no minus
                      FieldCase{'f', 8, 3, -0.0, "   0.000"},
                      FieldCase{'f', 8, 3, -0.0004, "   0.000"},
                      FieldCase{'f', 8, 3, -0.0005, "  -0.001"},  // held just above the tie
                      FieldCase{'f', 8, 3, -0.00051, "  -0.001"},
                      FieldCase{'f', 6, 2, 0.125, "  0.12"},  // an exact tie goes to even
                      FieldCase{'f', 6, 2, 0.375, "  0.38"},
                      FieldCase{'f', 6, 2, 2.675, "  2.67"},  // held below 2.675
                      FieldCase{'f', 6, 2, 1.005, "  1.00"},  // held below 1.005
                      FieldCase{'f', 4, 0, 2.5, "  2."},
                      FieldCase{'f', 4, 0, 3.5, "  4."},
                      FieldCase{'f', 4, 0, 0.4, "  0."},
                      FieldCase{'f', 4, 0, -0.4, "  0."},
                      FieldCase{'f', 5, 1, -12.34, "-12.3"},
                      FieldCase{'f', 4, 1, -12.34, "****"},
                      FieldCase{'f', 12, 3, 99999.9996, "  100000.000"},
                      FieldCase{'f', 20, 3, 1e15, "1000000000000000.000"},
                      FieldCase{'f', 5, 3, kNaN, "  NaN"},
                      FieldCase{'f', 2, 3, kNaN, "**"},
                      FieldCase{'f', 12, 3, kInf, "    Infinity"},
                      FieldCase{'f', 12, 3, -kInf, "   -Infinity"},
                      FieldCase{'f', 8, 3, kInf, "Infinity"},
                      FieldCase{'f', 8, 3, -kInf, "    -Inf"},
                      FieldCase{'f', 5, 3, kInf, "  Inf"},
                      FieldCase{'f', 3, 3, -kInf, "***"}),
    case_name);

// E gives a mantissa 0.dddd and ES gives d.dddd. When the exponent needs three digits the E is
// dropped to keep four columns, so 1e100 shows 0.1000+101 while 1e-100, whose exponent is -99,
// keeps E-99. Rounding can move the exponent: 0.099999 rounds to 0.1000E+00.
INSTANTIATE_TEST_SUITE_P(
    Exponent,
    RealField,
    ::testing::Values(
        FieldCase{'e', 12, 4, 2.5, "  0.2500E+01"},
        FieldCase{'e', 12, 4, -2.5, " -0.2500E+01"},
        FieldCase{'e', 12, 4, 0.0, "  0.0000E+00"},
        FieldCase{'e', 12, 4, -0.0, "  0.0000E+00"},
        FieldCase{'e', 12, 4, 1.0, "  0.1000E+01"},
        FieldCase{'e', 12, 4, 0.099999, "  0.1000E+00"},    // rounding moves the exponent
        FieldCase{'e', 12, 4, 0.00012345, "  0.1234E-03"},  // 0.00012345 is held below the tie
        FieldCase{'e', 12, 4, 123456.0, "  0.1235E+06"},
        FieldCase{'e', 10, 4, 2.5, "0.2500E+01"},
        FieldCase{'e', 9, 4, 2.5, ".2500E+01"},  // no room for the 0
        FieldCase{'e', 10, 4, -2.5, "-.2500E+01"},
        FieldCase{'e', 9, 4, -2.5, "*********"},
        FieldCase{'e', 12, 4, 1.0e100, "  0.1000+101"},
        FieldCase{'e', 12, 4, 1.0e-100, "  0.1000E-99"},
        FieldCase{'e', 12, 4, 1.0e-101, "  0.1000-100"},
        FieldCase{'e', 12, 4, DBL_MAX, "  0.1798+309"},
        FieldCase{'e', 12, 4, 4.9406564584124654e-324, "  0.4941-323"},
        FieldCase{'e', 12, 4, kNaN, "         NaN"},
        FieldCase{'e', 12, 4, -kInf, "   -Infinity"},
        FieldCase{'s', 12, 4, 2.5, "  2.5000E+00"},
        FieldCase{'s', 12, 4, -0.00012345, " -1.2345E-04"},
        FieldCase{'s', 12, 4, 0.0, "  0.0000E+00"},
        FieldCase{'s', 12, 4, 9.99996, "  1.0000E+01"},
        FieldCase{'s', 12, 4, 1.0e200, "  1.0000+200"},
        FieldCase{'s', 8, 0, 3.0, "  3.E+00"},
        FieldCase{'s', 9, 4, 2.5, "*********"},
        FieldCase{'s', 10, 4, 2.5, "2.5000E+00"}),
    case_name);

// G uses the F form when the value, rounded to d significant digits, lies from 0.1 up to 10^d. It
// then shows d minus the number of integer digits as decimals, followed by four blanks where the
// exponent would be: 2.5 with d 4 has one integer digit, so 2.500 and four blanks. 9999.6 rounds
// to 10000, which is 10^4, so it takes the E form; zero shows as 0.000.
INSTANTIATE_TEST_SUITE_P(
    General,
    RealField,
    ::testing::Values(FieldCase{'g', 12, 4, 2.5, "   2.500    "},
                      FieldCase{'g', 12, 4, 0.5, "  0.5000    "},
                      FieldCase{'g', 12, 4, 0.1, "  0.1000    "},
                      FieldCase{'g', 12, 4, 1234.0, "   1234.    "},
                      FieldCase{'g', 12, 4, 9999.4, "   9999.    "},
                      FieldCase{'g', 12, 4, 9999.6, "  0.1000E+05"},   // rounds to 10^d: E form
                      FieldCase{'g', 12, 4, 12345.0, "  0.1234E+05"},  // an exact tie goes to even
                      FieldCase{'g', 12, 4, 12346.0, "  0.1235E+05"},
                      FieldCase{'g', 12, 4, 0.09, "  0.9000E-01"},
                      FieldCase{'g', 12, 4, 0.099996, "  0.1000    "},  // rounds up into F range
                      FieldCase{'g', 12, 4, 0.0, "   0.000    "},
                      FieldCase{'g', 12, 4, -2.5, "  -2.500    "},
                      FieldCase{'g', 6, 4, 2.5, "******"},
                      FieldCase{'g', 12, 4, kNaN, "         NaN"}),
    case_name);

// Width 0 gives the minimal width, here three columns for -12; the most negative int32 fills
// exactly 11 columns.
TEST(IntegerField, RightJustifiedMinusNeverPlus) {
  EXPECT_EQ(fmt_i(4, 7), "   7");
  EXPECT_EQ(fmt_i(4, -7), "  -7");
  EXPECT_EQ(fmt_i(4, 0), "   0");
  EXPECT_EQ(fmt_i(4, 9999), "9999");
  EXPECT_EQ(fmt_i(4, 10000), "****");
  EXPECT_EQ(fmt_i(4, -999), "-999");
  EXPECT_EQ(fmt_i(4, -1000), "****");
  EXPECT_EQ(fmt_i(11, std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(fmt_i(0, -12), "-12");
}

// Text longer than the width keeps its first characters instead of turning to asterisks, and its
// own trailing blanks count toward its length.
TEST(TextField, RightJustifiedOrCut) {
  EXPECT_EQ(fmt_a("abc", 5), "  abc");
  EXPECT_EQ(fmt_a("abc", 3), "abc");
  EXPECT_EQ(fmt_a("abcdef", 3), "abc");
  EXPECT_EQ(fmt_a("ab ", 5), "  ab ");
  EXPECT_EQ(fmt_a("", 2), "  ");
  EXPECT_EQ(fmt_a("abc", 0), "");
}

// t(n) moves to column n counting from 1 and may move back to overwrite, as t(3) after abcdefgh
// puts XY at columns 3 and 4. Text written past the old end lengthens the line, as in aXYZ, and
// x(n) writes n blanks.
TEST(Record, FieldsInOrderAndTabs) {
  Record r;
  r.a("Warning: ").i(4, 3).a(" out of ").i(4, 10);
  EXPECT_EQ(r.str(), "Warning:    3 out of   10");

  Record t;
  t.t(5).a("x").t(10).f(6, 2, 1.5);
  EXPECT_EQ(t.str(), "    x      1.50");

  Record back;
  back.a("abcdefgh").t(3).a("XY").a("Z");
  EXPECT_EQ(back.str(), "abXYZfgh");

  Record blanks;
  blanks.x(3).a("a", 3).e(12, 4, 2.5).es(10, 2, 1.0).g(12, 4, 2.5);
  EXPECT_EQ(blanks.str(), "     a  0.2500E+01  1.00E+00   2.500    ");

  Record extend;
  extend.a("ab").t(2).a("XYZ");
  EXPECT_EQ(extend.str(), "aXYZ");
}

}  // namespace
}  // namespace kelm::platform
