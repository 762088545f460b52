// Guarded inversion of the bordered matrix and the standard errors from its parameter block.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/process.h"
#include "stderrors/modcserrors.h"
#include "tests/stderrors/modcserrors_test_util.h"
#include "tests/support/numeric.h"

namespace kelm::stderrors {
namespace {

using test::fmt17;
using testsupport::packed;
using util::ColMat;
using util::Index;
using util::PackedSym;

struct Inverted {
  PackedSym A;
  int nredpar = -1;
  int nredcon = -1;
};

Inverted invert(PackedSym A, Index ncons) {
  Inverted r;
  const Index nbord = A.order();
  bordinv(platform::kReport, A, nbord, ncons, r.nredpar, r.nredcon);
  r.A = A;
  return r;
}

void expect_packed(const PackedSym& got, std::initializer_list<double> want, double tol) {
  ASSERT_EQ(got.size(), static_cast<Index>(want.size()));
  Index e = 0;
  for (double w : want) {
    ++e;
    EXPECT_NEAR(got.at(e), w, tol) << "position " << e << ": " << fmt17(got.at(e));
  }
}

// ---------------------------------------------------------------------------------------------
// Worked examples

TEST(Bordinv, DiagonalInformationWithOneConstraint) {
  const Inverted r = invert(packed({2, 0, 1, 1, 1, 0}), 1);
  expect_packed(r.A, {1.0 / 3, -1.0 / 3, 1.0 / 3, 0, 0, 2.0 / 3}, 1e-15);
  EXPECT_EQ(r.nredpar, 0);
  EXPECT_EQ(r.nredcon, 0);
}

TEST(Bordinv, SingularInformationIdentifiedByTheConstraint) {
  const Inverted r = invert(packed({1, 1, 1, 1, -1, 0}), 1);
  expect_packed(r.A, {0.25, 0.25, 0.25, 0, 0, 0}, 1e-15);
  EXPECT_EQ(r.nredpar, 0);
  EXPECT_EQ(r.nredcon, 0);
}

TEST(Bordinv, SingularInformationWithoutConstraints) {
  Inverted r = invert(packed({1, 1, 1}), 0);
  expect_packed(r.A, {0, -1, 1}, 1e-15);
  EXPECT_EQ(r.nredpar, 1);
  EXPECT_EQ(r.nredcon, 0);

  r = invert(packed({4, 2, 1}), 0);
  expect_packed(r.A, {0.25, -0.5, 0}, 1e-15);
  EXPECT_EQ(r.nredpar, 1);
}

TEST(Bordinv, ZeroRowsAndRepeatedConstraints) {
  // A parameter with a zero row that no constraint touches is never swept.
  Inverted r = invert(packed({0, 0, 1}), 0);
  EXPECT_EQ(r.nredpar, 1);
  EXPECT_EQ(r.A.at(3), 1.0);

  // Two equal constraint rows: the later one is swept, the earlier one is redundant, and the
  // parameter they fix ends with variance 0.
  r = invert(packed({1, 0, 1, 1, 0, 0, 1, 0, 0, 0}), 2);
  EXPECT_EQ(r.nredpar, 0);
  EXPECT_EQ(r.nredcon, 1);
  EXPECT_NEAR(r.A.at(1), 0.0, 1e-15);
  EXPECT_NEAR(r.A.at(3), 1.0, 1e-15);

  // A zero constraint row: no augmentation, never swept, its diagonal ends at -vbar/1e-9.
  r = invert(packed({2, 0, 4, 0, 0, 0}), 1);
  EXPECT_EQ(r.nredcon, 1);
  EXPECT_EQ(r.nredpar, 0);
  expect_packed(r.A, {0.5, 0, 0.25, 0, 0, -3.0 / 1e-9}, 1e-6);
}

// A parameter that the redundancy test sets aside after the last constraint sweep is never
// swept; it counts as redundant, so the diagnostics cannot report a clean inversion.
// Gram matrix of v1 = 0.5 (-sin t, cos t, 0.01), v2 = (10, 0, 0), v3 = 9 (cos t, sin t, 0) with
// sin t = 0.1: rows 2 and 3 are swept first; row 1 keeps 1e-4 of its scale and qualifies, but
// sweeping it would leave row 2 (given rows 1 and 3) with only 1e-6 of its scale, so it is set
// aside, and with no constraint to sweep it never returns.
TEST(Bordinv, ParameterStillSetAsideAtTheEndIsRedundant) {
  const double sn = 0.1;
  const double cs = std::sqrt(1.0 - sn * sn);
  const double v[3][3] = {
      {-0.5 * sn, 0.5 * cs, 0.005}, {10.0, 0.0, 0.0}, {9.0 * cs, 9.0 * sn, 0.0}};
  ColMat G(3, 3);
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += v[a][k] * v[b][k];
      G(a + 1, b + 1) = s;
    }
  }
  const Inverted r = invert(testsupport::pack_lower(G), 0);
  EXPECT_EQ(r.nredpar, 1);
  EXPECT_EQ(r.nredcon, 0);
  // Row 1 was not swept: its diagonal is minus its remainder given rows 2 and 3.
  EXPECT_LT(r.A(1, 1), 0.0);
  EXPECT_NEAR(-r.A(1, 1) / G(1, 1), 1e-4, 1e-6);
}

