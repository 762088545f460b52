#include "rotation/modrotcrit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rotation/modrotcrit_geomin_root.h"
#include "tests/rotation/rotation_test_util.h"

namespace kelm::rotation {
namespace {

using testsupport::fmt17;
using util::ColMat;
using util::CritName;
using util::Index;
using util::IntMat;

ColMat from_rows(const std::vector<std::vector<double>>& rows) {
  ColMat a(static_cast<Index>(rows.size()), static_cast<Index>(rows[0].size()));
  for (Index i = 1; i <= a.rows(); ++i) {
    for (Index j = 1; j <= a.cols(); ++j) {
      a(i, j) = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
    }
  }
  return a;
}

// The 4 x 3 worked example with F1 = 1.6695, F2 = 2.4069, F3 = 1.4471.
ColMat worked() {
  return from_rows({{0.8, 0.1, 0.2}, {0.7, 0.3, 0.0}, {0.1, 0.9, 0.1}, {0.2, 0.1, 0.6}});
}

// Its target: 0 at (1,2), (1,3), (2,2), (3,1), (3,3), (4,1), (4,2), 1 at (3,2), the rest
// unspecified (code 9, mask 0).
void worked_target(ColMat& t, IntMat& w) {
  t.assign(4, 3, 9.0);
  w.assign(4, 3, 0);
  const int specified[][2] = {{1, 2}, {1, 3}, {2, 2}, {3, 1}, {3, 3}, {4, 1}, {4, 2}, {3, 2}};
  for (const auto& s : specified) {
    t(s[0], s[1]) = 0.0;
    w(s[0], s[1]) = 1;
  }
  t(3, 2) = 1.0;
}

struct WorkedCase {
  const char* name;
  double par;
  double expected;
};

class WorkedExample : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedExample, ValueToSixDecimals) {
  const WorkedCase& c = GetParam();
  ColMat t;
  IntMat w;
  worked_target(t, w);
  const std::optional<double> v = getfval(CritName(c.name), worked(), c.par, &t, &w);
  ASSERT_TRUE(v.has_value());
  EXPECT_NEAR(*v, c.expected, 5e-7) << c.name << " gives " << fmt17(*v);
}

INSTANTIATE_TEST_SUITE_P(Criteria,
                         WorkedExample,
                         ::testing::Values(WorkedCase{"CF-QUARTIMAX", -1.0, 0.222400},
                                           WorkedCase{"CF-VARIMAX", -1.0, 0.406750},
                                           WorkedCase{"CF-EQUAMAX", -1.0, 0.498925},
                                           WorkedCase{"CF-PARSIMAX", -1.0, 0.517360},
                                           WorkedCase{"CF-FACPARSIM", -1.0, 0.959800},
                                           WorkedCase{"CRAWFER", 0.5, 0.591100},
                                           WorkedCase{"MINENT1", -1.0, 1.690010},
                                           WorkedCase{"INFOMAX", -1.0, 0.374717},
                                           WorkedCase{"GEOMIN", 0.01, 0.306749},
                                           WorkedCase{"GEOMIN", 0.0, 0.159178},
                                           WorkedCase{"TARGET", -1.0, 0.220000}),
                         [](const auto& tp) {
                           std::string n =
                               std::string(tp.param.name) + "_" + std::to_string(tp.index);
                           for (char& ch : n) {
                             if (ch == '-') ch = '_';
                           }
                           return n;
                         });

TEST(CrawfordFerguson, MembersAreTheFamilyAtTheirKappa) {
  const ColMat a = worked();
  const double f1 = 1.6695;
  const double f2 = 2.4069;
  const double f3 = 1.4471;
  EXPECT_NEAR(crawfer(a, 0.0), f1 - f3, 1e-12);
  EXPECT_NEAR(crawfer(a, 1.0), f2 - f3, 1e-12);
  EXPECT_NEAR(crawfer(a, 0.3), 0.7 * f1 + 0.3 * f2 - f3, 1e-12);
  // Ten variables: CF-VARIMAX uses kappa 0.1, CF-EQUAMAX m/(2p), CF-PARSIMAX (m-1)/(p+m-2).
  const ColMat b = test::simple_structure(10, 3, 7);
  EXPECT_EQ(*getfval("CF-VARIMAX", b, -1.0), crawfer(b, 1.0 / 10.0));
  EXPECT_EQ(*getfval("CF-EQUAMAX", b, -1.0), crawfer(b, 3.0 / 20.0));
  EXPECT_EQ(*getfval("CF-PARSIMAX", b, -1.0), crawfer(b, 2.0 / 11.0));
  EXPECT_EQ(*getfval("CRAWFER", b, 0.25), crawfer(b, 0.25));
}

TEST(CrawfordFerguson, KappaOutsideTheUnitIntervalGivesZero) {
  const ColMat a = worked();
  for (double kappa : {-1.0, -1e-12, 1.0 + 1e-12, 2.0}) {
    EXPECT_EQ(crawfer(a, kappa), 0.0) << kappa;
  }
  // The unset parameter (-1.0) of "CRAWFER".
  EXPECT_EQ(*getfval("CRAWFER", a, -1.0), 0.0);
}

TEST(CriterionTable, NamesMatchAfterBlankPaddingOnly) {
  const ColMat a = worked();
  EXPECT_TRUE(getfval(CritName("GEOMIN      "), a, 0.01).has_value());
  EXPECT_TRUE(is_criterion_name(CritName("TARGET")));
  for (const char* bad : {"geomin", " GEOMIN", "VARIMAX", "", "CF-VARIMAXX", "TARGET1"}) {
    EXPECT_FALSE(getfval(CritName(bad), a, 0.01).has_value()) << '"' << bad << '"';
    EXPECT_EQ(getfval_minus1(CritName(bad), a, 0.01), -1.0) << '"' << bad << '"';
    EXPECT_FALSE(is_criterion_name(CritName(bad)));
  }
}

TEST(CriterionTable, EveryNameRoundTrips) {
  for (Criterion c : {Criterion::kCrawfer,
                      Criterion::kCfVarimax,
                      Criterion::kCfQuartimax,
                      Criterion::kCfFacparsim,
                      Criterion::kCfEquamax,
                      Criterion::kCfParsimax,
                      Criterion::kMinent1,
                      Criterion::kInfomax,
                      Criterion::kGeomin,
                      Criterion::kTarget}) {
    const std::optional<Criterion> found = find_criterion(CritName(criterion_name(c)));
    ASSERT_TRUE(found.has_value()) << criterion_name(c);
    EXPECT_EQ(*found, c);
  }
}

TEST(CriterionTable, NegativeValuesAreValid) {
  // Geomin with one factor and a negative epsilon is negative; the evaluator still reports a
  // valid value.
  const ColMat a = from_rows({{0.1}, {0.2}});
  const std::optional<double> v = getfval("GEOMIN", a, -1.0);
  ASSERT_TRUE(v.has_value());
  EXPECT_NEAR(*v, (0.01 - 1.0) + (0.04 - 1.0), 1e-15);
}

TEST(Entropy, PositiveArgumentsOnly) {
  EXPECT_EQ(entropy(0.0), 0.0);
  EXPECT_EQ(entropy(-2.0), 0.0);
  EXPECT_DOUBLE_EQ(entropy(std::exp(1.0)), std::exp(1.0));
  EXPECT_DOUBLE_EQ(entropy(0.5), 0.5 * std::log(0.5));
}

TEST(MinimumEntropy, DegenerateMatrices) {
  // One factor: the single column share is 1.
  EXPECT_EQ(minent1(from_rows({{0.5}, {0.3}, {0.1}})), 0.0);
  // Only one column with non-zero loadings.
  EXPECT_EQ(minent1(from_rows({{0.5, 0.0}, {0.3, 0.0}})), 0.0);
  // All zero.
  EXPECT_EQ(minent1(ColMat(3, 2, 0.0)), 0.0);
  EXPECT_EQ(infomax(ColMat(3, 2, 0.0)), 0.0);
}

TEST(MinimumEntropy, ZeroColumnContributesNothing) {
  const ColMat a = worked();
  ColMat b(4, 4, 0.0);
  for (Index i = 1; i <= 4; ++i) {
    b(i, 1) = a(i, 1);
    b(i, 2) = a(i, 2);
    b(i, 4) = a(i, 3);
  }
  const double v = minent1(b);
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(v, minent1(a), 1e-14);
}

TEST(Infomax, ZeroRowContributesNothing) {
  const ColMat a = worked();
  ColMat b(5, 3, 0.0);
  for (Index i = 1; i <= 4; ++i) {
    for (Index j = 1; j <= 3; ++j) b(i + (i > 2 ? 1 : 0), j) = a(i, j);
  }
  EXPECT_NEAR(infomax(b), infomax(a), 1e-14);
}

// A loading whose square is below the smallest normal number acts as a zero loading in both
// entropy criteria, in full and in the updated evaluation: the shares of a column of such
// loadings, formed with the reciprocal of the column's subnormal sum, were infinite.
TEST(EntropyCriteria, LoadingsWithSubnormalSquaresCountAsZero) {
  const ColMat a = worked();
  ColMat zero(4, 4, 0.0);
  for (Index i = 1; i <= 4; ++i) {
    for (Index j = 1; j <= 3; ++j) zero(i, j) = a(i, j);
  }
  zero(2, 3) = 0.0;
  ColMat tiny = zero;
  tiny(2, 3) = 1e-158;
  const double column[] = {1e-155, -1e-160, 0.0, 3e-162};
  for (Index i = 1; i <= 4; ++i) tiny(i, 4) = column[static_cast<std::size_t>(i - 1)];
  for (const Criterion crit : {Criterion::kMinent1, Criterion::kInfomax}) {
    const double v = critval(crit, zero, -1.0);
    ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(critval(crit, tiny, -1.0), v) << criterion_name(crit);
    DeltaCriterion delta(crit, -1.0);
    delta.bind(tiny);
    EXPECT_EQ(delta.bound_value(), v) << criterion_name(crit);
    // The tiny loadings changed: a normal loading in their column, and another tiny one.
    ColMat b = zero;
    b(3, 4) = 0.25;
    EXPECT_NEAR(delta.value(3, 4, 0.25), critval(crit, b, -1.0), 1e-15) << criterion_name(crit);
    EXPECT_NEAR(delta.value(3, 4, 0.25, 1, 4, 2e-157), critval(crit, b, -1.0), 1e-15);
    EXPECT_NEAR(delta.value(1, 4, 2e-157), v, 1e-15) << criterion_name(crit);
  }
}

// A matrix whose squares are all 0 has the value 0 of the zero matrix; one whose squares are
// all subnormal has no shares to form (NaN), and a NaN loading gives NaN, so that a rotation
// of such loadings ends with its "not a number" message instead of rotating a NaN matrix.
TEST(EntropyCriteria, NoSharesOrANaNLoading) {
  ColMat nan_loading = worked();
  nan_loading(2, 2) = std::nan("");
  for (const Criterion crit : {Criterion::kMinent1, Criterion::kInfomax}) {
    EXPECT_EQ(critval(crit, ColMat(3, 2, 1e-170), -1.0), 0.0) << criterion_name(crit);
    EXPECT_TRUE(std::isnan(critval(crit, ColMat(3, 2, 1e-160), -1.0))) << criterion_name(crit);
    EXPECT_TRUE(std::isnan(critval(crit, nan_loading, -1.0))) << criterion_name(crit);
    EXPECT_TRUE(std::isnan(critval(crit, ColMat(3, 2, std::nan("")), -1.0)));
  }
}

TEST(Geomin, ZeroLoadingWithZeroEpsilonZeroesTheRow) {
  const ColMat a = from_rows({{0.5, 0.0}, {0.3, 0.4}});
  EXPECT_NEAR(geomin(a, 0.0), std::sqrt(0.09 * 0.16), 1e-15);
}

TEST(Target, OnlySpecifiedElementsCount) {
  const ColMat a = worked();
  ColMat t(4, 3, 5.0);
  IntMat w(4, 3, 0);
  EXPECT_EQ(ssdtarget(a, t, w), 0.0);
  w(2, 3) = 1;
  t(2, 3) = 0.5;
  EXPECT_NEAR(ssdtarget(a, t, w), 0.25, 1e-15);
  t(1, 1) = -100.0;  // under a zero mask
  EXPECT_NEAR(ssdtarget(a, t, w), 0.25, 1e-15);
  // Without a target no element is specified.
  EXPECT_EQ(*getfval("TARGET", a, -1.0), 0.0);
}

// The criteria other than the target depend neither on the order nor on the signs of the
// factors.
TEST(Criteria, InvariantUnderColumnPermutationAndReflection) {
  const ColMat a = test::simple_structure(9, 3, 11);
  ColMat b(9, 3);
  for (Index i = 1; i <= 9; ++i) {
    b(i, 1) = -a(i, 3);
    b(i, 2) = a(i, 1);
    b(i, 3) = -a(i, 2);
  }
  for (const char* name : {"CF-VARIMAX", "CF-QUARTIMAX", "MINENT1", "INFOMAX", "GEOMIN"}) {
    const double va = *getfval(name, a, 0.01);
    const double vb = *getfval(name, b, 0.01);
    EXPECT_NEAR(va, vb, 1e-14 * std::fmax(1.0, std::fabs(va))) << name;
  }
}

// The two-column evaluation agrees with the full evaluation of the changed matrix.
struct PairCase {
  Criterion crit;
  double par;
};

class PairEvaluation : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairEvaluation, MatchesFullEvaluation) {
  const PairCase& c = GetParam();
  const Index p = 12;
  const Index m = 4;
  const ColMat a = test::turned(test::simple_structure(p, m, 3), 5);
  ColMat t(p, m, 9.0);
  IntMat w(p, m, 0);
  test::Uniform u(17);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) {
      if (u() < 0.5) {
        w(i, j) = 1;
        t(i, j) = u() < 0.5 ? 0.0 : 0.6;
      }
    }
  }
  PairCriterion pc(c.crit, c.par, &t, &w);
  for (Index ci = 1; ci <= m; ++ci) {
    for (Index cj = 1; cj <= m; ++cj) {
      if (ci == cj) continue;
      pc.bind(a, ci, cj);
      std::vector<double> x(static_cast<std::size_t>(p));
      std::vector<double> y(static_cast<std::size_t>(p));
      for (int trial = 0; trial < 3; ++trial) {
        ColMat b = a;
        for (Index i = 1; i <= p; ++i) {
          x[static_cast<std::size_t>(i - 1)] = u.in(-1.0, 1.0);
          y[static_cast<std::size_t>(i - 1)] = u.in(-1.0, 1.0);
          b(i, ci) = x[static_cast<std::size_t>(i - 1)];
          b(i, cj) = y[static_cast<std::size_t>(i - 1)];
        }
        const double full = critval(c.crit, b, c.par, &t, &w);
        const double fast = pc.value(x.data(), y.data());
        if (std::isnan(full)) {  // a negative row product of geomin with epsilon < 0
          EXPECT_TRUE(std::isnan(fast));
          continue;
        }
        EXPECT_NEAR(fast, full, 1e-13 * std::fmax(1.0, std::fabs(full)))
            << criterion_name(c.crit) << " pair " << ci << "," << cj << ": " << fmt17(fast)
            << " vs " << fmt17(full);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllCriteria,
                         PairEvaluation,
                         ::testing::Values(PairCase{Criterion::kCrawfer, 0.3},
                                           PairCase{Criterion::kCrawfer, 1.5},
                                           PairCase{Criterion::kCfVarimax, -1.0},
                                           PairCase{Criterion::kCfQuartimax, -1.0},
                                           PairCase{Criterion::kCfFacparsim, -1.0},
                                           PairCase{Criterion::kCfEquamax, -1.0},
                                           PairCase{Criterion::kCfParsimax, -1.0},
                                           PairCase{Criterion::kMinent1, -1.0},
                                           PairCase{Criterion::kInfomax, -1.0},
                                           PairCase{Criterion::kGeomin, 0.01},
                                           PairCase{Criterion::kGeomin, 0.0},
                                           PairCase{Criterion::kGeomin, -0.001},
                                           PairCase{Criterion::kTarget, -1.0}),
                         [](const auto& tp) {
                           std::string n = std::string(criterion_name(tp.param.crit)) + "_" +
                                           std::to_string(tp.index);
                           for (char& ch : n) {
                             if (ch == '-') ch = '_';
                           }
                           return n;
                         });

// The fast m-th root of the geomin trials agrees with std::pow to a few units in the last
// place over the range it serves, and hands every other argument to std::pow.
TEST(GeominRoot, AgreesWithPow) {
  test::Uniform u(2024);
  for (long m : {1L, 2L, 3L, 5L, 6L, 10L, 17L}) {
    Root root;
    root.set(m);
    const double inv_m = 1.0 / static_cast<double>(m);
    double worst = 0.0;
    for (int k = 0; k < 20000; ++k) {
      const double lnx = u.in(-40.0, 40.0);
      const double x = std::exp(lnx);
      const double exact = std::pow(x, inv_m);
      // A few ulp, plus what the rounding of the exponent 1/m in std::pow contributes.
      const double bound = 6e-16 + 3e-17 * std::fabs(lnx);
      worst = std::fmax(worst, std::fabs(root(x) - exact) / exact / bound);
      const Root::Pair two = root(Root::Pair{x, 1.0 / x});
      EXPECT_EQ(two[0], root(x));
      EXPECT_EQ(two[1], root(1.0 / x));
    }
    EXPECT_LE(worst, 1.0) << "m = " << m << ": " << fmt17(worst) << " of the bound";
    for (double x : {0.0, 1e-300, 1e300, 0x1p-64, 0x1p64}) {
      EXPECT_NEAR(root(x), std::pow(x, inv_m), 1e-15 * std::pow(x, inv_m)) << x;
    }
    const double neg = root(-0.5);
    const double ref = std::pow(-0.5, inv_m);
    EXPECT_TRUE(std::isnan(ref) ? std::isnan(neg) : neg == ref) << m;
  }
}

}  // namespace
}  // namespace kelm::rotation
