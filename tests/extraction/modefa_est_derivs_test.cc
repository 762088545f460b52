// The discrepancy functions and their derivatives in the unique variances, checked against
// finite differences, and the information matrices checked against the second derivatives.

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <string>
#include <tuple>

#include "extraction/modefa_est.h"
#include "tests/extraction/extraction_testdata.h"
#include "utilities/modmatutil2.h"

namespace kelm::extraction {
namespace {

using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

// Selector 1 of swain_fd gives the function, 2 its first derivative and 3 its second. At x = 1
// every Swain code has value 0, slope 0 and curvature 1.
TEST(SwainFd, SwainFamilyHasItsMinimumAtOne) {
  for (int code = 1; code <= 6; ++code) {
    EXPECT_EQ(swain_fd(1.0, code, 1), 0.0) << code;
    EXPECT_EQ(swain_fd(1.0, code, 2), 0.0) << code;
    EXPECT_EQ(swain_fd(1.0, code, 3), 1.0) << code;
  }
}

// Code 7 is included here although it lies outside the Swain family. Both derivatives are checked
// by central differences, with the tolerance scaled by 1 + |second derivative|.
TEST(SwainFd, DerivativesMatchFiniteDifferences) {
  const double h = 1e-5;
  for (int code = 1; code <= 7; ++code) {
    for (double x : {0.3, 0.8, 1.0, 1.7, 2.5}) {
      const double d1 = (swain_fd(x + h, code, 1) - swain_fd(x - h, code, 1)) / (2 * h);
      const double d2 = (swain_fd(x + h, code, 2) - swain_fd(x - h, code, 2)) / (2 * h);
      const double scale = 1.0 + std::fabs(swain_fd(x, code, 3));
      EXPECT_NEAR(swain_fd(x, code, 2), d1, 1e-7 * scale) << "code " << code << " x " << x;
      EXPECT_NEAR(swain_fd(x, code, 3), d2, 1e-7 * scale) << "code " << code << " x " << x;
    }
  }
}

TEST(SwainFd, KnownValuesAndUnknownArguments) {
  EXPECT_DOUBLE_EQ(swain_fd(2.0, kTgls, 1), 0.125);
  EXPECT_DOUBLE_EQ(swain_fd(2.0, kMwl, 1), std::log(2.0) - 0.5);
  EXPECT_DOUBLE_EQ(swain_fd(3.0, kGls, 1), 2.0);
  EXPECT_DOUBLE_EQ(swain_fd(2.0, kDiv, 1), 0.25);
  EXPECT_DOUBLE_EQ(swain_fd(3.0, kOls, 1), 4.5);
  // Codes 0 and 8 and selector 4 fall outside the known arguments, and swain_fd returns 0 for
  // them.
  EXPECT_EQ(swain_fd(2.0, 8, 1), 0.0);
  EXPECT_EQ(swain_fd(2.0, 0, 1), 0.0);
  EXPECT_EQ(swain_fd(2.0, kMwl, 4), 0.0);
  // Inadmissible eigenvalues of the Swain functions that need x > 0.
  EXPECT_TRUE(std::isinf(swain_fd(0.0, kMwl, 1)));
  EXPECT_TRUE(std::isinf(swain_fd(-1.0, kTgls, 1)));
}

// S, S^-1/2 and a unique-variance point for a derivative check.
struct Problem {
  PackedSym S;
  PackedSym Sh;
  Vec psi;
};

// With exact_point the uniquenesses are those of the model. Otherwise each psi(i) is scaled by a
// factor between 0.8 and 1.2, which moves the point off the fit.
Problem make_problem(Index p, Index m, double noise, bool exact_point) {
  Problem pr;
  const ColMat L = testdata::model_loadings(p, m);
  pr.S = testdata::model_correlations(L, noise);
  // Sh is S^-1/2. Every hessgrad call in this file takes it alongside S.
  EXPECT_EQ(util::symsqrts(p, pr.S, pr.Sh), util::SymsqrtsStatus::kOk);
  pr.psi = testdata::model_uniquenesses(L);
  if (!exact_point) {
    for (Index i = 1; i <= p; ++i) pr.psi(i) *= 1.0 + 0.2 * std::sin(2.3 * static_cast<double>(i));
  }
  return pr;
}

// In kValueOnly mode no H is filled, so nullptr is passed.
double value(int m, int code, const Problem& pr, const Vec& psi) {
  return hessgrad(m, code, kValueOnly, pr.S, psi, pr.Sh, nullptr);
}

// code, m, exact model point (tied summed eigenvalues) or not.
class HessgradTest : public ::testing::TestWithParam<std::tuple<int, int, bool>> {};

// H comes back with order p + 1. Its leading p x p block holds the second derivatives, row p + 1
// holds the gradient, and the corner is 1.
TEST_P(HessgradTest, GradientAndSecondDerivativesMatchFiniteDifferences) {
  const auto [code, m, exact] = GetParam();
  const Index p = 9;
  const Problem pr = make_problem(p, m, exact ? 0.0 : 0.03, exact);
  PackedSym H;
  const double f = hessgrad(m, code, kWithDerivatives, pr.S, pr.psi, pr.Sh, &H);
  ASSERT_EQ(H.order(), p + 1);
  EXPECT_EQ(H(p + 1, p + 1), 1.0);
  // The value from the derivative call must agree with a value-only call to within rounding.
  EXPECT_NEAR(f, value(m, code, pr, pr.psi), 1e-13 * (1 + std::fabs(f)));

  const double h = 1e-5;
  for (Index a = 1; a <= p; ++a) {
    Vec up = pr.psi;
    Vec dn = pr.psi;
    up(a) += h;
    dn(a) -= h;
    const double fd = (value(m, code, pr, up) - value(m, code, pr, dn)) / (2 * h);
    EXPECT_NEAR(H(p + 1, a), fd, 2e-7 * (1 + std::fabs(fd)))
        << std::setprecision(17) << "gradient " << a;
    PackedSym Hu;
    PackedSym Hd;
    (void)hessgrad(m, code, kWithDerivatives, pr.S, up, pr.Sh, &Hu);
    (void)hessgrad(m, code, kWithDerivatives, pr.S, dn, pr.Sh, &Hd);
    for (Index b = 1; b <= p; ++b) {
      const double fd2 = (Hu(p + 1, b) - Hd(p + 1, b)) / (2 * h);
      EXPECT_NEAR(H(a, b), fd2, 2e-6 * (1 + std::fabs(fd2)))
          << std::setprecision(17) << "second derivative " << a << "," << b;
    }
  }
}

std::string hess_name(const ::testing::TestParamInfo<std::tuple<int, int, bool>>& info) {
  const auto [code, m, exact] = info.param;
  // For example, MWL with m = 3 at the exact point is named MWL_m3_exactfit.
  return testdata::code_name(code) + "_m" + std::to_string(m) + (exact ? "_exactfit" : "");
}

INSTANTIATE_TEST_SUITE_P(AllCodes,
                         HessgradTest,
                         ::testing::Combine(::testing::Range(1, 8),
                                            ::testing::Values(1, 3),
                                            ::testing::Bool()),
                         hess_name);

TEST(Hessgrad, ExactFitHasZeroValueAndGradientForTheSwainFamily) {
  const Problem pr = make_problem(8, 2, 0.0, true);
  for (int code = 1; code <= 6; ++code) {
    PackedSym H;
    const double f = hessgrad(2, code, kWithDerivatives, pr.S, pr.psi, pr.Sh, &H);
    EXPECT_NEAR(f, 0.0, 1e-24 + 1e-14) << code;
    for (Index i = 1; i <= 8; ++i) EXPECT_NEAR(H(9, i), 0.0, 1e-12) << code;
  }
}

TEST(Hessgrad, OlsGradientHasTheOppositeSignOfTheSwainFamily) {
  // Raising Psi_i lowers the eigenvalues of S - Psi: d lambda_j / d Psi_i = -u_ij^2, so the
  // gradient summed over i is -(sum over the summed j of lambda_j), eigenvectors being unit.
  const Problem pr = make_problem(8, 2, 0.03, false);
  PackedSym H;
  (void)hessgrad(2, kOls, kWithDerivatives, pr.S, pr.psi, pr.Sh, &H);
  Vec lam;
  (void)hessgrad(2, kOls, kValueOnly, pr.S, pr.psi, pr.Sh, nullptr, &lam);
  // In OLS value mode the eigenvalues of S - Psi come back in descending order. Entries 3 to 8 are
  // therefore the p - m smallest, the ones that are summed.
  for (Index j = 2; j <= 8; ++j) EXPECT_GE(lam(j - 1) + 1e-11, lam(j));  // descending
  double sum_gradient = 0.0;
  double sum_summed = 0.0;
  for (Index i = 1; i <= 8; ++i) sum_gradient += H(9, i);
  for (Index j = 3; j <= 8; ++j) sum_summed += lam(j);
  EXPECT_NEAR(sum_gradient, -sum_summed, 1e-9);
}

TEST(Hessgrad, ValueModeGivesGuardedEigenvaluesInTheOrderUsed) {
  const Problem pr = make_problem(7, 2, 0.03, false);
  Vec lam;
  (void)hessgrad(2, kMwl, kValueOnly, pr.S, pr.psi, pr.Sh, nullptr, &lam);
  ASSERT_EQ(lam.size(), 7);
  // Under MWL the eigenvalues come back strictly ascending, unlike the OLS order above.
  for (Index j = 2; j <= 7; ++j) EXPECT_LT(lam(j - 1), lam(j));
}

TEST(Hessgrad, AsManyFactorsAsVariablesGivesZero) {
  const Problem pr = make_problem(4, 1, 0.02, false);
  PackedSym H;
  EXPECT_EQ(hessgrad(4, kMwl, kWithDerivatives, pr.S, pr.psi, pr.Sh, &H), 0.0);
  // The loop stops one element short of the packed end. The corner H(5, 5) is checked on its own
  // as 1.
  for (Index k = 1; k < H.size(); ++k) EXPECT_EQ(H.at(k), 0.0);
  EXPECT_EQ(H(5, 5), 1.0);
}

// Every Swain function has a second derivative of 1 at x = 1 (see the first test). So at an exact
// fit all six codes share one Hessian, and imatswain must reproduce it.
TEST(Imatswain, AtAnExactFitEqualsTheSecondDerivativesOfEverySwainFunction) {
  const Index p = 8;
  const Problem pr = make_problem(p, 2, 0.0, true);
  PackedSym info(p);
  ASSERT_EQ(imatswain(2, pr.S, pr.psi, info.data()), 0);
  for (int code = 1; code <= 6; ++code) {
    PackedSym H;
    (void)hessgrad(2, code, kWithDerivatives, pr.S, pr.psi, pr.Sh, &H);
    for (Index a = 1; a <= p; ++a) {
      for (Index b = 1; b <= a; ++b) EXPECT_NEAR(H(a, b), info(a, b), 1e-10) << code;
    }
  }
}

TEST(Imatswain, ElementsAreSquaresOfAProjector) {
  const Index p = 7;
  const Problem pr = make_problem(p, 2, 0.03, false);
  PackedSym info(p);
  // The first call passes S^-1/2 and the second leaves imatswain to form its own. Both must give
  // the same elements.
  ASSERT_EQ(imatswain(2, pr.S, pr.psi, info.data(), &pr.Sh), 0);
  PackedSym own(p);
  ASSERT_EQ(imatswain(2, pr.S, pr.psi, own.data()), 0);
  for (Index k = 1; k <= info.size(); ++k) {
    EXPECT_GE(info.at(k), 0.0);
    EXPECT_NEAR(info.at(k), own.at(k), 1e-12);
  }
  // With m = p - 1 the projector has rank one: info(i, j)^2 = info(i, i) info(j, j).
  PackedSym r1(p);
  ASSERT_EQ(imatswain(static_cast<int>(p) - 1, pr.S, pr.psi, r1.data()), 0);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= i; ++j) {
      // For a rank-one projector P, the elements are P_ij^2, so the test is Cauchy-Schwarz with
      // equality: (P_ij^2)^2 = P_ii^2 P_jj^2.
      EXPECT_NEAR(r1(i, j) * r1(i, j), r1(i, i) * r1(j, j), 1e-10 * (1 + r1(i, i) * r1(j, j)));
    }
  }
}

