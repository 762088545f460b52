/*
 * Checks the label functions for coded options: a code inside its table maps to its name, and a
 * code outside it comes back as its decimal digits.
 */
#include "driver/messages.h"

#include <gtest/gtest.h>

namespace kelm::driver {
namespace {

TEST(Labels, NameEveryCodeOfTheirTables) {
  // Names are listed in code order, so code k has the name at index k-1, for codes 1 through 8.
  const char* discfun[] = {"TGLS", "MWL", "GEO", "GLS", "GLSE", "DIV", "OLS", "PACE"};
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(discfun_label(k), discfun[k - 1]);
  // The four-character form pads "MWL" with one trailing blank, while "GLSE" already fills all
  // four.
  EXPECT_EQ(discfun_label4(2), "MWL ");
  EXPECT_EQ(discfun_label4(5), "GLSE");
  EXPECT_EQ(typrot_label(1), "Orthogonal");
  EXPECT_EQ(typrot_label(4), "Orthogonal+Oblique");
  EXPECT_EQ(typrot_label(5), "Oblique+Oblique");
  EXPECT_EQ(rowwt_label(3), "Cureton-Mulaik");
  EXPECT_EQ(typder_label(1), "Numerical 3-point");
  EXPECT_EQ(typder_label(4), "Analytic");
  EXPECT_EQ(datatype_label(2), "Raw data");
  EXPECT_EQ(datatype_label(4), "Raw data for polychoric correlations");
}

TEST(Labels, ACodeOutsideItsTableIsShownByItsDigits) {
  EXPECT_EQ(discfun_label(0), "0");
  EXPECT_EQ(discfun_label(9), "9");
  EXPECT_EQ(typrot_label(-1), "-1");
  EXPECT_EQ(typder_label(5), "5");
  // The largest 32-bit int is written out in full.
  EXPECT_EQ(datatype_label(2147483647), "2147483647");
  EXPECT_EQ(rowwt_label(4), "4");
}

}  // namespace
}  // namespace kelm::driver
