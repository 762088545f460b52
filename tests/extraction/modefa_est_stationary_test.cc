// The bounded Newton iteration ends only at a stationary point of the bounded problem: every
// unique variance inside the bounds has a vanishing gradient, and one on a bound has a gradient
// that points out of the admissible region.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "extraction/modefa_est.h"
#include "tests/extraction/bounded_reference.h"
#include "tests/extraction/extraction_testdata.h"
#include "tests/rotation/harman24.h"
#include "tests/support/numeric.h"
#include "tests/support/report_capture.h"
#include "utilities/modmatutil2.h"

namespace kelm::extraction {
namespace {

using testsupport::fmt17;
using testsupport::ReportCapture;
using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

constexpr double kTol = 1.0e-6;  // the convergence threshold the run uses

PackedSym harman24() {
  PackedSym S(rotation::test::kHarman24Order);
  for (Index k = 1; k <= S.size(); ++k) S.at(k) = rotation::test::kHarman24[k - 1];
  return S;
}

// A factor model with strong cross-loadings and a noisy pattern off the diagonal (many of its
// fits have a unique variance on the bound), from a seed.
PackedSym noisy_model(Index p, Index factors, std::uint64_t seed) {
  const ColMat a = testsupport::random_matrix(p, factors, seed);
  const ColMat e = testsupport::random_matrix(p, p, seed + 1000);
  PackedSym S(p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j < i; ++j) {
      double s = 0.0;
      for (Index k = 1; k <= factors; ++k) {
        const double li = (i - 1) % factors + 1 == k ? 0.6 + 0.35 * a(i, k) : 0.2 * a(i, k);
        const double lj = (j - 1) % factors + 1 == k ? 0.6 + 0.35 * a(j, k) : 0.2 * a(j, k);
        s += li * lj;
      }
      S(i, j) = s + 0.08 * e(i, j);
    }
    S(i, i) = 1.0;
  }
  return S;
}

// The diagonal of S^-1 by Gauss-Jordan elimination.
Vec inverse_diagonal(const PackedSym& S) {
  const Index p = S.order();
  ColMat a(p, p);
  for (Index j = 1; j <= p; ++j) {
    for (Index i = 1; i <= p; ++i) a(i, j) = S(i, j);
  }
  for (Index k = 1; k <= p; ++k) {
    const double piv = a(k, k);
    for (Index j = 1; j <= p; ++j) {
      if (j != k) a(k, j) /= piv;
    }
    for (Index i = 1; i <= p; ++i) {
      if (i == k) continue;
      const double f = a(i, k);
      for (Index j = 1; j <= p; ++j) {
        if (j != k) a(i, j) -= f * a(k, j);
      }
      a(i, k) = -f / piv;
    }
    a(k, k) = 1.0 / piv;
  }
  Vec d(p);
  for (Index i = 1; i <= p; ++i) d(i) = a(i, i);
  return d;
}

// The start values of the extraction driver: (1 - SMC) (1 - m / 2p).
Vec smc_start(const PackedSym& S, int m) {
  const Index p = S.order();
  const Vec d = inverse_diagonal(S);
  const double c = 1.0 - static_cast<double>(m) / static_cast<double>(2 * p);
  Vec psi(p);
  for (Index i = 1; i <= p; ++i) psi(i) = (1.0 / d(i)) * c;
  return psi;
}

// Success when Psi meets the bound conditions with the gradient g: |g| < tol inside [0, 100],
// g > -tol on the lower bound, g < tol on the upper one. The failure message names every unique
// variance that does not.
::testing::AssertionResult meets_bound_conditions(const Vec& psi, const Vec& g, double tol) {
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (Index i = 1; i <= psi.size(); ++i) {
    bool ok = true;
    if (psi(i) < 0.0 || psi(i) > 100.0) {
      ok = false;
    } else if (psi(i) == 0.0) {
      ok = g(i) > -tol;
    } else if (psi(i) == 100.0) {
      ok = g(i) < tol;
    } else {
      ok = std::fabs(g(i)) < tol;
    }
    if (!ok) {
      if (result) result = ::testing::AssertionFailure();
      result << "unique variance " << i << " = " << fmt17(psi(i)) << " has gradient " << fmt17(g(i))
             << "\n";
    }
  }
  return result;
}

// The bound conditions with the gradient of the discrepancy function as hessgrad gives it.
::testing::AssertionResult bounded_stationary(
    int m, int code, const PackedSym& S, const PackedSym& Sh, const Vec& psi) {
  const Index p = S.order();
  PackedSym H;
  (void)hessgrad(m, code, kWithDerivatives, S, psi, Sh, &H);
  Vec g(p);
  for (Index i = 1; i <= p; ++i) g(i) = H(p + 1, i);
  return meets_bound_conditions(psi, g, kTol);
}

struct StationaryCase {
  std::string name;
  int code;
  int m;
  int source;  // 0: Harman's 24 tests from the SMC start values; else the seed of noisy_model
  Index p = 24;
  Index factors = 0;
};

void PrintTo(const StationaryCase& c, std::ostream* os) { *os << c.name; }

class BoundedStationaryTest : public ::testing::TestWithParam<StationaryCase> {};

TEST_P(BoundedStationaryTest, ConvergedUniqueVariancesMeetTheBoundConditions) {
  const StationaryCase& c = GetParam();
  const PackedSym S = c.source == 0
                          ? harman24()
                          : noisy_model(c.p, c.factors, static_cast<std::uint64_t>(c.source));
  const Index p = S.order();
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  Vec psi = c.source == 0 ? smc_start(S, c.m) : Vec(p, 0.5);
  ReportCapture cap("stationary");
  double f = 0.0;
  ASSERT_EQ(newton_iterate(platform::kReport, 0, c.m, 300, c.code, kTol, S, psi, Sh, f),
            NewtonStatus::kConverged);
  EXPECT_EQ(f, hessgrad(c.m, c.code, kValueOnly, S, psi, Sh, nullptr));
  EXPECT_TRUE(bounded_stationary(c.m, c.code, S, Sh, psi));
}

std::vector<StationaryCase> stationary_cases() {
  std::vector<StationaryCase> cases;
  // Harman's 24 tests under every iterated code, with few and with many factors (the latter
  // with unique variances on the bound).
  for (int code = 1; code <= 7; ++code) {
    for (int m : {2, 5, 7, 9}) {
      cases.push_back(
          {"Harman24_" + testdata::code_name(code) + "_m" + std::to_string(m), code, m, 0});
    }
  }
  // Noisy models whose fits hold a unique variance with negative or vanishing curvature.
  const struct {
    int seed;
    Index p;
    Index factors;
    int code;
    int m;
  } noisy[] = {
      {1, 9, 3, kMwl, 4},
      {1, 9, 3, kGeo, 5},
      {1, 9, 3, kGls, 5},
      {1, 9, 3, kGlse, 4},
      {1, 9, 3, kDiv, 5},
      {1, 9, 3, kOls, 3},
      {2, 10, 4, kOls, 2},
      {8, 8, 4, kMwl, 4},
      {8, 8, 4, kOls, 4},
      {14, 14, 4, kTgls, 2},
      {14, 14, 4, kOls, 5},
      {18, 10, 2, kTgls, 3},
      {18, 10, 2, kOls, 4},
      {19, 11, 3, kMwl, 1},
  };
  for (const auto& n : noisy) {
    cases.push_back({"Noisy" + std::to_string(n.seed) + "_p" + std::to_string(n.p) + "_" +
                         testdata::code_name(n.code) + "_m" + std::to_string(n.m),
                     n.code,
                     n.m,
                     n.seed,
                     n.p,
                     n.factors});
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<StationaryCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(OlsAndSwainFamily,
                         BoundedStationaryTest,
                         ::testing::ValuesIn(stationary_cases()),
                         case_name);

// OLS on Harman's 24 tests from the driver's start values: a held unique variance with
// negative curvature used to stay where the first steps left it, and the iteration stopped
// at 0.37422487 (5 factors) and 0.21695978 (7 factors) with its gradient far from 0. The
// minima are 0.36247525, every unique variance inside the bounds, and 0.21395211, with test 19
// on the lower bound and its gradient pointing out of the admissible region.
TEST(NewtonOls, Harman24ReachesTheMinimum) {
  const PackedSym S = harman24();
  const Index p = S.order();
  const PackedSym Sh(p);  // not read for OLS
  const struct {
    int m;
    double minimum;
    int on_bound;
  } cases[] = {{5, 0.36247525, 0}, {7, 0.21395211, 19}};
  for (const auto& c : cases) {
    Vec psi = smc_start(S, c.m);
    ReportCapture cap("harman_ols");
    double f = 0.0;
    ASSERT_EQ(newton_iterate(platform::kReport, 0, c.m, 100, kOls, kTol, S, psi, Sh, f),
              NewtonStatus::kConverged);
    EXPECT_NEAR(f, c.minimum, 1e-6) << "m " << c.m << ": " << fmt17(f);
    for (Index i = 1; i <= p; ++i) {
      if (i == c.on_bound) {
        EXPECT_EQ(psi(i), 0.0) << "m " << c.m;
      } else {
        EXPECT_GT(psi(i), 1e-3) << "m " << c.m << " variable " << i;
      }
    }
    EXPECT_TRUE(bounded_stationary(c.m, kOls, S, Sh, psi)) << "m " << c.m;
  }
}

// Nearly collinear variables. The correlation matrix of 2000 cases whose variables 7 and 8
// correlate 0.995 (smallest eigenvalue 4.6e-3), and the same with a last row that makes them
// correlate 0.9998. Solving for one of the pair at a time used to pass a violated bound
// condition back and forth between them, lowering F by about 1e-9 an iteration until the
// iteration limit.
PackedSym collinear_pair(bool closer) {
  static constexpr double kRows[] = {
      1.0000000000,                                                                        //
      0.2630922235, 1.0000000000,                                                          //
      0.2601425492, 0.2998653789, 1.0000000000,                                            //
      0.3219172348, 0.3459079272, 0.3279890740, 1.0000000000,                              //
      0.2639958384, 0.3631737474, 0.2893593482, 0.3071892298, 1.0000000000,                //
      0.3219354557, 0.3088076397, 0.2899169411, 0.3341631113, 0.3061389881, 1.0000000000,  //
      0.2246870695, 0.1990897226, 0.2318894938, 0.2510147327, 0.2109590035, 0.2480127889,
      1.0000000000,  //
      0.2243631445, 0.1989029078, 0.2321903577, 0.2483807481, 0.2126777137, 0.2485767705,
      0.9954109341, 1.0000000000};
  static constexpr double kCloserLastRow[] = {0.2247874139,
                                              0.1991986978,
                                              0.2321202225,
                                              0.2506719377,
                                              0.2114582100,
                                              0.2483080507,
                                              0.9998164574,
                                              1.0000000000};
  PackedSym S(8);
  for (Index k = 1; k <= S.size(); ++k) S.at(k) = kRows[k - 1];
  if (closer) {
    for (Index j = 1; j <= 8; ++j) S(8, j) = kCloserLastRow[j - 1];
  }
  return S;
}

struct CollinearMatrix {
  std::string name;
  int source;         // 1: the 0.995 pair; 2: the 0.9998 pair; else the seed of collinear_sample
  int random_starts;  // of the reference minimiser, beside the driver's start values
  Index p = 8;
  double spread = 0.0;
};

PackedSym collinear_matrix(const CollinearMatrix& c) {
  if (c.source == 1 || c.source == 2) return collinear_pair(c.source == 2);
  return testref::collinear_sample(c.p, 2000, c.spread, static_cast<std::uint64_t>(c.source));
}

struct CollinearCase {
  CollinearMatrix matrix;
  int code;
  int m;
};

void PrintTo(const CollinearCase& c, std::ostream* os) {
  *os << c.matrix.name << " code " << c.code << " m " << c.m;
}

class NearlyCollinearTest : public ::testing::TestWithParam<CollinearCase> {};

// From the driver's start values and within the default iteration limit, the iteration reaches
// the minimum that an independent bounded minimiser finds from many starts, and stops there
// with the bound conditions met under that minimiser's own gradient.
TEST_P(NearlyCollinearTest, ReachesTheBoundedMinimumOfAnIndependentMinimiser) {
  const CollinearCase& c = GetParam();
  const PackedSym S = collinear_matrix(c.matrix);
  const Index p = S.order();
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  const testref::SwainDiscrepancy reference(S, c.code, c.m);
  const testref::BoundedMinimum best =
      testref::minimise(reference, smc_start(S, c.m), c.matrix.random_starts);
  ASSERT_LT(best.projected_gradient, 1e-9) << "the reference has not converged";

  Vec psi = smc_start(S, c.m);
  ReportCapture cap("collinear");
  double f = 0.0;
  ASSERT_EQ(newton_iterate(platform::kReport, 0, c.m, 100, c.code, kTol, S, psi, Sh, f),
            NewtonStatus::kConverged);
  const double at_psi = reference.value(psi);
  EXPECT_NEAR(at_psi, f, 1e-12 * (1.0 + f)) << fmt17(at_psi) << " " << fmt17(f);
  EXPECT_NEAR(f, best.value, 1e-10)
      << fmt17(f) << " " << fmt17(best.value) << ", reached from " << best.starts_at_minimum
      << " of " << c.matrix.random_starts + 1 << " starts";
  EXPECT_TRUE(testsupport::all_near(psi, best.psi, 1e-4));
  // The iteration stops at |g| < tol by its own gradient; the reference's agrees with it to
  // rounding, which the tolerance leaves room for.
  Vec g;
  reference.value(psi, &g);
  EXPECT_TRUE(meets_bound_conditions(psi, g, kTol * (1.0 + 1e-6)));
}

std::vector<CollinearCase> collinear_cases() {
  const CollinearMatrix matrices[] = {
      {"Pair0995", 1, 12},
      {"Pair09998", 2, 12},
      // Simulated, 2000 cases of 8 or 10 variables, the last two correlating 0.99958, 0.99980
      // and 0.99995.
      {"Sim12", 12, 6, 8, 0.03},
      {"Sim9", 9, 6, 10, 0.02},
      {"Sim6", 6, 6, 8, 0.01},
  };
  std::vector<CollinearCase> cases;
  for (const CollinearMatrix& mat : matrices) {
    for (int code = 1; code <= 6; ++code) {
      for (int m : {1, 2}) cases.push_back({mat, code, m});
    }
  }
  return cases;
}

std::string collinear_name(const ::testing::TestParamInfo<CollinearCase>& param) {
  return param.param.matrix.name + "_" + testdata::code_name(param.param.code) + "_m" +
         std::to_string(param.param.m);
}

INSTANTIATE_TEST_SUITE_P(SwainFamily,
                         NearlyCollinearTest,
                         ::testing::ValuesIn(collinear_cases()),
                         collinear_name);

// The reference's analytic gradient against central differences of its value, inside the
// bounds, so that its stationarity test means what it says.
TEST(BoundedReference, GradientMatchesDifferences) {
  const PackedSym S = collinear_pair(false);
  for (int code = 1; code <= 6; ++code) {
    for (int m : {1, 2}) {
      const testref::SwainDiscrepancy f(S, code, m);
      Vec psi = smc_start(S, m);
      for (Index i = 1; i <= 8; ++i) psi(i) *= 0.8 + 0.05 * static_cast<double>(i);
      Vec g;
      f.value(psi, &g);
      for (Index i = 1; i <= 8; ++i) {
        const double h = 1e-6 * psi(i);
        Vec up = psi;
        Vec down = psi;
        up(i) += h;
        down(i) -= h;
        const double diff = (f.value(up) - f.value(down)) / (2.0 * h);
        EXPECT_NEAR(g(i), diff, 1e-6 * (1.0 + std::fabs(diff)))
            << "code " << code << " m " << m << " variable " << i;
      }
    }
  }
}

// Known minima: MWL with two factors on the 0.995 pair puts variable 7 on the lower bound and
// variable 8 at about 0.0092; GLS with one factor on the 0.9998 pair.
TEST(NewtonCollinear, KnownMinima) {
  const struct {
    bool closer;
    int code;
    int m;
    double minimum;
  } cases[] = {{false, kMwl, 2, 0.01335299}, {true, kGls, 1, 0.24947575}};
  for (const auto& c : cases) {
    const PackedSym S = collinear_pair(c.closer);
    PackedSym Sh;
    ASSERT_EQ(util::symsqrts(8, S, Sh), util::SymsqrtsStatus::kOk);
    Vec psi = smc_start(S, c.m);
    ReportCapture cap("collinear_known");
    double f = 0.0;
    ASSERT_EQ(newton_iterate(platform::kReport, 0, c.m, 100, c.code, kTol, S, psi, Sh, f),
              NewtonStatus::kConverged)
        << "code " << c.code;
    EXPECT_NEAR(f, c.minimum, 5e-9) << "code " << c.code << ": " << fmt17(f);
    if (!c.closer) {
      EXPECT_EQ(psi(7), 0.0);
      EXPECT_NEAR(psi(8), 0.0092, 5e-5) << fmt17(psi(8));
    }
  }
}

}  // namespace
}  // namespace kelm::extraction
