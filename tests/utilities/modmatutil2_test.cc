/*
 * Checks the packed-storage matrix routines. tri factors a symmetric matrix, held as a packed
 * lower triangle, into an upper factor U with U'U = A. It also returns a log determinant, a signed
 * count of zero pivots and a smallest scaled pivot. trin inverts U, insft forms the inverse of A
 * from U, and tmpyx and forsol multiply and solve with U'. sweepns and sweeps are checked against
 * the full-matrix sweep; sweeps keeps one sign per row so that its triangle stands for an
 * unsymmetric swept matrix. The packed kernels are checked against direct sums.
 */
#include "utilities/modmatutil2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/numeric.h"
#include "utilities/modmatutil.h"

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
using testsupport::pack_lower;
using testsupport::packed;
using testsupport::random_matrix;
using testsupport::random_spd;
using testsupport::random_vec;
using testsupport::transpose;
using testsupport::unpack;
using testsupport::vec;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The upper-triangular matrix held in packed upper storage (element (i, j), i <= j, at
// j(j-1)/2 + i), as a full matrix with zeros below the diagonal.
ColMat upper_full(const PackedSym& u) {
  const Index n = u.order();
  ColMat f(n, n, 0.0);
  for (Index j = 1; j <= n; ++j) {
    for (Index i = 1; i <= j; ++i) f(i, j) = u.at(packed_pos(j, i));
  }
  return f;
}

// ---------------------------------------------------------------------------------------------
// tri
// ---------------------------------------------------------------------------------------------

struct TriCase {
  // One case: the packed lower triangle of A, the expected packed factor, and the expected log
  // determinant, nullity and ratio.
  const char* name;
  std::vector<double> a;
  std::vector<double> u;
  double logdet;
  int nullity;
  double ratio;
};

void PrintTo(const TriCase& c, std::ostream* os) { *os << c.name; }

class TriWorked : public ::testing::TestWithParam<TriCase> {};

TEST_P(TriWorked, FactorAndExtraResults) {
  const TriCase& c = GetParam();
  Index n = 0;
  while (packed_size(n) < static_cast<Index>(c.a.size())) ++n;
  PackedSym a(n);
  for (Index k = 1; k <= a.size(); ++k) a.at(k) = c.a[static_cast<std::size_t>(k - 1)];
  // Each case runs once with a separate output and once with the input as output.
  for (const bool in_place : {false, true}) {
    PackedSym u;
    PackedSym input = a;
    // The start values of 7 show that every result is written.
    double logdet = 7.0;
    int nullity = 7;
    double ratio = 7.0;
    tri(input, n, in_place ? input : u, logdet, nullity, ratio);
    const PackedSym& result = in_place ? input : u;
    for (Index k = 1; k <= a.size(); ++k) {
      EXPECT_EQ(result.at(k), c.u[static_cast<std::size_t>(k - 1)]) << "position " << k;
    }
    EXPECT_DOUBLE_EQ(logdet, c.logdet);
    EXPECT_EQ(nullity, c.nullity);
    EXPECT_DOUBLE_EQ(ratio, c.ratio);
  }
}

// In "Ones" the second pivot residual is 1 - 1·1 = 0, giving nullity 1, log determinant -1e100 and
// ratio 0. In "NotSemiDefinite" the residual 1 - 2·2 = -3 is negative, so the ratio is -3 and the
// nullity is negated. In "ZeroFirstPivot" a zero first pivot sets U(1, 2) to 0, but the
// unexplained A(1, 2) = 1 negates the nullity; the second pivot adds log 1.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    TriWorked,
    ::testing::Values(TriCase{"Four", {4}, {2}, std::log(4.0), 0, 1.0},
                      TriCase{"Zero", {0}, {0}, -1.0e100, 1, 0.0},
                      TriCase{"MinusFour", {-4}, {0}, -1.0e100, -1, -1.0},
                      TriCase{"Ones", {1, 1, 1}, {1, 1, 0}, -1.0e100, 1, 0.0},
                      TriCase{"NotSemiDefinite", {1, 2, 1}, {1, 2, 0}, -1.0e100, -1, -3.0},
                      TriCase{"ZeroFirstPivot", {0, 1, 1}, {0, 0, 1}, -1.0e100, -1, 0.0},
                      TriCase{"Diagonal", {4, 0, 9}, {2, 0, 3}, std::log(36.0), 0, 1.0}),
    [](const auto& p) { return std::string(p.param.name); });

class TriRandom : public ::testing::TestWithParam<Index> {};

