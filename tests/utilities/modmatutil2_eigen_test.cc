/*
 * Checks the symmetric eigenvalue routines, with one-based indices. tred2 reads only the lower
 * triangle, reduces the matrix to tridiagonal form (diagonal d, subdiagonal e with e(1) zero) and
 * accumulates the orthogonal transform in place. tqli then turns d into ascending eigenvalues and
 * the transform into the matching eigenvector columns. The values-only pair tred2ev and tqliev,
 * and the split tred2_reduce then tred2_accumulate, are compared bit for bit against these and
 * against step-by-step reference versions. pythag, the reversal routines orderatd and orderevs,
 * and symsqrts are also covered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/literal_eigen.h"
#include "tests/support/numeric.h"
#include "utilities/modmatutil2.h"

namespace kelm::util {
namespace {

using testsupport::all_near;
using testsupport::bitwise_equal;
using testsupport::fmt17;
using testsupport::identity;
using testsupport::kEps;
using testsupport::mat;
using testsupport::matmul;
using testsupport::matmul_tn;
using testsupport::max_abs;
using testsupport::orthogonality_error;
using testsupport::pack_lower;
using testsupport::random_spd;
using testsupport::random_symmetric;
using testsupport::unpack;
using testsupport::vec;

// The strict upper triangle replaced by values that must not be read.
ColMat garbage_above(ColMat a, double value) {
  for (Index j = 2; j <= a.cols(); ++j) {
    for (Index i = 1; i < j; ++i) a(i, j) = value;
  }
  return a;
}

// A Z = Z diag(d), Z orthogonal, d ascending.
void expect_ascending_eigen(const ColMat& a, const ColMat& z, const Vec& d, double tol) {
  const Index n = a.rows();
  // Checks the ascending order first, then each column of z against its value within the caller's
  // tolerance, then the orthogonality of z.
  for (Index k = 2; k <= n; ++k) EXPECT_LE(d(k - 1), d(k)) << k;
  const ColMat az = matmul(a, z);
  for (Index k = 1; k <= n; ++k) {
    for (Index i = 1; i <= n; ++i) {
      ASSERT_NEAR(az(i, k), d(k) * z(i, k), tol) << "pair " << k << " row " << i;
    }
  }
  EXPECT_LE(orthogonality_error(z), tol);
}

// ---------------------------------------------------------------------------------------------
// tred2 + tqli
// ---------------------------------------------------------------------------------------------

class TridiagonalRandom : public ::testing::TestWithParam<Index> {};

TEST_P(TridiagonalRandom, ReductionIsAnOrthogonalSimilarity) {
  const Index n = GetParam();
  // The seed depends on n, so each order and each test gets its own matrix.
  const ColMat a = random_symmetric(n, 40 + n);
  ColMat q = a;
  Vec d;
  Vec e;
  tred2(q, d, e);
  EXPECT_LE(orthogonality_error(q), 16 * n * kEps);
  EXPECT_EQ(e(1), 0.0);
  // Q' A Q must give back the tridiagonal matrix, with d on the diagonal and e(i) at (i, i-1) and
  // (i-1, i).
  const ColMat t = matmul_tn(q, matmul(a, q));
  ColMat expected(n, n, 0.0);
  for (Index i = 1; i <= n; ++i) {
    expected(i, i) = d(i);
    if (i > 1) {
      expected(i, i - 1) = e(i);
      expected(i - 1, i) = e(i);
    }
  }
  EXPECT_TRUE(all_near(t, expected, 16 * n * kEps * max_abs(a)));
}

TEST_P(TridiagonalRandom, EigenpairsInAscendingOrder) {
  const Index n = GetParam();
  const ColMat a = random_symmetric(n, 60 + n);
  ColMat z = a;
  Vec d;
  Vec e;
  tred2(z, d, e);
  tqli(d, e, z);
  expect_ascending_eigen(a, z, d, 32 * n * kEps * std::max(1.0, max_abs(a)));
}

TEST_P(TridiagonalRandom, OnlyTheLowerTriangleIsRead) {
  const Index n = GetParam();
  const ColMat a = random_symmetric(n, 80 + n);
  ColMat z1 = a;
  // A NaN read from the upper triangle would spread into the results, so bitwise equality with the
  // clean run shows that none is read.
  ColMat z2 = garbage_above(a, std::numeric_limits<double>::quiet_NaN());
  Vec d1;
  Vec e1;
  Vec d2;
  Vec e2;
  tred2(z1, d1, e1);
  tred2(z2, d2, e2);
  tqli(d1, e1, z1);
  tqli(d2, e2, z2);
  EXPECT_TRUE(bitwise_equal(z2, z1));
  EXPECT_TRUE(bitwise_equal(d2, d1));
}

TEST_P(TridiagonalRandom, ValuesOnlyPairGivesTheSameValues) {
  const Index n = GetParam();
  const ColMat a = random_symmetric(n, 90 + n);
  ColMat z = a;
  Vec d;
  Vec e;
  tred2(z, d, e);
  tqli(d, e, z);

  const double sentinel = -12345.5;
  ColMat w = garbage_above(a, sentinel);
  Vec dv;
  Vec ev;
  tred2ev(w, dv, ev);
  // tred2ev must leave every element above the diagonal exactly as given.
  for (Index j = 2; j <= n; ++j) {
    for (Index i = 1; i < j; ++i) ASSERT_EQ(w(i, j), sentinel) << "upper (" << i << "," << j << ")";
  }
  // After the values-only reduction, the diagonal of the working matrix holds the same values that
  // are returned in dv.
  for (Index i = 1; i <= n; ++i) EXPECT_EQ(dv(i), w(i, i));
  EXPECT_EQ(ev(1), 0.0);
  tqliev(dv, ev);
  // The comparison is bitwise, so tqliev must do the same arithmetic on d as tqli does.
  EXPECT_TRUE(bitwise_equal(dv, d));
}

INSTANTIATE_TEST_SUITE_P(Orders, TridiagonalRandom, ::testing::Values(1, 2, 3, 4, 9, 24, 61));

// The kernels reorganise their loops for speed (a symmetric working block, sums interleaved
// across columns, rotations applied after each chase); the values must stay those of the plain
// step-by-step procedure, bit for bit, since the signs of the vectors depend on every rounding.
struct LiteralCase {
  // Names the case in test output. kind selects the matrix built by literal_case_matrix.
  const char* name;
  Index n;
  int kind;  // 0 random symmetric, 1 positive definite, 2 with zero rows, 3 repeated values
};

void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

ColMat literal_case_matrix(const LiteralCase& c) {
  switch (c.kind) {
    case 1:
      return random_spd(c.n, 7 + c.n);
    case 2: {
      // Rows 3 and n-1 zero left of the diagonal: the reduction skips them.
      ColMat a = random_symmetric(c.n, 9 + c.n);
      // For n = 9 these are rows 3 and 8. Each is cleared in its row and its column except on the
      // diagonal, so the matrix stays symmetric.
      for (const Index r : {Index{3}, c.n - 1}) {
        for (Index k = 1; k <= c.n; ++k) {
          if (k != r) {
            a(r, k) = 0.0;
            a(k, r) = 0.0;
          }
        }
      }
      return a;
    }
    case 3: {
      Vec values(c.n);
      // The values cycle 2, 3, 1, so for n = 12 each of 1, 2 and 3 occurs four times.
      for (Index k = 1; k <= c.n; ++k) values(k) = static_cast<double>((k % 3) + 1);
      return testsupport::symmetric_with_eigenvalues(values, 11);
    }
    default:
      return random_symmetric(c.n, 5 + c.n);
  }
}

class LiteralProcedure : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralProcedure, Tred2AndTqliAgreeBitForBit) {
  const ColMat a = literal_case_matrix(GetParam());
  ColMat z = a;
  Vec d;
  Vec e;
  tred2(z, d, e);
  ColMat zl = a;
  Vec dl;
  Vec el;
  testsupport::literal_tred2(zl, dl, el);
  ASSERT_TRUE(bitwise_equal(z, zl));
  ASSERT_TRUE(bitwise_equal(d, dl));
  ASSERT_TRUE(bitwise_equal(e, el));
  tqli(d, e, z);
  testsupport::literal_tqli(dl, el, &zl);
  EXPECT_TRUE(bitwise_equal(z, zl));
  EXPECT_TRUE(bitwise_equal(d, dl));
}

TEST_P(LiteralProcedure, ValuesOnlyPairAgreesBitForBit) {
  const ColMat a = literal_case_matrix(GetParam());
  ColMat w = a;
  Vec d;
  Vec e;
  tred2ev(w, d, e);
  ColMat wl = a;
  Vec dl;
  Vec el;
  testsupport::literal_tred2ev(wl, dl, el);
  EXPECT_TRUE(bitwise_equal(w, wl));  // lower triangle as the reduction leaves it, upper as given
  ASSERT_TRUE(bitwise_equal(d, dl));
  ASSERT_TRUE(bitwise_equal(e, el));
  tqliev(d, e);
  testsupport::literal_tqli(dl, el, nullptr);
  EXPECT_TRUE(bitwise_equal(d, dl));
}

TEST_P(LiteralProcedure, ReductionInTwoStepsAgreesBitForBit) {
  const ColMat a = literal_case_matrix(GetParam());
  const Index n = a.rows();
  // Huge values above the diagonal would change the results if any were read.
  ColMat z = garbage_above(a, 1.0e300);
  Vec d;
  Vec e;
  tred2_reduce(z, d, e);
  // The eigenvalues from the reduced matrix, as the values-only pair gives them.
  Vec dv(n);
  // After tred2_reduce, the diagonal of z and the vector e together hold the tridiagonal matrix.
  for (Index i = 1; i <= n; ++i) dv(i) = z(i, i);
  Vec ev = e;
  tqliev(dv, ev);
  ColMat wl = a;
  Vec dl;
  Vec el;
  testsupport::literal_tred2ev(wl, dl, el);
  testsupport::literal_tqli(dl, el, nullptr);
  EXPECT_TRUE(bitwise_equal(dv, dl));
  // Completing the reduction gives what tred2 gives.
  tred2_accumulate(z, d, e);
  ColMat zl = a;
  testsupport::literal_tred2(zl, dl, el);
  ASSERT_TRUE(bitwise_equal(z, zl));
  ASSERT_TRUE(bitwise_equal(d, dl));
  ASSERT_TRUE(bitwise_equal(e, el));
}

INSTANTIATE_TEST_SUITE_P(Matrices,
                         LiteralProcedure,
                         ::testing::Values(LiteralCase{"Random3", 3, 0},
                                           LiteralCase{"Random7", 7, 0},
                                           LiteralCase{"Random40", 40, 0},
                                           LiteralCase{"Spd24", 24, 1},
                                           LiteralCase{"Spd101", 101, 1},
                                           LiteralCase{"ZeroRows9", 9, 2},
                                           LiteralCase{"Repeated12", 12, 3}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Tred2, OrderOne) {
  ColMat a = mat(1, 1, {-3.5});
  Vec d;
  // e starts at 7 to show that tred2 writes e(1).
  Vec e(1, 7.0);
  tred2(a, d, e);
  EXPECT_EQ(d(1), -3.5);
  EXPECT_EQ(e(1), 0.0);
  EXPECT_EQ(a(1, 1), 1.0);
  // Given 9 in e(1), tqli is expected to leave it zero and keep the single value and its unit
  // vector.
  e(1) = 9.0;
  tqli(d, e, a);
  EXPECT_EQ(d(1), -3.5);
  EXPECT_EQ(e(1), 0.0);
  EXPECT_EQ(a(1, 1), 1.0);
}

TEST(Tred2, OrderTwoMakesNoReflection) {
  // mat lists elements row by row, so 99 is at (1, 2) and 2 is at (2, 1).
  ColMat a = mat(2, 2, {5, 99, 2, -1});  // the 99 above the diagonal is not read
  Vec d;
  Vec e;
  tred2(a, d, e);
  // A 2 × 2 matrix is already tridiagonal: the transform stays the identity, d is the diagonal and
  // e(2) = A(2, 1) = 2.
  EXPECT_TRUE(bitwise_equal(a, identity(2)));
  EXPECT_TRUE(bitwise_equal(d, vec({5, -1})));
  EXPECT_TRUE(bitwise_equal(e, vec({0, 2})));
}

TEST(Tqli, DiagonalMatrixIsOnlySorted) {
  ColMat a = mat(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2});
  Vec d;
  Vec e;
  tred2(a, d, e);
  EXPECT_TRUE(bitwise_equal(a, identity(3)));
  EXPECT_TRUE(bitwise_equal(e, vec({0, 0, 0})));
  tqli(d, e, a);
  EXPECT_TRUE(bitwise_equal(d, vec({1, 2, 3})));
  // The values (3, 1, 2) are sorted. Value 1 came from position 2, so column 1 of z is unit vector
  // 2, column 2 is unit vector 3 and column 3 is unit vector 1.
  EXPECT_TRUE(bitwise_equal(a, mat(3, 3, {0, 0, 1, 1, 0, 0, 0, 1, 0})));
}

TEST(Tqli, TwoByTwoSignsOfTheVectors) {
  ColMat z = mat(2, 2, {2, 1, 1, 2});
  Vec d;
  Vec e;
  tred2(z, d, e);
  tqli(d, e, z);
  EXPECT_NEAR(d(1), 1.0, 4 * kEps);
  EXPECT_NEAR(d(2), 3.0, 4 * kEps);
  const double r = std::sqrt(0.5);
  // The eigenvalues of [2 1; 1 2] are 1 and 3. Column 1 must be (r, -r) and column 2 must be (r,
  // r), with exactly these signs.
  EXPECT_TRUE(all_near(z, mat(2, 2, {r, r, -r, r}), 4 * kEps));
}

TEST(Tqli, EqualValuesAreNeverExchanged) {
  for (const double v : {1.0, 3.0}) {
    ColMat z = identity(4);
    for (Index i = 1; i <= 4; ++i) z(i, i) = v;
    Vec d;
    Vec e;
    tred2(z, d, e);
    tqli(d, e, z);
    EXPECT_TRUE(bitwise_equal(d, Vec(4, v)));
    // Equal values must not be swapped while sorting, so z stays the identity.
    EXPECT_TRUE(bitwise_equal(z, identity(4)));
  }
}

TEST(Tqli, EigenvectorsOfTheTridiagonalFromTheIdentity) {
  // T with diagonal (2, -1, 0.5, 3) and subdiagonal (1, 0.25, -2), e(i) = T(i, i-1).
  const Vec diag = vec({2, -1, 0.5, 3});
  const Vec sub = vec({0, 1, 0.25, -2});
  ColMat t(4, 4, 0.0);
  for (Index i = 1; i <= 4; ++i) {
    t(i, i) = diag(i);
    if (i > 1) {
      t(i, i - 1) = sub(i);
      t(i - 1, i) = sub(i);
    }
  }
  Vec d = diag;
  Vec e = sub;
  // Starting tqli from the identity instead of tred2's transform gives the eigenvectors of T
  // itself.
  ColMat z = identity(4);
  tqli(d, e, z);
  expect_ascending_eigen(t, z, d, 32 * kEps * 4);
}

TEST(Tqli, LargeMatrixWithKnownSpectrum) {
  const Index n = 120;
  Vec values(n);
  // k % 37 repeats for k and k + 37, so the 120 values contain repeats. Subtracting 1.5 gives
  // values of both signs.
  for (Index k = 1; k <= n; ++k) values(k) = std::pow(1.1, static_cast<double>(k % 37)) - 1.5;
  const ColMat a = testsupport::symmetric_with_eigenvalues(values, 3);
  ColMat z = a;
  Vec d;
  Vec e;
  tred2(z, d, e);
  tqli(d, e, z);
  std::vector<double> sorted(values.data(), values.data() + n);
  std::sort(sorted.begin(), sorted.end());
  for (Index k = 1; k <= n; ++k) {
    EXPECT_NEAR(d(k), sorted[static_cast<std::size_t>(k - 1)], 1.0e-12) << k;
  }
  expect_ascending_eigen(a, z, d, 1.0e-12);
}

struct InfiniteDiagonalCase {
  Vec d;         // the diagonal, one element infinite; the off-diagonal elements are 1
  Index at;      // the position of the infinite element
  Vec expected;  // the eigenvalues in ascending order
};

TEST(Tqli, NonFiniteInputTerminates) {
  // An infinite diagonal element: a finite off-diagonal element next to it is negligible
  // (adding it to an infinite sum changes nothing), so the infinite element splits off as an
  // eigenvalue with its unit vector, and the others are those of the finite rest: here 1 and 2
  // apart, or the 2 x 2 block [1 1; 1 2] with eigenvalues (3 -+ sqrt 5) / 2.
  const double inf = std::numeric_limits<double>::infinity();
  const double lo = (3.0 - std::sqrt(5.0)) / 2.0;
  const double hi = (3.0 + std::sqrt(5.0)) / 2.0;
  const InfiniteDiagonalCase cases[] = {
      {vec({1, inf, 2}), 2, vec({1, 2, inf})},
      {vec({1, 2, inf}), 3, vec({lo, hi, inf})},
      {vec({-inf, 1, 2}), 1, vec({-inf, lo, hi})},
  };
  for (const InfiniteDiagonalCase& c : cases) {
    Vec d = c.d;
    Vec e = vec({0, 1, 1});
    ColMat z = identity(3);
    tqli(d, e, z);
    for (Index i = 1; i <= 3; ++i) {
      if (std::isinf(c.expected(i))) {
        EXPECT_EQ(d(i), c.expected(i)) << c.at << " " << i;
      } else {
        EXPECT_NEAR(d(i), c.expected(i), 4 * kEps) << c.at << " " << i;
      }
    }
    // The infinite eigenvalue sorts first if it is minus infinity and last otherwise.
    const Index k = c.expected(1) == -inf ? 1 : 3;  // the infinite eigenvalue's place
    for (Index i = 1; i <= 3; ++i) {
      // The absolute value is used because the sign of an eigenvector is free.
      EXPECT_EQ(std::fabs(z(i, k)), i == c.at ? 1.0 : 0.0) << c.at << " " << i;
    }
    // Without vectors: the same values, bit for bit.
    Vec dv = c.d;
    Vec ev = vec({0, 1, 1});
    tqliev(dv, ev);
    EXPECT_TRUE(bitwise_equal(dv, d)) << c.at;
  }

  // A NaN: the iteration ends, and the NaN stays among the values (it is not turned into a
  // finite eigenvalue).
  Vec d = vec({1, std::numeric_limits<double>::quiet_NaN(), 2});
  Vec e = vec({0, 1, 1});
  ColMat z = identity(3);
  tqli(d, e, z);
  int nans = 0;
  for (Index i = 1; i <= 3; ++i) nans += std::isnan(d(i)) ? 1 : 0;
  EXPECT_EQ(nans, 1);
}

TEST(Tqli, EmptyInput) {
  Vec d;
  Vec e;
  ColMat z;
  tqli(d, e, z);
  tqliev(d, e);
  EXPECT_EQ(d.size(), 0);
}

// ---------------------------------------------------------------------------------------------
// pythag, orderatd, orderevs
// ---------------------------------------------------------------------------------------------

TEST(Pythag, Cases) {
  EXPECT_EQ(pythag(0.0, 0.0), 0.0);
  // pythag gives the non-negative hypotenuse whatever the signs of its arguments.
  EXPECT_EQ(pythag(3.0, -4.0), 5.0);
  EXPECT_EQ(pythag(-4.0, 3.0), 5.0);
  EXPECT_EQ(pythag(-7.0, 0.0), 7.0);
  // Squaring 1e200 would overflow and squaring 1e-200 would underflow. The result must still be
  // sqrt 2 times the size.
  const double big = pythag(1e200, 1e200);
  EXPECT_TRUE(std::isfinite(big));
  EXPECT_NEAR(big / 1e200, std::sqrt(2.0), 4 * kEps);
  const double tiny = pythag(1e-200, 1e-200);
  EXPECT_NEAR(tiny / 1e-200, std::sqrt(2.0), 4 * kEps);
}

TEST(Order, ReversalRoutines) {
  Vec x = vec({1, 2, 3, 4, 5});
  // orderatd(x, k) reverses the first k entries. k = 0 or 1 leaves x as it is, and k = 4 leaves
  // x(5) in place.
  orderatd(x, 0);
  EXPECT_TRUE(bitwise_equal(x, vec({1, 2, 3, 4, 5})));
  orderatd(x, 1);
  EXPECT_TRUE(bitwise_equal(x, vec({1, 2, 3, 4, 5})));
  orderatd(x, 4);
  EXPECT_TRUE(bitwise_equal(x, vec({4, 3, 2, 1, 5})));

  // Rows (1 2 3) and (4 5 6). orderevs reverses the first k columns, so k = 2 swaps only the first
  // two.
  ColMat v = mat(2, 3, {1, 2, 3, 4, 5, 6});
  orderevs(v, 1);
  EXPECT_TRUE(bitwise_equal(v, mat(2, 3, {1, 2, 3, 4, 5, 6})));
  orderevs(v, 3);
  EXPECT_TRUE(bitwise_equal(v, mat(2, 3, {3, 2, 1, 6, 5, 4})));
  orderevs(v, 2);
  EXPECT_TRUE(bitwise_equal(v, mat(2, 3, {2, 3, 1, 5, 6, 4})));
}

TEST(Order, ReversedEigenpairsAreDescendingAndStillMatch) {
  const Index n = 7;
  const ColMat a = random_symmetric(n, 123);
  ColMat z = a;
  Vec d;
  Vec e;
  tred2(z, d, e);
  tqli(d, e, z);
  // Reversing the values and the vector columns by the same count makes the order descending and
  // keeps each pair matched.
  orderatd(d, n);
  orderevs(z, n);
  for (Index k = 2; k <= n; ++k) EXPECT_GE(d(k - 1), d(k));
  const ColMat az = matmul(a, z);
  for (Index k = 1; k <= n; ++k) {
    for (Index i = 1; i <= n; ++i) EXPECT_NEAR(az(i, k), d(k) * z(i, k), 1.0e-13);
  }
}

// ---------------------------------------------------------------------------------------------
// symsqrts
// ---------------------------------------------------------------------------------------------

class SymsqrtsRandom : public ::testing::TestWithParam<Index> {};

TEST_P(SymsqrtsRandom, InverseSquareRootProperties) {
  const Index n = GetParam();
  const ColMat s = random_spd(n, 300 + n);
  const PackedSym sp = pack_lower(s);
  PackedSym r;
  ASSERT_EQ(symsqrts(n, sp, r), SymsqrtsStatus::kOk);
  const ColMat rf = unpack(r);
  const double tol = 64 * n * kEps;
  EXPECT_TRUE(all_near(matmul(rf, matmul(s, rf)), identity(n), tol));
  EXPECT_TRUE(all_near(matmul(matmul(rf, rf), s), identity(n), tol));

  PackedSym same = sp;
  // Passing the same object as input and output gives identical bits.
  ASSERT_EQ(symsqrts(n, same, same), SymsqrtsStatus::kOk);
  EXPECT_TRUE(bitwise_equal(same, r));
}

INSTANTIATE_TEST_SUITE_P(Orders, SymsqrtsRandom, ::testing::Values(1, 2, 5, 24));

TEST(Symsqrts, OrderOne) {
  PackedSym r(1, 42.0);
  // 1 / sqrt(4) = 0.5.
  EXPECT_EQ(symsqrts(1, PackedSym(1, 4.0), r), SymsqrtsStatus::kOk);
  EXPECT_EQ(r.at(1), 0.5);
  // A zero or negative 1 × 1 matrix is refused, and r keeps its 42.
  for (const double bad : {0.0, -1.0}) {
    PackedSym keep(1, 42.0);
    EXPECT_EQ(symsqrts(1, PackedSym(1, bad), keep), SymsqrtsStatus::kNotPositiveDefinite);
    EXPECT_EQ(keep.at(1), 42.0);
  }
}

TEST(Symsqrts, IdentityAndWorkedTwoByTwo) {
  PackedSym r;
  EXPECT_EQ(symsqrts(3, pack_lower(identity(3)), r), SymsqrtsStatus::kOk);
  EXPECT_TRUE(all_near(r, pack_lower(identity(3)), 4 * kEps));

  PackedSym s(2);
  s(1, 1) = 1.0;
  s(2, 1) = 0.5;
  s(2, 2) = 1.0;
  EXPECT_EQ(symsqrts(2, s, r), SymsqrtsStatus::kOk);
  // The eigenvalues are 1.5 and 0.5, with vectors (1, 1)/sqrt 2 and (1, -1)/sqrt 2. R = a v v' + b
  // w w' therefore has diagonal (a + b)/2 and off-diagonal (a - b)/2.
  const double a = 1.0 / std::sqrt(1.5);
  const double b = 1.0 / std::sqrt(0.5);
  EXPECT_NEAR(r.at(1), (a + b) / 2, 8 * kEps);
  EXPECT_NEAR(r.at(2), (a - b) / 2, 8 * kEps);
  EXPECT_NEAR(r.at(3), (a + b) / 2, 8 * kEps);
}

TEST(Symsqrts, SingularMatrixOfOnesPassesWithHugeEntries) {
  PackedSym r;
  // The smaller eigenvalue of the matrix of ones comes out as a tiny positive residue.
  EXPECT_EQ(symsqrts(2, PackedSym(2, 1.0), r), SymsqrtsStatus::kOk);
  // The smaller eigenvalue is 2^-52: the entries are about (2^26 +- 2^-1/2) / 2, about 3.4e7.
  const double big = std::ldexp(1.0, 26) / 2;
  for (Index k = 1; k <= 3; ++k) EXPECT_NEAR(std::fabs(r.at(k)), big, 1.0) << fmt17(r.at(k));
}

TEST(Symsqrts, IndefiniteIsRefusedAndLeavesR) {
  const Vec values = vec({2.0, -0.1, 1.0});
  // One eigenvalue, -0.1, is negative, so the matrix is indefinite.
  const PackedSym s = pack_lower(testsupport::symmetric_with_eigenvalues(values, 8));
  PackedSym r(3, 5.0);
  EXPECT_EQ(symsqrts(3, s, r), SymsqrtsStatus::kNotPositiveDefinite);
  EXPECT_TRUE(bitwise_equal(r, PackedSym(3, 5.0)));
}

}  // namespace
}  // namespace kelm::util
