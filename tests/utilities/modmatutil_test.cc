/*
 * Checks the matrix utilities against plain reference computations from the test support helpers:
 * products with packed symmetric matrices, Cholesky factorisation, the sweep operator, Householder
 * QR and the eigen-solver. Many checks demand bitwise equality, which holds only where a kernel
 * and its reference add and multiply in the same order. Parameterised suites repeat each property
 * over several shapes or orders. Worked examples pin exact values, empty, zero, NaN and singular
 * inputs, outputs that share storage with inputs, and status codes. The local det and
 * literal_choleski act as references, and expect_eigen_pairs bundles the eigen checks.
 */
#include "utilities/modmatutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/numeric.h"

namespace kelm::util {
namespace {

using testsupport::all_near;
using testsupport::bitwise_equal;
using testsupport::fmt17;
using testsupport::identity;
using testsupport::kEps;
using testsupport::mat;
using testsupport::matmul;
using testsupport::max_abs;
using testsupport::max_abs_diff;
using testsupport::orthogonality_error;
using testsupport::pack_lower;
using testsupport::packed;
using testsupport::random_matrix;
using testsupport::random_spd;
using testsupport::transpose;
using testsupport::unpack;
using testsupport::vec;

// Determinant by Gaussian elimination with partial pivoting (test reference only).
double det(ColMat a) {
  const Index n = a.rows();
  double d = 1.0;
  // Indices are 1-based, as in every ColMat access here. For each column k the row with the
  // largest |a(i,k)| at or below k becomes the pivot, so the elimination divides by the largest
  // divisor available.
  for (Index k = 1; k <= n; ++k) {
    Index p = k;
    for (Index i = k + 1; i <= n; ++i) {
      if (std::fabs(a(i, k)) > std::fabs(a(p, k))) p = i;
    }
    // An exactly zero pivot means column k is zero from row k down, so the matrix is singular and
    // the determinant is 0.
    if (a(p, k) == 0.0) return 0.0;
    if (p != k) {
      for (Index j = 1; j <= n; ++j) std::swap(a(p, j), a(k, j));
      // Each row swap flips the determinant's sign.
      d = -d;
    }
    // The determinant is the product of the pivots times the swap sign. Example: rows (0,1),(2,3)
    // swap, so d = -1; times pivot 2 gives -2; row 2 becomes (0,1) with f = 0; times pivot 1
    // leaves -2, which equals 0·3 - 1·2.
    d *= a(k, k);
    for (Index i = k + 1; i <= n; ++i) {
      const double f = a(i, k) / a(k, k);
      // j starts at k because columns left of k are already zero below row k.
      for (Index j = k; j <= n; ++j) a(i, j) -= f * a(k, j);
    }
  }
  return d;
}

// ---------------------------------------------------------------------------------------------
// Products with packed matrices
// ---------------------------------------------------------------------------------------------

struct Shape {
  // n is the row count of A and the order of the congruence result; m is A's column count and the
  // order of S.
  Index n;
  Index m;
};

// Lets gtest print a failing parameter as "n x m" instead of raw bytes.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.n << " x " << s.m; }

class PackedProducts : public ::testing::TestWithParam<Shape> {};

// The kernels sum every element from zero in ascending order of the summation index, so they
// agree bit for bit with the textbook triple loops that do the same.
TEST_P(PackedProducts, CongruenceMatchesTheTwoPlainProducts) {
  const auto [n, m] = GetParam();
  const ColMat a = random_matrix(n, m, 11 + n);
  const PackedSym s = pack_lower(random_spd(m, 3 + m));
  PackedSym c;
  prodasap(s, a, c);
  // The output takes A's row count as its order, whatever it held before.
  EXPECT_EQ(c.order(), n);
  // The reference multiplies left to right, (A S) A', and packs the lower triangle of the full
  // result.
  EXPECT_TRUE(bitwise_equal(c, pack_lower(matmul(matmul(a, unpack(s)), transpose(a)))));
}

TEST_P(PackedProducts, ProductWithFullMatchesThePlainProduct) {
  const auto [n, m] = GetParam();
  const ColMat a = random_matrix(n, m, 5 + m);
  // S here is any lower triangle read as symmetric, not necessarily positive definite.
  const PackedSym s = pack_lower(random_matrix(m, m, 9));
  ColMat c(2, 2, 7.0);  // wrong shape: replaced
  prodas(s, a, c);
  EXPECT_TRUE(bitwise_equal(c, matmul(a, unpack(s))));
}

TEST_P(PackedProducts, SandwichAndProductOfTwoPackedMatchThePlainProducts) {
  const Index n = GetParam().n;
  const PackedSym x = pack_lower(random_matrix(n, n, 21));
  const PackedSym y = pack_lower(random_matrix(n, n, 22));
  PackedSym c;
  // prodrsr gives Y X Y as a packed matrix of the given order; prodrs gives X Y as a full matrix,
  // since that product is in general not symmetric.
  prodrsr(x, y, n, c);
  const ColMat yf = unpack(y);
  EXPECT_TRUE(bitwise_equal(c, pack_lower(matmul(matmul(yf, unpack(x)), yf))));

  ColMat full;
  prodrs(x, y, full);
  EXPECT_TRUE(bitwise_equal(full, matmul(unpack(x), yf)));
}

// Shapes cover order one, A taller than S (17x4), shorter (3x8) and square; the name generator
// turns each into a test name such as "5x3".
INSTANTIATE_TEST_SUITE_P(
    Shapes,
    PackedProducts,
    ::testing::Values(
        Shape{1, 1}, Shape{4, 1}, Shape{5, 3}, Shape{6, 6}, Shape{17, 4}, Shape{3, 8}),
    [](const auto& p) { return std::to_string(p.param.n) + "x" + std::to_string(p.param.m); });

TEST(Prodasap, IdentityGivesInnerProductsOfRows) {
  const ColMat a = mat(3, 2, {1, 2, 3, 4, -1, 0.5});
  PackedSym c;
  prodasap(pack_lower(identity(2)), a, c);
  // mat lists entries row by row and packed lists the lower triangle row by row. With S the
  // identity, C(i,j) is the dot product of rows i and j of A: rows (3,4) and (-1,0.5) give -3 + 2
  // = -1, the fifth packed entry.
  EXPECT_TRUE(bitwise_equal(c, packed({5, 11, 25, 0, -1, 1.25})));
}

TEST(Prodasap, ResultMayReplaceTheMiddleMatrix) {
  // The result in place of S, of S's order and of another.
  const Shape shapes[] = {{5, 5}, {6, 2}};
  for (const Shape& shape : shapes) {
    const ColMat a = random_matrix(shape.n, shape.m, 1 + shape.n);
    PackedSym s = pack_lower(random_spd(shape.m, 2 + shape.m));
    PackedSym separate;
    prodasap(s, a, separate);
    // Passing s as input and output must match a separate output even when the order changes from
    // m to n, as in the 6 x 2 shape.
    prodasap(s, a, s);
    EXPECT_EQ(s.order(), shape.n) << shape.n << " x " << shape.m;
    EXPECT_TRUE(bitwise_equal(s, separate)) << shape.n << " x " << shape.m;
  }
}

TEST(Prodasap, NoFactorsGivesZero) {
  const ColMat a(4, 0);
  PackedSym c(4, 9.0);
  // A has no columns and S has order 0, so every sum is empty; the stale 9.0 entries must all
  // become zero while the order stays 4.
  prodasap(PackedSym(0), a, c);
  EXPECT_TRUE(bitwise_equal(c, PackedSym(4, 0.0)));
}

TEST(Prodrsr, IdentitiesAndAliasing) {
  const Index n = 4;
  const PackedSym x = pack_lower(random_spd(n, 31));
  const PackedSym y = pack_lower(random_spd(n, 32));
  const PackedSym eye = pack_lower(identity(n));
  PackedSym c;
  // With Y the identity the result is X; with X the identity it is Y Y, which shows Y stands on
  // both sides.
  prodrsr(x, eye, n, c);
  EXPECT_TRUE(bitwise_equal(c, x));
  prodrsr(eye, y, n, c);
  const ColMat yf = unpack(y);
  EXPECT_TRUE(bitwise_equal(c, pack_lower(matmul(yf, yf))));

  PackedSym expected;
  prodrsr(x, y, n, expected);
  PackedSym yc = y;
  prodrsr(x, yc, n, yc);  // Y and C one array
  EXPECT_TRUE(bitwise_equal(yc, expected));
  PackedSym xc = x;
  prodrsr(xc, y, n, xc);  // X and C one array
  EXPECT_TRUE(bitwise_equal(xc, expected));
}

TEST(Prodrsr, LeadingBlockOfLargerArrays) {
  // With an explicit order only the leading n(n+1)/2 positions are used and written.
  const PackedSym x = pack_lower(random_spd(5, 41));
  const PackedSym y = pack_lower(random_spd(5, 42));
  // The -3 fill reveals any write beyond the leading order-3 block.
  PackedSym c(5, -3.0);
  prodrsr(x, y, 3, c);
  PackedSym x3(3);
  PackedSym y3(3);
  // 6 = 3·4/2 is the packed length of order 3; because the packing runs row by row, the first 6
  // entries of an order-5 array are exactly its leading 3 x 3 block.
  for (Index k = 1; k <= 6; ++k) {
    x3.at(k) = x.at(k);
    y3.at(k) = y.at(k);
  }
  PackedSym c3;
  prodrsr(x3, y3, 3, c3);
  for (Index k = 1; k <= 6; ++k) EXPECT_EQ(c.at(k), c3.at(k)) << k;
  // 15 = 5·6/2 is the packed length of order 5.
  for (Index k = 7; k <= 15; ++k) EXPECT_EQ(c.at(k), -3.0) << k;
}

TEST(Prodrs, WorkedExampleIsNotSymmetric) {
  ColMat c;
  // X has rows (1,1),(1,0) and Y = diag(1,2); X Y doubles X's second column, giving rows
  // (1,2),(1,0).
  prodrs(packed({1, 1, 0}), packed({1, 0, 2}), c);
  EXPECT_TRUE(bitwise_equal(c, mat(2, 2, {1, 2, 1, 0})));
}

TEST(Prodas, ResultMayReplaceTheFullMatrix) {
  ColMat a = random_matrix(7, 3, 8);
  const PackedSym s = pack_lower(random_spd(3, 9));
  const ColMat expected = matmul(a, unpack(s));
  // The full matrix serves as input and output; the expected product is taken first.
  prodas(s, a, a);
  EXPECT_TRUE(bitwise_equal(a, expected));
}

TEST(Outerprod, WorkedExampleAndEmptyFactors) {
  // Entry (i,j) is x(i)·y(j): row 2 is 2·(4,5) = (8,10).
  EXPECT_TRUE(
      bitwise_equal(outerprod(vec({1, 2, 3}), vec({4, 5})), mat(3, 2, {4, 5, 8, 10, 12, 15})));
  // An empty second factor still gives a matrix with x's row count and no columns.
  const ColMat e = outerprod(Vec(3), Vec());
  EXPECT_EQ(e.rows(), 3);
  EXPECT_EQ(e.cols(), 0);
}

// ---------------------------------------------------------------------------------------------
// Cholesky
// ---------------------------------------------------------------------------------------------

class CholeskiRandom : public ::testing::TestWithParam<Index> {};

TEST_P(CholeskiRandom, FactorReproducesTheMatrixAndIgnoresTheStrictLowerTriangle) {
  const Index n = GetParam();
  const ColMat a = random_spd(n, 100 + n);
  ColMat l = a;
  // Filling the strict lower triangle with NaN shows choleski reads only the diagonal and above;
  // any read of those entries would carry NaN into the factor.
  for (Index j = 1; j <= n; ++j) {
    for (Index i = j + 1; i <= n; ++i) l(i, j) = std::numeric_limits<double>::quiet_NaN();
  }
  ASSERT_EQ(choleski(l), CholeskiStatus::kOk);
  // The factor comes back lower triangular, with the strict upper triangle set to zero.
  for (Index j = 2; j <= n; ++j) {
    for (Index i = 1; i < j; ++i) EXPECT_EQ(l(i, j), 0.0) << i << "," << j;
  }
  // The tolerance grows with the order and with the size of the entries.
  EXPECT_TRUE(all_near(matmul(l, transpose(l)), a, 8 * n * kEps * max_abs(a)));
  for (Index i = 1; i <= n; ++i) EXPECT_GT(l(i, i), 0.0);
}

// The step as stated: s = A(i, j) minus, for k = i-1 down to 1, A(i, k) A(j, k).
bool literal_choleski(ColMat& a) {
  const Index n = a.rows();
  Vec p(n);
  for (Index i = 1; i <= n; ++i) {
    // At step i, a(i,k) and a(j,k) for k < i hold factor entries written at earlier steps, while
    // a(i,j) for j >= i is still input, because earlier steps only zero rows above i.
    for (Index j = i; j <= n; ++j) {
      double s = a(i, j);
      // Subtracting from k = i-1 down to 1 fixes the rounding order; the bitwise comparison below
      // holds only if choleski subtracts in this same order.
      for (Index k = i - 1; k >= 1; --k) s = s - a(i, k) * a(j, k);
      if (j == i) {
        // Written as !(s > 0) so that a NaN s, which compares false, also fails.
        if (!(s > 0.0)) return false;
        p(i) = std::sqrt(s);
        a(i, i) = p(i);
      } else {
        // The factor entry goes to the lower triangle and its mirror in the upper triangle is
        // cleared.
        a(j, i) = s / p(i);
        a(i, j) = 0.0;
      }
    }
  }
  return true;
}

TEST_P(CholeskiRandom, SameValuesAsTheStepByStepFactorisation) {
  const Index n = GetParam();
  ColMat a = random_spd(n, 200 + n);
  ColMat b = a;
  ASSERT_EQ(choleski(a), CholeskiStatus::kOk);
  ASSERT_TRUE(literal_choleski(b));
  EXPECT_TRUE(bitwise_equal(a, b));
}

INSTANTIATE_TEST_SUITE_P(Orders,
                         CholeskiRandom,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 30, 121));

// L C with Phi = C C' reproduces L Phi L' (also written over L itself); the unit-diagonal form
// reads ones in place of Phi's stored diagonal; a Phi that is not positive definite leaves the
// output as it was.
TEST(TimesCholeskiFactor, ReproducesTheCorrelationStructure) {
  const Index p = 5, m = 3;
  const ColMat L = random_matrix(p, m, 31);
  PackedSym Phi(m);
  const double r[3][3] = {{1.0, 0.3, -0.2}, {0.3, 1.0, 0.4}, {-0.2, 0.4, 1.0}};
  for (Index i = 1; i <= m; ++i) {
    for (Index j = 1; j <= i; ++j) Phi(i, j) = r[i - 1][j - 1];
  }
  ColMat LC;
  ASSERT_EQ(times_choleski_factor(L, Phi, PhiDiagonal::kAsStored, LC), CholeskiStatus::kOk);
  PackedSym want, got;
  // want is L Phi L'; got is (L C) I (L C)' = L C C' L', equal to want when C C' = Phi.
  prodasap(Phi, L, want);
  PackedSym identity(m, 0.0);
  for (Index i = 1; i <= m; ++i) identity(i, i) = 1.0;
  prodasap(identity, LC, got);
  // An absolute tolerance suffices because Phi has entries of magnitude at most 1.
  for (Index e = 1; e <= want.size(); ++e) EXPECT_NEAR(got.at(e), want.at(e), 1e-14) << e;

  ColMat inplace = L;
  ASSERT_EQ(times_choleski_factor(inplace, Phi, PhiDiagonal::kAsStored, inplace),
            CholeskiStatus::kOk);
  EXPECT_TRUE(bitwise_equal(inplace, LC));

  PackedSym scaled = Phi;
  // With kUnit the stored diagonal of 4.0 is ignored, so the result must equal the one from Phi's
  // true unit diagonal bit for bit.
  for (Index i = 1; i <= m; ++i) scaled(i, i) = 4.0;
  ColMat unit;
  ASSERT_EQ(times_choleski_factor(L, scaled, PhiDiagonal::kUnit, unit), CholeskiStatus::kOk);
  EXPECT_TRUE(bitwise_equal(unit, LC));

  PackedSym singular(m, 1.0);  // every correlation 1
  ColMat out = L;
  EXPECT_EQ(times_choleski_factor(L, singular, PhiDiagonal::kAsStored, out),
            CholeskiStatus::kNotPositive);
  // On failure the output keeps the contents it had before the call.
  EXPECT_TRUE(bitwise_equal(out, L));
}

TEST(Choleski, WorkedExamples) {
  // For rows (4,2),(2,2): L11 = sqrt 4 = 2, L21 = 2/2 = 1, L22 = sqrt(2 - 1·1) = 1.
  ColMat a = mat(2, 2, {4, 2, 2, 2});
  EXPECT_EQ(choleski(a), CholeskiStatus::kOk);
  EXPECT_TRUE(bitwise_equal(a, mat(2, 2, {2, 0, 1, 1})));

  // For rows (1,2),(2,1): L11 = 1, L21 = 2, then 1 - 2·2 = -3 fails, so a(2,2) keeps its input 1
  // while column 1 and the zeroed a(1,2) are already written.
  ColMat b = mat(2, 2, {1, 2, 2, 1});
  EXPECT_EQ(choleski(b), CholeskiStatus::kNotPositive);
  EXPECT_TRUE(bitwise_equal(b, mat(2, 2, {1, 0, 2, 1})));

  // An order-0 matrix has no pivots and succeeds.
  ColMat empty(0, 0);
  EXPECT_EQ(choleski(empty), CholeskiStatus::kOk);
}

TEST(Choleski, FailureLeavesTheTrailingBlockAsInput) {
  // Positive definite leading 2 x 2 block, third pivot zero.
  const ColMat input = mat(3, 3, {4, 2, 2, 2, 2, 1, 2, 1, 0.5});
  ColMat a = input;
  EXPECT_EQ(choleski(a), CholeskiStatus::kNotPositive);
  // Columns 1 and 2 are complete: L11 = 2, L21 = L31 = 2/2 = 1, L22 = sqrt(2 - 1) = 1, L32 = (1 -
  // 1·1)/1 = 0; column 3 fails, so a(3,3) keeps its input.
  EXPECT_EQ(a(1, 1), 2.0);
  EXPECT_EQ(a(2, 1), 1.0);
  EXPECT_EQ(a(3, 1), 1.0);
  EXPECT_EQ(a(2, 2), 1.0);
  EXPECT_EQ(a(3, 2), 0.0);
  EXPECT_EQ(a(1, 2), 0.0);
  EXPECT_EQ(a(1, 3), 0.0);
  EXPECT_EQ(a(2, 3), 0.0);
  EXPECT_EQ(a(3, 3), input(3, 3));
}

TEST(Choleski, NegativeAndNanPivotsFail) {
  ColMat a = mat(1, 1, {-1});
  // A negative pivot fails and is left in place; zero also fails, so pivots must be strictly
  // positive, and NaN fails as well.
  EXPECT_EQ(choleski(a), CholeskiStatus::kNotPositive);
  EXPECT_EQ(a(1, 1), -1.0);
  ColMat z = mat(1, 1, {0});
  EXPECT_EQ(choleski(z), CholeskiStatus::kNotPositive);
  ColMat q = mat(1, 1, {std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(choleski(q), CholeskiStatus::kNotPositive);
}

// ---------------------------------------------------------------------------------------------
// Sweep
// ---------------------------------------------------------------------------------------------

TEST(Sweep, WorkedExampleGivesTheInverse) {
  ColMat a = mat(2, 2, {2, 1, 1, 1});
  // Sweeping pivot (1,1) of rows (2,1),(1,1) with d = 2: the pivot becomes 1/2, the pivot row
  // a(1,2)/2 = 0.5, the pivot column -a(2,1)/2 = -0.5, and a(2,2) becomes 1 - 1·1/2 = 0.5.
  ASSERT_EQ(sweep(a, 1, 1), SweepStatus::kOk);
  EXPECT_TRUE(bitwise_equal(a, mat(2, 2, {0.5, 0.5, -0.5, 0.5})));
  // Sweeping (2,2) with d = 0.5 then gives rows (1,-1),(-1,2), the inverse of the original matrix.
  ASSERT_EQ(sweep(a, 2, 2), SweepStatus::kOk);
  EXPECT_TRUE(bitwise_equal(a, mat(2, 2, {1, -1, -1, 2})));
}

TEST(Sweep, AllDiagonalPivotsInvert) {
  const Index n = 40;
  const ColMat a = random_spd(n, 77);
  ColMat inv = a;
  // Sweeping each diagonal pivot of a positive definite matrix in turn leaves its inverse.
  for (Index k = 1; k <= n; ++k) ASSERT_EQ(sweep(inv, k, k), SweepStatus::kOk) << k;
  EXPECT_TRUE(all_near(matmul(a, inv), identity(n), 200 * n * kEps));
}

struct Pivot {
  // p is the pivot's row and q its column; they may differ.
  Index p;
  Index q;
};

void PrintTo(const Pivot& p, std::ostream* os) { *os << "(" << p.p << "," << p.q << ")"; }

class SweepTwice : public ::testing::TestWithParam<Pivot> {};

TEST_P(SweepTwice, RestoresTheMatrix) {
  const auto [p, q] = GetParam();
  const ColMat a = random_matrix(5, 5, 3, 0.5, 2.0);
  ColMat b = a;
  ASSERT_EQ(sweep(b, p, q), SweepStatus::kOk);
  // The table of the step, every right-hand side from the matrix before it.
  const double d = a(p, q);
  for (Index j = 1; j <= 5; ++j) {
    for (Index i = 1; i <= 5; ++i) {
      double expected;
      if (i == p && j == q) {
        // Each expected entry is written with the same operations as sweep so that exact equality
        // can be required; the pivot row multiplies by the reciprocal while the remaining entries
        // divide by d.
        expected = 1.0 / d;
      } else if (i == p) {
        expected = a(p, j) * (1.0 / d);
      } else if (j == q) {
        expected = -((1.0 / d) * a(i, q));
      } else {
        expected = a(i, j) - (a(p, j) * a(i, q)) / d;
      }
      EXPECT_EQ(b(i, j), expected) << "(" << i << "," << j << ")";
    }
  }
  // A second sweep on the same pivot undoes the first: 1/(1/d) = d, (a(p,j)/d)·d = a(p,j), and the
  // other entries get back the term a(p,j)·a(i,q)/d they lost.
  ASSERT_EQ(sweep(b, p, q), SweepStatus::kOk);
  EXPECT_TRUE(all_near(b, a, 64 * kEps * max_abs(a)));
}

// Pivots include off-diagonal positions (2,4) and (5,1) as well as corners and the centre.
INSTANTIATE_TEST_SUITE_P(
    Pivots,
    SweepTwice,
    ::testing::Values(Pivot{1, 1}, Pivot{3, 3}, Pivot{5, 5}, Pivot{2, 4}, Pivot{5, 1}),
    [](const auto& p) { return std::to_string(p.param.p) + "_" + std::to_string(p.param.q); });

TEST(Sweep, PivotThresholdIsAbsoluteAndInclusive) {
  ColMat at = mat(2, 2, {1.0e-12, 1, 1, 1});
  // A pivot of exactly 1e-12 is accepted.
  EXPECT_EQ(sweep(at, 1, 1), SweepStatus::kOk);
  EXPECT_EQ(at(1, 1), 1.0 / 1.0e-12);

  // The next double below 1e-12, taken negative, is refused, so the test is on the absolute value;
  // a refused sweep leaves the matrix unchanged.
  const double below = std::nextafter(1.0e-12, 0.0);
  const ColMat input = mat(2, 2, {-below, 1, 1, 1});
  ColMat b = input;
  EXPECT_EQ(sweep(b, 1, 1), SweepStatus::kSmallPivot);
  EXPECT_TRUE(bitwise_equal(b, input));
}

TEST(Sweep, NanPivotIsNotRefused) {
  ColMat a = mat(2, 2, {std::numeric_limits<double>::quiet_NaN(), 1, 1, 1});
  // A NaN pivot is accepted and the NaN spreads into the pivot row and the other entries.
  EXPECT_EQ(sweep(a, 1, 1), SweepStatus::kOk);
  EXPECT_TRUE(std::isnan(a(2, 2)));
  EXPECT_TRUE(std::isnan(a(1, 2)));
}

TEST(Sweep, OrderOne) {
  ColMat a = mat(1, 1, {4});
  EXPECT_EQ(sweep(a, 1, 1), SweepStatus::kOk);
  // At order one the sweep is the reciprocal: 1/4 = 0.25.
  EXPECT_EQ(a(1, 1), 0.25);
}

// ---------------------------------------------------------------------------------------------
// Householder QR
// ---------------------------------------------------------------------------------------------

TEST(Qrdcmp, OrderOne) {
  for (double v : {3.0, -2.0, 0.0}) {
    ColMat a = mat(1, 1, {v});
    Vec c;
    Vec d;
    // The flag is true only for a zero value; d(1) is the value itself, Q is [1] and R is the
    // value, whatever its sign.
    EXPECT_EQ(qrdcmp(a, c, d), v == 0.0);
    EXPECT_EQ(d(1), v);
    ColMat q;
    ColMat r;
    EXPECT_EQ(factorqr(mat(1, 1, {v}), q, &r), v == 0.0);
    EXPECT_TRUE(bitwise_equal(q, mat(1, 1, {1})));
    EXPECT_TRUE(bitwise_equal(r, mat(1, 1, {v})));
  }
}

TEST(Qrdcmp, IdentityOfOrderTwo) {
  ColMat a = identity(2);
  Vec c;
  Vec d;
  EXPECT_FALSE(qrdcmp(a, c, d));
  // The first column (1,0) gives u = (2,0) in column 1 and c = 2, d = (-1,1); Q and R are both
  // diag(-1,1).
  EXPECT_EQ(a(1, 1), 2.0);
  EXPECT_EQ(a(2, 1), 0.0);
  EXPECT_EQ(c(1), 2.0);
  EXPECT_EQ(d(1), -1.0);
  EXPECT_EQ(d(2), 1.0);
  ColMat q;
  ColMat r;
  EXPECT_FALSE(factorqr(identity(2), q, &r));
  EXPECT_TRUE(bitwise_equal(q, mat(2, 2, {-1, 0, 0, 1})));
  EXPECT_TRUE(bitwise_equal(r, mat(2, 2, {-1, 0, 0, 1})));
}

TEST(Qrdcmp, WorkedTwoByTwo) {
  ColMat a = mat(2, 2, {3, 1, 4, 2});
  Vec c;
  Vec d;
  EXPECT_FALSE(qrdcmp(a, c, d));
  const double tol = 4 * kEps;
  // The expected values fit the column (3,4) divided by its largest magnitude 4: (0.75,1) has norm
  // 1.25, so u = (2,1), c = 1.25·2 = 2.5 and d(1) = -1.25·4 = -5.
  EXPECT_NEAR(a(1, 1), 2.0, tol);
  EXPECT_NEAR(a(2, 1), 1.0, tol);
  EXPECT_NEAR(c(1), 2.5, tol);
  EXPECT_NEAR(d(1), -5.0, 4 * tol);
  EXPECT_NEAR(d(2), 0.4, tol);
  // Reflecting column 2: (1,2) - (2,1)·(2·1 + 1·2)/2.5 = (-2.2, 0.4), giving a(1,2) and d(2).
  EXPECT_NEAR(a(1, 2), -2.2, 4 * tol);
  ColMat q;
  EXPECT_FALSE(factorqr(mat(2, 2, {3, 1, 4, 2}), q));
  // Q = I - u u'/c = I - [[4,2],[2,1]]/2.5, that is rows (-0.6,-0.8),(-0.8,0.6).
  EXPECT_TRUE(all_near(q, mat(2, 2, {-0.6, -0.8, -0.8, 0.6}), tol));
}

class FactorqrRandom : public ::testing::TestWithParam<Index> {};

TEST_P(FactorqrRandom, OrthogonalFactorTimesTriangleGivesTheMatrix) {
  const Index n = GetParam();
  const ColMat a = random_matrix(n, n, 500 + n);
  // Q and R are replaced whatever their prior shape and contents.
  ColMat q(n + 1, 2, 9.0);  // any shape and contents: written over
  ColMat r(n, n, 9.0);
  EXPECT_FALSE(factorqr(a, q, &r));
  EXPECT_LE(orthogonality_error(q), 8 * n * kEps);
  for (Index j = 1; j <= n; ++j) {
    for (Index i = j + 1; i <= n; ++i) EXPECT_EQ(r(i, j), 0.0);
  }
  EXPECT_TRUE(all_near(matmul(q, r), a, 8 * n * kEps));
  // Q is a product of n - 1 reflections.
  EXPECT_NEAR(det(q), (n % 2 == 1) ? 1.0 : -1.0, 1.0e-10);
  // R(k, k) has the sign opposite to the pivot at the start of step k, k < n: the first is
  // A(1, 1).
  if (n > 1) {
    EXPECT_EQ(std::signbit(r(1, 1)), !std::signbit(a(1, 1)));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, FactorqrRandom, ::testing::Values(2, 3, 6, 10, 25));

TEST(Factorqr, LeavesTheInputAndOmitsRWhenAbsent) {
  const ColMat a = random_matrix(4, 4, 12);
  const ColMat copy = a;
  ColMat q;
  // With a null R pointer only Q is formed, and the input matrix is left unchanged.
  EXPECT_FALSE(factorqr(a, q, nullptr));
  EXPECT_TRUE(bitwise_equal(a, copy));
  EXPECT_EQ(q.rows(), 4);
}

TEST(Factorqr, ZeroFirstColumnKeepsQOrthogonal) {
  ColMat a = random_matrix(4, 4, 13);
  for (Index i = 1; i <= 4; ++i) a(i, 1) = 0.0;
  ColMat w = a;
  Vec c;
  Vec d;
  // An all-zero column sets the flag and gives c(1) = d(1) = 0, with the column left zero.
  EXPECT_TRUE(qrdcmp(w, c, d));
  EXPECT_EQ(c(1), 0.0);
  EXPECT_EQ(d(1), 0.0);
  for (Index i = 1; i <= 4; ++i) EXPECT_EQ(w(i, 1), 0.0);

  ColMat q;
  ColMat r;
  EXPECT_TRUE(factorqr(a, q, &r));
  // Every stored entry is checked through the raw data, so a NaN or infinity from a zero-length
  // reflection would be caught.
  for (Index k = 0; k < q.size(); ++k) ASSERT_TRUE(std::isfinite(q.data()[k]));
  EXPECT_LE(orthogonality_error(q), 32 * kEps);
  EXPECT_TRUE(all_near(matmul(q, r), a, 32 * kEps));
}

TEST(Factorqr, ColumnThatBecomesZeroAfterTheFirstReflection) {
  // The first reflection is exact (u = (-2, 0, 0), c = 2) and maps column 2 onto e1, so step 2
  // meets a column that is exactly zero from row 2 down.
  const ColMat a = mat(3, 3, {-2, 5, 0.3, 0, 0, -0.7, 0, 0, 1.9});
  ColMat w = a;
  Vec c;
  Vec d;
  EXPECT_TRUE(qrdcmp(w, c, d));
  // The zero column met at step 2 is recorded as c(2) = d(2) = 0.
  EXPECT_EQ(c(2), 0.0);
  EXPECT_EQ(d(2), 0.0);
  ColMat q;
  ColMat r;
  EXPECT_TRUE(factorqr(a, q, &r));
  for (Index k = 0; k < q.size(); ++k) ASSERT_TRUE(std::isfinite(q.data()[k]));
  EXPECT_LE(orthogonality_error(q), 32 * kEps);
  EXPECT_TRUE(all_near(matmul(q, r), a, 64 * kEps * max_abs(a)));
}

TEST(Qrdcmp, ZeroLastPivotIsFlaggedWithAProperQ) {
  ColMat a = mat(2, 2, {1, 0, 0, 0});
  ColMat q;
  ColMat r;
  // For rows (1,0),(0,0) the second pivot is exactly zero: the flag is set, R(2,2) is 0 and Q is
  // still diag(-1,1).
  EXPECT_TRUE(factorqr(a, q, &r));
  EXPECT_TRUE(bitwise_equal(q, mat(2, 2, {-1, 0, 0, 1})));
  EXPECT_EQ(r(2, 2), 0.0);
}

TEST(Qrdcmp, OnlyExactZerosSetTheFlag) {
  // Singular, but the last pivot comes out as a rounding residue.
  const ColMat a = mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9.000000000000002});
  ColMat w = a;
  Vec c;
  Vec d;
  const bool flag = qrdcmp(w, c, d);
  EXPECT_NE(d(3), 0.0);
  EXPECT_LT(std::fabs(d(3)), 1.0e-12);
  // On failure the residue is printed with 17 significant digits.
  EXPECT_FALSE(flag) << fmt17(d(3));
}

// ---------------------------------------------------------------------------------------------
// JK eigen-solver
// ---------------------------------------------------------------------------------------------

// A v = lambda v for every pair, unit vectors with non-negative sums, V orthogonal.
void expect_eigen_pairs(const PackedSym& a, const ColMat& v, const Vec& d, double tol) {
  const Index n = a.order();
  const ColMat af = unpack(a);
  const ColMat av = matmul(af, v);
  for (Index j = 1; j <= n; ++j) {
    double sum = 0.0;
    for (Index i = 1; i <= n; ++i) {
      EXPECT_NEAR(av(i, j), d(j) * v(i, j), tol) << "pair " << j << " row " << i;
      sum += v(i, j);
    }
    // Eigenvectors are fixed only up to sign; the solver's convention is checked as a non-negative
    // component sum.
    EXPECT_GE(sum, 0.0) << "column " << j;
  }
  EXPECT_LE(orthogonality_error(v), tol);
}

class JkeigenRandom : public ::testing::TestWithParam<Index> {};

TEST_P(JkeigenRandom, PositiveDefiniteConvergesInDescendingOrder) {
  const Index n = GetParam();
  const PackedSym a = pack_lower(random_spd(n, 900 + n));
  const PackedSym copy = a;
  ColMat v;
  Vec d;
  ASSERT_EQ(jkeigen(a, v, d), JkeigenStatus::kOk);
  // The input is not changed by the solver.
  EXPECT_TRUE(bitwise_equal(a, copy));
  for (Index j = 2; j <= n; ++j) EXPECT_GE(d(j - 1), d(j));
  // Positive definite input must give a positive smallest value.
  EXPECT_GT(d(n), 0.0);
  expect_eigen_pairs(a, v, d, 1.0e-10);
}

INSTANTIATE_TEST_SUITE_P(Orders, JkeigenRandom, ::testing::Values(1, 2, 3, 8, 24));

TEST(Jkeigen, IndefiniteMatrixIsSortedBySignedValue) {
  Vec values = vec({3.0, -2.5, 1.0, -0.5, 2.0});
  const PackedSym a = pack_lower(testsupport::symmetric_with_eigenvalues(values, 5));
  ColMat v;
  Vec d;
  // These values include negatives, so the status is kNegative, yet values and vectors are still
  // filled, sorted by signed value: -0.5 comes before -2.5.
  ASSERT_EQ(jkeigen(a, v, d), JkeigenStatus::kNegative);
  EXPECT_TRUE(all_near(d, vec({3.0, 2.0, 1.0, -0.5, -2.5}), 1.0e-12));
  expect_eigen_pairs(a, v, d, 1.0e-10);
}

TEST(Jkeigen, OrderOne) {
  struct Case {
    double a;
    double d;
    double v;
    JkeigenStatus status;
  };
  // For 4 and -4 the vector is 1, but for ±1e-13 it equals |a| and for 0 it is 0: such columns are
  // not normalised, the effect also checked in the singular 2 x 2 test.
  const Case cases[] = {{4.0, 4.0, 1.0, JkeigenStatus::kOk},
                        {-4.0, -4.0, 1.0, JkeigenStatus::kNegative},
                        {1.0e-13, 1.0e-13, 1.0e-13, JkeigenStatus::kOk},
                        {-1.0e-13, -1.0e-13, 1.0e-13, JkeigenStatus::kNegative},
                        {0.0, 0.0, 0.0, JkeigenStatus::kOk}};
  for (const Case& c : cases) {
    PackedSym a(1, c.a);
    ColMat v;
    Vec d;
    EXPECT_EQ(jkeigen(a, v, d), c.status) << c.a;
    EXPECT_EQ(d(1), c.d) << c.a;
    EXPECT_EQ(v(1, 1), c.v) << c.a;
  }
}

TEST(Jkeigen, DiagonalMatrices) {
  struct Case {
    const char* name;
    std::vector<double> diag;
    std::vector<double> d;
    std::vector<int> unit;  // column j of V is the unit vector e(unit[j])
    JkeigenStatus status;
  };
  const Case cases[] = {
      {"Descending", {3, 2, 1}, {3, 2, 1}, {1, 2, 3}, JkeigenStatus::kOk},
      {"Ascending", {1, 2, 3}, {3, 2, 1}, {3, 2, 1}, JkeigenStatus::kOk},
      {"Negative", {-1, -2, -3}, {-1, -2, -3}, {1, 2, 3}, JkeigenStatus::kNegative},
  };
  for (const Case& c : cases) {
    PackedSym a(3, 0.0);
    for (Index i = 1; i <= 3; ++i) a(i, i) = c.diag[static_cast<std::size_t>(i - 1)];
    ColMat v;
    Vec d;
    EXPECT_EQ(jkeigen(a, v, d), c.status) << c.name;
    for (Index j = 1; j <= 3; ++j) {
      EXPECT_EQ(d(j), c.d[static_cast<std::size_t>(j - 1)]) << c.name << " " << j;
      for (Index i = 1; i <= 3; ++i) {
        const double expected = i == c.unit[static_cast<std::size_t>(j - 1)] ? 1.0 : 0.0;
        EXPECT_EQ(v(i, j), expected) << c.name << " (" << i << "," << j << ")";
      }
    }
  }
}

TEST(Jkeigen, SingularTwoByTwoLeavesTheShortColumnUnscaled) {
  // The matrix with every entry 1 has values 2 and 0, with (1,1)/sqrt 2 as the first vector.
  const PackedSym a = packed({1, 1, 1});
  ColMat v;
  Vec d;
  const JkeigenStatus status = jkeigen(a, v, d);
  // Only non-convergence is ruled out; the status otherwise depends on the sign of the rounded
  // d(2).
  EXPECT_NE(status, JkeigenStatus::kNoConvergence);
  EXPECT_NEAR(d(1), 2.0, 4 * kEps);
  EXPECT_NEAR(v(1, 1), std::sqrt(0.5), 4 * kEps);
  EXPECT_NEAR(v(2, 1), std::sqrt(0.5), 4 * kEps);
  EXPECT_LE(std::fabs(d(2)), 1.0e-12);
  // The second column is returned as rotated: its length is |d(2)|, not 1.
  const double len2 = std::sqrt(v(1, 2) * v(1, 2) + v(2, 2) * v(2, 2));
  EXPECT_LE(len2, 1.0e-12);
  EXPECT_NEAR(len2, std::fabs(d(2)), 1.0e-28);
}

TEST(Jkeigen, OppositePairIsNotResolved) {
  const PackedSym a = packed({0, 1, 0});
  ColMat v;
  Vec d;
  EXPECT_EQ(jkeigen(a, v, d), JkeigenStatus::kOk);
  EXPECT_TRUE(bitwise_equal(d, vec({1, 1})));
  // The pinned result is d = (1,1) with V the exchange matrix, so expect_eigen_pairs is not
  // applied to this case.
  EXPECT_TRUE(bitwise_equal(v, mat(2, 2, {0, 1, 1, 0})));
}

TEST(Jkeigen, AbsoluteToleranceFailsForLargeEntries) {
  ColMat big = random_spd(4, 61);
  // Every entry is scaled by 1000 through the raw data.
  for (Index k = 0; k < big.size(); ++k) big.data()[k] *= 1000.0;
  const PackedSym a = pack_lower(big);
  ColMat v;
  Vec d;
  const JkeigenStatus status = jkeigen(a, v, d);
  // kNoConvergence is the required status for this input.
  EXPECT_EQ(status, JkeigenStatus::kNoConvergence);
  // The values and vectors are still formed from the nearly orthogonal columns.
  expect_eigen_pairs(a, v, d, 1.0e-9 * max_abs(big));
}

}  // namespace
}  // namespace kelm::util