TEST_P(TriRandom, FactorReproducesTheMatrix) {
  const Index n = GetParam();
  const ColMat a = random_spd(n, 700 + n);
  const PackedSym ap = pack_lower(a);
  PackedSym u;
  double logdet = 0.0;
  int nullity = -5;
  double ratio = 0.0;
  tri(ap, n, u, logdet, nullity, ratio);
  EXPECT_EQ(nullity, 0);
  const ColMat uf = upper_full(u);
  // U'U must reproduce A, with a tolerance scaled by n and the size of A.
  EXPECT_TRUE(all_near(matmul_tn(uf, uf), a, 8 * n * kEps * max_abs(a)));
  double expected_logdet = 0.0;
  // Each pivot is U(i, i) squared, so the log determinant is the sum of 2 log U(i, i).
  for (Index i = 1; i <= n; ++i) expected_logdet += 2.0 * std::log(uf(i, i));
  EXPECT_NEAR(logdet, expected_logdet, 1.0e-12 * n);
  EXPECT_GT(ratio, 0.0);
  EXPECT_LE(ratio, 1.0);

  // The same factor in place.
  PackedSym same = ap;
  double logdet2 = 0.0;
  int nullity2 = 0;
  double ratio2 = 0.0;
  tri(same, n, same, logdet2, nullity2, ratio2);
  EXPECT_TRUE(bitwise_equal(same, u));
  EXPECT_EQ(logdet2, logdet);
  EXPECT_EQ(ratio2, ratio);
}

// The factorisation as stated, one element after another, column by column.
void literal_tri(
    const PackedSym& a, Index n, PackedSym& u, double& logdet, int& nullity, double& ratio) {
  // For each column c and row r, w is A(c, r) less the products of the earlier factor entries. Off
  // the diagonal, w is divided by the pivot. If the pivot is zero, the entry becomes 0, and a w
  // larger than eps relative to A(c, r) raises the flag. On the diagonal, w is a pivot only above
  // eps |A(c, c)|. Otherwise the pivot is zero, it is counted, and the log determinant is set to
  // -1e100, to which later pivots still add. A negative w also raises the flag.
  const double eps = 1.0e-6;
  ratio = 1.0e100;
  logdet = 0.0;
  nullity = 0;
  bool flag = false;
  u.assign(n);
  for (Index c = 1; c <= n; ++c) {
    for (Index r = 1; r <= c; ++r) {
      const double x = a(c, r);
      double w = x;
      for (Index t = 1; t <= r - 1; ++t) w = w - u(r, t) * u(c, t);  // U(t, r) U(t, c)
      if (r < c) {
        if (u(r, r) != 0.0) {
          u(c, r) = w / u(r, r);
        } else {
          u(c, r) = 0.0;
          if (std::fabs(w) > std::fabs(eps * x)) flag = true;
        }
      } else {
        // Dividing by at least eps keeps a zero diagonal element from dividing by zero: 0 / 1e-6
        // gives 0.
        ratio = std::min(ratio, w / std::max(std::fabs(x), eps));
        if (w > std::fabs(eps * x)) {
          logdet = logdet + std::log(w);
          u(c, c) = std::sqrt(w);
        } else {
          if (w < -std::fabs(eps * x)) flag = true;
          u(c, c) = 0.0;
          logdet = -1.0e100;
          nullity = nullity + 1;
        }
      }
    }
  }
  // A raised flag makes the nullity negative.
  if (flag) nullity = -nullity;
}

