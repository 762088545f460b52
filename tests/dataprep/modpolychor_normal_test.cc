// Normal distribution functions of the polychoric correlations, checked against mathematics
// (tail areas from erfc, inverse relations, orthant probabilities, Plackett's identity
// dP/dr = density), against published values, and (small rectangles) against an independent
// quadrature in long double.

#include "dataprep/modpolychor_normal.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "tests/dataprep/modpolychor_test_support.h"
#include "tests/support/numeric.h"

namespace kelm::dataprep {
namespace {

using testsupport::fmt17;

constexpr double kPi = 3.141592653589793;

// Upper tail of the standard normal distribution from the C library.
double upper_tail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------------------------
// ppnd16

struct QuantileCase {
  double p;
  double z;
};

class Ppnd16Known : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(Ppnd16Known, MatchesPublishedQuantile) {
  const QuantileCase c = GetParam();
  std::int32_t fault = -1;
  const double z = ppnd16(c.p, fault);
  EXPECT_EQ(fault, 0);
  EXPECT_NEAR(z, c.z, 2e-14 * std::fabs(c.z)) << std::setprecision(17) << "p = " << c.p;
}

INSTANTIATE_TEST_SUITE_P(CentralAndTails,
                         Ppnd16Known,
                         ::testing::Values(QuantileCase{0.975, 1.95996398454005},
                                           QuantileCase{0.025, -1.95996398454005},
                                           QuantileCase{0.9, 1.28155156554460},
                                           QuantileCase{0.001, -3.09023230616781},
                                           QuantileCase{1e-12, -7.03448382530113}));

TEST(Ppnd16, HalfIsExactlyZero) {
  std::int32_t fault = -1;
  EXPECT_EQ(ppnd16(0.5, fault), 0.0);
  EXPECT_EQ(fault, 0);
}

TEST(Ppnd16, OutsideOpenIntervalGivesZeroWithFault) {
  for (const double p : {0.0, 1.0, -0.1, 1.5}) {
    std::int32_t fault = 0;
    EXPECT_EQ(ppnd16(p, fault), 0.0) << "p = " << p;
    EXPECT_EQ(fault, 1) << "p = " << p;
  }
}

// The quantile inverts the tail area over all three ranges (central, first and second tail).
TEST(Ppnd16, InvertsTheNormalTailArea) {
  for (const double p : {1e-300,
                         1e-100,
                         1e-20,
                         1.3e-11,
                         1.5e-11,
                         1e-6,
                         0.01,
                         0.0749,
                         0.0751,
                         0.2,
                         0.4999,
                         0.6,
                         0.9249,
                         0.9251,
                         0.99,
                         0.999999}) {
    std::int32_t fault = 1;
    const double z = ppnd16(p, fault);
    EXPECT_EQ(fault, 0);
    const double back = p < 0.5 ? upper_tail(-z) : 1.0 - upper_tail(z);
    EXPECT_NEAR(back, p, 1e-14 * std::fmin(p, 1.0 - p) + 1e-16)
        << std::setprecision(17) << "p = " << p << " z = " << z;
  }
}

TEST(Ppnd16, IsAntisymmetricAndIncreasing) {
  double prev = -std::numeric_limits<double>::infinity();
  for (int k = 1; k < 1000; ++k) {
    const double p = k / 1000.0;
    std::int32_t f1 = 0, f2 = 0;
    const double z = ppnd16(p, f1);
    EXPECT_GT(z, prev);
    prev = z;
    EXPECT_NEAR(z, -ppnd16(1.0 - p, f2), 1e-14 * (1.0 + std::fabs(z)));
  }
}

// ---------------------------------------------------------------------------------------------
// normp and phi

TEST(Normp, ZeroGivesExactHalves) {
  double lo = 0, up = 0, pdf = 0;
  normp(0.0, &lo, &up, &pdf);
  EXPECT_EQ(lo, 0.5);
  EXPECT_EQ(up, 0.5);
  EXPECT_NEAR(pdf, 1.0 / std::sqrt(2.0 * kPi), 2e-16);
}

TEST(Normp, TailsSumToOneAndMatchErfc) {
  for (double z = -9.0; z <= 9.0; z += 0.0625) {
    double lo = 0, up = 0, pdf = 0;
    normp(z, &lo, &up, &pdf);
    EXPECT_NEAR(lo + up, 1.0, 1e-16) << "z = " << z;
    const double exact = upper_tail(std::fabs(z));
    const double tail = z < 0 ? lo : up;
    // The rational function is accurate to about 2e-16 absolute (its relative error grows to
    // a few 1e-9 in the far tail); the continued fraction beyond 7.071 to 1e-8 relative.
    const double tol = std::fabs(z) < 7.071 ? 2e-16 + 3e-9 * exact : 1e-8 * exact;
    EXPECT_NEAR(tail, exact, tol) << std::setprecision(17) << "z = " << z;
    EXPECT_NEAR(pdf, std::exp(-z * z / 2) / std::sqrt(2 * kPi), 1e-15 * pdf + 1e-300);
  }
}

TEST(Normp, OutputsAreOptional) {
  double up = -1;
  normp(1.0, nullptr, &up, nullptr);
  EXPECT_NEAR(up, upper_tail(1.0), 1e-16);
}

TEST(Phi, KnownValuesAndLimits) {
  EXPECT_NEAR(phi(1.96), 0.975002104851780, 1e-15);
  EXPECT_EQ(phi(-38.0), 0.0);
  EXPECT_EQ(phi(38.0), 1.0);
  // 37 itself is still computed.
  EXPECT_GT(phi(-37.0), 0.0);
  EXPECT_NEAR(phi(-37.0), 5.7256e-300, 1e-303);
  // Both sides of the switch between the rational function and the continued fraction.
  EXPECT_NEAR(phi(-7.07), upper_tail(7.07), 5e-9 * upper_tail(7.07));
  EXPECT_NEAR(phi(-7.071), upper_tail(7.071), 5e-9 * upper_tail(7.071));
}

// ---------------------------------------------------------------------------------------------
// d2norm

TEST(D2norm, KnownValues) {
  EXPECT_NEAR(d2norm(0, 0, 0), 0.15915494309189535, 1e-17);
  EXPECT_NEAR(d2norm(1, -0.5, 0.5), 0.05722853182387338, 1e-17);
}

TEST(D2norm, MatchesTheDensityFormula) {
  for (const double r : {-0.95, -0.3, 0.0, 0.4, 0.999}) {
    for (const double x : {-2.0, -0.1, 0.7}) {
      for (const double y : {-1.3, 0.0, 2.2}) {
        const double q = (x * x - 2 * r * x * y + y * y) / (1 - r * r);
        const double want = std::exp(-q / 2) / (2 * kPi * std::sqrt(1 - r * r));
        EXPECT_NEAR(d2norm(x, y, r), want, 1e-14 * want);
      }
    }
  }
}

TEST(D2norm, ThresholdEndsGiveExactlyZero) {
  for (const double r : {-0.999, -0.5, 0.0, 0.5, 0.999}) {
    for (const double y : {-1e10, -3.0, 0.0, 1.5, 1e10}) {
      EXPECT_EQ(d2norm(1e10, y, r), 0.0) << "y = " << y << " r = " << r;
      EXPECT_EQ(d2norm(-1e10, y, r), 0.0) << "y = " << y << " r = " << r;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// bvnu

struct OrthantCase {
  double h, k, r, want;
  double tol;  // half a unit in the last published digit
};

class BvnuKnown : public ::testing::TestWithParam<OrthantCase> {};

TEST_P(BvnuKnown, MatchesPublishedValue) {
  const OrthantCase c = GetParam();
  EXPECT_NEAR(bvnu(c.h, c.k, c.r), c.want, c.tol)
      << std::setprecision(17) << c.h << " " << c.k << " " << c.r;
}

INSTANTIATE_TEST_SUITE_P(BothBranches,
                         BvnuKnown,
                         ::testing::Values(OrthantCase{0.0, 0.0, 0.5, 1.0 / 3.0, 1e-15},
                                           OrthantCase{0.0, 0.0, 0.95, 0.449458687947870, 1e-15},
                                           OrthantCase{0.3, -0.2, 0.5, 0.297546724266, 5e-13},
                                           OrthantCase{1.2, 0.7, 0.97, 0.114596630332, 5e-13},
                                           OrthantCase{-1.0, 2.0, -0.6, 0.00692735617656, 5e-15},
                                           OrthantCase{
                                               -0.5, -0.5, -1.0, 0.382924922548026, 1e-15}));

// At the origin both branches give 1/4 + arcsin(r) / (2 pi).
TEST(Bvnu, OrthantProbabilityAtOrigin) {
  for (double r = -0.999; r <= 0.999; r += 0.003) {
    const double want = 0.25 + std::asin(r) / (2 * kPi);
    EXPECT_NEAR(bvnu(0, 0, r), want, 1e-15) << std::setprecision(17) << "r = " << r;
  }
}

TEST(Bvnu, ZeroCorrelationIsExactlyTheProduct) {
  for (const double h : {-2.5, -0.3, 0.0, 1.1}) {
    for (const double k : {-1.7, 0.4, 3.0}) {
      EXPECT_EQ(bvnu(h, k, 0.0), phi(-h) * phi(-k));
    }
  }
}

TEST(Bvnu, UnitCorrelationLimits) {
  for (const double h : {-1.5, -0.5, 0.0, 0.8}) {
    for (const double k : {-1.2, -0.5, 0.3}) {
      EXPECT_EQ(bvnu(h, k, 1.0), phi(-std::fmax(h, k)));
      EXPECT_EQ(bvnu(h, k, 1.5), bvnu(h, k, 1.0));
      EXPECT_EQ(bvnu(h, k, -1.0), std::fmax(0.0, phi(-h) - phi(k)));
      EXPECT_EQ(bvnu(h, k, -2.0), bvnu(h, k, -1.0));
    }
  }
  EXPECT_EQ(bvnu(0, 0, -1.0), 0.0);
}

// P(X > h, Y > k) + P(X > h, Y <= k) = P(X > h), the second term being bvnu(h, -k, -r).
TEST(Bvnu, ComplementaryOrthantsAddToTheMargin) {
  for (const double r : {-0.97, -0.93, -0.8, -0.5, -0.1, 0.2, 0.31, 0.74, 0.76, 0.92, 0.93, 0.99}) {
    for (const double h : {-2.0, -0.6, 0.0, 0.9, 2.4}) {
      for (const double k : {-1.8, -0.2, 0.5, 1.9}) {
        const double sum = bvnu(h, k, r) + bvnu(h, -k, -r);
        EXPECT_NEAR(sum, phi(-h), 2e-15) << h << " " << k << " " << r;
      }
    }
  }
}

TEST(Bvnu, SymmetricInItsLimits) {
  for (const double r : {-0.95, -0.4, 0.6, 0.96}) {
    EXPECT_NEAR(bvnu(0.3, -1.1, r), bvnu(-1.1, 0.3, r), 1e-16);
  }
}

// Plackett's identity: d/dr P(X > h, Y > k) = density at (h, k); central differences.
TEST(Bvnu, DerivativeInTheCorrelationIsTheDensity) {
  const double step = 1e-5;
  for (const double r : {-0.9, -0.5, 0.0, 0.28, 0.35, 0.6, 0.8, 0.9, 0.94, 0.97}) {
    for (const double h : {-1.4, 0.2, 1.0}) {
      for (const double k : {-0.7, 0.5, 1.6}) {
        const double fd = (bvnu(h, k, r + step) - bvnu(h, k, r - step)) / (2 * step);
        EXPECT_NEAR(fd, d2norm(h, k, r), 1e-8) << h << " " << k << " " << r;
      }
    }
  }
}

// The shared-corner evaluation of the likelihood relies on bvnu_prepared being bvnu exactly.
TEST(Bvnu, PreparedRuleGivesIdenticalBits) {
  for (const double r : {-1.0,
                         -0.999,
                         -0.93,
                         -0.925000011920929,
                         -0.9,
                         -0.75,
                         -0.5,
                         -0.30000001192092896,
                         -0.1,
                         0.0,
                         0.05,
                         0.3,
                         0.6,
                         0.75,
                         0.9249,
                         0.95,
                         0.9999,
                         1.0}) {
    detail::BvnuRule rule;
    detail::prepare_bvnu(r, rule);
    for (const double h : {-3.1, -1.0, -0.25, 0.0, 0.4, 2.2}) {
      for (const double k : {-2.4, -0.6, 0.0, 0.9, 1.7}) {
        const double fast = detail::bvnu_prepared(h, k, phi(-h), phi(-k), phi(k), rule);
        EXPECT_TRUE(same_bits(fast, bvnu(h, k, r))) << h << " " << k << " " << r;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// bvn

TEST(Bvn, CombinationsOfOrthants) {
  const std::array<double, 2> zero = {0.0, 0.0};
  EXPECT_EQ(bvn(zero, zero, {kNoLower, kNoLower}, 0.5), bvnu(0, 0, 0.5));
  // P(X > 0, Y <= 0) = 1/4 - arcsin(r) / (2 pi) = 1/6 at r = 0.5.
  EXPECT_NEAR(bvn(zero, zero, {kNoUpper, kNoLower}, 0.5), 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(bvn(zero, zero, {kNoLower, kNoUpper}, 0.5), 1.0 / 6.0, 1e-15);
}

// A 4 x 3 grid of rectangles with open outer sides covers the plane: the cells add up to 1 and
// every row of cells to its margin.
TEST(Bvn, CellsOfAGridPartitionThePlane) {
  const std::vector<double> tr = {-1e10, -1.1, 0.2, 0.9, 1e10};
  const std::vector<double> tc = {-1e10, -0.4, 1.3, 1e10};
  for (const double r : {-0.95, -0.6, 0.0, 0.45, 0.8, 0.97}) {
    double total = 0.0;
    for (int i = 1; i <= 4; ++i) {
      double row = 0.0;
      for (int j = 1; j <= 3; ++j) {
        std::array<std::int32_t, 2> kinds = {kBothLimits, kBothLimits};
        if (i == 1) kinds[0] = kNoLower;
        if (j == 1) kinds[1] = kNoLower;
        if (i == 4) kinds[0] = kNoUpper;
        if (j == 3) kinds[1] = kNoUpper;
        const double p = bvn({tr[i - 1], tc[j - 1]}, {tr[i], tc[j]}, kinds, r);
        EXPECT_GE(p, -1e-16);
        row += p;
      }
      const double margin = (i == 4 ? 1.0 : phi(tr[i])) - (i == 1 ? 0.0 : phi(tr[i - 1]));
      EXPECT_NEAR(row, margin, 1e-14) << "row " << i << " r = " << r;
      total += row;
    }
    EXPECT_NEAR(total, 1.0, 1e-14) << "r = " << r;
  }
}

TEST(Bvn, LimitOfAnOpenSideIsNeverRead) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double r = 0.3;
  struct Case {
    std::array<std::int32_t, 2> kinds;
    std::array<double, 2> lower, upper;  // NaN on every open side
  };
  const Case cases[] = {
      {{kBothLimits, kNoUpper}, {-0.5, 0.4}, {0.7, nan}},
      {{kNoUpper, kBothLimits}, {-0.5, 0.4}, {nan, 1.1}},
      {{kBothLimits, kNoLower}, {-0.5, nan}, {0.7, 1.1}},
      {{kNoLower, kBothLimits}, {nan, 0.4}, {0.7, 1.1}},
      {{kNoUpper, kNoLower}, {-0.5, nan}, {nan, 1.1}},
      {{kNoLower, kNoUpper}, {nan, 0.4}, {0.7, nan}},
      {{kNoUpper, kNoUpper}, {-0.5, 0.4}, {nan, nan}},
      {{kNoLower, kNoLower}, {nan, nan}, {0.7, 1.1}},
  };
  for (const Case& c : cases) {
    std::array<double, 2> lo = c.lower, up = c.upper;
    for (int v = 0; v < 2; ++v) {
      if (std::isnan(lo[v])) lo[v] = -1e10;
      if (std::isnan(up[v])) up[v] = 1e10;
    }
    const double with_nan = bvn(c.lower, c.upper, c.kinds, r);
    EXPECT_FALSE(std::isnan(with_nan));
    EXPECT_EQ(with_nan, bvn(lo, up, c.kinds, r));
  }
}

// ---------------------------------------------------------------------------------------------
// Small rectangles: bvn_integral and the switch in bvn

// Reproducible uniform numbers in [0, 1) on every platform (splitmix64).
class Uniform {
 public:
  explicit Uniform(std::uint64_t seed) : state_(seed) {}
  double operator()() { return static_cast<double>(testing::splitmix64(state_) >> 11) * 0x1p-53; }

 private:
  std::uint64_t state_;
};

// A rectangle with its sides as bvn takes them: an open side has the limit +-1e10.
struct Rectangle {
  std::array<double, 2> lower, upper;
  std::array<std::int32_t, 2> kinds;
  double r;
};

Rectangle rectangle(double a1, double b1, double a2, double b2, double r) {
  Rectangle q{{a1, a2}, {b1, b2}, {kBothLimits, kBothLimits}, r};
  for (int v = 0; v < 2; ++v) {
    if (q.lower[v] <= -1e10) q.kinds[v] = kNoLower;
    if (q.upper[v] >= 1e10) q.kinds[v] = kNoUpper;
  }
  return q;
}

// The reference probability of the rectangle in the precision of tol (its open sides hold their
// limits +-1e10, which the reference takes for infinity). The reference integrates over its
// first variable; a rectangle whose second side is the narrower is given to it with the
// variables exchanged (the distribution is symmetric in them), so that the window it integrates
// is never a difference of two close tail areas.
template <class Real>
Real reference_of(const Rectangle& q, Real tol) {
  const int x = q.upper[1] - q.lower[1] < q.upper[0] - q.lower[0] ? 1 : 0;
  return testing::reference_rectangle<Real>(
      q.lower[x], q.upper[x], q.lower[1 - x], q.upper[1 - x], q.r, tol);
}

std::string describe(const Rectangle& q) {
  return "(" + fmt17(q.lower[0]) + ", " + fmt17(q.upper[0]) + "] x (" + fmt17(q.lower[1]) + ", " +
         fmt17(q.upper[1]) + "], r " + fmt17(q.r);
}

// Families of rectangles whose probabilities lie between 1e-27 and 1e-7, where orthant
// differences carry an absolute error of about 4e-16, from a fixed seed.
enum class Family {
  kAnywhere,       // sides anywhere in [-5, 5], some open, some narrow; |r| up to 0.9995
  kNarrow,         // both sides narrow
  kEdgeAtMass,     // |r| >= 0.95 and an edge of the window near the conditional mean of the mass
  kFarBand,        // a side far out, the other a window about its conditional mean
  kOneNarrowSide,  // one side 1e-3, 1e-4, ... 1e-10 wide in turn, the other wide or open
};

std::vector<Rectangle> small_rectangles(Family family, std::uint64_t seed, int wanted) {
  Uniform u(seed);
  std::vector<Rectangle> out;
  while (static_cast<int>(out.size()) < wanted) {
    double r = 0.0, a1 = 0.0, b1 = 0.0, a2 = 0.0, b2 = 0.0;
    switch (family) {
      case Family::kAnywhere:
      case Family::kNarrow: {
        r = (2.0 * u() - 1.0) * 0.9995;
        if (u() < 0.5) r = (r > 0.0 ? 1.0 : -1.0) * (0.9 + 0.0995 * u());
        double t[4];
        for (double& v : t) v = (2.0 * u() - 1.0) * 5.0;
        a1 = std::fmin(t[0], t[1]);
        b1 = std::fmax(t[0], t[1]);
        a2 = std::fmin(t[2], t[3]);
        b2 = std::fmax(t[2], t[3]);
        if (family == Family::kNarrow) {
          b1 = a1 + 1e-3 + 0.01 * u();
          b2 = a2 + 1e-3 + 0.01 * u();
          break;
        }
        if (u() < 0.3) b1 = a1 + 1e-3 + 0.01 * u();
        if (u() < 0.3) a1 = -1e10;
        if (u() < 0.3) b1 = 1e10;
        if (u() < 0.3) a2 = -1e10;
        if (u() < 0.3) b2 = 1e10;
        break;
      }
      case Family::kEdgeAtMass: {
        r = (u() < 0.5 ? 1.0 : -1.0) * (0.95 + 0.0495 * u());
        a1 = 3.5 + 2.5 * u();
        b1 = u() < 0.5 ? 1e10 : a1 + 2.0 * u();
        const double edge = std::fabs(r) * a1 + (u() - 0.3) * 0.6;
        if (r > 0.0) {
          a2 = u() < 0.5 ? -1e10 : edge - 3.0 * u();
          b2 = edge;
        } else {
          a2 = -edge;
          b2 = u() < 0.5 ? 1e10 : -edge + 3.0 * u();
        }
        break;
      }
      case Family::kOneNarrowSide: {
        r = (2.0 * u() - 1.0) * 0.9995;
        a1 = (2.0 * u() - 1.0) * 5.0;
        b1 = a1 + std::pow(10.0, -3.0 - static_cast<double>(out.size() % 8));
        double t[2];
        for (double& v : t) v = (2.0 * u() - 1.0) * 5.0;
        a2 = std::fmin(t[0], t[1]);
        b2 = std::fmax(t[0], t[1]);
        if (u() < 0.3) {
          a2 = -1e10;
        } else if (u() < 0.3) {
          b2 = 1e10;
        }
        break;
      }
      case Family::kFarBand: {
        r = (u() < 0.5 ? -1.0 : 1.0) * (0.99 + 0.0095 * u());
        a1 = 4.5 + 2.0 * u();
        b1 = u() < 0.5 ? 1e10 : a1 + 2.0 * u();
        const double mean = r * a1;
        const double sd = std::sqrt(1.0 - r * r);
        a2 = u() < 0.3 ? -1e10 : mean - (0.5 + 6.0 * u()) * sd;
        b2 = u() < 0.3 ? 1e10 : mean + (0.5 + 6.0 * u()) * sd;
        break;
      }
    }
    if (u() < 0.5) {
      std::swap(a1, a2);
      std::swap(b1, b2);
    }
    if (u() < 0.5) {  // reflect the first variable: the correlation changes sign
      const double t = a1;
      a1 = b1 >= 1e10 ? -1e10 : -b1;
      b1 = t <= -1e10 ? 1e10 : -t;
      r = -r;
    }
    // A side open at both ends is no cell of a table.
    if (!(b1 > a1) || !(b2 > a2) || (a1 <= -1e10 && b1 >= 1e10) || (a2 <= -1e10 && b2 >= 1e10)) {
      continue;
    }
    const Rectangle q = rectangle(a1, b1, a2, b2, r);
    // A quick look in double first: most candidates are far too large.
    const double rough = reference_of(q, 1e-6);
    if (rough < 1e-28 || rough > 2e-7) continue;
    const long double p = reference_of(q, 1e-17L);
    if (p < 1e-27L || p > 1e-7L) continue;
    out.push_back(q);
  }
  return out;
}

struct FamilyCase {
  const char* name;
  Family family;
  std::uint64_t seed;
};

class BvnIntegralSmall : public ::testing::TestWithParam<FamilyCase> {};

// Relative error below 1e-11 against the long double reference, and bvn gives the same value.
TEST_P(BvnIntegralSmall, MatchesTheReferenceToARelative1e11) {
  const FamilyCase c = GetParam();
  for (const Rectangle& q : small_rectangles(c.family, c.seed, 120)) {
    const long double p = reference_of(q, 1e-17L);
    const double got = bvn_integral(q.lower, q.upper, q.kinds, q.r);
    EXPECT_LE(std::fabs(static_cast<double>((got - p) / p)), 1e-11)
        << describe(q) << ": " << std::setprecision(17) << got << " reference "
        << static_cast<double>(p);
    EXPECT_TRUE(same_bits(bvn(q.lower, q.upper, q.kinds, q.r), got)) << describe(q);
  }
}

INSTANTIATE_TEST_SUITE_P(Rectangles,
                         BvnIntegralSmall,
                         ::testing::Values(FamilyCase{"Anywhere", Family::kAnywhere, 11},
                                           FamilyCase{"Narrow", Family::kNarrow, 12},
                                           FamilyCase{"EdgeAtMass", Family::kEdgeAtMass, 13},
                                           FamilyCase{"FarBand", Family::kFarBand, 14},
                                           FamilyCase{"OneNarrowSide", Family::kOneNarrowSide, 15}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Rectangles of any size: the integral holds its relative accuracy up to probabilities near 1.
TEST(BvnIntegral, LargeRectanglesToo) {
  Uniform u(21);
  int compared = 0;
  for (int n = 0; n < 200; ++n) {
    const double r = (2.0 * u() - 1.0) * 0.999;
    double t[4];
    for (double& v : t) v = (2.0 * u() - 1.0) * 3.0;
    const Rectangle q = rectangle(u() < 0.3 ? -1e10 : std::fmin(t[0], t[1]),
                                  u() < 0.3 ? 1e10 : std::fmax(t[0], t[1]),
                                  std::fmin(t[2], t[3]),
                                  u() < 0.3 ? 1e10 : std::fmax(t[2], t[3]),
                                  r);
    const long double p = reference_of(q, 1e-17L);
    if (p < 1e-27L) continue;
    ++compared;
    const double got = bvn_integral(q.lower, q.upper, q.kinds, q.r);
    EXPECT_LE(std::fabs(static_cast<double>((got - p) / p)), 1e-11)
        << describe(q) << ": " << std::setprecision(17) << got;
  }
  EXPECT_GT(compared, 100);
}

// Exchanging the variables, or reflecting one of them with the sign of r, describes the same
// rectangle.
TEST(BvnIntegral, SymmetricUnderExchangeAndReflection) {
  for (const Rectangle& q : small_rectangles(Family::kAnywhere, 31, 40)) {
    const double p = bvn_integral(q.lower, q.upper, q.kinds, q.r);
    const Rectangle swapped{
        {q.lower[1], q.lower[0]}, {q.upper[1], q.upper[0]}, {q.kinds[1], q.kinds[0]}, q.r};
    EXPECT_NEAR(bvn_integral(swapped.lower, swapped.upper, swapped.kinds, swapped.r), p, 1e-11 * p)
        << describe(q);
    const Rectangle mirrored = rectangle(-q.upper[0], -q.lower[0], q.lower[1], q.upper[1], -q.r);
    EXPECT_NEAR(
        bvn_integral(mirrored.lower, mirrored.upper, mirrored.kinds, mirrored.r), p, 1e-11 * p)
        << describe(q);
  }
}

// bvn integrates exactly the rectangles whose orthant combination is below kSmallRectangle, and
// leaves every other value as the orthants give it, bit for bit.
TEST(Bvn, IntegratesOnlyTheSmallRectangles) {
  int small = 0, large = 0;
  for (const double r : {-0.999, -0.93, -0.6, 0.0, 0.4, 0.92, 0.99}) {
    for (const double a1 : {-4.5, -2.0, 0.3, 2.8, 4.9}) {
      for (const double a2 : {-5.2, -1.1, 0.0, 3.3, 5.0}) {
        for (const double w : {0.01, 0.7, 3.0}) {
          const double b1 = a1 + w;
          const double b2 = a2 + 0.5 * w;
          const double orthants =
              bvnu(a1, a2, r) - bvnu(b1, a2, r) - bvnu(a1, b2, r) + bvnu(b1, b2, r);
          const double p = bvn({a1, a2}, {b1, b2}, {kBothLimits, kBothLimits}, r);
          const double corner = bvnu(a1, a2, r);
          const double corner_p = bvn({a1, a2}, {0.0, 0.0}, {kNoUpper, kNoUpper}, r);
          if (orthants < kSmallRectangle) {
            ++small;
            EXPECT_TRUE(
                same_bits(p, bvn_integral({a1, a2}, {b1, b2}, {kBothLimits, kBothLimits}, r)));
          } else {
            ++large;
            EXPECT_TRUE(same_bits(p, orthants)) << a1 << " " << a2 << " " << w << " " << r;
          }
          if (corner < kSmallRectangle) {
            EXPECT_TRUE(
                same_bits(corner_p, bvn_integral({a1, a2}, {0.0, 0.0}, {kNoUpper, kNoUpper}, r)));
          } else {
            EXPECT_TRUE(same_bits(corner_p, corner));
          }
        }
      }
    }
  }
  EXPECT_GT(small, 50);
  EXPECT_GT(large, 50);
}

// At |r| = 1 the distribution is degenerate: no integral, the orthants' value.
TEST(Bvn, UnitCorrelationKeepsTheOrthants) {
  for (const double r : {-1.0, 1.0}) {
    const double p = bvn({3.0, 3.2}, {3.1, 3.3}, {kBothLimits, kBothLimits}, r);
    const double orthants =
        bvnu(3.0, 3.2, r) - bvnu(3.1, 3.2, r) - bvnu(3.0, 3.3, r) + bvnu(3.1, 3.3, r);
    EXPECT_TRUE(same_bits(p, orthants)) << r;
  }
}

}  // namespace
}  // namespace kelm::dataprep
