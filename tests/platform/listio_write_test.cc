/*
 * Checks the text that list_real, list_int and ListOut give. list_real shows 16 significant
 * digits, rounded from the exact binary value: plain decimals from 0.1 up to below 1e16, with a
 * trailing point when all 16 digits fall before it. Otherwise it uses E notation with a sign and
 * at least two exponent digits. Zero of either sign is always in E notation, and NaN and the
 * infinities are words. ListOut starts each line with a blank, joins text items with nothing
 * between them, and puts a blank between a number and any neighbouring item.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <string>

#include "platform/listio.h"

namespace kelm::platform {
namespace {

// One expected rendering; text is compared in full, so every digit, sign and exponent width
// counts.
struct RealCase {
  double value;
  const char* text;
};

// Lets gtest name a failing parameter; 17 significant digits tell apart doubles whose 16-digit
// forms match.
void PrintTo(const RealCase& c, std::ostream* os) {
  *os << std::setprecision(17) << c.value << " as " << c.text;
}

class ListReal : public ::testing::TestWithParam<RealCase> {};

TEST_P(ListReal, SixteenSignificantDigits) {
  EXPECT_EQ(list_real(GetParam().value), GetParam().text)
      << "value " << std::scientific << std::setprecision(17) << GetParam().value;
}

const double kInf = std::numeric_limits<double>::infinity();

// Parameters are named "case" plus their index, so 1.0e16 is case13.
INSTANTIATE_TEST_SUITE_P(
    Notations,
    ListReal,
    ::testing::Values(RealCase{0.0, "0.000000000000000E+00"},
                      RealCase{-0.0, "0.000000000000000E+00"},
                      RealCase{1.0, "1.000000000000000"},
                      RealCase{-1.0, "-1.000000000000000"},
                      RealCase{0.5, "0.5000000000000000"},
                      RealCase{0.1, "0.1000000000000000"},
                      RealCase{-0.25, "-0.2500000000000000"},
                      RealCase{2.0 / 3.0, "0.6666666666666666"},
                      RealCase{1.0 / 3.0, "0.3333333333333333"},
                      RealCase{3.141592653589793, "3.141592653589793"},
                      RealCase{123.456, "123.4560000000000"},
                      RealCase{1.0e15, "1000000000000000."},
                      RealCase{1234567890123456.0, "1234567890123456."},
                      RealCase{1.0e16, "1.000000000000000E+16"},
                      RealCase{0.09999999999999, "9.999999999999000E-02"},
                      RealCase{0.01, "1.000000000000000E-02"},
                      RealCase{1.0e-6, "1.000000000000000E-06"},
                      RealCase{-2.5e-10, "-2.500000000000000E-10"},
                      RealCase{1.0e100, "1.000000000000000E+100"},
                      RealCase{1.0e-100, "1.000000000000000E-100"},
                      RealCase{DBL_MAX, "1.797693134862316E+308"},
                      RealCase{4.9406564584124654e-324, "4.940656458412465E-324"},
                      // The doubles next to the notation's bounds.
                      RealCase{0.09999999999999999, "9.999999999999999E-02"},
                      RealCase{9999999999999998.0, "9999999999999998."},
                      RealCase{10.0, "10.00000000000000"},
                      RealCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      RealCase{kInf, "Infinity"},
                      RealCase{-kInf, "-Infinity"}),
    [](const auto& c) { return "case" + std::to_string(c.index); });

// The expected digits come from rounding the exact stored value, not from the decimal literal.
TEST(ListReal, RoundingIsCorrectForTheExactBinaryValue) {
  // 0.3 is held as 0.299999999999999988897769753748...: 16 digits round up to ...3000.
  EXPECT_EQ(list_real(0.3), "0.3000000000000000");
  // 2^-1074 * k values and large integers beyond 16 digits round, not truncate.
  EXPECT_EQ(list_real(12345678901234567.0), "1.234567890123457E+16");
  // The 17 digits 0.12345678901234567 have 6 in sixteenth place followed by 7, so they round to
  // ...1234567 and give ...57.
  EXPECT_EQ(list_real(0.12345678901234567), "0.1234567890123457");
}

TEST(ListInt, DigitsWithMinusSign) {
  EXPECT_EQ(list_int(0), "0");
  EXPECT_EQ(list_int(42), "42");
  EXPECT_EQ(list_int(-7), "-7");
  EXPECT_EQ(list_int(2147483647), "2147483647");
  // The one int32 whose magnitude has no positive int32 counterpart.
  EXPECT_EQ(list_int(std::numeric_limits<std::int32_t>::min()), "-2147483648");
}

// Text items keep their own blanks, so "N = " before 5 still gains the separating blank and shows
// two.
TEST(ListOut, ItemsInOrderWithBlanksOnlyAroundNumbers) {
  struct Case {
    ListOut line;
    const char* text;
  };
  Case cases[] = {
      {ListOut(), " "},
      {ListOut() << "", " "},
      {ListOut() << "text", " text"},
      {ListOut() << "a"
                 << "b",
       " ab"},
      {ListOut() << "trailing  "
                 << "x",
       " trailing  x"},
      {ListOut() << "ends with blanks  ", " ends with blanks  "},
      {ListOut() << std::int32_t{5}, " 5"},
      {ListOut() << std::int32_t{5} << std::int32_t{-6}, " 5 -6"},
      {ListOut() << "N =" << std::int32_t{5}, " N = 5"},
      {ListOut() << "N = " << std::int32_t{5}, " N =  5"},
      {ListOut() << std::int32_t{5} << "cases", " 5 cases"},
      {ListOut() << "x" << 0.5 << "y", " x 0.5000000000000000 y"},
      {ListOut() << 1.0 << 2.0, " 1.000000000000000 2.000000000000000"},
      {ListOut() << "* Value:" << std::int32_t{3} << "of" << std::int32_t{4}, " * Value: 3 of 4"},
  };
  // Each line's text is read only once it is fully built, so the expected string also shows where
  // the blanks are placed.
  for (const Case& c : cases) EXPECT_EQ(c.line.str(), c.text);
}

}  // namespace
}  // namespace kelm::platform