TEST_P(TriRandom, SameResultsAsTheStepByStepFactorisation) {
  const Index n = GetParam();
  // Positive definite, then with zero and negative pivots: rows 2 and n-1 made copies of
  // row 1 (semi-definite), then the last diagonal element lowered (indefinite).
  ColMat a = random_spd(n, 750 + n);
  // a is not restored between variants, so variant 2 lowers the last diagonal of the variant-1
  // matrix. For n below 3, variant 1 leaves the matrix unchanged, and for n = 3 rows 2 and n-1 are
  // the same row.
  for (int variant = 0; variant < 3; ++variant) {
    if (variant == 1 && n >= 3) {
      for (const Index r : {Index{2}, n - 1}) {
        for (Index k = 1; k <= n; ++k) {
          a(r, k) = a(1, k);
          a(k, r) = a(k, 1);
        }
        a(r, r) = a(1, 1);
      }
    }
    if (variant == 2) a(n, n) -= 10.0;
    const PackedSym ap = pack_lower(a);
    PackedSym u;
    double logdet;
    int nullity;
    double ratio;
    tri(ap, n, u, logdet, nullity, ratio);
    PackedSym ul;
    double logdet_l;
    int nullity_l;
    double ratio_l;
    literal_tri(ap, n, ul, logdet_l, nullity_l, ratio_l);
    // Bitwise, so tri must do the same arithmetic in the same order as the step-by-step version.
    EXPECT_TRUE(bitwise_equal(u, ul)) << "variant " << variant;
    EXPECT_EQ(logdet, logdet_l) << "variant " << variant;
    EXPECT_EQ(nullity, nullity_l) << "variant " << variant;
    EXPECT_EQ(ratio, ratio_l) << "variant " << variant;
    if (variant == 2) {
      EXPECT_LT(nullity, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, TriRandom, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 33, 40));

TEST(Tri, RelativeToleranceBoundary) {
  // Second pivot residual w = 1 - 1/(1 + t); it is a pivot only when w > 1.0e-6 |A(2,2)|.
  for (const double scale : {1.0, 1.0e6, 1.0e-6}) {
    PackedSym a(2);
    a(1, 1) = scale;
    a(2, 1) = scale;
    a(2, 2) = scale * (1.0 + 2.0e-6);
    PackedSym u;
    double logdet;
    int nullity;
    double ratio;
    tri(a, 2, u, logdet, nullity, ratio);
    EXPECT_EQ(nullity, 0) << scale;
    EXPECT_GT(u.at(3), 0.0);
    a(2, 2) = scale * (1.0 + 0.5e-6);
    tri(a, 2, u, logdet, nullity, ratio);
    EXPECT_EQ(nullity, 1) << scale;
    EXPECT_EQ(u.at(3), 0.0);
    EXPECT_EQ(logdet, -1.0e100);
    // The residual is still positive, so the ratio stays above zero and the nullity is not
    // negated.
    EXPECT_GT(ratio, 0.0);
  }
}

TEST(Tri, LaterPivotsStillAddTheirLogarithms) {
  // Zero first pivot with a zero row, then a pivot of 9.
  PackedSym a(2);
  a(1, 1) = 0.0;
  a(2, 1) = 0.0;
  a(2, 2) = 9.0;
  PackedSym u;
  double logdet;
  int nullity;
  double ratio;
  tri(a, 2, u, logdet, nullity, ratio);
  EXPECT_EQ(nullity, 1);
  // The -1e100 from the zero first pivot has log 9 added after it, the same sum the factorisation
  // forms.
  EXPECT_EQ(logdet, -1.0e100 + std::log(9.0));
  // U(1, 1) = 0, U(1, 2) = 0 and U(2, 2) = sqrt 9 = 3.
  EXPECT_TRUE(bitwise_equal(u, packed({0, 0, 3})));
}

class TriOrderBelowOne : public ::testing::TestWithParam<int> {};

TEST_P(TriOrderBelowOne, EndsTheRunWithAConsoleLine) {
  // The threadsafe style runs the death test in a fresh run of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int n = GetParam();
  // The child of the death test runs the test again and is given the same folder.
  const testsupport::TempDir dir;
  const std::string path = dir.file("console.txt");
  // The child sends standard output to the file, so the message can be read after it exits with
  // code 1.
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
        PackedSym a(1, 1.0);
        PackedSym u;
        double logdet;
        int nullity;
        double ratio;
        tri(a, n, u, logdet, nullity, ratio);
      },
      ::testing::ExitedWithCode(1),
      "");
  char field[8];
  // The order is right-aligned in four characters: -120 fills the field, and 0 is three blanks and
  // 0.
  std::snprintf(field, sizeof field, "%4d", n);
  const std::string expected = std::string("* SUBROUTINE TRI . N =") + field;
  const std::string console = testsupport::read_bytes(path);
  EXPECT_NE(console.find(expected), std::string::npos) << "console: [" << console << "]";
}

INSTANTIATE_TEST_SUITE_P(Orders, TriOrderBelowOne, ::testing::Values(0, -3, -120));

// ---------------------------------------------------------------------------------------------
// trin, tmpyx, insft, forsol
// ---------------------------------------------------------------------------------------------

TEST(Trin, WorkedExamplesAndAliasing) {
  // Packed upper order is (1,1), (1,2), (2,2), so {2, 1, 1} is U = [2 1; 0 1], whose inverse is
  // [0.5 -0.5; 0 1].
  PackedSym v;
  trin(packed({2, 1, 1}), 2, v);
  EXPECT_TRUE(bitwise_equal(v, packed({0.5, -0.5, 1})));
  // With a zero second pivot, row and column 2 of V are zero.
  trin(packed({1, 1, 0}), 2, v);
  EXPECT_TRUE(all_near(v, packed({1, 0, 0}), 0.0));  // V(1, 2) = (0 - 1) 0 is -0
  PackedSym same = packed({2, 1, 1});
  trin(same, 2, same);
  EXPECT_TRUE(bitwise_equal(same, packed({0.5, -0.5, 1})));
}

