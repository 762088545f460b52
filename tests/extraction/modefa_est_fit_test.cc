// Non-iterative unique variances, the bounded Newton iteration, the adjusted OLS/PACE value
// and the loadings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <string>
#include <vector>

#include "extraction/modefa_est.h"
#include "tests/extraction/extraction_testdata.h"
#include "tests/support/report_capture.h"
#include "utilities/modmatutil2.h"

namespace kelm::extraction {
namespace {

using testsupport::ReportCapture;
using util::ColMat;
using util::Index;
using util::Label;
using util::PackedSym;
using util::Vec;

// Builds a 3-by-3 correlation matrix with a unit diagonal, setting each off-diagonal entry once
// through its lower-triangle index (row above column).
PackedSym packed3(double r21, double r31, double r32) {
  PackedSym S(3);
  S(1, 1) = S(2, 2) = S(3, 3) = 1.0;
  S(2, 1) = r21;
  S(3, 1) = r31;
  S(3, 2) = r32;
  return S;
}

// Labels are 1-based to match Index, so p = 3 gives Var1, Var2, Var3.
std::vector<Label> labels(Index p) {
  std::vector<Label> v;
  for (Index i = 1; i <= p; ++i) v.emplace_back("Var" + std::to_string(i));
  return v;
}

// ---------------------------------------------------------------------------------------------
// uniqueva
// ---------------------------------------------------------------------------------------------

TEST(Uniqueva, OneFactorThreeVariables) {
  // With one factor each unique variance is 1 minus the triad product; for variable 3 that is 1 -
  // 0.5*0.4/0.6 = 0.6667, for variable 2 it is 0.52, and for variable 1 it is 0.25.
  Vec u;
  uniqueva(1, packed3(0.6, 0.5, 0.4), u);
  EXPECT_NEAR(u(3), 1 - 0.5 * 0.4 / 0.6, 1e-15);
  EXPECT_NEAR(u(2), 1 - 0.6 * 0.4 / 0.5, 1e-15);
  EXPECT_NEAR(u(1), 1 - 0.6 * 0.5 / 0.4, 1e-15);
}

TEST(Uniqueva, ExactFactorModelGivesItsUniqueVariances) {
  // p = 4m + 1 gives 5, 9 and 13 variables; the noise argument 0.0 makes S fit the model exactly,
  // so the one-pass values must equal the model's uniquenesses to rounding.
  for (Index m : {1, 2, 3}) {
    const Index p = 4 * m + 1;
    const ColMat L = testdata::model_loadings(p, m);
    const PackedSym S = testdata::model_correlations(L, 0.0);
    const Vec psi = testdata::model_uniquenesses(L);
    Vec u;
    uniqueva(static_cast<int>(m), S, u);
    for (Index i = 1; i <= p; ++i) EXPECT_NEAR(u(i), psi(i), 1e-12) << "m " << m << " var " << i;
  }
}

// Without clamping, the first matrix gives 1 - 0.81/0.2 = -3.05 for variable 1, and the second
// gives 1 - 0.5*(-0.5)/0.6 = 1.4167.
TEST(Uniqueva, ValuesAreClampedToTheUnitInterval) {
  Vec u;
  // Variable 1: 1 - 0.9 * 0.9 / 0.2 < 0.
  uniqueva(1, packed3(0.9, 0.9, 0.2), u);
  EXPECT_EQ(u(1), 0.0);
  // Opposite signs push a value above 1.
  uniqueva(1, packed3(0.5, -0.5, 0.6), u);
  EXPECT_EQ(u(1), 1.0);
}

// Two factors leave only one other variable per pivot in a 3-variable matrix; the test asks only
// for values in [0, 1] and for identical results on a repeated call.
TEST(Uniqueva, TooManyFactorsLeavesTheRemainingSelectionsOut) {
  const PackedSym S = packed3(0.6, 0.5, 0.4);
  Vec first;
  Vec second;
  uniqueva(2, S, first);
  uniqueva(2, S, second);
  for (Index i = 1; i <= 3; ++i) {
    EXPECT_GE(first(i), 0.0);
    EXPECT_LE(first(i), 1.0);
    EXPECT_EQ(first(i), second(i));  // no state carried from one call to the next
  }
  // The identity has no admissible pivot at all: the diagonal stands.
  Vec u;
  // With every off-diagonal entry zero, no pivot can be used, so each value keeps the diagonal
  // entry 1.
  uniqueva(1, packed3(0.0, 0.0, 0.0), u);
  for (Index i = 1; i <= 3; ++i) EXPECT_EQ(u(i), 1.0);
}

// ---------------------------------------------------------------------------------------------
// Bounded Newton iteration
// ---------------------------------------------------------------------------------------------

class NewtonTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Each of the 14 combinations of discrepancy code and m must reach the same interior stationary
// point from three different start vectors.
TEST_P(NewtonTest, ConvergesToTheSameUniqueVariancesFromDifferentStarts) {
  const auto [code, m] = GetParam();
  const Index p = 12;
  const ColMat L = testdata::model_loadings(p, m);
  const PackedSym S = testdata::model_correlations(L, 0.03);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  ReportCapture cap("newton_starts");

  std::vector<Vec> solutions;
  for (double start : {0.5, 0.25, 0.8}) {
    Vec psi(p, start);
    // Scaling by 1 + 0.1 cos(i) makes the start values differ between variables; start 0.5 gives
    // 0.527 for variable 1 and 0.479 for variable 2.
    for (Index i = 1; i <= p; ++i) psi(i) *= 1.0 + 0.1 * std::cos(static_cast<double>(i));
    double f = 0.0;
    ASSERT_EQ(newton_iterate(platform::kReport, 0, m, 200, code, 1e-6, S, psi, Sh, f),
              NewtonStatus::kConverged);
    // The value passed back through f must match a fresh evaluation at the final psi, so f belongs
    // to the returned point and not to an earlier trial.
    EXPECT_NEAR(f, hessgrad(m, code, kValueOnly, S, psi, Sh, nullptr), 1e-13);
    // A stationary point inside the bounds.
    PackedSym H;
    (void)hessgrad(m, code, kWithDerivatives, S, psi, Sh, &H);
    // Row p + 1 of the bordered matrix holds the gradient; at an interior point it must be below
    // the convergence threshold.
    for (Index i = 1; i <= p; ++i) {
      EXPECT_GT(psi(i), 0.0);
      EXPECT_LT(std::fabs(H(p + 1, i)), 1e-6);
    }
    solutions.push_back(psi);
  }
  for (std::size_t s = 1; s < solutions.size(); ++s) {
    for (Index i = 1; i <= p; ++i) {
      EXPECT_NEAR(solutions[s](i), solutions[0](i), 1e-5) << std::setprecision(17) << i;
    }
  }
}

std::string newton_name(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  const auto [code, m] = info.param;
  return testdata::code_name(code) + "_m" + std::to_string(m);
}

// Range(1, 8) yields codes 1 to 7, crossed with m = 1 and m = 3, and newton_name turns each pair
// into a readable suffix.
INSTANTIATE_TEST_SUITE_P(AllIteratedCodes,
                         NewtonTest,
                         ::testing::Combine(::testing::Range(1, 8), ::testing::Values(1, 3)),
                         newton_name);

// On a noise-free two-factor matrix the minimum value is 0, and the iteration must find the
// generating uniquenesses from a flat start of 0.5.
TEST(Newton, ExactFitIsRecoveredUnderMwl) {
  const Index p = 10;
  const ColMat L = testdata::model_loadings(p, 2);
  const PackedSym S = testdata::model_correlations(L, 0.0);
  const Vec truth = testdata::model_uniquenesses(L);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  ReportCapture cap("newton_exact");
  Vec psi(p, 0.5);
  double f = 1.0;
  ASSERT_EQ(newton_iterate(platform::kReport, 0, 2, 100, kMwl, 1e-6, S, psi, Sh, f),
            NewtonStatus::kConverged);
  EXPECT_NEAR(f, 0.0, 1e-12);
  for (Index i = 1; i <= p; ++i) EXPECT_NEAR(psi(i), truth(i), 1e-6);
}

TEST(Newton, HeywoodCaseEndsOnTheLowerBound) {
  // Variable 1 has a loading above 1: its unique variance goes to the bound 0 and stays there.
  const Index p = 8;
  ColMat L = testdata::model_loadings(p, 1);
  // A loading of 1.02 implies a communality of 1.0404, above 1, so the unconstrained optimum for
  // variable 1 would be a negative unique variance.
  L(1, 1) = 1.02;
  const PackedSym S = testdata::model_correlations(L, 0.0);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  for (int code : {kMwl, kOls}) {
    ReportCapture cap("newton_heywood");
    Vec psi(p, 0.5);
    double f = 0.0;
    ASSERT_EQ(newton_iterate(platform::kReport, 0, 1, 100, code, 1e-6, S, psi, Sh, f),
              NewtonStatus::kConverged)
        << code;
    EXPECT_EQ(psi(1), 0.0) << code;
    for (Index i = 2; i <= p; ++i) EXPECT_GT(psi(i), 0.0) << code;
    // The gradient at the bound points outwards.
    PackedSym H;
    (void)hessgrad(1, code, kWithDerivatives, S, psi, Sh, &H);
    // A positive gradient at psi(1) = 0 means f could fall only by moving below the bound, so the
    // bound point is a bounded minimum.
    EXPECT_GT(H(p + 1, 1), 0.0) << code;
  }
}

TEST(Newton, IterationLimitIsReported) {
  const Index p = 8;
  const PackedSym S = testdata::model_correlations(testdata::model_loadings(p, 2), 0.03);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  ReportCapture cap("newton_limit");
  Vec psi(p, 0.5);
  double f = 0.0;
  // An iteration limit of 0 must return before any step, leaving every start value at 0.5.
  EXPECT_EQ(newton_iterate(platform::kReport, 1, 2, 0, kMwl, 1e-6, S, psi, Sh, f),
            NewtonStatus::kIterationLimit);
  for (Index i = 1; i <= p; ++i) EXPECT_EQ(psi(i), 0.5);
  const auto lines = cap.lines();
  // Head and row 0 only.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], " " + std::string(56, '-'));
  EXPECT_EQ(lines[1], "                MWL  Iteration Details");
  EXPECT_EQ(lines[3], " Iter            Disc Fun   Max Grad    Step NSH NZP POB");
  EXPECT_EQ(lines[5].substr(0, 5), "    0");
  EXPECT_EQ(lines[5].size(), 36u);
}

TEST(Newton, IterationTableRowsAndClosingRule) {
  const Index p = 8;
  const PackedSym S = testdata::model_correlations(testdata::model_loadings(p, 2), 0.03);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  ReportCapture cap("newton_table");
  Vec psi(p, 0.5);
  double f = 0.0;
  // GLS converges here, so the table ends with the same 56-dash rule that opens it.
  ASSERT_EQ(newton_iterate(platform::kReport, -1, 2, 100, kGls, 1e-6, S, psi, Sh, f),
            NewtonStatus::kConverged);
  const auto lines = cap.lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[1], "                GLS  Iteration Details");
  EXPECT_EQ(lines.back(), " " + std::string(56, '-'));
  for (std::size_t r = 6; r + 1 < lines.size(); ++r) {
    const std::string& row = lines[r];
    ASSERT_EQ(row.size(), 56u) << row;
    EXPECT_EQ(std::stoi(row.substr(0, 5)), static_cast<int>(r) - 5);
    // Step field: one digit, point, one decimal, E, sign, one digit.
    const std::string step = row.substr(36, 8);
    // The 8-character step field starting at column 36 has two leading blanks, then a digit at
    // offset 2, a point at 3, and E at 5.
    EXPECT_EQ(step.substr(2, 1).find_first_of("0123456789"), 0u) << step;
    EXPECT_EQ(step.substr(3, 1), ".") << step;
    EXPECT_EQ(step.substr(5, 1), "E") << step;
  }
}

TEST(Nlesr, ResetsStartValuesOutsideTheBounds) {
  const Index p = 6;
  const PackedSym S = testdata::model_correlations(testdata::model_loadings(p, 1), 0.02);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  Vec psi(p, 0.4);
  // Only psi(3) leaves the bounds, yet every start value, psi(5) = 1.5 included, is reset to 0.5,
  // and a boxed note of three lines is printed.
  psi(3) = -0.2;
  psi(5) = 1.5;  // inside the bounds
  PackedSym H;
  (void)hessgrad(1, kMwl, kWithDerivatives, S, psi, Sh, &H);
  ReportCapture cap("nlesr_reset");
  std::vector<std::int32_t> delta_in;
  const NlesrResult r = nlesr(platform::kReport, H, psi, delta_in);
  for (Index i = 1; i <= p; ++i) EXPECT_EQ(psi(i), 0.5);
  EXPECT_GT(r.step, 0.0);
  EXPECT_LE(r.step, 1.0);
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], " | Note: Initial unique variance estimates set to 0.5 |");
}

