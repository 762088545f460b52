#include "extraction/modfitind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <string>

namespace kelm::extraction {
namespace {

// Phi(z) from the C library, the independent reference for the normal routines.
double phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

TEST(AreaNormal, MatchesTheNormalDistributionBothTails) {
  for (double z = -8.0; z <= 8.0; z += 0.37) {
    EXPECT_NEAR(area_normal(z, false), phi(z), 1e-9) << "z = " << z;
    EXPECT_NEAR(area_normal(z, true), 1.0 - phi(z), 1e-9) << "z = " << z;
  }
  // Relative accuracy in the far upper tail.
  for (double z : {8.0, 10.0, 15.0, 18.0}) {
    const double ref = 0.5 * std::erfc(z / std::sqrt(2.0));
    EXPECT_NEAR(area_normal(z, true) / ref, 1.0, 1e-6) << "z = " << z;
  }
}

TEST(AreaNormal, CutOffsGiveExactZeroAndOne) {
  EXPECT_EQ(area_normal(18.67, true), 0.0);
  EXPECT_EQ(area_normal(7.01, false), 1.0);
  EXPECT_EQ(area_normal(-18.67, false), 0.0);
  EXPECT_EQ(area_normal(-7.01, true), 1.0);
  EXPECT_GT(area_normal(18.6, true), 0.0);
}

// Phi^-1(p) by bisection on the C library's Phi.
double phi_inverse(double p) {
  double lo = -40.0;
  double hi = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (phi(mid) < p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(Normp, InvertsTheNormalDistribution) {
  // AS 111 is good to about 7 digits in the central range and about 5 in the tails.
  for (double p : {0.08, 0.1, 0.3, 0.5, 0.7, 0.92}) {
    double z = 0.0;
    ASSERT_EQ(normp(p, z), 0) << "p = " << p;
    EXPECT_NEAR(z, phi_inverse(p), 1e-7) << "p = " << p;
  }
  for (double p : {1e-10, 1e-6, 0.001, 0.02, 0.95, 0.999, 1 - 1e-9}) {
    double z = 0.0;
    ASSERT_EQ(normp(p, z), 0) << "p = " << p;
    EXPECT_NEAR(z, phi_inverse(p), 5e-5 * std::fabs(z)) << "p = " << p;
  }
  double z = 1.0;
  EXPECT_EQ(normp(0.5, z), 0);
  EXPECT_EQ(z, 0.0);
}

TEST(Normp, OutsideTheOpenIntervalGivesFourWithFault) {
  double z = 0.0;
  EXPECT_EQ(normp(0.0, z), 1);
  EXPECT_EQ(z, -4.0);
  EXPECT_EQ(normp(1.0, z), 1);
  EXPECT_EQ(z, 4.0);
  EXPECT_EQ(normp(-0.5, z), 1);
  EXPECT_EQ(z, -4.0);
  EXPECT_EQ(normp(1.5, z), 1);
  EXPECT_EQ(z, 4.0);
}

TEST(Update, AdvancesTwoDegreesOfFreedom) {
  // From F(x; 2) = 1 - exp(-x/2) and t(x; 2) = exp(-x/2): F(x; 4) = 1 - exp(-x/2)(1 + x/2).
  const double x = 3.0;
  std::int32_t v = 2;
  double t = std::exp(-x / 2);
  double F = 1.0 - t;
  update(v, x, t, F);
  EXPECT_EQ(v, 4);
  EXPECT_NEAR(t, std::exp(-x / 2) * x / 2, 1e-15);
  EXPECT_NEAR(F, 1.0 - std::exp(-x / 2) * (1 + x / 2), 1e-15);
}

TEST(Nccspr, CentralDistributionFunctionsAfterOnePass) {
  // Even degrees of freedom have the closed form 1 - exp(-x/2) sum_{i < n/2} (x/2)^i / i!.
  for (int n : {2, 4, 6, 10}) {
    for (double x : {0.5, 3.0, 12.0}) {
      double ref = 0.0;
      double term = 1.0;
      for (int i = 0; i < n / 2; ++i) {
        ref += term;
        term *= (x / 2) / (i + 1);
      }
      ref = 1.0 - std::exp(-x / 2) * ref;
      double p = 0.0;
      ASSERT_EQ(nccspr(n, 0.0, x, 1e-6, p), 0);
      EXPECT_NEAR(p, ref, 1e-13) << "n = " << n << " x = " << x;
    }
  }
  // One degree of freedom: P(Z^2 <= x) = 2 Phi(sqrt x) - 1.
  double p = 0.0;
  ASSERT_EQ(nccspr(1, 0.0, 2.0, 1e-6, p), 0);
  EXPECT_NEAR(p, 2 * phi(std::sqrt(2.0)) - 1, 1e-9);
  // Zero degrees of freedom and no noncentrality: all mass at zero.
  ASSERT_EQ(nccspr(0, 0.0, 2.0, 1e-6, p), 0);
  EXPECT_NEAR(p, 1.0, 1e-15);
}

TEST(Nccspr, PoissonMixtureMatchesDirectSum) {
  // P(x; n, lambda) = sum_k Pois(k; lambda/2) F(x; n + 2k), the central values in closed form.
  const int n = 4;
  const double lambda = 6.0;
  const double x = 9.0;
  double ref = 0.0;
  double w = std::exp(-lambda / 2);
  for (int k = 0; k < 200; ++k) {
    const int dof = n + 2 * k;
    double s = 0.0;
    double term = 1.0;
    for (int i = 0; i < dof / 2; ++i) {
      s += term;
      term *= (x / 2) / (i + 1);
    }
    ref += w * (1.0 - std::exp(-x / 2) * s);
    w *= (lambda / 2) / (k + 1);
  }
  double p = 0.0;
  ASSERT_EQ(nccspr(n, lambda, x, 1e-10, p), 0);
  EXPECT_NEAR(p, ref, 1e-9);
}

TEST(Nccspr, ArgumentAndRangeFaults) {
  double p = 0.0;
  EXPECT_EQ(nccspr(3, -1.0, 2.0, 1e-6, p), 1);
  EXPECT_EQ(p, -1.0);
  EXPECT_EQ(nccspr(3, 1.0, -2.0, 1e-6, p), 1);
  EXPECT_EQ(nccspr(3, 1.0, 2.0, 0.0, p), 1);
  EXPECT_EQ(nccspr(3, 1.0, 0.0, 1e-6, p), 0);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(nccspr(3, 1201.0, 2.0, 1e-6, p), 3);
  EXPECT_EQ(p, -1.0);
  EXPECT_EQ(nccspr(4, 1.0, 1201.0, 1e-6, p), 3);
  EXPECT_EQ(p, -1.0);
}

TEST(Chisqp, ReferenceValues) {
  double p = 0.0;
  EXPECT_EQ(chisqp(8, 0, 15.5, 1e-6, p), 0);
  EXPECT_NEAR(p, 0.949878, 5e-7);
  EXPECT_EQ(chisqp(8, 10, 20, 1e-6, p), 0);
  EXPECT_NEAR(p, 0.647468, 5e-7);
  EXPECT_EQ(chisqp(0, 3, 1, 1e-6, p), 0);
  EXPECT_NEAR(p, 0.379356, 5e-7);
}

TEST(Chisqp, EdgeCases) {
  double p = 1.0;
  EXPECT_EQ(chisqp(3, 2.0, 0.0, 1e-6, p), 0);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(chisqp(0, 3.0, 0.0, 1e-6, p), 0);
  EXPECT_NEAR(p, std::exp(-1.5), 1e-15);
  EXPECT_EQ(chisqp(3, -1.0, 2.0, 1e-6, p), 1);
  EXPECT_EQ(p, -1.0);
  // A failed series falls back on the normal approximation and keeps the series' fault.
  EXPECT_EQ(chisqp(10, 1300.0, 1300.0, 1e-6, p), 3);
  EXPECT_GT(p, 0.3);
  EXPECT_LT(p, 0.6);
}

TEST(NormalChisq, IsTheNormalDeviateOfTheProbability) {
  const double z = normal_chisq(8, 10, 20);
  EXPECT_NEAR(phi(z), 0.647468, 1e-6);
  // Beyond the series the power approximation is still close to the truth.
  const double za = normal_chisq(100, 1300, 1400);
  EXPECT_GT(za, -3.0);
  EXPECT_LT(za, 3.0);
}

TEST(Nonccs, ReferenceValues) {
  double lambda = 0.0;
  EXPECT_EQ(nonccs(99.5, 8, 0.05, lambda), 0);
  EXPECT_NEAR(lambda, 127.457, 5e-4);
  EXPECT_EQ(nonccs(99.5, 8, 0.95, lambda), 0);
  EXPECT_NEAR(lambda, 62.996, 5e-4);
  EXPECT_EQ(nonccs(10, 20, 0.95, lambda), 0);
  EXPECT_EQ(lambda, 0.0);
}

TEST(Nonccs, InvertsTheDistributionFunction) {
  for (double df : {3.0, 8.0, 26.0}) {
    for (double x : {20.0, 45.0}) {
      for (double target : {0.05, 0.5, 0.95}) {
        double lambda = 0.0;
        ASSERT_EQ(nonccs(x, df, target, lambda), 0);
        if (lambda == 0.0) continue;
        double p = 0.0;
        ASSERT_EQ(chisqp(df, lambda, x, 1e-10, p), 0);
        EXPECT_NEAR(p, target, 1e-5) << "df " << df << " x " << x << " p " << target;
      }
    }
  }
}

// An independent noncentral chi-square distribution, in long double: the Poisson mixture
// P(x; nu, lambda) = sum_k Pois(k; lambda/2) P(nu/2 + k, x/2) of regularised lower incomplete
// gamma functions, each summed from its own power series.
long double ref_gamma_p(long double a, long double y) {
  long double term = std::exp(a * std::log(y) - y - std::lgamma(a + 1.0L));
  long double sum = 0.0L;
  for (int j = 0; j < 100000; ++j) {
    sum += term;
    term *= y / (a + j + 1.0L);
    if (j > y && term < 1e-25L * sum) break;
  }
  return sum;
}

long double ref_noncentral_cdf(long double df, long double lambda, long double x) {
  if (lambda == 0.0L) return ref_gamma_p(df / 2, x / 2);
  const long double h = lambda / 2;
  long double sum = 0.0L;
  for (int k = 0; k < 100000; ++k) {
    const long double w = std::exp(-h + k * std::log(h) - std::lgamma(k + 1.0L));
    sum += w * ref_gamma_p(df / 2 + k, x / 2);
    if (k > h && w < 1e-25L) break;
  }
  return sum;
}

// The noncentrality at which the reference distribution function at x equals p, by bisection
// (it falls as lambda grows); 0 when it is at or below p already at lambda = 0.
long double ref_noncentrality(long double df, long double x, long double p) {
  if (ref_noncentral_cdf(df, 0.0L, x) <= p) return 0.0L;
  long double lo = 0.0L;
  long double hi = 1.0L;
  while (ref_noncentral_cdf(df, hi, x) > p) {
    lo = hi;
    hi *= 2;
  }
  for (int i = 0; i < 100; ++i) {
    const long double mid = (lo + hi) / 2;
    (ref_noncentral_cdf(df, mid, x) > p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST(NoncentralReference, MatchesClosedForms) {
  for (double x : {0.002, 0.1, 0.35, 3.0}) {
    // One degree of freedom: P(x; 1, lambda) = Phi(sqrt x - sqrt lambda) - Phi(-sqrt x - sqrt
    // lambda); two: P(x; 2, 0) = 1 - exp(-x/2).
    for (double lambda : {0.0, 0.01, 2.0}) {
      const double r = std::sqrt(x);
      const double s = std::sqrt(lambda);
      EXPECT_NEAR(
          static_cast<double>(ref_noncentral_cdf(1, lambda, x)), phi(r - s) - phi(-r - s), 1e-15)
          << "x " << x << " lambda " << lambda;
    }
    EXPECT_NEAR(static_cast<double>(ref_noncentral_cdf(2, 0, x)), -std::expm1(-x / 2), 1e-15);
  }
}

// Statistics C on df degrees of freedom near the 5% point of the central distribution. Below
// that point the upper limit (target 0.05) is 0; above it, it is a small positive noncentrality.
// The lower limit (target 0.95) is 0 throughout. For each df a window of statistics just below
// the point has the search for the upper limit reach noncentrality 0 by a secant step rather
// than by its first corrections; the cases lie inside each window, near its ends, and just
// outside it on either side.
struct NearZeroLimitCase {
  const char* name;
  double df;
  double C;
};

void PrintTo(const NearZeroLimitCase& c, std::ostream* os) {
  *os << c.name << " (df " << c.df << ", C " << std::setprecision(17) << c.C << ")";
}

std::string near_zero_limit_name(const ::testing::TestParamInfo<NearZeroLimitCase>& param) {
  return param.param.name;
}

class NonccsNearZeroLimitTest : public ::testing::TestWithParam<NearZeroLimitCase> {};

TEST_P(NonccsNearZeroLimitTest, BothLimitsMatchTheReferenceInversion) {
  const NearZeroLimitCase& c = GetParam();
  for (double target : {0.05, 0.95}) {
    double lambda = -2.0;
    ASSERT_EQ(nonccs(c.C, c.df, target, lambda), 0) << "target " << target;
    const long double ref = ref_noncentrality(c.df, c.C, target);
    if (ref == 0.0L) {
      EXPECT_EQ(lambda, 0.0) << "target " << target;
      continue;
    }
    // The search stops once the probability has reached the target; the limits are printed
    // as lambda / (N - 1) with three decimals.
    EXPECT_NEAR(lambda, static_cast<double>(ref), 5e-4)
        << std::setprecision(17) << "target " << target;
    EXPECT_NEAR(static_cast<double>(ref_noncentral_cdf(c.df, lambda, c.C)), target, 1e-5)
        << std::setprecision(17) << "target " << target << " lambda " << lambda;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows,
                         NonccsNearZeroLimitTest,
                         ::testing::Values(NearZeroLimitCase{"Df1JustBelowWindow", 1, 0.0019},
                                           NearZeroLimitCase{"Df1WindowLowEnd", 1, 0.00191},
                                           NearZeroLimitCase{"Df1WindowMiddle", 1, 0.003},
                                           NearZeroLimitCase{"Df1WindowHighEnd", 1, 0.00393},
                                           NearZeroLimitCase{"Df1JustAboveWindow", 1, 0.00394},
                                           NearZeroLimitCase{"Df2JustBelowWindow", 2, 0.0987},
                                           NearZeroLimitCase{"Df2WindowLowEnd", 2, 0.09877},
                                           NearZeroLimitCase{"Df2WindowMiddle", 2, 0.1},
                                           NearZeroLimitCase{"Df2WindowHighEnd", 2, 0.10258},
                                           NearZeroLimitCase{"Df2JustAboveWindow", 2, 0.1026},
                                           NearZeroLimitCase{"Df3JustBelowWindow", 3, 0.35131},
                                           NearZeroLimitCase{"Df3WindowLowEnd", 3, 0.35132},
                                           NearZeroLimitCase{"Df3WindowMiddle", 3, 0.3515},
                                           NearZeroLimitCase{"Df3WindowHighEnd", 3, 0.35184},
                                           NearZeroLimitCase{"Df3JustAboveWindow", 3, 0.35185}),
                         near_zero_limit_name);

TEST(Nonccs, ArgumentFaults) {
  double lambda = 0.0;
  EXPECT_EQ(nonccs(10, 0, 0.5, lambda), 1);
  EXPECT_EQ(lambda, -1.0);
  EXPECT_EQ(nonccs(0, 5, 0.5, lambda), 1);
  EXPECT_EQ(nonccs(10, 5, 0.0, lambda), 1);
  EXPECT_EQ(nonccs(10, 5, 1.0, lambda), 1);
}

}  // namespace
}  // namespace kelm::extraction