TEST(Trin, InverseOfARandomFactor) {
  const Index n = 20;
  PackedSym u;
  double logdet;
  int nullity;
  double ratio;
  tri(pack_lower(random_spd(n, 5)), n, u, logdet, nullity, ratio);
  PackedSym v;
  trin(u, n, v);
  // U V must be the identity.
  EXPECT_TRUE(all_near(matmul(upper_full(u), upper_full(v)), identity(n), 16 * n * kEps));
  PackedSym same = u;
  trin(same, n, same);
  EXPECT_TRUE(bitwise_equal(same, v));
}

TEST(Trin, ZeroPivotInTheMiddleGivesAZeroRowAndColumn) {
  // U with rows (1, 2, 3), (0, 0, 0), (0, 0, 4) in packed upper storage.
  const PackedSym u = packed({1, 2, 0, 3, 0, 4});
  PackedSym v;
  trin(u, 3, v);
  const ColMat vf = upper_full(v);
  for (Index k = 1; k <= 3; ++k) {
    EXPECT_EQ(vf(2, k), 0.0);
    EXPECT_EQ(vf(k, 2), 0.0);
  }
  EXPECT_EQ(vf(1, 1), 1.0);
  EXPECT_EQ(vf(3, 3), 0.25);
  // Row 2 is skipped, so V(1, 3) = -(2·0 + 3·0.25) / 1 = -0.75.
  EXPECT_EQ(vf(1, 3), -0.75);
}

TEST(Tmpyx, WorkedExampleAndZeroEntries) {
  Vec x = vec({1, 2});
  Vec y;
  // U'x with x = (1, 2) gives (2·1, 1·1 + 1·2) = (2, 3). x is expected to end equal to y as well.
  tmpyx(packed({2, 1, 1}), 2, x, y);
  EXPECT_TRUE(bitwise_equal(y, vec({2, 3})));
  EXPECT_TRUE(bitwise_equal(x, vec({2, 3})));

  // A zero x(1) contributes nothing, even through an infinite U(1, 2).
  Vec x2 = vec({0, 1});
  // 0 times infinity would be NaN. Skipping the zero x(1) leaves y(2) = 3·1.
  tmpyx(packed({2, kInf, 3}), 2, x2, y);
  EXPECT_TRUE(bitwise_equal(y, vec({0, 3})));
}

TEST(Tmpyx, RandomFactorMatchesTheTransposedProduct) {
  const Index n = 9;
  const PackedSym u = pack_lower(random_matrix(n, n, 17));  // any upper-packed values
  const ColMat uf = upper_full(u);
  Vec x = random_vec(n, 18);
  ColMat xc(n, 1);
  for (Index i = 1; i <= n; ++i) xc(i, 1) = x(i);
  const ColMat expected = matmul(transpose(uf), xc);
  Vec y;
  tmpyx(u, n, x, y);
  for (Index i = 1; i <= n; ++i) EXPECT_NEAR(y(i), expected(i, 1), 8 * n * kEps) << i;
}

TEST(Insft, WorkedExamplesAndAliasing) {
  PackedSym c;
  // U'U = [4 2; 2 2], whose inverse [0.5 -0.5; -0.5 1] packs to {0.5, -0.5, 1}.
  insft(packed({2, 1, 1}), 2, c);
  EXPECT_TRUE(bitwise_equal(c, packed({0.5, -0.5, 1})));
  insft(packed({1, 1, 0}), 2, c);
  EXPECT_TRUE(bitwise_equal(c, packed({1, 0, 0})));
  PackedSym same = packed({2, 1, 1});
  insft(same, 2, same);
  EXPECT_TRUE(bitwise_equal(same, packed({0.5, -0.5, 1})));
}

TEST(Insft, InverseFromTheFactor) {
  const Index n = 25;
  const ColMat a = random_spd(n, 15);
  PackedSym u;
  double logdet;
  int nullity;
  double ratio;
  tri(pack_lower(a), n, u, logdet, nullity, ratio);
  PackedSym c;
  insft(u, n, c);
  // C A must be the identity.
  EXPECT_TRUE(all_near(matmul(unpack(c), a), identity(n), 64 * n * kEps));
  PackedSym same = u;
  insft(same, n, same);
  EXPECT_TRUE(bitwise_equal(same, c));
}

