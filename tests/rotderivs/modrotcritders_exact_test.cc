// The two exact methods (automatic and analytic): structure of the second derivatives, the
// edge cases of each criterion, and agreement with the criterion formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rotation/modrotcrit.h"
#include "rotderivs/modrotcritders.h"
#include "tests/rotderivs/rotderivs_test_util.h"

namespace kelm::rotderivs {
namespace {

using test::fmt17;
using test::Result;
using testsupport::bitwise_equal;
using util::ColMat;
using util::CritName;
using util::Index;
using util::IntMat;
using util::PackedSym;

Result exact(int typder, const char* name, double par, const ColMat& a) {
  Result r;
  r.status = typder == 3 ? autders_reg(name, par, a, r.f, r.grad, r.hess)
                         : anaders_reg(name, par, a, r.f, r.grad, r.hess);
  return r;
}

// Loading (i,j) of a p-row matrix as a 1-based vec position.
Index vecpos(Index p, Index i, Index j) { return (j - 1) * p + i; }

// Both exact methods, as a parameter.
class ExactMethod : public ::testing::TestWithParam<int> {};

std::string method_name(const ::testing::TestParamInfo<int>& tp) {
  return tp.param == 3 ? "Automatic" : "Analytic";
}

TEST_P(ExactMethod, QuartimaxHasNoSameColumnAndFacparsimNoSameRowTerms) {
  const ColMat a = test::table_loadings();
  const Index p = a.rows();
  const Index m = a.cols();
  const Result quart = exact(GetParam(), "CF-QUARTIMAX", -1.0, a);
  const Result facp = exact(GetParam(), "CF-FACPARSIM", -1.0, a);
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const Index r = vecpos(p, i, j);
      EXPECT_NE(quart.hess(r, r), 0.0);
      EXPECT_NE(facp.hess(r, r), 0.0);
      for (Index k = 1; k <= p; ++k) {
        if (k != i) {
          EXPECT_EQ(quart.hess(r, vecpos(p, k, j)), 0.0);
        }
        if (k != i) {
          EXPECT_NE(facp.hess(r, vecpos(p, k, j)), 0.0);
        }
      }
      for (Index l = 1; l <= m; ++l) {
        if (l != j) {
          EXPECT_EQ(facp.hess(r, vecpos(p, i, l)), 0.0);
        }
        if (l != j) {
          EXPECT_NE(quart.hess(r, vecpos(p, i, l)), 0.0);
        }
      }
    }
  }
}

TEST_P(ExactMethod, CrawfordFergusonIsZeroOutsideTheSameRowOrColumn) {
  const ColMat a = test::table_loadings();
  const Index p = a.rows();
  const Result r = exact(GetParam(), "CF-EQUAMAX", -1.0, a);
  for (Index x = 1; x <= a.size(); ++x) {
    for (Index y = 1; y < x; ++y) {
      const bool same_col = (x - 1) / p == (y - 1) / p;
      const bool same_row = (x - y) % p == 0;
      if (!same_col && !same_row) {
        EXPECT_EQ(r.hess(x, y), 0.0) << x << "," << y;
      }
    }
  }
}

TEST_P(ExactMethod, ZeroLoadingUnderCrawfordFerguson) {
  ColMat a = test::table_loadings();
  a(3, 2) = 0.0;
  const Index p = a.rows();
  const double kappa = 0.35;
  const Result r = exact(GetParam(), "CRAWFER", kappa, a);
  const Index k = vecpos(p, 3, 2);
  EXPECT_EQ(r.grad(3, 2), 0.0);
  double r3 = 0.0;
  double c2 = 0.0;
  for (Index j = 1; j <= a.cols(); ++j) r3 += a(3, j) * a(3, j);
  for (Index i = 1; i <= p; ++i) c2 += a(i, 2) * a(i, 2);
  EXPECT_NEAR(r.hess(k, k), 4.0 * ((1 - kappa) * r3 + kappa * c2), 1e-14);
  for (Index l = 1; l <= a.size(); ++l) {
    if (l != k) {
      EXPECT_EQ(r.hess(k, l), 0.0) << l;
    }
  }
}

