// The two standard-error methods against each other: at an exact solution (Shat the fitted
// model matrix) the delta theorem, Jac CovCanon Jac', and the bordered inverse of the
// information under the rotation's stationarity constraints estimate the same large-sample
// covariances, so their standard errors agree to the accuracy of the numerical derivatives.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console_hooks.h"
#include "rotation/modrotation_testing.h"
#include "stderrors/modcserrors.h"
#include "stderrors/moddeltamthd.h"
#include "stderrors/moddeltamthd_testing.h"
#include "tests/stderrors/moddeltamthd_testdata.h"
#include "tests/support/numeric.h"
#include "utilities/modmatutil.h"

namespace kelm::stderrors {
namespace {

using testsupport::fmt17;
using util::ColMat;
using util::Index;
using util::PackedSym;

// One pairing of a delta-theorem rotation mode with the derivative code the bordered method uses
// for the same criterion and parameter.
struct MethodCase {
  const char* label;
  int mode;  // RotMode of the delta theorem: row weights and rotation kind
  const char* criterion;
  double par;
  int typder;  // derivatives of the bordered constraints
};

// Both rotation and delta state are reset before and after each case, so a step or threshold kept
// by an earlier call cannot leak into this comparison.
class DeltaAgainstBordered : public ::testing::TestWithParam<MethodCase> {
 protected:
  void SetUp() override {
    rotation::for_tests::reset_rotation_state();
    for_tests::reset_delta_state();
    // Console output from both methods is swallowed; TearDown clears the sink again.
    platform::set_console_sink([](std::string_view) {});
  }
  void TearDown() override {
    platform::set_console_sink(nullptr);
    rotation::for_tests::reset_rotation_state();
    for_tests::reset_delta_state();
  }
};

TEST_P(DeltaAgainstBordered, StandardErrorsAgree) {
  const MethodCase& mc = GetParam();
  // Odd modes rotate orthogonally and even modes obliquely, so mode 4 is oblique.
  const bool oblique = mc.mode % 2 == 0;
  // pm = 36 counts the loadings; in the delta covariance the factor-correlation entries follow
  // them, in packed order.
  const Index p = 12, m = 3, pm = p * m;
  const std::int32_t n = 301;
  const test::Solution s = test::random_solution(p, m, 401);

  PackedSym cov;
  ColMat cpsi;
  ASSERT_EQ(covfmml(n, s.L, s.Psi, s.S, cov, cpsi), CovfmmlStatus::kOk);
  ColMat A = s.L;
  ColMat J;
  PackedSym phi(m);
  // The oblique rotation starts from uncorrelated factors: Phi is the identity.
  for (Index k = 1; k <= m; ++k) phi(k, k) = 1.0;
  double fval = 0.0;
  int cycles = 0;
  // The delta Jacobian always uses the five-point scheme, TYPDER 2. Its tight threshold, 1e-10,
  // keeps rotation error well below the 1e-3 relative tolerance.
  ASSERT_EQ(deljac({.FacMat = A,
                    .Jac = J,
                    .name = mc.criterion,
                    .RotMode = mc.mode,
                    .TYPDER = 2,
                    .channel = 0,
                    .fval = fval,
                    .cycles = cycles,
                    .step = 0.001,
                    .roteps = 1e-10,
                    .par = mc.par,
                    .PhiMat = phi,
                    .T = nullptr,
                    .W = nullptr,
                    .colsgn = {}}),
            DeljacStatus::kOk);
  PackedSym covrot;
  // This forms Jac CovCanon Jac', whose diagonal holds the delta variances of the rotated loadings
  // and then the correlations.
  util::prodasap(cov, J, covrot);

  ColMat ser(p, m);
  PackedSym serphi(m);
  // This maps mode pairs to row-weight codes: modes 1,2 give 1, 3,4 give 2, and 5,6 give 3.
  const int rowwt = (mc.mode - 1) / 2 + 1;
  // The bordered method writes loading standard errors into ser and correlation standard errors
  // into serphi, both indexed like the factor matrix.
  cserrors(CserrorsArgs{.unit = 0,
                        .N = n,
                        .FacMat = A,
                        .PhiMat = phi,
                        .InfoKind = kNormalTheory,
                        .RotKind = oblique ? kOblique : kOrthogonal,
                        .name = mc.criterion,
                        .par = mc.par,
                        .RowWtCode = rowwt,
                        .TYPDER = mc.typder,
                        .TarMat = nullptr,
                        .MaskMat = nullptr,
                        .DEREPS = 0.001},
           ser,
           serphi);

  // The largest relative gap is recorded as a test property, so the margin under 1e-3 stays
  // visible.
  double worst = 0.0;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      // Column-major position of loading (i, j). For example, i = 2 and j = 3 with p = 12 give 26.
      const Index a = (j - 1) * p + i;
      const double delta = signed_root(covrot(a, a));
      EXPECT_NEAR(delta, ser(i, j), 1e-3 * ser(i, j)) << i << "," << j;
      worst = std::fmax(worst, std::fabs(delta - ser(i, j)) / ser(i, j));
    }
  }
  // Correlations are compared only for oblique cases and only below the diagonal, because the unit
  // diagonal has no error.
  if (oblique) {
    for (Index k = 2; k <= m; ++k) {
      for (Index l = 1; l < k; ++l) {
        // packed_pos places the correlation after the pm loading rows, matching the rows the
        // oblique Jacobian adds.
        const Index a = pm + util::packed_pos(k, l);
        const double delta = signed_root(covrot(a, a));
        EXPECT_NEAR(delta, serphi(k, l), 1e-3 * serphi(k, l)) << k << "," << l;
        worst = std::fmax(worst, std::fabs(delta - serphi(k, l)) / serphi(k, l));
      }
    }
  }
  RecordProperty("largest_relative_difference", fmt17(worst));
}