TEST(Insft, SingularMatrixGivesTheInverseOfTheRegularPart) {
  // Row and column 3 are the sums of rows and columns 1 and 2 (integers, so exactly), so the
  // third pivot is zero.
  const ColMat g = mat(4, 4, {4, 1, 5, 0, 1, 3, 4, 1, 5, 4, 9, 1, 0, 1, 1, 5});
  PackedSym u;
  double logdet;
  int nullity;
  double ratio;
  tri(pack_lower(g), 4, u, logdet, nullity, ratio);
  EXPECT_EQ(nullity, 1);
  // tri leaves a zero on the diagonal at the dependent row.
  EXPECT_EQ(upper_full(u)(3, 3), 0.0);
  PackedSym c;
  insft(u, 4, c);
  const ColMat cf = unpack(c);
  for (Index k = 1; k <= 4; ++k) {
    EXPECT_EQ(cf(3, k), 0.0);
    EXPECT_EQ(cf(k, 3), 0.0);
  }
  // The other rows and columns form the inverse of g without row and column 3.
  ColMat sub(3, 3);
  ColMat csub(3, 3);
  const Index keep[] = {1, 2, 4};
  for (Index i = 0; i < 3; ++i) {
    for (Index j = 0; j < 3; ++j) {
      sub(i + 1, j + 1) = g(keep[i], keep[j]);
      csub(i + 1, j + 1) = cf(keep[i], keep[j]);
    }
  }
  EXPECT_TRUE(all_near(matmul(csub, sub), identity(3), 64 * kEps));
}

TEST(Forsol, WorkedExampleInPlace) {
  Vec b = vec({2, 3});
  // U' = [2 0; 1 1], so b = (2, 3) gives x1 = 1 and x2 = 3 - 1 = 2. The same array is both the
  // right-hand side and the result.
  forsol(packed({2, 1, 1}), 2, b.data(), 1, 2, b.data());
  EXPECT_TRUE(bitwise_equal(b, vec({1, 2})));
}

TEST(Forsol, SeveralColumnsWithALeadingDimension) {
  const Index n = 8;
  // Columns of b and x are 11 elements apart, and only their first 8 rows are used.
  const Index ld = 11;
  const Index ncol = 3;
  PackedSym u;
  double logdet;
  int nullity;
  double ratio;
  tri(pack_lower(random_spd(n, 44)), n, u, logdet, nullity, ratio);
  const ColMat b = random_matrix(ld, ncol, 45);
  // Filling x with NaN shows that rows beyond n are left untouched.
  ColMat x(ld, ncol, kNan);
  forsol(u, n, b, ncol, ld, x);
  ColMat xs(n, ncol);
  ColMat bs(n, ncol);
  for (Index q = 1; q <= ncol; ++q) {
    for (Index i = 1; i <= n; ++i) {
      xs(i, q) = x(i, q);
      bs(i, q) = b(i, q);
    }
    for (Index i = n + 1; i <= ld; ++i) EXPECT_TRUE(std::isnan(x(i, q)));  // rows beyond n
  }
  EXPECT_TRUE(all_near(matmul(transpose(upper_full(u)), xs), bs, 32 * n * kEps));
  ColMat same = b;
  forsol(u, n, same, ncol, ld, same);
  for (Index q = 1; q <= ncol; ++q) {
    for (Index i = 1; i <= n; ++i) EXPECT_EQ(same(i, q), x(i, q));
  }
}

TEST(Forsol, ZeroPivotGivesZero) {
  Vec b = vec({2, 3});
  Vec x(2);
  // U(1, 1) = 0 gives x1 = 0, and then x2 = (3 - 1·0) / 1 = 3.
  forsol(packed({0, 1, 1}), 2, b.data(), 1, 2, x.data());
  EXPECT_TRUE(bitwise_equal(x, vec({0, 3})));
}

// ---------------------------------------------------------------------------------------------
// sweepns and sweeps
// ---------------------------------------------------------------------------------------------

TEST(Sweepns, SameStepAsSweepWithoutTheTest) {
  const ColMat a = random_matrix(6, 6, 71, 0.5, 1.5);
  // Pivot rows 1, 3 and 5 and columns 1 and 4. sweepns must match sweep bit for bit wherever sweep
  // reports kOk.
  for (Index p = 1; p <= 6; p += 2) {
    for (Index q = 1; q <= 6; q += 3) {
      ColMat b = a;
      ColMat c = a;
      ASSERT_EQ(sweep(b, p, q), SweepStatus::kOk);
      sweepns(c, 6, p, q);
      EXPECT_TRUE(bitwise_equal(c, b)) << p << "," << q;
    }
  }
}

TEST(Sweepns, ZeroPivotCompletesWithNonFiniteValues) {
  ColMat a = mat(2, 2, {0, 1, 1, 1});
  sweepns(a, 2, 1, 1);
  // With no pivot check, the zero pivot's reciprocal is infinite, and the other elements become
  // non-finite.
  EXPECT_TRUE(std::isinf(a(1, 1)));
  EXPECT_FALSE(std::isfinite(a(2, 2)));
}

