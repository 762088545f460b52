// Standard errors of Cureton-Mulaik weighted rotations of Harman's 24 tests. The fitted
// loadings have column sums of squares of several units, the scale at which the principal-axes
// sweep of the row weighting must still recognise columns that are orthogonal to rounding: the
// bordered method then runs to its end, and its standard errors agree with those of the delta
// theorem at the same rotated solution, to the accuracy of the numerical derivatives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/modefa_est.h"
#include "platform/console_hooks.h"
#include "platform/process.h"
#include "rotation/modrotation.h"
#include "rotation/modrotation_testing.h"
#include "stderrors/modcserrors.h"
#include "stderrors/moddeltamthd.h"
#include "stderrors/moddeltamthd_testing.h"
#include "stderrors/signed_root.h"
#include "tests/rotation/harman24.h"
#include "tests/stderrors/moddeltamthd_testdata.h"
#include "tests/support/numeric.h"
#include "utilities/modmatutil.h"
#include "utilities/modmatutil2.h"

namespace kelm::stderrors {
namespace {

using testsupport::fmt17;
using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

constexpr std::int32_t kCases = 145;
constexpr double kRotEps = 1.0e-6;  // the run's default convergence threshold

// Thrown by the end hook: an ending of the run inside the method under test.
struct RunEnded {
  int status;
};

[[noreturn]] void throw_ending(int status) { throw RunEnded{status}; }

PackedSym harman24() {
  const Index p = rotation::test::kHarman24Order;
  PackedSym S(p);
  const double* v = rotation::test::kHarman24;
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= i; ++j) S(i, j) = *v++;
  }
  return S;
}

// The maximum Wishart likelihood solution of m factors, as the extraction gives it
// (canonical orientation), with its unique variances and reproduced correlations.
const test::Solution& fitted(Index m) {
  static std::map<Index, test::Solution> cache;
  auto it = cache.find(m);
  if (it != cache.end()) return it->second;
  const PackedSym S = harman24();
  const Index p = S.order();
  PackedSym sh;
  EXPECT_EQ(util::symsqrts(p, S, sh), util::SymsqrtsStatus::kOk);
  Vec smcs(p);
  for (Index i = 1; i <= p; ++i) {
    double inv = 0.0;
    for (Index l = 1; l <= p; ++l) inv += sh(i, l) * sh(i, l);
    smcs(i) = 1.0 - 1.0 / inv;
  }
  std::vector<util::Label> names;
  for (Index i = 1; i <= p; ++i) names.emplace_back("T" + std::to_string(i));
  const util::OptionCodes opt{.dispmat = 1,
                              .discfun = util::Discrepancy::kMwl,
                              .datatype = util::DataType::kMatrix,
                              .datadist = 0};
  test::Solution s;
  s.L.assign(p, m);
  double F = 0.0;
  extraction::efa_est({.numdp = 3,
                       .unit = 0,
                       .iterinfo = 0,
                       .OptCodes = opt,
                       .maxiter = 100,
                       .tol = 1.0e-6,
                       .S = S,
                       .SMCs = smcs,
                       .FacMat = s.L,
                       .Psi = s.Psi,
                       .F = F,
                       .VarNames = names,
                       .SDevs = Vec(p, 1.0)});
  s.Psi = test::uniquenesses(s.L);
  s.S = test::reproduced_correlations(s.L);
  return cache.emplace(m, std::move(s)).first->second;
}

struct HarmanCase {
  const char* label;
  int m;
  bool oblique;
  const char* criterion;
  double par;
  int typder;     // 1: 3-point, 2: 5-point derivatives in both methods
  double reltol;  // agreement of the two methods, relative to the standard error
};