// Starting 5% above the true uniquenesses keeps every variable strictly inside the bounds.
TEST(Nlesr, FreeSetGetsTheNewtonDirection) {
  // Every variable interior and the second derivatives positive definite: all enter, and the
  // border holds -H^-1 g.
  const Index p = 6;
  const PackedSym S = testdata::model_correlations(testdata::model_loadings(p, 1), 0.02);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  Vec psi = testdata::model_uniquenesses(testdata::model_loadings(p, 1));
  for (Index i = 1; i <= p; ++i) psi(i) *= 1.05;
  PackedSym H;
  (void)hessgrad(1, kMwl, kWithDerivatives, S, psi, Sh, &H);
  // nlesr overwrites H with the direction in its border, so an untouched copy is kept to check H0
  // * delta = -g.
  const PackedSym H0 = H;
  ReportCapture cap("nlesr_free");
  std::vector<std::int32_t> delta_in;
  const NlesrResult r = nlesr(platform::kReport, H, psi, delta_in);
  EXPECT_EQ(r.step, 1.0);
  EXPECT_EQ(r.pob, 0);
  // A delta_in value of 1 for each variable marks it as free; all six must enter.
  for (Index i = 1; i <= p; ++i) ASSERT_EQ(delta_in[static_cast<std::size_t>(i - 1)], 1);
  // H0 delta = -g.
  for (Index a = 1; a <= p; ++a) {
    double s = 0.0;
    for (Index b = 1; b <= p; ++b) s += H0(a, b) * H(p + 1, b);
    EXPECT_NEAR(s, -H0(p + 1, a), 1e-10);
  }
  // An accepted full step on start values inside the bounds produces no report output.
  EXPECT_TRUE(cap.lines().empty());
}