TEST_P(ExactMethod, CrawferWithTheUnsetParameterUsesKappaMinusOne) {
  // kappa = -1: f = 2 F1 - F2 - F3, where the value routine gives 0.
  const ColMat a = test::table_loadings();
  const Result r = exact(GetParam(), "CRAWFER", -1.0, a);
  ASSERT_EQ(r.status, DerivStatus::kOk);
  double f1 = 0.0;
  double f2 = 0.0;
  double f3 = 0.0;
  for (Index i = 1; i <= a.rows(); ++i) {
    double ri = 0.0;
    for (Index j = 1; j <= a.cols(); ++j) {
      ri += a(i, j) * a(i, j);
      f3 += std::pow(a(i, j), 4);
    }
    f1 += ri * ri;
  }
  for (Index j = 1; j <= a.cols(); ++j) {
    double cj = 0.0;
    for (Index i = 1; i <= a.rows(); ++i) cj += a(i, j) * a(i, j);
    f2 += cj * cj;
  }
  EXPECT_NEAR(r.f, 2 * f1 - f2 - f3, 1e-14);
  EXPECT_EQ(rotation::crawfer(a, -1.0), 0.0);
  // The derivatives are those of the same formula: compare with kappa = -1 in closed form.
  const Index p = a.rows();
  for (Index j = 1; j <= a.cols(); ++j) {
    for (Index i = 1; i <= p; ++i) {
      double ri = 0.0;
      double cj = 0.0;
      for (Index l = 1; l <= a.cols(); ++l) ri += a(i, l) * a(i, l);
      for (Index k = 1; k <= p; ++k) cj += a(k, j) * a(k, j);
      const double inner = 2.0 * ri - cj - a(i, j) * a(i, j);
      EXPECT_NEAR(r.grad(i, j), 4.0 * a(i, j) * inner, 1e-14);
      EXPECT_NEAR(r.hess(vecpos(p, i, j), vecpos(p, i, j)), 4.0 * inner, 1e-14);
    }
  }
  EXPECT_NEAR(r.hess(vecpos(p, 2, 1), vecpos(p, 5, 1)), -8.0 * a(2, 1) * a(5, 1), 1e-15);
  EXPECT_NEAR(r.hess(vecpos(p, 2, 1), vecpos(p, 2, 3)), 16.0 * a(2, 1) * a(2, 3), 1e-15);
}

TEST_P(ExactMethod, GeominIsBlockDiagonalByRows) {
  const ColMat a = test::table_loadings();
  const Index p = a.rows();
  const Result r = exact(GetParam(), "GEOMIN", 0.05, a);
  for (Index x = 1; x <= a.size(); ++x) {
    for (Index y = 1; y <= x; ++y) {
      if ((x - y) % p != 0) {
        EXPECT_EQ(r.hess(x, y), 0.0) << x << "," << y;
      } else {
        EXPECT_NE(r.hess(x, y), 0.0) << x << "," << y;
      }
    }
  }
}

TEST_P(ExactMethod, GeominWithOneFactor) {
  // g(i) = s(i,1) + epsilon: f = sum s + p epsilon, gradient 2a, second derivatives 2 I; also
  // for epsilon 0 and a zero loading, whose row then contributes 0 to f but keeps its true
  // derivatives 0 and 2.
  const ColMat a = test::from_rows({{0.6}, {0.0}, {-0.45}, {0.2}});
  for (const double eps : {0.01, 0.0}) {
    const Result r = exact(GetParam(), "GEOMIN", eps, a);
    double s = 0.0;
    for (Index i = 1; i <= 4; ++i) s += a(i, 1) * a(i, 1);
    EXPECT_NEAR(r.f, s + 4 * eps, 1e-15);
    for (Index i = 1; i <= 4; ++i) {
      EXPECT_NEAR(r.grad(i, 1), 2.0 * a(i, 1), 1e-15);
      for (Index k = 1; k <= i; ++k) EXPECT_NEAR(r.hess(i, k), i == k ? 2.0 : 0.0, 1e-14);
    }
  }
}

