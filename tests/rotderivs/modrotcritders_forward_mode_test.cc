#include "rotderivs/modrotcritders_forward_mode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "tests/support/numeric.h"

namespace kelm::rotderivs {
namespace {

using testsupport::fmt17;
using util::ColMat;
using util::Index;
using util::PackedSym;

TEST(ActiveRules, SquareOfALoadingHasOneSecondDerivative) {
  const Active x = Active::direction(3, 0.7);
  const Active w = sq(x);
  EXPECT_EQ(w.value(), 0.7 * 0.7);
  ASSERT_EQ(w.grad().size(), 1u);
  EXPECT_EQ(w.d(3), 2.0 * 0.7);
  ASSERT_EQ(w.hess().size(), 1u);
  EXPECT_EQ(w.dd(3, 3), 2.0);
}

TEST(ActiveRules, ProductOfTwoLoadingsHasUnitCrossDerivativeOnly) {
  const Active w = Active::direction(1, 0.4) * Active::direction(5, -1.5);
  EXPECT_EQ(w.value(), 0.4 * -1.5);
  EXPECT_EQ(w.d(1), -1.5);
  EXPECT_EQ(w.d(5), 0.4);
  EXPECT_EQ(w.dd(5, 1), 1.0);
  EXPECT_EQ(w.dd(1, 5), 1.0);
  EXPECT_EQ(w.dd(1, 1), 0.0);
  EXPECT_EQ(w.dd(5, 5), 0.0);
  EXPECT_EQ(w.hess().size(), 1u);
}

TEST(ActiveRules, EntropyOfANonPositiveArgumentIsTheConstantZero) {
  const Active x = Active::direction(0, 0.3);
  const Active y = Active::direction(1, 0.9);
  // Arguments 0 and below that still carry derivative parts.
  for (const Active& u : {x * y - 0.27, x - y, Active(0.0), Active(-2.0)}) {
    const Active w = xlogx(u);
    EXPECT_EQ(w.value(), 0.0);
    EXPECT_TRUE(w.grad().empty());
    EXPECT_TRUE(w.hess().empty());
  }
}

TEST(ActiveRules, EntropyOfASubnormalArgumentIsTheConstantZero) {
  // Squares of loadings of about 1e-155, times a share: subnormal values with derivative parts,
  // where 1/u overflows.
  const Active share = Active::direction(1, 0.4);
  for (const double x : {1.4e-154, 1e-155, 3e-160, 1e-161}) {
    const Active u = sq(Active::direction(0, x)) * share;
    ASSERT_GT(u.value(), 0.0);
    ASSERT_LT(u.value(), std::numeric_limits<double>::min());
    const Active w = xlogx(u);
    EXPECT_EQ(w.value(), 0.0) << x;
    EXPECT_TRUE(w.grad().empty()) << x;
    EXPECT_TRUE(w.hess().empty()) << x;
  }
  // The smallest normal argument keeps its parts, all finite: 1 + ln u and 1/u.
  const double tiny = std::numeric_limits<double>::min();
  const Active w = xlogx(Active::direction(0, tiny));
  EXPECT_EQ(w.value(), tiny * std::log(tiny));
  EXPECT_EQ(w.d(0), 1.0 + std::log(tiny));
  EXPECT_EQ(w.dd(0, 0), 1.0 / tiny);
  EXPECT_TRUE(std::isfinite(w.dd(0, 0)));
}

TEST(ActiveRules, EntropyAtOneKeepsTheGradientAndAddsItsOuterProduct) {
  const Active x = Active::direction(0, 0.5);
  const Active u = sq(x) + 0.75;  // value 1
  const Active w = xlogx(u);
  EXPECT_EQ(w.value(), 0.0);
  EXPECT_EQ(w.d(0), u.d(0));
  EXPECT_EQ(w.dd(0, 0), u.dd(0, 0) + u.d(0) * u.d(0));
}

TEST(ActiveRules, PowerOfAnExactlyZeroBase) {
  const Active x = Active::direction(2, 0.0);
  const Active zero = sq(x);  // value 0, gradient 0, second derivative 2
  // Derivative factors that are infinite at 0: value 0^e, no derivative parts.
  for (const double e : {0.5, 1.5, 1.0 / 3.0}) {
    const Active w = power(zero, e);
    EXPECT_EQ(w.value(), 0.0);
    EXPECT_TRUE(w.grad().empty());
    EXPECT_TRUE(w.hess().empty());
  }
  // e = 1 is the quantity itself; e = 2 and e = 3 have exact derivatives at 0.
  EXPECT_EQ(power(zero, 1.0).dd(2, 2), 2.0);
  EXPECT_EQ(power(x, 2.0).dd(2, 2), 2.0);
  EXPECT_EQ(power(x, 3.0).dd(2, 2), 0.0);
  EXPECT_EQ(power(zero, 0.0).value(), 1.0);
  EXPECT_EQ(power(zero, 0.0).dd(2, 2), 0.0);
}

TEST(ActiveRules, PowerOfATinyBaseStaysFinite) {
  // A product of 40 factors 0.01: every power is formed from the base directly.
  const Active x = Active::direction(0, 0.0);
  Active t(1.0);
  for (int j = 0; j < 40; ++j) t *= sq(x) + 0.01;
  const Active w = power(t, 1.0 / 40.0);
  EXPECT_NEAR(w.value(), 0.01, 1e-15);
  EXPECT_TRUE(std::isfinite(w.dd(0, 0))) << fmt17(w.dd(0, 0));
  // d^2/dx^2 of (x^2 + 0.01) at 0 is 2.
  EXPECT_NEAR(w.dd(0, 0), 2.0, 1e-12);
}

double sq(double u) { return u * u; }
double fourth(double u) { return ((u * u) * u) * u; }

// Every rule against central differences of the same formula on plain reals: a composite
// function of three variables that passes through each operation.
template <class T, class Power, class Entropy, class Recip>
T composite(const std::array<T, 3>& v, Power pw, Entropy ent, Recip rc) {
  const T& x = v[0];
  const T& y = v[1];
  const T& z = v[2];
  T a = x * y;
  a += sq(z);
  T b = ent(a * rc(sq(x) + 1.0)) + pw(sq(x) + sq(y) + 0.1, 0.3);
  T c = fourth(y) * rc(z + 2.0) - 0.5 * (x / (sq(z) + 1.0));
  b *= c;
  return b - 3.0 * sq(x - z);
}

double plain_composite(const std::array<double, 3>& v) {
  return composite<double>(
      v,
      [](double u, double e) { return std::pow(u, e); },
      [](double u) { return u > 0.0 ? u * std::log(u) : 0.0; },
      [](double u) { return 1.0 / u; });
}

TEST(ActiveRules, CompositeAgreesWithCentralDifferences) {
  const std::array<double, 3> at = {0.6, -0.35, 0.8};
  std::array<Active, 3> v;
  for (int k = 0; k < 3; ++k) v[k] = Active::direction(k, at[k]);
  const Active w = composite<Active>(
      v,
      [](const Active& u, double e) { return power(u, e); },
      [](const Active& u) { return xlogx(u); },
      [](const Active& u) { return recip(u); });
  EXPECT_NEAR(w.value(), plain_composite(at), 1e-15);

  const double h = 1e-3;
  auto shifted = [&](int k, double dk, int l, double dl) {
    std::array<double, 3> y = at;
    y[k] += dk;
    y[l] += dl;
    return plain_composite(y);
  };
  for (int k = 0; k < 3; ++k) {
    // 5-point first derivative.
    const double g = (8.0 * (shifted(k, h, k, 0) - shifted(k, -h, k, 0)) - shifted(k, 2 * h, k, 0) +
                      shifted(k, -2 * h, k, 0)) /
                     (12.0 * h);
    EXPECT_NEAR(w.d(k), g, 1e-9) << "gradient " << k;
    for (int l = 0; l <= k; ++l) {
      const double hh = 1e-4;
      const double d = (shifted(k, hh, l, hh) - shifted(k, hh, l, -hh) - shifted(k, -hh, l, hh) +
                        shifted(k, -hh, l, -hh)) /
                       (4.0 * hh * hh);
      EXPECT_NEAR(w.dd(k, l), d, 2e-6) << "second derivative " << k << "," << l;
      EXPECT_EQ(w.dd(k, l), w.dd(l, k));
    }
  }
}

TEST(ActiveRules, QuotientMatchesProductWithReciprocal) {
  const Active u = sq(Active::direction(0, 0.9)) + Active::direction(1, 0.2);
  const Active v = Active::direction(1, 0.2) * Active::direction(2, 1.7) + 0.4;
  const Active q1 = u / v;
  const Active q2 = u * recip(v);
  EXPECT_NEAR(q1.value(), q2.value(), 1e-15);
  for (Dir k = 0; k < 3; ++k) {
    EXPECT_NEAR(q1.d(k), q2.d(k), 1e-14);
    for (Dir l = 0; l <= k; ++l) EXPECT_NEAR(q1.dd(k, l), q2.dd(k, l), 1e-13);
  }
}

TEST(ActiveRules, PartsStaySortedAndSparse) {
  Active t;
  for (Dir k : {7, 2, 9, 4}) t += sq(Active::direction(k, 0.1 * k));
  const Active w = sq(t);
  ASSERT_EQ(w.grad().size(), 4u);
  for (std::size_t i = 1; i < w.grad().size(); ++i) {
    EXPECT_LT(w.grad()[i - 1].k, w.grad()[i].k);
  }
  ASSERT_EQ(w.hess().size(), 10u);  // the lower triangle of a 4 x 4 block
  for (std::size_t i = 1; i < w.hess().size(); ++i) {
    const HessTerm& a = w.hess()[i - 1];
    const HessTerm& b = w.hess()[i];
    EXPECT_TRUE(a.r < b.r || (a.r == b.r && a.s < b.s));
    EXPECT_GE(b.r, b.s);
  }
}

struct Evaluation {
  double f = 0.0;
  ColMat grad;
  PackedSym hess;
};

// Runs evaluate(declared, f, grad, hess) with its sums carried densely and with them declared
// as intermediates, checks that both give the same value and derivatives, and returns the
// dense result.
template <class Evaluate>
Evaluation expect_declared_matches_dense(Evaluate evaluate) {
  Evaluation dense;
  Evaluation declared;
  evaluate(false, dense.f, dense.grad, dense.hess);
  evaluate(true, declared.f, declared.grad, declared.hess);
  EXPECT_NEAR(dense.f, declared.f, 1e-15);
  EXPECT_TRUE(testsupport::all_near(declared.grad, dense.grad, 1e-14));
  EXPECT_TRUE(testsupport::all_near(declared.hess, dense.hess, 1e-13));
  return dense;
}

// f = T^2 ln T + sum_k x_k^2 / T over the loadings of a 2 x 2 matrix, T = sum x^2: once with
// T carried densely, once with T declared as an intermediate.
TEST(Total, IntermediateGivesTheSameDerivativesAsTheDenseForm) {
  const Index p = 2;
  const Index m = 2;
  const double at[] = {0.3, -0.8, 0.55, 0.25};
  auto evaluate = [&](bool with_intermediate, double& f, ColMat& grad, PackedSym& hess) {
    Directions dirs(4);
    Active tdef;
    for (Dir k = 0; k < 4; ++k) tdef += sq(Active::direction(k, at[k]));
    const Active t = with_intermediate ? dirs.intermediate(tdef) : tdef;
    const Active inv = recip(t);
    Total total(dirs);
    total.add(sq(t) * xlogx(t) * recip(t));
    for (Dir k = 0; k < 4; ++k) total.add(sq(Active::direction(k, at[k])) * inv, 0.5);
    total.add(2.0);
    total.finish(p, m, f, grad, hess);
  };
  const Evaluation dense = expect_declared_matches_dense(evaluate);
  EXPECT_EQ(dense.grad.rows(), 2);
  EXPECT_EQ(dense.hess.order(), 4);
}

TEST(Total, SeveralIntermediatesWithMixedSecondDerivatives) {
  // f = (c1 / c2) e(c1 / T) with column sums c1, c2 and total T of a 3 x 2 matrix, as a plain
  // dense computation and with all three sums declared.
  const double at[] = {0.4, 0.1, -0.7, 0.2, 0.9, 0.35};
  auto evaluate = [&](bool declared, double& f, ColMat& grad, PackedSym& hess) {
    Directions dirs(6);
    Active c1;
    Active c2;
    Active tt;
    for (Dir k = 0; k < 6; ++k) {
      const Active s = sq(Active::direction(k, at[k]));
      (k < 3 ? c1 : c2) += s;
      tt += s;
    }
    const Active t = declared ? dirs.intermediate(tt) : tt;
    const Active a = declared ? dirs.intermediate(c1) : c1;
    const Active b = declared ? dirs.intermediate(c2) : c2;
    Total total(dirs);
    total.add((a / b) * xlogx(a * recip(t)));
    total.finish(3, 2, f, grad, hess);
  };
  expect_declared_matches_dense(evaluate);
}

}  // namespace
}  // namespace kelm::rotderivs