// ---------------------------------------------------------------------------------------------
// Adjusted OLS/PACE value
// ---------------------------------------------------------------------------------------------

TEST(Olsdfv, ComponentsAreTglsValueAndMinusHalfTheMwlQuadraticForm) {
  const Index p = 8;
  const int m = 2;
  const PackedSym S = testdata::model_correlations(testdata::model_loadings(p, m), 0.03);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  Vec psi = testdata::model_uniquenesses(testdata::model_loadings(p, m));
  for (Index i = 1; i <= p; ++i) psi(i) *= 1.0 + 0.1 * std::sin(static_cast<double>(i));
  double F1 = 0.0;
  double F2 = 0.0;
  // F1 is the TGLS discrepancy at psi and F2 is a non-positive correction, both computed without
  // Sh.
  ASSERT_EQ(olsdfv(m, S, psi, F1, F2), OlsdfvStatus::kOk);
  EXPECT_NEAR(F1, hessgrad(m, kTgls, kValueOnly, S, psi, Sh, nullptr), 1e-12);
  EXPECT_GE(F1, 0.0);
  EXPECT_LE(F2, 0.0);

  // -1/2 G' H^-1 G by Gaussian elimination on the information matrix.
  PackedSym Hg;
  (void)hessgrad(m, kMwl, kWithDerivatives, S, psi, Sh, &Hg);
  PackedSym info(p);
  // The information matrix and the MWL gradient form the augmented system [info | g]; imatswain
  // returns 0 on success.
  ASSERT_EQ(imatswain(m, S, psi, info.data()), 0);
  std::vector<std::vector<double>> a(p, std::vector<double>(p + 1));
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= p; ++j) a[i - 1][j - 1] = info(i, j);
    a[i - 1][p] = Hg(p + 1, i);
  }
  // Forward elimination without row exchanges followed by back substitution solves info * x = g,
  // giving quad = g' info^-1 g.
  for (Index c = 0; c < p; ++c) {
    for (Index r = c + 1; r < p; ++r) {
      const double f = a[r][c] / a[c][c];
      for (Index k = c; k <= p; ++k) a[r][k] -= f * a[c][k];
    }
  }
  std::vector<double> x(p);
  for (Index r = p - 1; r >= 0; --r) {
    double s = a[r][p];
    for (Index k = r + 1; k < p; ++k) s -= a[r][k] * x[k];
    x[r] = s / a[r][r];
  }
  double quad = 0.0;
  for (Index i = 1; i <= p; ++i) quad += Hg(p + 1, i) * x[i - 1];
  // The tolerance scales with 1 + |quad| so that a large quadratic form is compared in relative
  // terms.
  EXPECT_NEAR(F2, -0.5 * quad, 1e-9 * (1 + std::fabs(quad)));
}

