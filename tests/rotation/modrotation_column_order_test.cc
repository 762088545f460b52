/*
 * Tests the column order and sign routines on small hand-built loading matrices. sortcolss orders
 * columns by sum of squares, sortordpart and sortord match columns to a target or reference by
 * exchange and reflection, and zerotargetsign settles signs of columns with all-zero specified
 * targets. Where factor correlations are passed, the tests check that they follow every exchange
 * and reflection.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "rotation/modrotation.h"
#include "tests/rotation/rotation_test_util.h"

namespace kelm::rotation {
namespace {

using test::max_abs_diff;
using test::reproduced;
using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;

// Builds a matrix from a list of columns, each inner vector one column; the row count comes from
// the first, so the list must be non-empty and every column that long.
ColMat cols(const std::vector<std::vector<double>>& columns) {
  ColMat a(static_cast<Index>(columns[0].size()), static_cast<Index>(columns.size()));
  for (Index j = 1; j <= a.cols(); ++j) {
    for (Index i = 1; i <= a.rows(); ++i) {
      a(i, j) = columns[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
    }
  }
  return a;
}

TEST(Sortcolss, ExchangesByDescendingSumOfSquaresAndReflectsNegativeSums) {
  // Sums of squares are 1 and 4, so the second column moves first and, summing to -2, is
  // reflected; with one column reflected, the correlation 0.3 changes sign.
  ColMat a = cols({{1, 0}, {0, -2}});
  PackedSym phi = test::identity_phi(2);
  phi(2, 1) = 0.3;
  sortcolss(a, &phi);
  EXPECT_EQ(max_abs_diff(a, cols({{0, 2}, {1, 0}})), 0.0);
  EXPECT_EQ(phi(2, 1), -0.3);
  EXPECT_EQ(phi(1, 1), 1.0);
}

TEST(Sortcolss, TiesEndInTheOrderOfTheExchangeProcedure) {
  // Sums of squares 2, 1, 2, 3 end as the incoming columns 4, 3, 1, 2.
  const double r2 = std::sqrt(2.0);
  const double r3 = std::sqrt(3.0);
  ColMat a = cols({{r2, 0}, {1, 0}, {0, r2}, {r3, 0}});
  sortcolss(a, nullptr);
  EXPECT_EQ(max_abs_diff(a, cols({{r3, 0}, {0, r2}, {r2, 0}, {1, 0}})), 0.0);
  // Equal sums stay where they are.
  ColMat b = cols({{1, 0}, {0, 1}, {0.6, 0.8}});
  const ColMat b0 = b;
  sortcolss(b, nullptr);
  EXPECT_EQ(max_abs_diff(b, b0), 0.0);
}

TEST(Sortcolss, ZeroSumIsNotReflectedAndOneColumnOnlyReflects) {
  ColMat a = cols({{1, -1}});
  sortcolss(a, nullptr);
  EXPECT_EQ(a(1, 1), 1.0);
  ColMat b = cols({{-1, 0.5}});
  sortcolss(b, nullptr);
  EXPECT_EQ(b(1, 1), 1.0);
  EXPECT_EQ(b(2, 1), -0.5);
}

TEST(Sortordpart, WorkedExchangeAndReflection) {
  // Only the diagonal is specified, each with target 1: squared distances there are 1 + 0.81 =
  // 1.81 as given, 0.04 + 0.09 = 0.13 after exchanging and reflecting the new first column.
  ColMat a = cols({{0, 0.7}, {-0.8, 0.1}});
  ColMat t(2, 2, 9.0);
  IntMat w(2, 2, 0);
  t(1, 1) = 1.0;
  t(2, 2) = 1.0;
  w(1, 1) = 1;
  w(2, 2) = 1;
  sortordpart(a, t, w, nullptr);
  EXPECT_NEAR(a(1, 1), 0.8, 1e-16);
  EXPECT_NEAR(a(2, 1), -0.1, 1e-16);
  EXPECT_EQ(a(1, 2), 0.0);
  EXPECT_EQ(a(2, 2), 0.7);
}

TEST(Sortordpart, NoExchangeWithoutGainOrWithNaN) {
  // Two identical loading columns: every exchange leaves the distance unchanged (d = 0).
  ColMat a = cols({{0.5, 0.2, 0.1}, {0.5, 0.2, 0.1}});
  ColMat t(3, 2, 9.0);
  IntMat w(3, 2, 1);
  t(1, 1) = 1.0;
  t(1, 2) = 0.0;
  for (Index i = 2; i <= 3; ++i) {
    t(i, 1) = 0.0;
    t(i, 2) = 1.0;
  }
  const ColMat a0 = a;
  sortordpart(a, t, w, nullptr);
  EXPECT_EQ(max_abs_diff(a, a0), 0.0);
  // A NaN loading never leads to an exchange or a reflection.
  ColMat b = cols({{0.0, 0.1, 0.9}, {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0}});
  // With 0 in place of the NaN, column 1 would lie nearer target column 2 (squared distance 0.82)
  // than its own target (1.82).
  sortordpart(b, t, w, nullptr);
  EXPECT_EQ(b(3, 1), 0.9);
  EXPECT_TRUE(std::isnan(b(1, 2)));
}

TEST(Sortordpart, CarriesTheFactorCorrelations) {
  const ColMat l = test::simple_structure(9, 3, 21);
  // A permuted and partly reflected copy with matching correlations.
  ColMat a(9, 3);
  // Column 1 holds l's column 3, column 2 the negated column 1, column 3 column 2.
  for (Index i = 1; i <= 9; ++i) {
    a(i, 1) = l(i, 3);
    a(i, 2) = -l(i, 1);
    a(i, 3) = l(i, 2);
  }
  PackedSym phi = test::identity_phi(3);
  phi(2, 1) = 0.2;
  phi(3, 1) = -0.1;
  phi(3, 2) = 0.35;
  // r0 is recomputed after sorting and must agree within 1e-15, which needs phi permuted and
  // reflected along with the columns.
  const ColMat r0 = reproduced(a, &phi);
  ColMat t = l;
  IntMat w(9, 3, 1);
  sortordpart(a, t, w, &phi);
  EXPECT_EQ(max_abs_diff(a, l), 0.0);
  EXPECT_LT(max_abs_diff(reproduced(a, &phi), r0), 1e-15);
  for (Index i = 1; i <= 3; ++i) EXPECT_EQ(phi(i, i), 1.0);
}

TEST(Zerotargetsign, ColumnsWithAllZeroSpecifiedTargets) {
  // Column 1: zero targets at rows 1-2, no "+": reflected when the loadings of the
  // unspecified rows sum to a negative value. Column 2: zero targets, "+" in row 3: reflected
  // when A(3,2) < 0. Column 3: a non-zero target: never reflected here.
  ColMat a = cols({{0.1, 0.0, -0.6, -0.2}, {0.05, 0.1, -0.4, 0.3}, {-0.7, 0.1, 0.0, 0.2}});
  // Column 1's unspecified rows 3-4 sum to -0.6 - 0.2 = -0.8, so it flips; column 2 flips on
  // A(3,2) = -0.4; column 3 keeps -0.7 despite its target 1.
  ColMat t(4, 3, 9.0);
  IntMat w(4, 3, 0);
  for (Index i = 1; i <= 2; ++i) {
    t(i, 1) = 0.0;
    w(i, 1) = 1;
    t(i, 2) = 0.0;
    w(i, 2) = 1;
  }
  t(1, 3) = 1.0;
  w(1, 3) = 1;
  const std::vector<std::int32_t> colsgn = {0, 3, 0};
  PackedSym phi = test::identity_phi(3);
  phi(2, 1) = 0.25;
  zerotargetsign(a, t, w, colsgn, &phi);
  EXPECT_EQ(a(3, 1), 0.6);
  EXPECT_EQ(a(3, 2), 0.4);
  EXPECT_EQ(a(1, 3), -0.7);
  EXPECT_EQ(phi(2, 1), 0.25);  // both columns 1 and 2 reflected
}

TEST(Zerotargetsign, UnspecifiedColumnFollowsTheSignOfItsSum) {
  ColMat a = cols({{-0.3, -0.2, 0.1}});
  ColMat t(3, 1, 9.0);
  IntMat w(3, 1, 0);
  const std::vector<std::int32_t> colsgn = {0};
  sortordpart(a, t, w, nullptr);  // no specified element: not reflected here
  EXPECT_EQ(a(1, 1), -0.3);
  // The column sums to -0.3 - 0.2 + 0.1 = -0.4, so it is reflected.
  zerotargetsign(a, t, w, colsgn, nullptr);
  EXPECT_EQ(a(1, 1), 0.3);
}

TEST(Sortord, RestoresAPermutedReflectedReference) {
  const ColMat b = test::simple_structure(7, 2, 31);
  ColMat a(7, 2);
  for (Index i = 1; i <= 7; ++i) {
    a(i, 1) = -b(i, 2);
    a(i, 2) = b(i, 1);
  }
  EXPECT_EQ(sortord(a, b, nullptr), 0.0);
  EXPECT_EQ(max_abs_diff(a, b), 0.0);
  // Root mean squared difference of a near copy.
  ColMat c = b;
  c(1, 1) += 0.07;
  // One element of 7 x 2 = 14 differs by 0.07, giving sqrt(0.0049 / 14).
  EXPECT_NEAR(sortord(c, b, nullptr), std::sqrt(0.07 * 0.07 / 14.0), 1e-15);
}

TEST(Sortord, KeepsLPhiLt) {
  const ColMat b = test::simple_structure(12, 4, 41);
  ColMat a(12, 4);
  const int perm[] = {3, 1, 4, 2};
  const double sgn[] = {-1, 1, -1, 1};
  for (Index i = 1; i <= 12; ++i) {
    for (Index j = 1; j <= 4; ++j) a(i, j) = sgn[j - 1] * b(i, perm[j - 1]) + 0.01 * i * j / 48.0;
  }
  PackedSym phi = test::identity_phi(4);
  phi(2, 1) = 0.3;
  phi(4, 3) = -0.2;
  phi(3, 1) = 0.1;
  const ColMat r0 = reproduced(a, &phi);
  static_cast<void>(sortord(a, b, &phi));
  EXPECT_LT(max_abs_diff(reproduced(a, &phi), r0), 1e-15);
  // Each column must point the same way as its reference column: a positive inner product for all
  // four.
  for (Index j = 1; j <= 4; ++j) {
    double x = 0.0;
    for (Index i = 1; i <= 12; ++i) x += a(i, j) * b(i, j);
    EXPECT_GT(x, 0.0);
  }
}

}  // namespace
}  // namespace kelm::rotation