class CuretonMulaikHarman : public ::testing::TestWithParam<HarmanCase> {
 protected:
  void SetUp() override {
    rotation::for_tests::reset_rotation_state();
    for_tests::reset_delta_state();
    platform::set_console_sink([](std::string_view) {});
    platform::set_end_hook(&throw_ending);
  }
  void TearDown() override {
    platform::set_end_hook(nullptr);
    platform::set_console_sink(nullptr);
    rotation::for_tests::reset_rotation_state();
    for_tests::reset_delta_state();
  }
};

TEST_P(CuretonMulaikHarman, BorderedSucceedsAndAgreesWithDeltaTheorem) {
  const HarmanCase& hc = GetParam();
  const test::Solution& s = fitted(hc.m);
  const Index p = s.L.rows();
  const Index m = hc.m;
  const Index pm = p * m;
  const int mode = hc.oblique ? 6 : 5;  // Cureton-Mulaik weights, oblique or orthogonal

  // The run's rotation: the Cureton-Mulaik divisors of the unrotated loadings, the rows
  // divided by them, the rotation at the run's convergence threshold, the rows multiplied back.
  ColMat A = s.L;
  PackedSym phi(m);
  for (Index k = 1; k <= m; ++k) phi(k, k) = 1.0;
  {
    ColMat tmp = s.L;
    Vec w;
    (void)rotation::rowstand(tmp, util::RowWeighting::kCuretonMulaik, w);
    for (Index i = 1; i <= p; ++i) {
      const double r = 1.0 / w(i);
      for (Index j = 1; j <= m; ++j) A(i, j) = A(i, j) * r;
    }
    double f = 0.0;
    int ncyc = 0;
    const rotation::RotationArgs args{.name = hc.criterion,
                                      .nomin = 0,
                                      .channel = 0,
                                      .fval = f,
                                      .ncyc = ncyc,
                                      .eps = kRotEps,
                                      .par = hc.par};
    const rotation::RotStatus rs =
        hc.oblique ? rotation::oblqrot(A, phi, args) : rotation::orthrot(A, args);
    ASSERT_EQ(rs, rotation::RotStatus::kSuccess);
    for (Index i = 1; i <= p; ++i) {
      for (Index j = 1; j <= m; ++j) A(i, j) = A(i, j) * w(i);
    }
  }

  // The delta theorem from the unrotated loadings, its rotations converged far beyond the
  // run's threshold so that its Jacobian is accurate; its base solution is the run's.
  PackedSym cov;
  ColMat cpsi;
  ASSERT_EQ(covfmml(kCases, s.L, s.Psi, s.S, cov, cpsi), CovfmmlStatus::kOk);
  ColMat B = s.L;
  ColMat J;
  PackedSym phib(m);
  for (Index k = 1; k <= m; ++k) phib(k, k) = 1.0;
  double fval = 0.0;
  int cycles = 0;
  ASSERT_EQ(deljac({.FacMat = B,
                    .Jac = J,
                    .name = hc.criterion,
                    .RotMode = mode,
                    .TYPDER = hc.typder,
                    .channel = 0,
                    .fval = fval,
                    .cycles = cycles,
                    .step = 0.001,
                    .roteps = 1e-10,
                    .par = hc.par,
                    .PhiMat = phib,
                    .T = nullptr,
                    .W = nullptr,
                    .colsgn = {}}),
            DeljacStatus::kOk);
  double apart = 0.0;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) apart = std::fmax(apart, std::fabs(A(i, j) - B(i, j)));
  }
  ASSERT_LT(apart, 1e-4) << "the two rotations reached different solutions";
  PackedSym covrot;
  util::prodasap(cov, J, covrot);

  ColMat ser(p, m);
  PackedSym serphi(m);
  try {
    cserrors(CserrorsArgs{.unit = 0,
                          .N = kCases,
                          .FacMat = A,
                          .PhiMat = phi,
                          .InfoKind = kNormalTheory,
                          .RotKind = hc.oblique ? kOblique : kOrthogonal,
                          .name = hc.criterion,
                          .par = hc.par,
                          .RowWtCode = 3,
                          .TYPDER = hc.typder,
                          .TarMat = nullptr,
                          .MaskMat = nullptr,
                          .DEREPS = 0.001},
             ser,
             serphi);
  } catch (const RunEnded& e) {
    FAIL() << "the bordered method ended the run with status " << e.status;
  }

  double worst = 0.0;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const Index a = (j - 1) * p + i;
      const double delta = signed_root(covrot(a, a));
      EXPECT_NEAR(ser(i, j), delta, hc.reltol * delta) << "loading " << i << "," << j;
      worst = std::fmax(worst, std::fabs(delta - ser(i, j)) / delta);
    }
  }
  if (hc.oblique) {
    for (Index k = 2; k <= m; ++k) {
      for (Index l = 1; l < k; ++l) {
        const Index a = pm + util::packed_pos(k, l);
        const double delta = signed_root(covrot(a, a));
        EXPECT_NEAR(serphi(k, l), delta, hc.reltol * delta) << "correlation " << k << "," << l;
        worst = std::fmax(worst, std::fabs(delta - serphi(k, l)) / delta);
      }
    }
  }
  RecordProperty("largest_relative_difference", fmt17(worst));
}