// A parameter set aside comes back once a constraint row is swept. The same Gram matrix
// bordered by the constraint (0, 1, 0.9): its augmentation leaves the order of the sweeps as
// above (rows 2 and 3, then row 1 set aside); the constraint row is swept next, after which
// sweeping row 1 leaves row 2 enough of its scale, so row 1 is swept too. Nothing is then
// redundant and the parameter block is that of the inverse of [H c'; c 0]. Were the set-aside
// row kept out after the constraint sweep, it would count as redundant.
TEST(Bordinv, ParameterSetAsideReturnsAfterAConstraintSweep) {
  const double sn = 0.1;
  const double cs = std::sqrt(1.0 - sn * sn);
  const double v[3][3] = {
      {-0.5 * sn, 0.5 * cs, 0.005}, {10.0, 0.0, 0.0}, {9.0 * cs, 9.0 * sn, 0.0}};
  const double c[3] = {0.0, 1.0, 0.9};
  ColMat full(4, 4);
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += v[a][k] * v[b][k];
      full(a + 1, b + 1) = s;
    }
    full(4, a + 1) = full(a + 1, 4) = c[a];
  }
  const Inverted r = invert(testsupport::pack_lower(full), 1);
  EXPECT_EQ(r.nredpar, 0);
  EXPECT_EQ(r.nredcon, 0);
  const ColMat inverse = test::dense_inverse(full);
  for (Index i = 1; i <= 3; ++i) {
    for (Index j = 1; j <= i; ++j) {
      EXPECT_NEAR(r.A(i, j), inverse(i, j), 1e-8 * std::fabs(inverse(1, 1)))
          << "(" << i << "," << j << ")";
    }
    EXPECT_EQ(r.A(4, i), 0.0);
  }
}

// ---------------------------------------------------------------------------------------------
// Properties

// Without constraints the result is the inverse of a positive definite matrix.
TEST(Bordinv, InvertsAPositiveDefiniteMatrix) {
  for (Index n : {1, 2, 5, 12}) {
    const ColMat H = testsupport::random_spd(n, 40 + static_cast<std::uint64_t>(n));
    const Inverted r = invert(testsupport::pack_lower(H), 0);
    EXPECT_EQ(r.nredpar, 0);
    const ColMat product = testsupport::matmul(H, testsupport::unpack(r.A));
    EXPECT_LT(testsupport::max_abs_diff(product, testsupport::identity(n)), 1e-12) << n;
  }
}

