// The memory estimates of the two methods, which the run checks before either starts: they
// cover what the methods really create at their fullest, and say so in 64 bits or not at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/console_hooks.h"
#include "rotation/modrotation.h"
#include "rotation/modrotation_testing.h"
#include "stderrors/modcserrors.h"
#include "stderrors/moddeltamthd.h"
#include "stderrors/moddeltamthd_testing.h"
#include "tests/stderrors/moddeltamthd_testdata.h"
#include "tests/support/allocation_peak.h"
#include "tests/support/thread_count.h"
#include "utilities/modmatutil.h"

namespace kelm::stderrors {
namespace {

using util::ColMat;
using util::Index;
using util::PackedSym;

struct BorderedCase {
  const char* label;
  int info;
  int rot;
  int rowwt;
  int typder;
  const char* criterion;
  double par;
};

constexpr BorderedCase kBordered[] = {
    {"mwl_orthogonal_numerical", kNormalTheory, kOrthogonal, 1, 1, "CF-VARIMAX", -1.0},
    {"mwl_orthogonal_5point", kNormalTheory, kOrthogonal, 1, 2, "CF-VARIMAX", -1.0},
    {"mwl_oblique_automatic", kNormalTheory, kOblique, 1, 3, "GEOMIN", 0.01},
    {"mwl_oblique_analytic", kNormalTheory, kOblique, 1, 4, "GEOMIN", 0.01},
    {"mwl_orthogonal_entropy_automatic", kNormalTheory, kOrthogonal, 1, 3, "MINENT1", -1.0},
    {"mwl_oblique_kaiser", kNormalTheory, kOblique, 2, 1, "GEOMIN", 0.01},
    {"mwl_orthogonal_cureton_mulaik", kNormalTheory, kOrthogonal, 3, 1, "CF-VARIMAX", -1.0},
    {"mwl_oblique_cureton_mulaik", kNormalTheory, kOblique, 3, 2, "GEOMIN", 0.01},
    {"ols_orthogonal_numerical", kLeastSquares, kOrthogonal, 1, 1, "CF-VARIMAX", -1.0},
    {"ols_oblique_analytic", kLeastSquares, kOblique, 1, 4, "GEOMIN", 0.01},
    {"ols_oblique_kaiser_automatic", kLeastSquares, kOblique, 2, 3, "CF-VARIMAX", -1.0},
    {"ols_oblique_cureton_mulaik", kLeastSquares, kOblique, 3, 1, "GEOMIN", 0.01},
};

struct Size {
  Index p;
  Index m;
};

class BorderedMemory : public ::testing::TestWithParam<std::tuple<BorderedCase, Size>> {};

// The estimate covers the largest memory that cserrors holds at once (its results SERMat and
// SERPhi are made before, as the run makes them), and is not far above it.
TEST_P(BorderedMemory, EstimateCoversThePeakOfTheMethod) {
  const BorderedCase& c = std::get<0>(GetParam());
  const Size size = std::get<1>(GetParam());
  const test::Solution s = test::random_solution(size.p, size.m, 503);
  const Index m = size.m;
  PackedSym phi(m, 0.0);
  for (Index i = 1; i <= m; ++i) {
    phi(i, i) = 1.0;
    for (Index j = 1; j < i; ++j) phi(i, j) = c.rot == kOblique ? 0.15 : 0.0;
  }
  ColMat SERMat(size.p, m);
  PackedSym SERPhi(m);
  const std::int64_t estimate = cserrors_bytes(size.p, m, c.info, c.rot, c.rowwt, c.typder);
  std::int64_t peak = 0;
  {
    testsupport::AllocationPeak count;
    cserrors(CserrorsArgs{.unit = 0,
                          .N = 200,
                          .FacMat = s.L,
                          .PhiMat = phi,
                          .InfoKind = c.info,
                          .RotKind = c.rot,
                          .name = c.criterion,
                          .par = c.par,
                          .RowWtCode = c.rowwt,
                          .TYPDER = c.typder,
                          .TarMat = nullptr,
                          .MaskMat = nullptr,
                          .DEREPS = 1e-3},
             SERMat,
             SERPhi);
    peak = count.peak();
  }
  EXPECT_GT(peak, 0);
  EXPECT_GE(estimate, peak) << c.label << ": estimate " << estimate << " bytes, peak " << peak;
  EXPECT_LE(estimate, 3 * peak) << c.label << ": estimate " << estimate << " bytes, peak " << peak;
}

INSTANTIATE_TEST_SUITE_P(Methods,
                         BorderedMemory,
                         ::testing::Combine(::testing::ValuesIn(kBordered),
                                            ::testing::Values(Size{12, 3}, Size{24, 4})),
                         [](const auto& tp) {
                           const Size sz = std::get<1>(tp.param);
                           return std::string(std::get<0>(tp.param).label) + "_" +
                                  std::to_string(sz.p) + "x" + std::to_string(sz.m);
                         });

// covfmml, deljac and the covariances of the rotated solution, with the arrays that the run
// creates for them, against the estimate, for every rotation mode.
TEST(DeltaMemory, EstimateCoversThePeakOfTheMethod) {
  platform::set_console_sink([](std::string_view) {});  // the Jacobian's countdown
  // The count follows one thread: the perturbed rotations run one after another.
  const testsupport::ThreadCount one_thread(1);
  for (const Size size : {Size{9, 2}, Size{15, 3}}) {
    for (int mode = 1; mode <= 6; ++mode) {
      SCOPED_TRACE(std::to_string(size.p) + "x" + std::to_string(size.m) + " mode " +
                   std::to_string(mode));
      for_tests::reset_delta_state();
      rotation::for_tests::reset_rotation_state();
      const test::Solution s = test::random_solution(size.p, size.m, 601);
      const Index m = size.m;
      const Index nr = deljac_rows(size.p, m, mode);
      const std::int64_t estimate = deltamthd_bytes(size.p, m, mode);
      ColMat L = s.L;
      PackedSym phi(m, 0.0);
      for (Index k = 1; k <= m; ++k) phi(k, k) = 1.0;
      std::int64_t peak = 0;
      {
        testsupport::AllocationPeak count;
        PackedSym CovCanon(size.p * m);
        ColMat CovPsi(size.p, size.p);
        ASSERT_EQ(covfmml(200, L, s.Psi, s.S, CovCanon, CovPsi), CovfmmlStatus::kOk);
        ColMat Jac(nr, size.p * m);
        PackedSym CovRot(nr);
        double fval = 0.0;
        int cycles = 0;
        ASSERT_EQ(deljac({.FacMat = L,
                          .Jac = Jac,
                          .name = "CF-VARIMAX",
                          .RotMode = mode,
                          .TYPDER = 1,
                          .channel = 0,
                          .fval = fval,
                          .cycles = cycles,
                          .step = 1e-3,
                          .roteps = 1e-6,
                          .par = -1.0,
                          .PhiMat = phi,
                          .T = nullptr,
                          .W = nullptr,
                          .colsgn = {}}),
                  DeljacStatus::kOk);
        util::prodasap(CovCanon, Jac, CovRot);
        peak = count.peak();
      }
      EXPECT_GE(estimate, peak) << "estimate " << estimate << " bytes, peak " << peak;
      EXPECT_LE(estimate, 3 * peak) << "estimate " << estimate << " bytes, peak " << peak;
    }
  }
  for_tests::reset_delta_state();
  rotation::for_tests::reset_rotation_state();
  platform::set_console_sink(nullptr);
}

// Sizes whose counts leave 64 bits give -1; below that the estimates grow with p and m and
// hold at least the bordered matrix, or the covariances of the canonical solution.
TEST(MemoryEstimates, SixtyFourBitsOrNothing) {
  const Index big = std::numeric_limits<std::int32_t>::max();
  for (const int info : {kNormalTheory, kLeastSquares}) {
    for (const int rot : {kOrthogonal, kOblique}) {
      EXPECT_EQ(cserrors_bytes(big, big, info, rot, 1, 1), -1);
      EXPECT_EQ(cserrors_bytes(big, 10, info, rot, 1, 1), -1);  // pm(pm+1)/2 reals
      EXPECT_EQ(cserrors_bytes(-1, 3, info, rot, 1, 1), -1);
      const std::int64_t small = cserrors_bytes(20, 3, info, rot, 1, 1);
      EXPECT_GT(cserrors_bytes(40, 3, info, rot, 1, 1), small);
      EXPECT_GT(cserrors_bytes(20, 4, info, rot, 1, 1), small);
      // pm = 60 loadings, and for an oblique solution 3 correlations and 6 constraints.
      const std::int64_t nbord = rot == kOrthogonal ? 63 : 69;
      EXPECT_GE(small, 8 * nbord * (nbord + 1) / 2);
    }
  }
  EXPECT_EQ(deltamthd_bytes(big, big, 1), -1);
  EXPECT_EQ(deltamthd_bytes(big, 10, 2), -1);
  EXPECT_EQ(deltamthd_bytes(3, -2, 2), -1);
  EXPECT_GT(deltamthd_bytes(20, 3, 2), deltamthd_bytes(20, 3, 1));
  EXPECT_GE(deltamthd_bytes(20, 3, 1), 8 * (60 * 61 / 2 + 20 * 20));
}

}  // namespace
}  // namespace kelm::stderrors
