// The evaluation after one or two changed elements agrees with the whole evaluation of the
// changed matrix, for every criterion, on random changes of random elements.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rotation/modrotcrit.h"
#include "tests/rotation/criterion_sums.h"
#include "tests/rotation/rotation_test_util.h"

namespace kelm::rotation {
namespace {

using testsupport::fmt17;
using util::ColMat;
using util::Index;
using util::IntMat;

constexpr double kEps = std::numeric_limits<double>::epsilon();
using test::sum_size;

struct DeltaCase {
  const char* label;
  Criterion crit;
  double par;
};

constexpr DeltaCase kCases[] = {
    {"CRAWFER_0_3", Criterion::kCrawfer, 0.3},
    {"CRAWFER_outside", Criterion::kCrawfer, 1.5},
    {"CF_VARIMAX", Criterion::kCfVarimax, -1.0},
    {"CF_QUARTIMAX", Criterion::kCfQuartimax, -1.0},
    {"CF_FACPARSIM", Criterion::kCfFacparsim, -1.0},
    {"CF_EQUAMAX", Criterion::kCfEquamax, -1.0},
    {"CF_PARSIMAX", Criterion::kCfParsimax, -1.0},
    {"MINENT1", Criterion::kMinent1, -1.0},
    {"INFOMAX", Criterion::kInfomax, -1.0},
    {"GEOMIN_0_01", Criterion::kGeomin, 0.01},
    {"GEOMIN_0", Criterion::kGeomin, 0.0},
    {"GEOMIN_negative", Criterion::kGeomin, -0.001},
    {"TARGET", Criterion::kTarget, -1.0},
};

// Loadings of the cases: a turned simple structure, the same with a zero loading in every
// row and a column of zeros, and one factor.
struct Shape {
  const char* label;
  Index p;
  Index m;
  bool zeros;
};

constexpr Shape kShapes[] = {
    {"turned_12x4", 12, 4, false},
    {"zeros_9x3", 9, 3, true},
    {"one_factor_7x1", 7, 1, false},
};

ColMat case_loadings(const Shape& s) {
  ColMat a = s.m > 1 ? test::turned(test::simple_structure(s.p, s.m, 3), 5)
                     : test::simple_structure(s.p, 1, 3);
  if (s.zeros) {
    for (Index i = 1; i <= s.p; ++i) a(i, (i - 1) % s.m + 1) = 0.0;
    for (Index i = 1; i <= s.p; ++i) a(i, s.m) = 0.0;
  }
  return a;
}

class DeltaEvaluation : public ::testing::TestWithParam<std::tuple<DeltaCase, Shape>> {};

TEST_P(DeltaEvaluation, MatchesTheWholeEvaluationOfTheChangedMatrix) {
  const DeltaCase& c = std::get<0>(GetParam());
  const Shape& shape = std::get<1>(GetParam());
  const ColMat a = case_loadings(shape);
  const Index p = a.rows();
  const Index m = a.cols();
  ColMat t(p, m, 9.0);
  IntMat w(p, m, 0);
  test::Uniform u(29);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) {
      if (u() < 0.5) {
        w(i, j) = 1;
        t(i, j) = u() < 0.5 ? 0.0 : 0.6;
      }
    }
  }
  DeltaCriterion delta(c.crit, c.par, &t, &w);
  delta.bind(a);
  ASSERT_EQ(delta.criterion(), c.crit);
  const double bound = critval(c.crit, a, c.par, &t, &w);
  EXPECT_TRUE(std::isnan(bound) ? std::isnan(delta.bound_value()) : delta.bound_value() == bound);

  // A new value: a small step from the old one (as the differences take), a zero, or any.
  auto new_value = [&](double old) {
    const double x = u();
    if (x < 0.4) return old + (u() < 0.5 ? 1e-3 : -2e-3);
    if (x < 0.5) return 0.0;
    return u.in(-1.0, 1.0);
  };
  auto pick = [&](Index n) { return 1 + static_cast<Index>(u() * static_cast<double>(n)); };
  // 1..n without x (n >= 2).
  auto other = [&](Index n, Index x) {
    const Index r = pick(n - 1);
    return r >= x ? r + 1 : r;
  };