// The label of each case becomes the generated test name.
INSTANTIATE_TEST_SUITE_P(
    Methods,
    DeltaAgainstBordered,
    ::testing::Values(MethodCase{"OrthogonalVarimax", 1, "CF-VARIMAX", -1.0, 4},
                      MethodCase{"ObliqueGeomin", 2, "GEOMIN", 0.01, 4},
                      MethodCase{"KaiserOrthogonalVarimax", 3, "CF-VARIMAX", -1.0, 4},
                      MethodCase{"KaiserObliqueQuartimax", 4, "CF-QUARTIMAX", -1.0, 4},
                      MethodCase{"CuretonMulaikOrthogonalVarimax", 5, "CF-VARIMAX", -1.0, 2},
                      MethodCase{"CuretonMulaikObliqueGeomin", 6, "GEOMIN", 0.01, 2}),
    [](const ::testing::TestParamInfo<MethodCase>& tp) { return std::string(tp.param.label); });

}  // namespace
}  // namespace kelm::stderrors

namespace kelm::stderrors {
namespace {

// One factor: no rotation and no constraints, so both methods invert the same information and
// their standard errors coincide to rounding.
TEST(DeltaAgainstBorderedOneFactor, StandardErrorsCoincide) {
  // This test has no fixture, so it resets state and silences the console by hand.
  rotation::for_tests::reset_rotation_state();
  for_tests::reset_delta_state();
  platform::set_console_sink([](std::string_view) {});
  const Index p = 7;
  const std::int32_t n = 251;
  const test::Solution s = test::random_solution(p, 1, 411);
  PackedSym cov;
  ColMat cpsi;
  ASSERT_EQ(covfmml(n, s.L, s.Psi, s.S, cov, cpsi), CovfmmlStatus::kOk);
  // Mode 1 is orthogonal and mode 2 oblique; with a single factor both leave the loadings
  // unrotated.
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    ColMat A = s.L;
    ColMat J;
    PackedSym phi(1, 1.0);
    double fval = 0.0;
    int cycles = 0;
    // With step and threshold omitted, the kept values apply, and the reset above has just
    // restored their defaults.
    ASSERT_EQ(deljac({.FacMat = A,
                      .Jac = J,
                      .name = "CF-VARIMAX",
                      .RotMode = mode,
                      .TYPDER = 1,
                      .channel = 0,
                      .fval = fval,
                      .cycles = cycles,
                      .step = std::nullopt,
                      .roteps = std::nullopt,
                      .par = -1.0,
                      .PhiMat = phi,
                      .T = nullptr,
                      .W = nullptr,
                      .colsgn = {}}),
              DeljacStatus::kOk);
    PackedSym covrot;
    util::prodasap(cov, J, covrot);
    ColMat ser(p, 1);
    PackedSym serphi(1);
    // RowWtCode 1 means no row weighting, which matches modes 1 and 2.
    cserrors(CserrorsArgs{.unit = 0,
                          .N = n,
                          .FacMat = A,
                          .PhiMat = phi,
                          .InfoKind = kNormalTheory,
                          .RotKind = mode == 2 ? kOblique : kOrthogonal,
                          .name = "CF-VARIMAX",
                          .par = -1.0,
                          .RowWtCode = 1,
                          .TYPDER = 1,
                          .TarMat = nullptr,
                          .MaskMat = nullptr,
                          .DEREPS = 0.001},
             ser,
             serphi);
    for (Index i = 1; i <= p; ++i) {
      // With no constraints, both methods invert the same information, so a relative tolerance of
      // 1e-9 suffices.
      EXPECT_NEAR(signed_root(covrot(i, i)), ser(i, 1), 1e-9 * ser(i, 1)) << i;
    }
  }
  // The sink is released only at the end of the mode loop.
  platform::set_console_sink(nullptr);
}

}  // namespace
}  // namespace kelm::stderrors