TEST(Olsdfv, ExactFitGivesZeroComponents) {
  const Index p = 8;
  const ColMat L = testdata::model_loadings(p, 2);
  const PackedSym S = testdata::model_correlations(L, 0.0);
  double F1 = 1.0;
  double F2 = 1.0;
  ASSERT_EQ(olsdfv(2, S, testdata::model_uniquenesses(L), F1, F2), OlsdfvStatus::kOk);
  // At an exact fit both the TGLS value and the gradient vanish, so both parts are zero to 1e-20.
  EXPECT_NEAR(F1, 0.0, 1e-20);
  EXPECT_NEAR(F2, 0.0, 1e-20);
}

TEST(Olsdfv, MatrixThatIsNotPositiveDefiniteIsRefused) {
  double F1 = 1.0;
  double F2 = 1.0;
  // Indefinite.
  EXPECT_EQ(olsdfv(1, packed3(0.9, -0.9, 0.9), Vec(3, 0.5), F1, F2),
            OlsdfvStatus::kNotPositiveDefinite);
  // On refusal both outputs are set to 0, overwriting the 1.0 they held before the call.
  EXPECT_EQ(F1, 0.0);
  EXPECT_EQ(F2, 0.0);
  // Exactly singular: variable 3 is the sum of the other two, scaled.
  const double r = 0.5;
  // With r = 0.5, c = sqrt(0.75) = 0.866, which is the correlation of (x1 + x2) / sqrt(2(1 + r))
  // with each of x1 and x2, so the determinant of S is 0.
  const double c = std::sqrt((1 + r) / 2);
  EXPECT_EQ(olsdfv(1, packed3(r, c, c), Vec(3, 0.5), F1, F2), OlsdfvStatus::kNotPositiveDefinite);
}