TEST(Sweepns, LeadingBlockOfALargerArray) {
  ColMat a = random_matrix(5, 5, 72, 0.5, 1.5);
  ColMat block(3, 3);
  for (Index j = 1; j <= 3; ++j) {
    for (Index i = 1; i <= 3; ++i) block(i, j) = a(i, j);
  }
  const ColMat before = a;
  // Order 3 on a 5 × 5 array: only the leading 3 × 3 block may change.
  sweepns(a, 3, 2, 3);
  sweepns(block, 3, 2, 3);
  for (Index j = 1; j <= 5; ++j) {
    for (Index i = 1; i <= 5; ++i) {
      if (i <= 3 && j <= 3) {
        EXPECT_EQ(a(i, j), block(i, j));
      } else {
        EXPECT_EQ(a(i, j), before(i, j));
      }
    }
  }
}

// The full matrix that a swept triangle and its signs represent.
ColMat represented(const PackedSym& s, const std::vector<std::int32_t>& g) {
  // An element above the diagonal is the stored (c, r) element times g(r) g(c). It therefore
  // changes sign when exactly one of the two rows has been swept an odd number of times.
  const Index n = s.order();
  ColMat f(n, n);
  for (Index r = 1; r <= n; ++r) {
    for (Index c = 1; c <= n; ++c) {
      if (r >= c) {
        f(r, c) = s(r, c);
      } else {
        f(r, c) = static_cast<double>(g[static_cast<std::size_t>(r - 1)] *
                                      g[static_cast<std::size_t>(c - 1)]) *
                  s(c, r);
      }
    }
  }
  return f;
}

TEST(Sweeps, WorkedExample) {
  PackedSym s = packed({2, 1, 1});
  std::vector<std::int32_t> g = {1, 1};
  // Sweeping pivot 1 of [2 1; 1 1] gives 1/2 = 0.5, then -1/2 below it, then 1 - 1·1/2 = 0.5, and
  // g(1) becomes -1. The represented (1, 2) is (-1)(1)(-0.5) = 0.5.
  sweeps(s, g, 2, 1);
  EXPECT_TRUE(bitwise_equal(s, packed({0.5, -0.5, 0.5})));
  EXPECT_EQ(g, (std::vector<std::int32_t>{-1, 1}));
  EXPECT_EQ(represented(s, g)(1, 2), 0.5);
  // After the second pivot the triangle holds the inverse [1 -1; -1 2] of [2 1; 1 1].
  sweeps(s, g, 2, 2);
  EXPECT_TRUE(bitwise_equal(s, packed({1, -1, 2})));
  EXPECT_EQ(g, (std::vector<std::int32_t>{-1, -1}));
}

TEST(Sweeps, RepresentsTheFullSweepThroughASequenceOfPivots) {
  const Index n = 7;
  const ColMat a = random_spd(n, 81);
  PackedSym s = pack_lower(a);
  std::vector<std::int32_t> g(n, 1);
  ColMat full = a;
  for (const Index k : {3, 1, 6, 3, 7, 2}) {
    sweeps(s, g, n, k);
    ASSERT_EQ(sweep(full, k, k), SweepStatus::kOk);
    EXPECT_TRUE(all_near(represented(s, g), full, 256 * kEps * max_abs(full))) << "pivot " << k;
  }
  // Row 3 was swept twice: its sign is back to +1; rows 1, 2, 6, 7 once.
  EXPECT_EQ(g, (std::vector<std::int32_t>{-1, -1, 1, 1, 1, -1, -1}));
}

TEST(Sweeps, AllPivotsOnceInvertInPlace) {
  const Index n = 30;
  const ColMat a = random_spd(n, 82);
  PackedSym s = pack_lower(a);
  std::vector<std::int32_t> g(n, 1);
  // Sweeping every pivot once inverts the matrix and leaves every sign at -1.
  for (Index k = 1; k <= n; ++k) sweeps(s, g, n, k);
  for (const std::int32_t sign : g) EXPECT_EQ(sign, -1);
  EXPECT_TRUE(all_near(matmul(unpack(s), a), identity(n), 256 * n * kEps));
}

TEST(Sweeps, TwiceRestoresValuesAndSign) {
  const Index n = 6;
  const PackedSym a = pack_lower(random_spd(n, 83));
  for (Index k = 1; k <= n; ++k) {
    PackedSym s = a;
    std::vector<std::int32_t> g(n, 1);
    sweeps(s, g, n, k);
    EXPECT_EQ(g[static_cast<std::size_t>(k - 1)], -1);
    sweeps(s, g, n, k);
    EXPECT_EQ(g, std::vector<std::int32_t>(n, 1));
    // Near, not bitwise: the round trip rounds twice.
    EXPECT_TRUE(all_near(s, a, 64 * kEps)) << "pivot " << k;
  }
}