// With constraints the parameter block is that of the inverse of [H C'; C 0], also when H is
// singular but the constraints identify it; the constraint block is minus the inverse's.
TEST(Bordinv, ParameterBlockOfTheBorderedInverse) {
  struct Shape {
    Index npar, ncons, rank;  // rank of H
  };
  for (const Shape s : {Shape{4, 1, 4}, Shape{6, 2, 6}, Shape{6, 2, 4}, Shape{9, 3, 6}}) {
    const ColMat B =
        testsupport::random_matrix(s.npar, s.rank, 7 + static_cast<std::uint64_t>(s.npar));
    const ColMat C =
        testsupport::random_matrix(s.ncons, s.npar, 9 + static_cast<std::uint64_t>(s.ncons));
    const Index n = s.npar + s.ncons;
    ColMat full(n, n);
    for (Index i = 1; i <= s.npar; ++i) {
      for (Index j = 1; j <= s.npar; ++j) {
        double h = 0.0;
        for (Index k = 1; k <= s.rank; ++k) h += B(i, k) * B(j, k);
        full(i, j) = h;
      }
    }
    for (Index q = 1; q <= s.ncons; ++q) {
      for (Index j = 1; j <= s.npar; ++j) {
        full(s.npar + q, j) = C(q, j);
        full(j, s.npar + q) = C(q, j);
      }
    }
    const ColMat inverse = test::dense_inverse(full);
    const Inverted r = invert(testsupport::pack_lower(full), s.ncons);
    EXPECT_EQ(r.nredpar, 0);
    EXPECT_EQ(r.nredcon, 0);
    for (Index i = 1; i <= n; ++i) {
      for (Index j = 1; j <= i; ++j) {
        double want = inverse(i, j);
        if (i > s.npar && j <= s.npar) want = 0.0;
        if (i > s.npar && j > s.npar) want = -want;
        EXPECT_NEAR(r.A(i, j), want, 1e-10 * std::max(1.0, test::dense_inverse(full)(i, i)))
            << s.npar << "/" << s.ncons << "/" << s.rank << " (" << i << "," << j << ")";
      }
    }
  }
}

// Fewer constraints than the rank deficiency: the unidentified directions stay unswept and
// are counted; every parameter variance that was computed is not negative.
TEST(Bordinv, UnidentifiedParametersAreCounted) {
  const Index npar = 6, rank = 3, ncons = 1;
  const ColMat B = testsupport::random_matrix(npar, rank, 77);
  const ColMat C = testsupport::random_matrix(ncons, npar, 78);
  ColMat full(npar + ncons, npar + ncons);
  for (Index i = 1; i <= npar; ++i) {
    for (Index j = 1; j <= npar; ++j) {
      for (Index k = 1; k <= rank; ++k) full(i, j) += B(i, k) * B(j, k);
    }
    full(npar + 1, i) = full(i, npar + 1) = C(1, i);
  }
  const Inverted r = invert(testsupport::pack_lower(full), ncons);
  EXPECT_EQ(r.nredpar, npar - rank - ncons);
  EXPECT_EQ(r.nredcon, 0);
}

// ---------------------------------------------------------------------------------------------
// Fatal input defects

std::vector<std::string> run_to_ending(PackedSym A,
                                       Index nbord,
                                       Index ncons,
                                       const std::string& tag) {
  const testsupport::TempDir dir;
  const std::string path = dir.file(tag + ".out");
  EXPECT_EXIT(
      {
        std::string name = path;
        if (platform::open_output(platform::kReport, name) != 0) std::abort();
        int a = 0;
        int b = 0;
        bordinv(platform::kReport, A, nbord, ncons, a, b);
        platform::end_process(platform::kExitSuccess);  // not reached
      },
      ::testing::ExitedWithCode(platform::kExitFailed),
      "");
  return test::ReportCapture::read_lines(path);
}