TEST_P(ExactMethod, GeominWithANegativeEpsilon) {
  // The unset parameter -1.0: with one factor the row terms are s - 1 (f negative) with
  // derivatives 2a and 2; with two factors and loadings below 1 both factors are negative and
  // their product positive, so the root and its derivatives exist.
  const ColMat one = test::from_rows({{0.6}, {0.2}});
  const Result r1 = exact(GetParam(), "GEOMIN", -1.0, one);
  EXPECT_NEAR(r1.f, 0.36 + 0.04 - 2.0, 1e-15);
  EXPECT_NEAR(r1.grad(1, 1), 1.2, 1e-15);
  EXPECT_NEAR(r1.hess(2, 2), 2.0, 1e-15);
  EXPECT_EQ(r1.hess(2, 1), 0.0);
  const ColMat two = test::from_rows({{0.6, 0.3}, {0.2, -0.5}, {0.7, 0.1}});
  const Result r2 = exact(GetParam(), "GEOMIN", -1.0, two);
  EXPECT_NEAR(r2.f, rotation::geomin(two, -1.0), 1e-15);
  const Result other = exact(GetParam() == 3 ? 4 : 3, "GEOMIN", -1.0, two);
  EXPECT_TRUE(test::all_near(r2.grad, other.grad, 1e-14));
  EXPECT_TRUE(test::all_near(r2.hess, other.hess, 1e-13));
  ColMat work = two;
  Result n;
  numders_reg("GEOMIN", -1.0, work, n.f, n.grad, n.hess, 1e-3, 1e-3, 0);
  EXPECT_TRUE(test::all_near(n.hess, r2.hess, 1e-8));
}

TEST_P(ExactMethod, GeominZeroRowProductAddsNothing) {
  // epsilon 0 and a zero loading in row 2 of three factors: the row adds 0 to f and nothing to
  // the derivatives; the other rows are as without it.
  ColMat a = test::table_loadings();
  a(2, 3) = 0.0;
  const Index p = a.rows();
  const Result r = exact(GetParam(), "GEOMIN", 0.0, a);
  EXPECT_NEAR(r.f, rotation::geomin(a, 0.0), 1e-15);
  for (Index j = 1; j <= 3; ++j) {
    EXPECT_EQ(r.grad(2, j), 0.0);
    for (Index x = 1; x <= a.size(); ++x) EXPECT_EQ(r.hess(vecpos(p, 2, j), x), 0.0);
  }
  ColMat b = a;
  b(2, 1) = 0.5;  // another value in the zero row changes nothing
  const Result rb = exact(GetParam(), "GEOMIN", 0.0, b);
  EXPECT_TRUE(bitwise_equal(rb.hess, r.hess));
}

TEST_P(ExactMethod, GeominWithManyFactorsAndSmallLoadings) {
  // 40 factors, epsilon 0.01: row products down to 1e-80, where powers near t^-4 overflow.
  const Index p = 3;
  const Index m = 40;
  ColMat zero(p, m, 0.0);
  const Result r0 = exact(GetParam(), "GEOMIN", 0.01, zero);
  EXPECT_NEAR(r0.f, 3 * 0.01, 1e-15);
  EXPECT_EQ(test::max_abs(r0.grad), 0.0);
  for (Index x = 1; x <= zero.size(); ++x) {
    for (Index y = 1; y <= x; ++y) EXPECT_NEAR(r0.hess(x, y), x == y ? 2.0 / m : 0.0, 1e-15);
  }
  ColMat small(p, m);
  for (Index k = 0; k < small.size(); ++k) small.data()[k] = 0.002 * static_cast<double>(k % 7);
  const Result rs = exact(GetParam(), "GEOMIN", 0.01, small);
  EXPECT_TRUE(test::all_finite(rs.hess));
  const Result other = exact(GetParam() == 3 ? 4 : 3, "GEOMIN", 0.01, small);
  EXPECT_TRUE(test::all_near(rs.hess, other.hess, 1e-12));
  EXPECT_TRUE(test::all_near(rs.grad, other.grad, 1e-14));
}

TEST_P(ExactMethod, ValuesAgreeWithTheCriterionForEveryName) {
  const ColMat a = test::table_loadings();
  for (const char* name : {"CF-VARIMAX",
                           "CF-QUARTIMAX",
                           "CF-FACPARSIM",
                           "CF-EQUAMAX",
                           "CF-PARSIMAX",
                           "CRAWFER",
                           "GEOMIN",
                           "MINENT1",
                           "INFOMAX"}) {
    const Result r = exact(GetParam(), name, 0.2, a);
    if (GetParam() == 4 && (CritName(name) == "MINENT1" || CritName(name) == "INFOMAX")) {
      EXPECT_EQ(r.status, DerivStatus::kUnavailable);
      EXPECT_EQ(r.f, -1.0);
      continue;
    }
    ASSERT_EQ(r.status, DerivStatus::kOk) << name;
    const double v = *rotation::getfval(name, a, 0.2);
    EXPECT_NEAR(r.f, v, 4 * testsupport::kEps * std::fabs(v) + 1e-15) << name;
  }
}

