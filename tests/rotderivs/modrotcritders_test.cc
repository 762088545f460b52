// Entry points: method codes, the kept steps, the output layout; the numerical method.

#include "rotderivs/modrotcritders.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rotation/modrotcrit.h"
#include "rotderivs/modrotcritders_testing.h"
#include "tests/rotderivs/rotderivs_test_util.h"

namespace kelm::rotderivs {
namespace {

using test::Result;
using testsupport::bitwise_equal;
using util::ColMat;
using util::CritName;
using util::Index;
using util::IntMat;
using util::PackedSym;

// Every test that passes steps to an entry point starts and ends with the initial steps.
class Steps : public ::testing::Test {
 protected:
  // Resetting before and after each test keeps the steps that one call stores from reaching other
  // tests, since a stored step stays for later calls.
  void SetUp() override { for_tests::reset_derivative_steps(); }
  void TearDown() override { for_tests::reset_derivative_steps(); }
};
using EntryPoints = Steps;
using Numerical = Steps;

// After a reset both the gradient step and the second-derivative step read back as exactly 0.001.
TEST_F(Steps, StartAtOneThousandth) {
  EXPECT_EQ(for_tests::derivative_steps().epsgrad, 0.001);
  EXPECT_EQ(for_tests::derivative_steps().epshess, 0.001);
}

// The step is halved after every call: 0.01 and 0.02, then 0.005, then 0.0025 and 0.005, and so
// on. A check can then pass only if that very call stored its steps, even though it refused its
// method code.
TEST_F(Steps, MethodCodesOutsideTheTableGiveMinusOneAndStillTakeTheSteps) {
  const ColMat a = test::table_loadings();
  ColMat t;
  IntMat w;
  test::table_target(t, w);
  double step = 0.01;
  for (const int typder : {0, 5, -1}) {
    Result r;
    EXPECT_EQ(evalders_reg(typder, "CF-VARIMAX", -1.0, a, r.f, r.grad, r.hess, step, 2 * step),
              DerivStatus::kUnavailable);
    EXPECT_EQ(r.f, -1.0);
    EXPECT_EQ(for_tests::derivative_steps().epsgrad, step);
    EXPECT_EQ(for_tests::derivative_steps().epshess, 2 * step);
    step *= 0.5;
    // Passing std::nullopt gives no second-derivative step, so only the gradient step is checked
    // after the target entry point.
    EXPECT_EQ(evalders_tar(typder, a, t, w, r.f, r.grad, r.hess, step, std::nullopt),
              DerivStatus::kUnavailable);
    EXPECT_EQ(r.f, -1.0);
    EXPECT_EQ(for_tests::derivative_steps().epsgrad, step);
    step *= 0.5;
  }
}

// The first call gives only a gradient step of 0.01, and the later call gives none. Both
// second-derivative results match a direct 3-point run with steps 0.01 and 0.001, bit for bit. So
// the stored gradient step carried over, and the second-derivative step stayed at its initial
// value.
TEST_F(Steps, AStepOnceGivenStaysForLaterCalls) {
  const ColMat a = test::table_loadings();
  Result first;
  ASSERT_EQ(evalders_reg(1, "GEOMIN", 0.01, a, first.f, first.grad, first.hess, 0.01),
            DerivStatus::kOk);
  Result later;
  ASSERT_EQ(evalders_reg(1, "GEOMIN", 0.01, a, later.f, later.grad, later.hess), DerivStatus::kOk);
  Result direct;
  ColMat work = a;
  numders_reg("GEOMIN", 0.01, work, direct.f, direct.grad, direct.hess, 0.01, 0.001, 1);
  EXPECT_TRUE(bitwise_equal(later.grad, direct.grad));
  EXPECT_TRUE(bitwise_equal(later.hess, direct.hess));
  EXPECT_TRUE(bitwise_equal(first.hess, direct.hess));
}

// Only the gradient step of the Cureton-Mulaik entry point is stored. The second-derivative step
// is still the 0.001 from the reset.
TEST_F(Steps, TheCuretonMulaikJacobianSharesTheGradientStep) {
  const ColMat a = test::table_loadings();
  ColMat d;
  double cmax = 0.0;
  ASSERT_EQ(evalders_cm(1, "CF-VARIMAX", -1.0, a, d, cmax, nullptr, 0.004), CmStatus::kOk);
  EXPECT_EQ(for_tests::derivative_steps().epsgrad, 0.004);
  EXPECT_EQ(for_tests::derivative_steps().epshess, 0.001);
}

// Method code 4 refuses MINENT1 and INFOMAX and reports -1 in f. Codes 1 to 3 accept them and give
// a positive criterion.
TEST_F(EntryPoints, AnalyticRefusesTheEntropyCriteriaOthersDoNot) {
  const ColMat a = test::table_loadings();
  for (const char* name : {"MINENT1", "INFOMAX"}) {
    Result r;
    EXPECT_EQ(evalders_reg(4, name, -1.0, a, r.f, r.grad, r.hess, 1e-3, 1e-3),
              DerivStatus::kUnavailable);
    EXPECT_EQ(r.f, -1.0) << name;
    for (const int typder : {1, 2, 3}) {
      EXPECT_EQ(evalders_reg(typder, name, -1.0, a, r.f, r.grad, r.hess, 1e-3, 1e-3),
                DerivStatus::kOk);
      EXPECT_GT(r.f, 0.0) << name << " typder " << typder;
    }
  }
}

// Matching is exact apart from trailing blanks. "VARIMAX" lacks the CF- prefix, "crawfer" is
// lowercase and " GEOMIN" has a leading blank, so each is refused. On refusal f is -1, both
// derivatives are zero, and the packed matrix still has order p*m, here 18.
TEST_F(EntryPoints, NamesOutsideTheTableAndTheTargetAreRefusedByEveryMethod) {
  const ColMat a = test::table_loadings();
  for (const char* name : {"VARIMAX", "crawfer", " GEOMIN", "TARGET", ""}) {
    for (const int typder : {1, 2, 3, 4}) {
      Result r;
      EXPECT_EQ(evalders_reg(typder, name, 0.5, a, r.f, r.grad, r.hess, 1e-3, 1e-3),
                DerivStatus::kUnavailable)
          << "'" << name << "' typder " << typder;
      EXPECT_EQ(r.f, -1.0);
      EXPECT_EQ(test::max_abs(r.grad), 0.0);
      EXPECT_EQ(test::max_abs(r.hess), 0.0);
      EXPECT_EQ(r.hess.order(), a.size());
    }
  }
}

// The name padded with blanks must give the same criterion and second derivatives, bit for bit, as
// the bare name.
TEST_F(EntryPoints, TrailingBlanksDoNotMatter) {
  const ColMat a = test::table_loadings();
  Result r1;
  Result r2;
  ASSERT_EQ(evalders_reg(3, "GEOMIN      ", 0.01, a, r1.f, r1.grad, r1.hess), DerivStatus::kOk);
  ASSERT_EQ(evalders_reg(3, "GEOMIN", 0.01, a, r2.f, r2.grad, r2.hess), DerivStatus::kOk);
  EXPECT_EQ(r1.f, r2.f);
  EXPECT_TRUE(bitwise_equal(r1.hess, r2.hess));
}

// p = 3, m = 2: packed position 4 is H(3,1) (loadings (3,1) and (1,1), same column) and 21
// is H(6,6) (loading (3,2) with itself).
TEST_F(EntryPoints, SecondDerivativesAreRowPackedOverVecOrder) {
  // The loadings are vectorised by columns, so index 3 is loading (3,1) and index 4 is (1,2).
  // Element (k,l) with l <= k is stored at k(k-1)/2 + l, for example H(4,1) at 6 + 1 = 7 and
  // H(5,1) at 10 + 1 = 11.
  const ColMat a = test::from_rows({{0.7, 0.2}, {0.4, -0.5}, {0.3, 0.6}});
  const double kappa = 0.25;
  for (const int typder : {3, 4}) {
    Result r;
    // Both the automatic code 3 and the analytic code 4 must follow the same layout.
    ASSERT_EQ(evalders_reg(typder, "CRAWFER", kappa, a, r.f, r.grad, r.hess), DerivStatus::kOk);
    // For p*m = 6 the packed size is 6*7/2 = 21.
    ASSERT_EQ(r.hess.size(), 21);
    EXPECT_NEAR(r.hess.at(4), 8.0 * kappa * a(3, 1) * a(1, 1), 1e-15);
    const double r3 = a(3, 1) * a(3, 1) + a(3, 2) * a(3, 2);
    const double c2 = a(1, 2) * a(1, 2) + a(2, 2) * a(2, 2) + a(3, 2) * a(3, 2);
    EXPECT_NEAR(r.hess.at(21), 4.0 * ((1 - kappa) * r3 + kappa * c2 - a(3, 2) * a(3, 2)), 1e-15);
    // H(4,1): loading (1,2) with (1,1), same row.
    EXPECT_NEAR(r.hess.at(7), 8.0 * (1 - kappa) * a(1, 2) * a(1, 1), 1e-15);
    // H(5,1): loading (2,2) with (1,1), neither row nor column.
    EXPECT_EQ(r.hess.at(11), 0.0);
    // The gradient comes back shaped like the loadings, p by m, not as a vector.
    EXPECT_EQ(r.grad.rows(), 3);
    EXPECT_EQ(r.grad.cols(), 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Numerical method

TEST_F(Numerical, TargetIsQuadraticWithEitherFormula) {
  // The target criterion is a sum of squares, so central differences are exact apart from
  // rounding, with either the 3-point or the 5-point formula.
  const ColMat a = test::table_loadings();
  ColMat t;
  IntMat w;
  test::table_target(t, w);
  w(2, 1) = 7;   // any non-zero mask value counts
  w(6, 3) = -1;  // (target 9 there)
  for (const int three : {1, 0}) {
    ColMat work = a;
    Result r;
    numders_tar(work, t, w, r.f, r.grad, r.hess, 1e-3, 1e-3, three);
    // The criterion value is the one tarfun gives for the unperturbed loadings, bit for bit.
    EXPECT_EQ(r.f, tarfun(a, t, w));
    const Index n = a.size();
    for (Index k = 1; k <= n; ++k) {
      // data() is in column order, the same order as the derivative indices.
      const bool specified = w.data()[k - 1] != 0;
      const double g = specified ? 2.0 * (a.data()[k - 1] - t.data()[k - 1]) : 0.0;
      // Rounding only: a few eps times f / h, and f / h^2 for second derivatives.
      EXPECT_NEAR(r.grad.data()[k - 1], g, 8.0 * testsupport::kEps * r.f / 1e-3) << k;
      for (Index l = 1; l <= k; ++l) {
        const double h = (specified && l == k) ? 2.0 : 0.0;
        // The allowed rounding error is 32 eps f / h^2, with h^2 = 1e-6.
        EXPECT_NEAR(r.hess(k, l), h, 32.0 * testsupport::kEps * r.f / 1e-6) << k << "," << l;
      }
    }
  }
}

// All-zero mask gives 0. With (1,1) and (2,2) specified the sum is 0.5^2 + (0.9 - 1)^2 = 0.26. A
// target value under a zero mask never enters the sum.
TEST_F(Numerical, TarfunSumsTheSpecifiedElementsOnly) {
  const ColMat a = test::from_rows({{0.5, -0.2}, {0.1, 0.9}});
  ColMat t = test::from_rows({{0.0, 9.0}, {9.0, 1.0}});
  IntMat w(2, 2, 0);
  EXPECT_EQ(tarfun(a, t, w), 0.0);
  w(1, 1) = 1;
  w(2, 2) = 1;
  EXPECT_NEAR(tarfun(a, t, w), 0.25 + 0.01, 1e-16);
  t(1, 2) = -100.0;  // under a 0 mask
  EXPECT_NEAR(tarfun(a, t, w), 0.25 + 0.01, 1e-16);
}

TEST_F(Numerical, OneFactorAndOneLoading) {
  // m = 1: f = sum s(i,1) + p epsilon for GEOMIN, second derivatives 2 I.
  const ColMat a = test::from_rows({{0.6}, {-0.3}, {0.8}});
  ColMat work = a;
  Result r;
  // Three loadings of one factor give 3*4/2 = 6 packed second derivatives.
  numders_reg("GEOMIN", 0.1, work, r.f, r.grad, r.hess, 1e-3, 1e-3, 0);
  ASSERT_EQ(r.hess.size(), 6);
  for (Index k = 1; k <= 3; ++k) {
    EXPECT_NEAR(r.grad(k, 1), 2.0 * a(k, 1), 1e-10);
    for (Index l = 1; l <= k; ++l) EXPECT_NEAR(r.hess(k, l), k == l ? 2.0 : 0.0, 1e-8);
  }
  const ColMat one = test::from_rows({{0.4}});
  work = one;
  // With a single loading 0.4 and epsilon 0, f = 0.4^2 = 0.16, the gradient is 0.8 and the second
  // derivative is 2.
  numders_reg("GEOMIN", 0.0, work, r.f, r.grad, r.hess, 1e-3, 1e-3, 1);
  ASSERT_EQ(r.hess.size(), 1);
  EXPECT_NEAR(r.f, 0.16, 1e-16);
  EXPECT_NEAR(r.grad(1, 1), 0.8, 1e-12);
  EXPECT_NEAR(r.hess.at(1), 2.0, 1e-8);
}

// The numerical routine refuses an unknown name in the same way as the entry points do.
TEST_F(Numerical, UnknownNameGivesMinusOneAndZeroDerivatives) {
  ColMat a = test::table_loadings();
  Result r;
  numders_reg("VARIMAX", -1.0, a, r.f, r.grad, r.hess, 1e-3, 1e-3, 1);
  EXPECT_EQ(r.f, -1.0);
  EXPECT_EQ(test::max_abs(r.grad), 0.0);
  EXPECT_EQ(test::max_abs(r.hess), 0.0);
}

// Loadings whose squares are subnormal are differenced as the zero loadings they count as in
// the criterion: every trial value is that of the matrix with them at 0, bit for bit. A column
// of them had a subnormal sum whose reciprocal overflowed, and the gradient was NaN.
TEST_F(Numerical, LoadingsWithSubnormalSquaresDifferenceAsZeros) {
  // The squares are 1e-320, 1e-310 and 1e-312, all below the smallest normal double. Only codes 1
  // and 2 run here because code 4 refuses these criteria.
  ColMat zero = test::table_loadings();
  for (Index i = 1; i <= zero.rows(); ++i) zero(i, 3) = 0.0;
  zero(2, 1) = 0.0;
  ColMat tiny = zero;
  for (Index i = 1; i <= tiny.rows(); ++i) tiny(i, 3) = i % 2 == 0 ? 1e-160 : -1e-155;
  tiny(2, 1) = 1e-156;
  for (const char* name : {"MINENT1", "INFOMAX"}) {
    for (const int typder : {1, 2}) {
      Result r0;
      Result rt;
      ASSERT_EQ(evalders_reg(typder, name, -1.0, zero, r0.f, r0.grad, r0.hess), DerivStatus::kOk);
      ASSERT_EQ(evalders_reg(typder, name, -1.0, tiny, rt.f, rt.grad, rt.hess), DerivStatus::kOk);
      EXPECT_EQ(rt.f, r0.f) << name << " " << typder;
      EXPECT_TRUE(bitwise_equal(rt.grad, r0.grad)) << name << " " << typder;
      EXPECT_TRUE(bitwise_equal(rt.hess, r0.hess)) << name << " " << typder;
    }
  }
}

TEST_F(Numerical, LoadingsComeBackBitForBit) {
  // Loadings for which t + h - h is not t (just below a power of 2, where t + h has the
  // coarser spacing).
  auto off_by_rounding = [](double x) {
    // Loadings are tried in increments of 1e-7, up to 1000 of them, until adding and then
    // subtracting 1e-3 fails to restore the value.
    for (int j = 0; j < 1000; ++j) {
      const double y = x + j * 1.0e-7;
      if ((y + 1e-3) - 1e-3 != y) return y;
    }
    ADD_FAILURE() << "no loading off by rounding near " << x;
    return x;
  };
  ColMat a = test::from_rows({{0.12499, 0.49999}, {0.24999, -0.3}});
  // In column order the first three elements are 0.12499, 0.24999 and 0.49999, each just below a
  // power of 2. -0.3 is left as it is.
  for (Index k = 0; k < 3; ++k) a.data()[k] = off_by_rounding(a.data()[k]);
  const ColMat before = a;
  Result r;
  for (const int three : {1, 0}) {
    numders_reg("INFOMAX", -1.0, a, r.f, r.grad, r.hess, 1e-3, 1e-3, three);
    // The routine perturbs the matrix it is given, so it must restore each loading exactly and not
    // by subtracting the step.
    EXPECT_TRUE(bitwise_equal(a, before));
    ColMat t(2, 2, 0.0);
    // Every element is specified, so every loading is perturbed.
    IntMat w(2, 2, 1);
    numders_tar(a, t, w, r.f, r.grad, r.hess, 1e-3, 1e-3, three);
    EXPECT_TRUE(bitwise_equal(a, before));
  }
  // The entry points never change their argument at all.
  Result e;
  ASSERT_EQ(evalders_reg(2, "CF-EQUAMAX", -1.0, a, e.f, e.grad, e.hess, 1e-3, 1e-3),
            DerivStatus::kOk);
  EXPECT_TRUE(bitwise_equal(a, before));
}

// The same work matrix is reused across all three calls. This relies on the routine handing the
// loadings back unchanged.
TEST_F(Numerical, EachStepSizeActsOnItsOwnPartOnly) {
  const ColMat a = test::table_loadings();
  for (const int three : {1, 0}) {
    ColMat work = a;
    Result base;
    Result other_h2;
    Result other_h1;
    numders_reg("MINENT1", -1.0, work, base.f, base.grad, base.hess, 1e-3, 1e-3, three);
    numders_reg("MINENT1", -1.0, work, other_h2.f, other_h2.grad, other_h2.hess, 1e-3, 4e-3, three);
    numders_reg("MINENT1", -1.0, work, other_h1.f, other_h1.grad, other_h1.hess, 4e-3, 1e-3, three);
    EXPECT_TRUE(bitwise_equal(other_h2.grad, base.grad));
    EXPECT_FALSE(bitwise_equal(other_h2.hess, base.hess));
    EXPECT_TRUE(bitwise_equal(other_h1.hess, base.hess));
    EXPECT_FALSE(bitwise_equal(other_h1.grad, base.grad));
  }
}

TEST_F(Numerical, DiagonalElementIsTheWideSecondDifference) {
  // With 3 points H(r,r) = (F(t + 2h) - 2F(t) + F(t - 2h)) / (4h^2), the middle value taken
  // twice.
  const ColMat a = test::table_loadings();
  ColMat work = a;
  Result r;
  const double h = 1e-3;
  numders_reg("CF-VARIMAX", -1.0, work, r.f, r.grad, r.hess, h, h, 1);
  // With p = 6 in column order, index 5 is loading (5,1).
  const Index k = 5;  // loading (5,1)
  auto f_at = [&](double x) {
    ColMat b = a;
    b.data()[k - 1] = x;
    return rotation::crawfer(b, 1.0 / 6.0);
  };
  const double t = a.data()[k - 1];
  // The reference difference recomputes the criterion directly with crawfer at kappa 1/6, at t +
  // 2h, t and t - 2h.
  const double wide = (f_at(t + 2 * h) - 2.0 * f_at(t) + f_at(t - 2 * h)) / (4 * h * h);
  EXPECT_NEAR(r.hess(k, k), wide, 1e-9);
}

}  // namespace
}  // namespace kelm::rotderivs