  for (int trial = 0; trial < 400; ++trial) {
    ColMat b = a;
    const Index i = pick(p);
    const Index j = pick(m);
    const double x = new_value(a(i, j));
    b(i, j) = x;
    double fast;
    std::string where = std::to_string(i) + "," + std::to_string(j);
    const int kind = trial % 4;  // one element; two in a row, in a column, apart
    if (kind == 0) {
      fast = delta.value(i, j, x);
      // The whole evaluation of the changed copy is that of the changed matrix, bit for bit.
      const double whole = critval(c.crit, b, c.par, &t, &w);
      const double copy = delta.full_value(i, j, x);
      EXPECT_TRUE(std::isnan(whole) ? std::isnan(copy) : copy == whole) << where;
    } else {
      if (kind == 1 && m == 1) continue;  // no other element in the row
      const Index k = kind == 1 ? i : other(p, i);
      const Index l = kind == 2 ? j : (m > 1 ? other(m, j) : j);
      const double y = new_value(a(k, l));
      b(k, l) = y;
      fast = delta.value(i, j, x, k, l, y);
      where += " and " + std::to_string(k) + "," + std::to_string(l);
    }
    const double full = critval(c.crit, b, c.par, &t, &w);
    if (std::isnan(full)) {  // a negative row product of geomin with epsilon < 0
      EXPECT_TRUE(std::isnan(fast)) << where;
      continue;
    }
    const double size = sum_size(c.crit, b, full) + sum_size(c.crit, a, bound);
    const double err = std::fabs(fast - full);
    EXPECT_LE(err, 4.0 * kEps * (1.0 + size))
        << c.label << " changed at " << where << ": " << fmt17(fast) << " against " << fmt17(full);
  }
}

INSTANTIATE_TEST_SUITE_P(AllCriteria,
                         DeltaEvaluation,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(kShapes)),
                         [](const auto& tp) {
                           return std::string(std::get<0>(tp.param).label) + "_" +
                                  std::get<1>(tp.param).label;
                         });

// From all-zero loadings the entropy criteria have a total of zero, and changed elements give
// it back; changes that empty the total are evaluated in full; the target without its target
// or mask is the constant 0.
TEST(DeltaEvaluation, DegenerateBindings) {
  const ColMat zero(5, 3, 0.0);
  for (const Criterion crit : {Criterion::kMinent1, Criterion::kInfomax}) {
    DeltaCriterion delta(crit, -1.0);
    delta.bind(zero);
    EXPECT_EQ(delta.bound_value(), 0.0);
    ColMat b = zero;
    b(2, 3) = 0.4;
    EXPECT_NEAR(delta.value(2, 3, 0.4), critval(crit, b, -1.0), 4.0 * kEps);
    b(4, 1) = -0.7;
    EXPECT_NEAR(delta.value(2, 3, 0.4, 4, 1, -0.7), critval(crit, b, -1.0), 16.0 * kEps)
        << criterion_name(crit);
  }
  // One non-zero loading, changed to zero or nearly: the total and its column are (nearly)
  // emptied, and the whole evaluation decides.
  ColMat one = zero;
  one(3, 2) = 0.6;
  for (const Criterion crit : {Criterion::kMinent1, Criterion::kInfomax}) {
    DeltaCriterion delta(crit, -1.0);
    delta.bind(one);
    for (const double x : {0.0, 1e-9}) {
      ColMat b = one;
      b(3, 2) = x;
      EXPECT_EQ(delta.value(3, 2, x), critval(crit, b, -1.0)) << criterion_name(crit);
    }
    ColMat b = one;
    b(3, 2) = 0.0;
    b(1, 1) = 0.2;
    EXPECT_NEAR(delta.value(3, 2, 0.0, 1, 1, 0.2), critval(crit, b, -1.0), 16.0 * kEps)
        << criterion_name(crit);
  }

  const ColMat a = test::simple_structure(6, 2, 7);
  DeltaCriterion target(Criterion::kTarget, -1.0);
  target.bind(a);
  EXPECT_EQ(target.bound_value(), 0.0);
  EXPECT_EQ(target.value(1, 1, 5.0), 0.0);
  EXPECT_EQ(target.value(1, 1, 5.0, 2, 2, -3.0), 0.0);
}

}  // namespace
}  // namespace kelm::rotation