TEST_P(ExactMethod, RefusedNamesLeaveMinusOne) {
  const ColMat a = test::table_loadings();
  for (const char* name : {"TARGET", "crawfer", " GEOMIN", "VARIMAX"}) {
    const Result r = exact(GetParam(), name, 0.2, a);
    EXPECT_EQ(r.status, DerivStatus::kUnavailable) << name;
    EXPECT_EQ(r.f, -1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ExactMethod, ::testing::Values(3, 4), method_name);

// ---------------------------------------------------------------------------------------------
// TARGET

TEST(ExactTarget, SecondDerivativesAreExactlyTwoOnTheSpecifiedDiagonal) {
  const ColMat a = test::table_loadings();
  ColMat t;
  IntMat w;
  test::table_target(t, w);
  w(2, 2) = 7;
  w(6, 1) = -1;
  for (const int method : {3, 4}) {
    Result r;
    if (method == 3) {
      autders_tar(a, t, w, r.f, r.grad, r.hess);
    } else {
      anaders_tar(a, t, w, r.f, r.grad, r.hess);
    }
    EXPECT_NEAR(r.f, tarfun(a, t, w), 1e-15);
    for (Index k = 1; k <= a.size(); ++k) {
      const bool specified = w.data()[k - 1] != 0;
      EXPECT_EQ(r.grad.data()[k - 1], specified ? 2.0 * (a.data()[k - 1] - t.data()[k - 1]) : 0.0);
      for (Index l = 1; l <= k; ++l) EXPECT_EQ(r.hess(k, l), (specified && k == l) ? 2.0 : 0.0);
    }
  }
}

TEST(ExactTarget, NothingSpecifiedGivesZeros) {
  const ColMat a = test::table_loadings();
  ColMat t(a.rows(), a.cols(), 0.3);
  IntMat w(a.rows(), a.cols(), 0);
  for (const int typder : {1, 2, 3, 4}) {
    Result r;
    ASSERT_EQ(evalders_tar(typder, a, t, w, r.f, r.grad, r.hess, 1e-3, 1e-3), DerivStatus::kOk);
    EXPECT_EQ(r.f, 0.0);
    EXPECT_EQ(test::max_abs(r.grad), 0.0);
    EXPECT_EQ(test::max_abs(r.hess), 0.0);
  }
}

// ---------------------------------------------------------------------------------------------
// The entropy criteria (automatic only)

Result automatic(const char* name, const ColMat& a) { return exact(3, name, -1.0, a); }

TEST(ExactEntropy, MinentAtAZeroLoadingInANonZeroColumn) {
  ColMat a = test::table_loadings();
  a(4, 2) = 0.0;
  const Result r = automatic("MINENT1", a);
  EXPECT_NEAR(r.f, rotation::minent1(a), 1e-14);
  EXPECT_EQ(r.grad(4, 2), 0.0);
  EXPECT_TRUE(test::all_finite(r.hess));
  const Result ri = automatic("INFOMAX", a);
  EXPECT_NEAR(ri.f, rotation::infomax(a), 1e-14);
  EXPECT_EQ(ri.grad(4, 2), 0.0);
  EXPECT_TRUE(test::all_finite(ri.hess));
}

TEST(ExactEntropy, MinentWithATinyDenominatorHasNoGuard) {
  // Nearly all squared loadings in column 1: 0 < |D| < 1e-10. The value routine gives 0; the
  // derivative method gives N / D.
  ColMat a = test::from_rows({{0.8, 3e-7}, {0.6, 6e-7}, {0.5, 3e-7}});
  double total = 0.0;
  for (Index k = 0; k < a.size(); ++k) total += a.data()[k] * a.data()[k];
  double num = 0.0;
  double den = 0.0;
  for (Index j = 1; j <= 2; ++j) {
    double c = 0.0;
    for (Index i = 1; i <= 3; ++i) c += a(i, j) * a(i, j);
    den += rotation::entropy(c / total);
    for (Index i = 1; i <= 3; ++i) num += rotation::entropy(a(i, j) * a(i, j) / c);
  }
  ASSERT_LT(std::fabs(den), 1e-10);
  ASSERT_NE(den, 0.0);
  EXPECT_EQ(rotation::minent1(a), 0.0);
  const Result r = automatic("MINENT1", a);
  EXPECT_NEAR(r.f, num / den, 1e-9 * std::fabs(num / den)) << fmt17(r.f);
  EXPECT_GT(r.f, 1e9);
}

TEST(ExactEntropy, MinentWithAllLoadingsInOneColumnIsZero) {
  // D = 0 (one factor, or one non-zero column): value 0 and zero derivatives, as the criterion.
  const ColMat one = test::from_rows({{0.7}, {0.4}, {-0.2}});
  const ColMat single = test::from_rows({{0.0, 0.7, 0.0}, {0.0, 0.4, 0.0}, {0.0, -0.2, 0.0}});
  for (const ColMat* a : {&one, &single}) {
    const Result r = automatic("MINENT1", *a);
    EXPECT_EQ(r.f, 0.0);
    EXPECT_EQ(r.f, rotation::minent1(*a));
    EXPECT_EQ(test::max_abs(r.grad), 0.0);
    EXPECT_EQ(test::max_abs(r.hess), 0.0);
  }
}

TEST(ExactEntropy, MinentZeroColumnCountsAsAbsent) {
  // With a zero column the value, and the derivatives over the other columns, are those of
  // the matrix without it; the zero column's gradient is 0 and its mixed terms are 0.
  const ColMat reduced = test::from_rows({{0.8, 0.1}, {0.3, 0.7}, {0.5, 0.4}, {0.2, 0.6}});
  ColMat a(4, 3, 0.0);
  for (Index i = 1; i <= 4; ++i) {
    a(i, 1) = reduced(i, 1);
    a(i, 3) = reduced(i, 2);
  }
  const Result r = automatic("MINENT1", a);
  const Result rr = automatic("MINENT1", reduced);
  EXPECT_NEAR(r.f, rr.f, 1e-14);
  EXPECT_NEAR(r.f, rotation::minent1(a), 1e-14);
  auto map = [](Index k) { return k <= 4 ? k : k + 4; };  // reduced position -> position in a
  for (Index k = 1; k <= 8; ++k) {
    EXPECT_NEAR(r.grad.data()[map(k) - 1], rr.grad.data()[k - 1], 1e-13);
    for (Index l = 1; l <= k; ++l) EXPECT_NEAR(r.hess(map(k), map(l)), rr.hess(k, l), 1e-12);
  }
  for (Index i = 1; i <= 4; ++i) {
    EXPECT_EQ(r.grad(i, 2), 0.0);
    for (Index l = 1; l <= 12; ++l) {
      if (l != 4 + i) {
        EXPECT_EQ(r.hess(4 + i, l), 0.0) << i << "," << l;
      }
    }
    EXPECT_TRUE(std::isfinite(r.hess(4 + i, 4 + i)));
  }
}

TEST(ExactEntropy, InfomaxWithOneFactorIsZero) {
  const ColMat a = test::from_rows({{0.7}, {0.4}, {-0.2}, {0.9}});
  const Result r = automatic("INFOMAX", a);
  EXPECT_NEAR(r.f, 0.0, 1e-15);
  EXPECT_LT(test::max_abs(r.grad), 1e-14);
  EXPECT_LT(test::max_abs(r.hess), 1e-13);
}

TEST(ExactEntropy, InfomaxWithAZeroColumnIsFinite) {
  ColMat a = test::table_loadings();
  for (Index i = 1; i <= a.rows(); ++i) a(i, 2) = 0.0;
  const Result r = automatic("INFOMAX", a);
  EXPECT_NEAR(r.f, rotation::infomax(a), 1e-14);
  EXPECT_TRUE(test::all_finite(r.hess));
  for (Index i = 1; i <= a.rows(); ++i) EXPECT_EQ(r.grad(i, 2), 0.0);
}

TEST(ExactEntropy, RowOfSubnormalSquaresActsAsAZeroRow) {
  // A variable whose loadings are about 1e-155: the squares and the shares formed from them are
  // subnormal. The value and derivatives are those of the same matrix with that row at 0, bit
  // for bit, finite everywhere.
  ColMat zero = test::table_loadings();
  ColMat tiny = zero;
  const double row[] = {1e-155, -2e-155, 1e-156};
  for (Index j = 1; j <= 3; ++j) {
    zero(4, j) = 0.0;
    tiny(4, j) = row[static_cast<std::size_t>(j - 1)];
  }
  for (const char* name : {"MINENT1", "INFOMAX"}) {
    const Result r0 = automatic(name, zero);
    const Result rt = automatic(name, tiny);
    EXPECT_TRUE(test::all_finite(rt.hess)) << name;
    EXPECT_EQ(rt.f, r0.f) << name;
    EXPECT_TRUE(bitwise_equal(rt.grad, r0.grad)) << name;
    EXPECT_TRUE(bitwise_equal(rt.hess, r0.hess)) << name;
  }
}

// Both entropy criteria are free of the loadings' scale, f(sA) = f(A), so that their gradient
// at sA is the gradient at A divided by s, and their second derivatives are divided by s^2.
// Far from unit scale the reciprocal of the total (its derivatives -1/T^2 and 2/T^3) would
// overflow on the way: loadings of about 1e-120 gave NaN.
TEST(ExactEntropy, DerivativesAtAnyScaleFollowFromThoseAtUnitScale) {
  const ColMat a = test::table_loadings();
  for (const char* name : {"MINENT1", "INFOMAX"}) {
    const Result r = automatic(name, a);
    for (const double s : {1e-120, 0x1p-400, 1e-145, 1e40}) {
      ColMat b = a;
      for (Index k = 0; k < b.size(); ++k) b.data()[k] *= s;
      const Result rs = automatic(name, b);
      ASSERT_TRUE(test::all_finite(rs.hess)) << name << " " << s;
      EXPECT_NEAR(rs.f, r.f, 1e-14) << name << " " << s;
      ColMat g = rs.grad;
      for (Index k = 0; k < g.size(); ++k) g.data()[k] *= s;
      PackedSym h = rs.hess;
      for (Index k = 0; k < util::packed_size(h.order()); ++k) h.data()[k] = (h.data()[k] * s) * s;
      EXPECT_TRUE(test::all_near(g, r.grad, 1e-12)) << name << " " << s;
      EXPECT_TRUE(test::all_near(h, r.hess, 1e-11)) << name << " " << s;
    }
  }
}

// Squares that are all subnormal leave no shares: the value is NaN, as the value routine's,
// and so is every derivative. Squares that are all 0 are the zero matrix.
TEST(ExactEntropy, SquaresAllSubnormalGiveNaN) {
  for (const char* name : {"MINENT1", "INFOMAX"}) {
    const Result r = automatic(name, ColMat(3, 2, 1e-160));
    EXPECT_EQ(r.status, DerivStatus::kOk);
    EXPECT_TRUE(std::isnan(r.f)) << name;
    EXPECT_TRUE(std::isnan(r.grad(2, 1))) << name;
    EXPECT_TRUE(std::isnan(r.hess(3, 2))) << name;
    const Result z = automatic(name, ColMat(3, 2, 1e-170));
    EXPECT_EQ(z.f, 0.0) << name;
    EXPECT_EQ(test::max_abs(z.grad), 0.0);
    EXPECT_EQ(test::max_abs(z.hess), 0.0);
  }
}

TEST(ExactEntropy, AllZeroLoadingsGiveZeros) {
  const ColMat a(3, 2, 0.0);
  for (const char* name : {"MINENT1", "INFOMAX"}) {
    const Result r = automatic(name, a);
    EXPECT_EQ(r.status, DerivStatus::kOk);
    EXPECT_EQ(r.f, 0.0) << name;
    EXPECT_EQ(test::max_abs(r.grad), 0.0);
    EXPECT_EQ(test::max_abs(r.hess), 0.0);
  }
}

// Worked 4 x 3 example: each criterion's automatic result against 5-point differences at a
// smaller step than the default.
TEST(ExactEntropy, WorkedExampleAgainstDifferences) {
  const ColMat a =
      test::from_rows({{0.8, 0.1, 0.2}, {0.7, 0.3, 0.05}, {0.1, 0.9, 0.1}, {0.2, 0.1, 0.6}});
  for (const char* name : {"MINENT1", "INFOMAX"}) {
    const Result r = automatic(name, a);
    ColMat work = a;
    Result n;
    numders_reg(name, -1.0, work, n.f, n.grad, n.hess, 2e-4, 5e-4, 0);
    EXPECT_NEAR(r.f, n.f, 1e-14);
    EXPECT_TRUE(test::all_near(n.grad, r.grad, 1e-9)) << name;
    EXPECT_TRUE(test::all_near(n.hess, r.hess, 1e-6)) << name;
  }
}

}  // namespace
}  // namespace kelm::rotderivs
