#include <gtest/gtest.h>

#include <cmath>

#include "rotation/modrotation.h"
#include "rotation/modrotation_testing.h"
#include "tests/rotation/rotation_test_util.h"

namespace kelm::rotation {
namespace {

using test::max_abs_diff;
using test::reproduced;
using util::ColMat;
using util::Index;
using util::RowWeighting;
using util::Vec;

// Multiplies row i by w(i).
ColMat unweighted(const ColMat& a, const Vec& w) {
  ColMat b = a;
  for (Index i = 1; i <= a.rows(); ++i) {
    for (Index j = 1; j <= a.cols(); ++j) b(i, j) *= w(i);
  }
  return b;
}

// No weighting leaves every row as it is, with divisors 1 (w resized to p from any size).
TEST(Rowstand, NoWeightingKeepsTheRowsWithDivisorsOne) {
  for (const Index m : {1, 3}) {
    ColMat a = test::simple_structure(6, m, 41);
    const ColMat before = a;
    Vec w(2, 7.0);
    ASSERT_EQ(rowstand(a, RowWeighting::kNone, w), 0);
    ASSERT_EQ(w.size(), 6);
    for (Index i = 1; i <= 6; ++i) EXPECT_EQ(w(i), 1.0) << i;
    EXPECT_EQ(max_abs_diff(a, before), 0.0);
  }
}

TEST(Rowstand, KaiserNormalisesRowsAndReturnsTheirLengths) {
  ColMat a(1, 2);
  a(1, 1) = 3.0;
  a(1, 2) = 4.0;
  Vec w;
  ASSERT_EQ(rowstand(a, RowWeighting::kKaiser, w), 0);
  EXPECT_EQ(w(1), 5.0);
  EXPECT_NEAR(a(1, 1), 0.6, 4e-16);
  EXPECT_NEAR(a(1, 2), 0.8, 4e-16);
  const ColMat back = unweighted(a, w);
  EXPECT_NEAR(back(1, 1), 3.0, 1e-15);
  EXPECT_NEAR(back(1, 2), 4.0, 1e-15);
}

TEST(Rowstand, KaiserDivisorsDoNotDependOnTheOrientation) {
  const ColMat a = test::simple_structure(10, 3, 51);
  const ColMat b = test::turned(a, 52);
  ColMat wa = a;
  ColMat wb = b;
  Vec da;
  Vec db;
  ASSERT_EQ(rowstand(wa, RowWeighting::kKaiser, da), 0);
  ASSERT_EQ(rowstand(wb, RowWeighting::kKaiser, db), 0);
  for (Index i = 1; i <= 10; ++i) EXPECT_NEAR(da(i), db(i), 1e-15);
  EXPECT_LT(max_abs_diff(unweighted(wa, da), a), 1e-15);  // orientation kept
}

TEST(Rowstand, CuretonMulaikWorkedRows) {
  // Rows (1, 1), (1, -1), (2, 0): already principal axes, so the sweep changes nothing; the
  // first two unit rows lie at the reference angle, the third on the first axis.
  ColMat a(3, 2);
  a(1, 1) = 1.0;
  a(1, 2) = 1.0;
  a(2, 1) = 1.0;
  a(2, 2) = -1.0;
  a(3, 1) = 2.0;
  a(3, 2) = 0.0;
  Vec w;
  ASSERT_EQ(rowstand(a, RowWeighting::kCuretonMulaik, w), 0);
  EXPECT_NEAR(w(1), std::sqrt(2.0) / 1.001, 1e-14);
  EXPECT_NEAR(w(2), std::sqrt(2.0) / 1.001, 1e-14);
  EXPECT_NEAR(w(3), 2.0 / 0.001, 1e-6);
  EXPECT_NEAR(a(1, 1), 1.001 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(a(3, 1), 0.001, 1e-12);
}

TEST(Rowstand, CuretonMulaikWeightsStayInRangeAndRestoreThePrincipalAxes) {
  const ColMat a = test::turned(test::simple_structure(15, 4, 61), 62);
  ColMat pa = a;
  ASSERT_EQ(rotprinco(pa), 0);
  ColMat b = a;
  Vec w;
  ASSERT_EQ(rowstand(b, RowWeighting::kCuretonMulaik, w), 0);
  EXPECT_LT(max_abs_diff(unweighted(b, w), pa), 1e-14);
  for (Index i = 1; i <= 15; ++i) {
    double len = 0.0;
    for (Index j = 1; j <= 4; ++j) len += a(i, j) * a(i, j);
    const double wt = std::sqrt(len) / w(i);
    EXPECT_GE(wt, 0.001 - 1e-15);
    EXPECT_LE(wt, 1.001 + 1e-15);
  }
}

TEST(Rowstand, ZeroRowsAndOneFactorKeepDivisorOne) {
  for (const RowWeighting kind : {RowWeighting::kKaiser, RowWeighting::kCuretonMulaik}) {
    ColMat a = test::simple_structure(5, 3, 71);
    for (Index j = 1; j <= 3; ++j) a(4, j) = 0.0;
    Vec w;
    ASSERT_EQ(rowstand(a, kind, w), 0);
    EXPECT_EQ(w(4), 1.0) << util::code_of(kind);
    for (Index j = 1; j <= 3; ++j) EXPECT_EQ(a(4, j), 0.0);
    for (Index i = 1; i <= 5; ++i) EXPECT_TRUE(std::isfinite(w(i)));
  }
  ColMat one = test::simple_structure(4, 1, 72);
  const ColMat one0 = one;
  Vec w;
  ASSERT_EQ(rowstand(one, RowWeighting::kCuretonMulaik, w), 0);
  for (Index i = 1; i <= 4; ++i) EXPECT_EQ(w(i), 1.0);
  EXPECT_EQ(max_abs_diff(one, one0), 0.0);
}

TEST(Rowstand, RowsOnAnAxisOrAtRoundingLimitsGiveFiniteWeights) {
  // Unit rows whose first principal-axis element rounds to 1 or slightly above.
  ColMat a(4, 2);
  a(1, 1) = 0.3;
  a(1, 2) = 1e-17;
  a(2, 1) = 0.6;
  a(2, 2) = 0.0;
  a(3, 1) = 0.9;
  a(3, 2) = 1e-9;
  a(4, 1) = 0.0;
  a(4, 2) = 0.1;
  Vec w;
  static_cast<void>(rowstand(a, RowWeighting::kCuretonMulaik, w));
  for (Index i = 1; i <= 4; ++i) {
    EXPECT_TRUE(std::isfinite(w(i))) << i;
    EXPECT_GT(w(i), 0.0);
  }
}

// The Cureton-Mulaik weights depend on the directions of the rows alone, and the divisors are
// in proportion to the rows' lengths: the loadings times any scale at which their squares are
// normal numbers give the same weights. Below about 1e-80 the squares of the sums that turn a
// pair of columns underflowed, and the pair's cosine and sine were 0/0. Both all the loadings
// and only two columns of them (beside columns of simple structure) are scaled.
TEST(Rowstand, CuretonMulaikWeightsDoNotDependOnTheScale) {
  const ColMat a = test::turned(test::simple_structure(12, 4, 63), 64);
  for (const bool all_columns : {true, false}) {
    auto weighted = [&](double s, ColMat& rows, Vec& w) {
      rows = a;
      for (Index j = all_columns ? 1 : 3; j <= 4; ++j) {
        for (Index i = 1; i <= 12; ++i) rows(i, j) *= s;
      }
      return rowstand(rows, RowWeighting::kCuretonMulaik, w);
    };
    ColMat ref;
    Vec wref;
    ASSERT_EQ(weighted(1e-50, ref, wref), 0);
    for (const double s : {1e-100, 1e-150}) {
      ColMat rows;
      Vec w;
      ASSERT_EQ(weighted(s, rows, w), 0) << s;
      // A scaled row's weighted form is its unit row times its weight, the same at every scale;
      // under the scaled columns of the second matrix, elements of the order of the scale.
      for (Index i = 1; i <= 12; ++i) {
        const double f = all_columns ? s / 1e-50 : 1.0;
        EXPECT_NEAR(w(i) / f, wref(i), 1e-12 * wref(i)) << "scale " << s << ", row " << i;
        for (Index j = 1; j <= 4; ++j) {
          ASSERT_TRUE(std::isfinite(rows(i, j))) << s << " " << i << "," << j;
          if (all_columns || j <= 2) {
            EXPECT_NEAR(rows(i, j), ref(i, j), 1e-12) << s << " " << i << "," << j;
          }
        }
      }
    }
  }
}

// The sweep's step limit (reached only through the test hook) is reported, and the weighting
// is still done.
TEST(Rowstand, ReportsTheSweepsStepLimit) {
  const ColMat a = test::turned(test::simple_structure(8, 3, 65), 66);
  for_tests::set_principal_axes_step_limit(1);
  ColMat b = a;
  Vec w;
  EXPECT_EQ(rowstand(b, RowWeighting::kCuretonMulaik, w), 1);
  for (Index i = 1; i <= 8; ++i) EXPECT_TRUE(std::isfinite(w(i))) << i;
  ColMat c = a;
  EXPECT_EQ(rotprinco(c), 1);
  for_tests::reset_rotation_state();
  ColMat d = a;
  EXPECT_EQ(rotprinco(d), 0);
}

TEST(Rotprinco, OrderedOrthogonalColumnsPassUntouched) {
  ColMat a(3, 2);
  a(1, 1) = 1.0;
  a(2, 1) = 1.0;
  a(3, 1) = 2.0;
  a(1, 2) = 1.0;
  a(2, 2) = -1.0;
  a(3, 2) = 0.0;
  const ColMat a0 = a;
  ASSERT_EQ(rotprinco(a), 0);
  EXPECT_EQ(max_abs_diff(a, a0), 0.0);
}

TEST(Rotprinco, OrthogonalPairOutOfOrderIsExchangedWithASign) {
  ColMat a(2, 2);
  a(1, 1) = 1.0;
  a(2, 1) = 0.0;
  a(1, 2) = 0.0;
  a(2, 2) = 3.0;
  ASSERT_EQ(rotprinco(a), 0);
  EXPECT_EQ(a(1, 1), 0.0);
  EXPECT_EQ(a(2, 1), 3.0);
  EXPECT_EQ(a(1, 2), -1.0);
  EXPECT_EQ(a(2, 2), 0.0);
}

TEST(Rotprinco, GivesOrthogonalColumnsWithNonIncreasingSumsOfSquares) {
  const ColMat a = test::turned(test::simple_structure(20, 5, 81), 82);
  ColMat b = a;
  ASSERT_EQ(rotprinco(b), 0);
  EXPECT_LT(max_abs_diff(reproduced(a), reproduced(b)), 1e-14);
  double prev = 1e300;
  for (Index i = 1; i <= 5; ++i) {
    double ss = 0.0;
    for (Index r = 1; r <= 20; ++r) ss += b(r, i) * b(r, i);
    EXPECT_LE(ss, prev * (1 + 1e-14));
    prev = ss;
    for (Index j = i + 1; j <= 5; ++j) {
      double x = 0.0;
      for (Index r = 1; r <= 20; ++r) x += b(r, i) * b(r, j);
      EXPECT_LT(std::fabs(x), 1e-14);
    }
  }
}

// The sweep ends when the columns are orthogonal to rounding, at any scale: loadings times a
// power of two (exact scaling) give the same steps and the result times that power, bit for
// bit. Column sums of squares of several units, as fitted loadings of two dozen variables
// have, and far beyond, must not run the sweep to its step limit.
TEST(Rotprinco, EndsAtAnyScaleWithTheScaledResult) {
  for (const Index m : {2, 3, 5}) {
    const ColMat a = test::turned(test::simple_structure(24, m, 83), 84);
    ColMat ref = a;
    ASSERT_EQ(rotprinco(ref), 0) << m;
    // From 2^-300 down and 2^300 up the squares of a pair's sums under- or overflow, and the
    // pair is turned from its sums at unit scale.
    for (const int k : {-1000, -700, -300, -40, -8, -1, 1, 2, 3, 6, 12, 40, 300, 700, 1000}) {
      ColMat b = a;
      for (Index j = 1; j <= m; ++j) {
        for (Index i = 1; i <= 24; ++i) b(i, j) = std::ldexp(b(i, j), k);
      }
      ASSERT_EQ(rotprinco(b), 0) << "m " << m << ", scale 2^" << k;
      for (Index j = 1; j <= m; ++j) {
        for (Index i = 1; i <= 24; ++i) {
          ASSERT_EQ(b(i, j), std::ldexp(ref(i, j), k)) << m << " " << k << " " << i << "," << j;
        }
      }
    }
  }
}

TEST(Rotcanon, DiagonalisesAPsiInvA) {
  const ColMat a = test::turned(test::simple_structure(8, 3, 91), 92);
  Vec psi(8);
  for (Index i = 1; i <= 8; ++i) psi(i) = 0.2 + 0.05 * static_cast<double>(i);
  ColMat b = a;
  ASSERT_EQ(rotcanon(b, psi), 0);
  EXPECT_LT(max_abs_diff(reproduced(a), reproduced(b)), 1e-14);
  double prev = 1e300;
  for (Index i = 1; i <= 3; ++i) {
    for (Index j = 1; j <= 3; ++j) {
      double x = 0.0;
      for (Index r = 1; r <= 8; ++r) x += b(r, i) * b(r, j) / psi(r);
      if (i == j) {
        EXPECT_LE(x, prev * (1 + 1e-14));
        prev = x;
      } else {
        EXPECT_LT(std::fabs(x), 1e-13);
      }
    }
  }
  psi(3) = 0.0;
  ColMat c = a;
  EXPECT_EQ(rotcanon(c, psi), 2);
  EXPECT_EQ(max_abs_diff(c, a), 0.0);
}

}  // namespace
}  // namespace kelm::rotation