TEST(BordinvDeathTest, NegativeCounts) {
  EXPECT_EQ(run_to_ending(PackedSym(3, 1.0), 3, 5, "counts"),
            (std::vector<std::string>{"",
                                      "",
                                      " NEGATIVE NO. OF PARAMETERS OR CONSTRAINTS:     -2    5",
                                      " ERROR IN CALL TO BORDINV"}));
  EXPECT_EQ(run_to_ending(PackedSym(3, 1.0), 3, -1, "negcons")[2],
            " NEGATIVE NO. OF PARAMETERS OR CONSTRAINTS:      4   -1");
}

TEST(BordinvDeathTest, NegativeDiagonalElement) {
  PackedSym A(4, 0.0);
  A(1, 1) = 1.0;
  A(2, 2) = 2.0;
  A(3, 3) = -0.5;
  A(4, 4) = -3.0;
  EXPECT_EQ(
      run_to_ending(A, 4, 0, "diag"),
      (std::vector<std::string>{"",
                                "",
                                "    3TH DIAGONAL ELEMENT OF INFORMATION MATRIX < 0 :  -0.5000    ",
                                " ERROR IN CALL TO BORDINV"}));
  PackedSym B(2, 0.0);
  B(1, 1) = -2.5e-7;
  EXPECT_EQ(run_to_ending(B, 2, 1, "tiny")[2],
            "    1TH DIAGONAL ELEMENT OF INFORMATION MATRIX < 0 :  -0.2500E-06");
}

// ---------------------------------------------------------------------------------------------
// Standard errors

TEST(Serrors, ScalesAndTakesSignedRoots) {
  // p = 2, m = 1: the variance of loading (2,1) is 4 before scaling by 1/100.
  PackedSym I(3, 0.0);
  I(1, 1) = 1.0;
  I(2, 2) = 4.0;
  ColMat se;
  PackedSym sephi(1, 5.0);
  serrors(101, 2, 1, 2, kOrthogonal, I, se, sephi);
  EXPECT_NEAR(se(2, 1), 0.2, 1e-16);
  EXPECT_NEAR(se(1, 1), 0.1, 1e-16);
  EXPECT_NEAR(I(2, 2), 0.04, 1e-17);  // the block holds the covariance matrix itself
  EXPECT_EQ(I(3, 3), 0.0);            // behind the block: untouched
  EXPECT_EQ(sephi.at(1), 5.0);        // orthogonal: not touched

  PackedSym J(2, 0.0);
  J(2, 2) = -4.0;
  serrors(101, 2, 1, 2, kOrthogonal, J, se, sephi);
  EXPECT_NEAR(se(2, 1), -0.2, 1e-16);
}

TEST(Serrors, ObliquePositions) {
  // p = 3, m = 2: parameters 1..6 the loadings at positions 1, 3, 6, 10, 15, 21, parameter 7
  // the correlation at position 28.
  PackedSym I(7, 0.0);
  for (Index k = 1; k <= 7; ++k) I(k, k) = static_cast<double>(k * k);
  I(7, 1) = 100.0;
  ColMat se;
  PackedSym sephi;
  serrors(2, 3, 2, 7, kOblique, I, se, sephi);
  ASSERT_EQ(se.rows(), 3);
  ASSERT_EQ(se.cols(), 2);
  for (Index k = 1; k <= 6; ++k) {
    EXPECT_EQ(se((k - 1) % 3 + 1, (k - 1) / 3 + 1), static_cast<double>(k)) << k;
  }
  ASSERT_EQ(sephi.order(), 2);
  EXPECT_EQ(sephi.at(1), 0.0);
  EXPECT_EQ(sephi.at(2), 7.0);
  EXPECT_EQ(sephi.at(3), 0.0);

  // One factor, oblique: SERPhi is the single element 0.
  PackedSym one(2, 0.0);
  one(1, 1) = one(2, 2) = 1.0;
  PackedSym phi1(1, 3.0);
  serrors(5, 2, 1, 2, kOblique, one, se, phi1);
  EXPECT_EQ(phi1.at(1), 0.0);
}

}  // namespace
}  // namespace kelm::stderrors