// The numerical derivatives agree to about 1e-3 of the standard errors. Infomax has
// loadings within the derivative step of zero, where its numerical derivatives at that step
// are a few percent off (TYPDER 3 is the cure where it is available, which is not with
// Cureton-Mulaik weights): a tolerance of 5 percent for it.
constexpr double kSmooth = 1e-3;
constexpr double kInfomax = 5e-2;

INSTANTIATE_TEST_SUITE_P(
    Harman24,
    CuretonMulaikHarman,
    ::testing::Values(HarmanCase{"Orthogonal2GeominD1", 2, false, "GEOMIN", 0.01, 1, kSmooth},
                      HarmanCase{"Orthogonal2GeominD2", 2, false, "GEOMIN", 0.01, 2, kSmooth},
                      HarmanCase{"Orthogonal2InfomaxD2", 2, false, "INFOMAX", -1.0, 2, kInfomax},
                      HarmanCase{"Oblique2QuartimaxD2", 2, true, "CF-QUARTIMAX", -1.0, 2, kSmooth},
                      HarmanCase{"Oblique2InfomaxD1", 2, true, "INFOMAX", -1.0, 1, kInfomax},
                      HarmanCase{"Orthogonal3VarimaxD1", 3, false, "CF-VARIMAX", -1.0, 1, kSmooth},
                      HarmanCase{"Orthogonal3InfomaxD1", 3, false, "INFOMAX", -1.0, 1, kInfomax},
                      HarmanCase{"Oblique3VarimaxD2", 3, true, "CF-VARIMAX", -1.0, 2, kSmooth},
                      HarmanCase{"Oblique3GeominD2", 3, true, "GEOMIN", 0.01, 2, kSmooth},
                      HarmanCase{
                          "Orthogonal4QuartimaxD1", 4, false, "CF-QUARTIMAX", -1.0, 1, kSmooth},
                      HarmanCase{"Orthogonal4InfomaxD1", 4, false, "INFOMAX", -1.0, 1, kInfomax},
                      HarmanCase{"Oblique4QuartimaxD2", 4, true, "CF-QUARTIMAX", -1.0, 2, kSmooth},
                      HarmanCase{"Oblique4GeominD1", 4, true, "GEOMIN", 0.01, 1, kSmooth},
                      HarmanCase{"Orthogonal5VarimaxD2", 5, false, "CF-VARIMAX", -1.0, 2, kSmooth},
                      HarmanCase{"Orthogonal5GeominD1", 5, false, "GEOMIN", 0.01, 1, kSmooth},
                      HarmanCase{"Oblique5QuartimaxD1", 5, true, "CF-QUARTIMAX", -1.0, 1, kSmooth}),
    [](const ::testing::TestParamInfo<HarmanCase>& tp) { return std::string(tp.param.label); });

}  // namespace
}  // namespace kelm::stderrors