TEST(Imatswain, RefusesAMatrixThatIsNotPositiveDefinite) {
  // These correlations of 0.9, -0.9 and 0.9 cannot occur together, so S is indefinite.
  PackedSym S(3);
  S(1, 1) = S(2, 2) = S(3, 3) = 1.0;
  S(2, 1) = 0.9;
  S(3, 1) = -0.9;
  S(3, 2) = 0.9;
  Vec psi(3, 0.5);
  // The output is pre-filled with 7.0 so that the test can show a refused matrix leaves it
  // untouched.
  PackedSym info(3, 7.0);
  EXPECT_EQ(imatswain(1, S, psi, info.data()), 1);
  for (Index k = 1; k <= info.size(); ++k) EXPECT_EQ(info.at(k), 7.0);
}

TEST(Imatols, AtAnExactFitEqualsTheOlsSecondDerivatives) {
  const Index p = 8;
  const Problem pr = make_problem(p, 2, 0.0, true);
  PackedSym info(p);
  imatols(2, pr.S, pr.psi, info.data());
  PackedSym H;
  (void)hessgrad(2, kOls, kWithDerivatives, pr.S, pr.psi, pr.Sh, &H);
  for (Index a = 1; a <= p; ++a) {
    for (Index b = 1; b <= a; ++b) EXPECT_NEAR(H(a, b), info(a, b), 1e-10);
  }
  // The diagonal of the projector sums to its rank.
  double trace = 0.0;
  // The diagonal elements are squares P_ii^2, so their square roots sum to the trace of P. That
  // trace is its rank, p - m = 6.
  for (Index i = 1; i <= p; ++i) trace += std::sqrt(info(i, i));
  EXPECT_NEAR(trace, p - 2, 1e-12);
}

}  // namespace
}  // namespace kelm::extraction
