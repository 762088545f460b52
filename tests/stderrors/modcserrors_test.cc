// The bordered method as a whole: standard errors against dense evaluations of the bordered
// inverse (the plain inverse with one factor), the sandwich of the least-squares path, and the
// diagnostics section.

#include "stderrors/modcserrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/io.h"
#include "tests/stderrors/modcserrors_test_util.h"
#include "tests/support/numeric.h"
#include "utilities/modmatutil.h"

namespace kelm::stderrors {
namespace {

using test::fmt17;
using util::ColMat;
using util::Index;
using util::PackedSym;

// Packed model correlation matrix L Phi L' with an exact unit diagonal, the R the routines under
// test receive.
PackedSym rho_hat(const ColMat& L, const PackedSym& Phi) {
  PackedSym R;
  util::prodasap(Phi, L, R);
  for (Index i = 1; i <= L.rows(); ++i) R(i, i) = 1.0;
  return R;
}

// Packed m x m identity, used as Phi for orthogonal or one-factor solutions.
PackedSym identity(Index m) { return testsupport::pack_lower(testsupport::identity(m)); }

ColMat simple_structure(Index p, Index m, std::uint64_t seed) {
  ColMat L = testsupport::random_matrix(p, m, seed, -0.2, 0.2);
  // Each row gets 0.6 added on factor (i-1)%m+1 on top of small random loadings in [-0.2, 0.2].
  for (Index i = 1; i <= p; ++i) L(i, (i - 1) % m + 1) += 0.6;
  return L;
}

const std::vector<std::string> kHeading = test::box("Bordered Information Matrix Diagnostics");

// Expected report when nothing is trapped: heading, blank line, message, violation line with the
// preformatted value, blank line.
std::vector<std::string> clean_report(const std::string& violation) {
  std::vector<std::string> lines = kHeading;
  lines.push_back(" ");
  lines.push_back(" No errors trapped in calculations.");
  lines.push_back("Maximum constraint violation: " + violation);
  lines.push_back(" ");
  return lines;
}

// Covariance of the parameters from the information H and constraint rows C (ncons x npar):
// the parameter block of the inverse of [H C'; C 0].
ColMat bordered_covariance(const ColMat& H, const ColMat& C) {
  // The bordered matrix has order npar + ncons.
  const Index npar = H.rows(), ncons = C.rows(), n = npar + ncons;
  ColMat full(n, n);
  for (Index i = 1; i <= npar; ++i) {
    for (Index j = 1; j <= npar; ++j) full(i, j) = H(i, j);
  }
  for (Index q = 1; q <= ncons; ++q) {
    // C fills the lower-left block and C' the upper-right, so the bordered matrix is symmetric.
    for (Index j = 1; j <= npar; ++j) full(npar + q, j) = full(j, npar + q) = C(q, j);
  }
  const ColMat inv = test::dense_inverse(full);
  // Only the leading npar x npar block of the inverse is the parameter covariance; the rest is
  // discarded.
  ColMat cov(npar, npar);
  for (Index i = 1; i <= npar; ++i) {
    for (Index j = 1; j <= npar; ++j) cov(i, j) = inv(i, j);
  }
  return cov;
}

// With one factor nothing is bordered: the standard errors are the square roots of the
// diagonal of the inverse information divided by N - 1, and the report shows a zero violation.
TEST(Cserrors, OneFactorIsThePlainInverse) {
  const ColMat L = simple_structure(6, 1, 3);
  // With one factor there are no factor correlations, so both rotation kinds must give the same
  // loading errors; the reference information is therefore always built as orthogonal.
  for (int rotkind : {kOrthogonal, kOblique}) {
    PackedSym H(6);
    h_of_pinv(L, identity(1), kOrthogonal, rho_hat(L, identity(1)), H);
    const ColMat cov = test::dense_inverse(testsupport::unpack(H));
    ColMat se;
    // Preset to 7.0 to check whether cserrors writes sephi: oblique sets its single diagonal
    // element to 0, orthogonal leaves it untouched.
    PackedSym sephi(1, 7.0);
    test::ReportCapture report("onefactor");
    cserrors(CserrorsArgs{.unit = platform::kReport,
                          .N = 201,
                          .FacMat = L,
                          .PhiMat = identity(1),
                          .InfoKind = kNormalTheory,
                          .RotKind = rotkind,
                          .name = "CF-VARIMAX",
                          .par = -1.0,
                          .RowWtCode = 1,
                          .TYPDER = 1,
                          .TarMat = nullptr,
                          .MaskMat = nullptr,
                          .DEREPS = 1e-3},
             se,
             sephi);
    for (Index i = 1; i <= 6; ++i) {
      // N = 201, so the covariance is divided by N - 1 = 200.
      const double want = std::sqrt(cov(i, i) / 200.0);
      EXPECT_NEAR(se(i, 1), want, 1e-12 * want) << i << " " << fmt17(se(i, 1));
    }
    EXPECT_EQ(sephi.at(1), rotkind == kOblique ? 0.0 : 7.0);
    // A single factor has no constraints, so the violation prints as zero.
    EXPECT_EQ(report.lines(), clean_report("      0.000E+00"));
  }
}

// The least-squares path: the sandwich H^-1 (D' Gamma D) H^-1 of the least-squares information
// and the middle matrix.
TEST(Cserrors, LeastSquaresSandwichWithOneFactor) {
  const ColMat L = simple_structure(5, 1, 4);
  PackedSym H(5);
  h_of_i(L, identity(1), kOrthogonal, H);
  PackedSym G;
  dpgammad(rho_hat(L, identity(1)), L, identity(1), kOrthogonal, G);
  const ColMat Hi = test::dense_inverse(testsupport::unpack(H));
  // Sandwich covariance Hi G Hi, where G is the middle matrix from dpgammad.
  const ColMat cov = testsupport::matmul(testsupport::matmul(Hi, testsupport::unpack(G)), Hi);
  ColMat se;
  PackedSym sephi;
  cserrors(CserrorsArgs{.unit = platform::kReport,
                        .N = 101,
                        .FacMat = L,
                        .PhiMat = identity(1),
                        .InfoKind = kLeastSquares,
                        .RotKind = kOrthogonal,
                        .name = "CF-VARIMAX",
                        .par = -1.0,
                        .RowWtCode = 1,
                        .TYPDER = 1,
                        .TarMat = nullptr,
                        .MaskMat = nullptr,
                        .DEREPS = 1e-3},
           se,
           sephi);
  for (Index i = 1; i <= 5; ++i) {
    // N = 101, hence division by 100.
    const double want = std::sqrt(cov(i, i) / 100.0);
    EXPECT_NEAR(se(i, 1), want, 1e-12 * want) << i;
  }
}

struct Case {
  const char* label;
  Index p, m;
  int rotkind;
  int infokind;
  int rowwt;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class BorderedStandardErrors : public ::testing::TestWithParam<Case> {};

// Standard errors against the dense bordered inverse from the information block and the
// constraint rows, for both information kinds and rotation kinds.
TEST_P(BorderedStandardErrors, MatchTheDenseBorderedInverse) {
  const Case& c = GetParam();
  const bool oblique = c.rotkind == kOblique;
  const ColMat L = simple_structure(c.p, c.m, 50 + static_cast<std::uint64_t>(c.p));
  PackedSym Phi = identity(c.m);
  if (oblique) {
    for (Index k = 2; k <= c.m; ++k) {
      for (Index l = 1; l < k; ++l) Phi(k, l) = 0.25;
    }
  }
  const Index pm = c.p * c.m;
  // Example for m = 3: oblique gives npar = 3p + 3 and ncons = 6, orthogonal gives npar = 3p and
  // ncons = 3.
  const Index npar = oblique ? pm + c.m * (c.m - 1) / 2 : pm;
  const Index ncons = oblique ? c.m * (c.m - 1) : c.m * (c.m - 1) / 2;
  const PackedSym R = rho_hat(L, Phi);

  // Sized for the whole bordered matrix: the information fills the leading npar block, and the
  // constraint routine then writes the trailing ncons rows.
  PackedSym B(npar + ncons, 0.0);
  if (c.infokind == kNormalTheory) {
    h_of_pinv(L, Phi, c.rotkind, R, B);
  } else {
    h_of_i(L, Phi, c.rotkind, B);
  }
  // Receives the largest constraint violation; the printed value in the report is checked against
  // it at the end.
  double maxcon = 0.0;
  (oblique ? oblibor : orthbor)(ConstraintArgs{.unit = platform::kReport,
                                               .FacMat = L,
                                               .PhiMat = Phi,
                                               .TarMat = nullptr,
                                               .MaskMat = nullptr,
                                               .name = "GEOMIN",
                                               .par = 0.01,
                                               .RowWtCode = c.rowwt,
                                               .npar = npar,
                                               .TYPDER = 4,
                                               .step = 1e-3},
                                B,
                                maxcon);
  // Splits the bordered matrix into the information block H and the constraint rows C.
  ColMat H(npar, npar), C(ncons, npar);
  for (Index i = 1; i <= npar; ++i) {
    for (Index j = 1; j <= npar; ++j) H(i, j) = B(i, j);
  }
  for (Index q = 1; q <= ncons; ++q) {
    for (Index j = 1; j <= npar; ++j) C(q, j) = B(npar + q, j);
  }
  ColMat cov = bordered_covariance(H, C);
  // The least-squares path replaces the bordered covariance by the sandwich cov G cov.
  if (c.infokind != kNormalTheory) {
    PackedSym G;
    dpgammad(R, L, Phi, c.rotkind, G);
    cov = testsupport::matmul(testsupport::matmul(cov, testsupport::unpack(G)), cov);
  }
  ColMat se;
  PackedSym sephi;
  test::ReportCapture report(c.label);
  cserrors(CserrorsArgs{.unit = platform::kReport,
                        .N = 301,
                        .FacMat = L,
                        .PhiMat = Phi,
                        .InfoKind = c.infokind,
                        .RotKind = c.rotkind,
                        .name = "GEOMIN",
                        .par = 0.01,
                        .RowWtCode = c.rowwt,
                        .TYPDER = 4,
                        .TarMat = nullptr,
                        .MaskMat = nullptr,
                        .DEREPS = 1e-3},
           se,
           sephi);
  for (Index j = 1; j <= c.m; ++j) {
    for (Index i = 1; i <= c.p; ++i) {
      // Loadings are in column-major order, so se(i,j) is parameter (j-1)p + i.
      const Index a = (j - 1) * c.p + i;
      const double want = std::sqrt(cov(a, a) / 300.0);
      EXPECT_NEAR(se(i, j), want, 1e-9 * want) << i << " " << j << " " << fmt17(se(i, j));
    }
  }
  if (oblique) {
    Index a = pm;
    for (Index k = 1; k <= c.m; ++k) {
      // Factor variances are fixed at 1, so their errors must be exactly 0.
      EXPECT_EQ(sephi(k, k), 0.0);
      for (Index l = 1; l < k; ++l) {
        ++a;
        const double want = std::sqrt(cov(a, a) / 300.0);
        EXPECT_NEAR(sephi(k, l), want, 1e-9 * want) << k << " " << l;
      }
    }
  }
  const auto lines = report.lines();
  // Seven lines: lines[4] and lines[5] are the message and the violation, which puts the heading
  // in lines[0] to lines[2] and a blank line in lines[3].
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], " No errors trapped in calculations.");
  EXPECT_EQ(lines[5].substr(0, 30), "Maximum constraint violation: ");
  // A 30-character label plus a 15-character number field, as in "      0.000E+00".
  EXPECT_EQ(lines[5].size(), 45u);
  // Only the printed digits are compared, so the tolerance allows for their rounding.
  EXPECT_NEAR(std::strtod(lines[5].c_str() + 30, nullptr), maxcon, 5e-3 * maxcon);
}

INSTANTIATE_TEST_SUITE_P(
    Solutions,
    BorderedStandardErrors,
    ::testing::Values(Case{"NormalOrthogonal", 6, 2, kOrthogonal, kNormalTheory, 1},
                      Case{"NormalOrthogonalKaiser", 7, 3, kOrthogonal, kNormalTheory, 2},
                      Case{"NormalOblique", 7, 3, kOblique, kNormalTheory, 1},
                      Case{"NormalObliqueKaiser", 6, 2, kOblique, kNormalTheory, 2},
                      Case{"LeastSquaresOrthogonal", 6, 2, kOrthogonal, kLeastSquares, 1},
                      Case{"LeastSquaresOblique", 8, 3, kOblique, kLeastSquares, 2}),
    [](const auto& tp) { return std::string(tp.param.label); });

// Two variables with equal loadings make P singular: the second drops out of the information,
// its loading is never pivoted, and the report carries the warning and the counts.
TEST(Cserrors, RedundantParameterWarning) {
  ColMat L(4, 1);
  // Two loadings of 1.0 give variables 1 and 2 a model correlation of 1.
  L(1, 1) = 1.0;
  L(2, 1) = 1.0;
  L(3, 1) = 0.5;
  L(4, 1) = 0.6;
  ColMat se;
  PackedSym sephi;
  test::ReportCapture report("redundant");
  cserrors(CserrorsArgs{.unit = platform::kReport,
                        .N = 10,
                        .FacMat = L,
                        .PhiMat = identity(1),
                        .InfoKind = kNormalTheory,
                        .RotKind = kOrthogonal,
                        .name = "CF-VARIMAX",
                        .par = -1.0,
                        .RowWtCode = 1,
                        .TYPDER = 1,
                        .TarMat = nullptr,
                        .MaskMat = nullptr,
                        .DEREPS = 1e-3},
           se,
           sephi);
  // The warning and redundancy counts replace both the no-error message and the violation line.
  std::vector<std::string> want = kHeading;
  want.insert(want.end(),
              {" ",
               " Warning: Redundant parameters and/or constraints!",
               "    Number of redundant parameters  :    1",
               "    Number of redundant constraints :    0",
               " "});
  EXPECT_EQ(report.lines(), want);
  // The dropped loading gets an exact zero error, and the others must still be positive.
  EXPECT_EQ(se(2, 1), 0.0);
  for (Index i : {1, 3, 4}) EXPECT_GT(se(i, 1), 0.0) << i;
}

}  // namespace
}  // namespace kelm::stderrors