TEST(Sweeps, OrderOneAndZeroPivot) {
  PackedSym s(1, 4.0);
  std::vector<std::int32_t> g = {1};
  sweeps(s, g, 1, 1);
  EXPECT_EQ(s.at(1), 0.25);
  EXPECT_EQ(g[0], -1);

  PackedSym z = packed({0, 1, 1});
  std::vector<std::int32_t> gz = {1, 1};
  sweeps(z, gz, 2, 1);
  // As with sweepns, a zero pivot gives an infinite reciprocal and non-finite values.
  EXPECT_TRUE(std::isinf(z.at(1)));
  EXPECT_FALSE(std::isfinite(z.at(3)));
}

TEST(Sweeps, LeadingOrderOfALargerArray) {
  // A bordered matrix swept on its first n pivots only: the border is not touched by the
  // order-n sweep of the leading block.
  const PackedSym big = pack_lower(random_spd(5, 84));
  PackedSym s = big;
  std::vector<std::int32_t> g(5, 1);
  // Order 3 on order-5 storage: the first six packed positions form the leading 3 × 3 block.
  sweeps(s, g, 3, 2);
  PackedSym lead(3);
  for (Index k = 1; k <= 6; ++k) lead.at(k) = big.at(k);
  std::vector<std::int32_t> gl(3, 1);
  sweeps(lead, gl, 3, 2);
  for (Index k = 1; k <= 6; ++k) EXPECT_EQ(s.at(k), lead.at(k)) << k;
  // Positions 7 to 15, which hold rows 4 and 5, and g[3] must not change.
  for (Index k = 7; k <= 15; ++k) EXPECT_EQ(s.at(k), big.at(k)) << k;
  EXPECT_EQ(g[3], 1);
}