TEST(Olsdfv, ZeroSummedEigenvalueIsRefused) {
  const Index p = 6;
  const PackedSym S = testdata::model_correlations(testdata::model_loadings(p, 1), 0.02);
  Vec psi(p, 0.0);
  // This case needs a status distinct from kNotPositiveDefinite, since S itself is positive
  // definite here.
  psi(1) = 0.5;  // five unique variances of 0 leave summed eigenvalues of 0
  double F1 = 1.0;
  double F2 = 1.0;
  EXPECT_EQ(olsdfv(1, S, psi, F1, F2), OlsdfvStatus::kZeroEigenvalue);
  EXPECT_EQ(F1, 0.0);
  EXPECT_EQ(F2, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Loadings
// ---------------------------------------------------------------------------------------------

util::OptionCodes codes(int dispmat, int discfun) {
  // The options select the display flag and the discrepancy function; the data type and
  // distribution are fixed for a matrix input.
  return {.dispmat = dispmat,
          .discfun = util::discrepancy(discfun),
          .datatype = util::DataType::kMatrix,
          .datadist = 0};
}

class PfmatrixTest : public ::testing::TestWithParam<int> {};

// For each code, the loadings from exact uniquenesses must reproduce every off-diagonal
// correlation and give communality plus psi = 1.
TEST_P(PfmatrixTest, LoadingsReproduceAnExactFit) {
  const int code = GetParam();
  const Index p = 9;
  const Index m = 2;
  const ColMat L0 = testdata::model_loadings(p, m);
  const PackedSym S = testdata::model_correlations(L0, 0.0);
  Vec psi = testdata::model_uniquenesses(L0);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  ColMat L(p, m);
  const auto names = labels(p);
  const auto opt = codes(1, code);
  ReportCapture cap("pfmatrix_exact");
  pfmatrix(3, platform::kReport, names, opt, S, psi, Sh, Vec(p, 1.0), L);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j < i; ++j) {
      double s = 0.0;
      for (Index k = 1; k <= m; ++k) s += L(i, k) * L(j, k);
      EXPECT_NEAR(s, S(i, j), 1e-10);
    }
    double h = 0.0;
    for (Index k = 1; k <= m; ++k) h += L(i, k) * L(i, k);
    EXPECT_NEAR(h + psi(i), 1.0, 1e-10);
  }
  // Each column of loadings must have a non-negative sum, which fixes the sign of each factor.
  for (Index k = 1; k <= m; ++k) {
    double s = 0.0;
    for (Index i = 1; i <= p; ++i) s += L(i, k);
    EXPECT_GE(s, 0.0);
  }
  // For every code except OLS, Sh on return must still be a square root of S.
  if (code != kOls) {
    // S^1/2 on return: S^1/2 S^1/2 = S.
    for (Index i = 1; i <= p; ++i) {
      for (Index j = 1; j <= i; ++j) {
        double s = 0.0;
        for (Index k = 1; k <= p; ++k) s += Sh(i, k) * Sh(k, j);
        EXPECT_NEAR(s, S(i, j), 1e-12);
      }
    }
  }
  const auto lines = cap.lines();
  const std::string name(discfun_name(code));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], " | " + name + " Unrotated Factor Loadings |");
}

// Three codes are checked: MWL, OLS and PACE.
INSTANTIATE_TEST_SUITE_P(Codes, PfmatrixTest, ::testing::Values(kMwl, kOls, kPace));

}  // namespace
}  // namespace kelm::extraction