TEST(Sweeps, BorderedSweepSolvesTheFreeBlock) {
  // [H g; g' c] swept on the pivots of F = {1, 2, 3} stores -(H^-1 g) in the border row; the
  // represented element above the diagonal is +(H^-1 g) by the sign rule.
  const Index p = 3;
  const ColMat h = random_spd(p, 85);
  const Vec grad = random_vec(p, 86);
  PackedSym s(p + 1);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= i; ++j) s(i, j) = h(i, j);
    s(p + 1, i) = grad(i);
  }
  s(p + 1, p + 1) = 0.0;
  std::vector<std::int32_t> g(p + 1, 1);
  for (Index k = 1; k <= p; ++k) sweeps(s, g, p + 1, k);
  const ColMat full = represented(s, g);
  for (Index i = 1; i <= p; ++i) {
    double h_stored = 0.0;
    double h_above = 0.0;
    for (Index j = 1; j <= p; ++j) {
      // h_stored uses the stored border row, and h_above uses the represented element above the
      // diagonal.
      h_stored += h(i, j) * s(p + 1, j);
      h_above += h(i, j) * full(j, p + 1);
    }
    EXPECT_NEAR(h_stored, -grad(i), 64 * kEps) << i;
    EXPECT_NEAR(h_above, grad(i), 64 * kEps) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Packed matrix-vector kernels
// ---------------------------------------------------------------------------------------------

TEST(Diagasap, DiagonalOfTheCongruence) {
  const Index n = 9;
  const Index m = 4;
  const ColMat a = random_matrix(n, m, 91);
  const PackedSym s = pack_lower(random_spd(m, 92));
  Vec d;
  // d(i) must be the diagonal of A S A', compared against the full product from prodasap.
  diagasap(a, n, m, s, d);
  PackedSym full;
  prodasap(s, a, full);
  for (Index i = 1; i <= n; ++i) EXPECT_NEAR(d(i), full(i, i), 16 * m * m * kEps) << i;

  // With S the identity, d(i) is the sum of squares of row i of A.
  diagasap(a, n, m, pack_lower(identity(m)), d);
  for (Index i = 1; i <= n; ++i) {
    double ss = 0.0;
    for (Index k = 1; k <= m; ++k) ss += a(i, k) * a(i, k);
    EXPECT_NEAR(d(i), ss, 8 * m * kEps);
  }
}

TEST(Smpyx, ProductsAndSkips) {
  const Index n = 7;
  const PackedSym s = pack_lower(testsupport::random_symmetric(n, 93));
  const Vec x = random_vec(n, 94);
  Vec y;
  // smpyx gives y = S x. s2mpyx uses the squared elements of S.
  smpyx(s, n, x, y);
  Vec y2;
  s2mpyx(s, n, x, y2);
  const ColMat sf = unpack(s);
  for (Index j = 1; j <= n; ++j) {
    double e1 = 0.0;
    double e2 = 0.0;
    for (Index i = 1; i <= n; ++i) {
      e1 += sf(j, i) * x(i);
      e2 += sf(j, i) * sf(j, i) * x(i);
    }
    EXPECT_NEAR(y(j), e1, 8 * n * kEps);
    EXPECT_NEAR(y2(j), e2, 8 * n * kEps);
  }

  const PackedSym eye = pack_lower(identity(n));
  smpyx(eye, n, x, y);
  EXPECT_TRUE(bitwise_equal(y, x));
  s2mpyx(eye, n, x, y);
  EXPECT_TRUE(bitwise_equal(y, x));

  // A zero or NaN x(i) is skipped, even where row i of S is infinite.
  PackedSym bad = eye;
  bad(2, 1) = kInf;
  bad(3, 2) = kInf;
  const Vec xz = vec({1, 0, 2, 3, 4, 5, 6});
  smpyx(bad, n, xz, y);
  // Here x(2) = 0 skips the infinite S(1, 2) and S(3, 2), so y(1) = 1 and y(3) = 2 instead of NaN.
  // y(2) = inf·1 + inf·2 = inf.
  EXPECT_TRUE(bitwise_equal(y, vec({1, kInf, 2, 3, 4, 5, 6})));
  s2mpyx(bad, n, xz, y);
  EXPECT_TRUE(bitwise_equal(y, vec({1, kInf, 2, 3, 4, 5, 6})));
  const Vec xn = vec({1, kNan, 2, 3, 4, 5, 6});
  smpyx(eye, n, xn, y);
  // A NaN x(2) is skipped as a whole, so y(2) gets no term and stays 0.
  EXPECT_TRUE(bitwise_equal(y, vec({1, 0, 2, 3, 4, 5, 6})));
}

TEST(Diabpbas, Formula) {
  const Index n = 6;
  const PackedSym s = pack_lower(testsupport::random_symmetric(n, 95));
  const Vec a = random_vec(n, 96);
  const Vec b = random_vec(n, 97);
  Vec d;
  diabpbas(a, b, s, n, d);
  Vec d_swapped;
  // The formula is symmetric in a and b, so swapping them gives the same d.
  diabpbas(b, a, s, n, d_swapped);
  for (Index i = 1; i <= n; ++i) {
    double e = 0.0;
    for (Index j = 1; j <= n; ++j) {
      if (j != i) e += s(i, j) * (a(i) * b(j) + a(j) * b(i));
    }
    EXPECT_NEAR(d(i), e, 16 * n * kEps) << i;
    EXPECT_NEAR(d_swapped(i), d(i), 16 * n * kEps);
  }

  // a = b: d(i) = 2 a(i) sum over j != i of S(i, j) a(j).
  diabpbas(a, a, s, n, d);
  for (Index i = 1; i <= n; ++i) {
    double e = 0.0;
    for (Index j = 1; j <= n; ++j) {
      if (j != i) e += s(i, j) * a(j);
    }
    EXPECT_NEAR(d(i), 2 * a(i) * e, 16 * n * kEps);
  }

  // The diagonal of S is never used.
  PackedSym diag(n, 0.0);
  for (Index i = 1; i <= n; ++i) diag(i, i) = 3.0 + static_cast<double>(i);
  diabpbas(a, b, diag, n, d);
  // With only diagonal elements present, every term is excluded, so d is zero.
  EXPECT_TRUE(bitwise_equal(d, Vec(n, 0.0)));
}

TEST(Dsabpbas, Formula) {
  const Index n = 5;
  const PackedSym s = pack_lower(testsupport::random_symmetric(n, 98));
  const Vec a = random_vec(n, 99);
  Vec b = random_vec(n, 100);
  b(3) = 0.0;
  Vec a0 = a;
  a0(3) = 0.0;  // a(3) = b(3) = 0: index 3 skipped as j and as k
  Vec d;
  dsabpbas(a0, b, s, n, d);
  for (Index i = 1; i <= n; ++i) {
    double e = 0.0;
    for (Index k = 1; k <= n; ++k) {
      for (Index j = 1; j <= n; ++j) {
        if (j != k) e += s(i, j) * s(i, k) * (a0(k) * b(j) + a0(j) * b(k));
      }
    }
    EXPECT_NEAR(d(i), e, 32 * n * n * kEps) << i;
  }
  dsabpbas(a, b, pack_lower(identity(n)), n, d);
  // With S the identity, S(i, j) S(i, k) is nonzero only for j = k = i, which the formula
  // excludes, so d is zero.
  EXPECT_TRUE(bitwise_equal(d, Vec(n, 0.0)));
}

}  // namespace
}  // namespace kelm::util
