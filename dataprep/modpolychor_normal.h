#pragma once

// Normal distribution functions of the polychoric correlations: the inverse standard normal
// distribution function, the univariate tail areas, and bivariate normal probabilities of
// rectangles whose sides may be open. Internal to modpolychor; declared here for its tests and
// its benchmark. Every routine is a pure function of its arguments (no state, no allocation).

#include <array>
#include <cmath>
#include <cstdint>

namespace kelm::dataprep {

// ppnd16(p, fault): the standard normal deviate z with P(Z <= z) = p, accurate to about one part
// in 1e16 (Wichura, "The percentage points of the normal distribution", Applied Statistics 37,
// 1988, algorithm AS 241). fault is 0 for 0 < p < 1; for p <= 0 or p >= 1 the result is 0.0
// and fault is 1 (no message).
double ppnd16(double p, std::int32_t& fault);

// normp(z, ...): the normal tail areas and density by algorithm 5666 of Hart et al., Computer
// Approximations (1968). Each output is written only when its pointer is not null; lower + upper
// = 1. |z| > 37 gives the density 0 and tails of exactly 0 and 1.
void normp(double z, double* lower, double* upper, double* density);

// phi(z) = P(Z <= z), the lower tail of normp.
double phi(double z);

// d2norm(x, y, r): the density of a standard bivariate normal pair with correlation r at (x, y).
// Requires |r| < 1 (not tested). At x or y = +-1e10 the result underflows to exactly 0.
double d2norm(double x, double y, double r);

// bvnu(h, k, r) = P(X > h, Y > k) for standard normal X, Y with correlation r (Genz's method:
// the Drezner-Wesolowsky integral with a 6-, 12- or 20-point Gauss-Legendre rule for
// |r| < 0.925, an asymptotic expansion with a 20-point correction integral beyond). |r| >= 1
// is treated as r = +-1.
double bvnu(double h, double k, double r);

// Which limits of one side of a rectangle exist.
inline constexpr std::int32_t kNoLower = 0;  // from minus infinity up to the upper limit
inline constexpr std::int32_t kNoUpper = 1;  // from the lower limit up to plus infinity
inline constexpr std::int32_t kBothLimits = 2;

// bvn(lower, upper, kinds, r): the probability of the rectangle lower(v) < X_v <= upper(v),
// v = 1, 2 (element 0 of each array is the first variable), with the sides that kinds marks as
// open taken to infinity; the limit of an open side is never read. A signed combination of at
// most four upper-orthant probabilities, each with an absolute error of up to about 4e-16; when
// that combination is below kSmallRectangle and |r| < 1 the result is bvn_integral's instead,
// so that it keeps its relative accuracy however small it is.
double bvn(const std::array<double, 2>& lower,
           const std::array<double, 2>& upper,
           const std::array<std::int32_t, 2>& kinds,
           double r);

// Below this value a rectangle probability formed from orthant probabilities is taken again
// from bvn_integral: the difference carries the orthants' absolute error (a relative 4e-9 at
// this value, more below it).
inline constexpr double kSmallRectangle = 1e-7;

// bvn_integral(lower, upper, kinds, r): the probability of the same rectangle as bvn (same
// arguments, an open side's limit never read), for |r| < 1, as the integral over one variable
// (the narrower side) of its density times the conditional probability of the other variable's
// interval. That window's probability is taken on each stretch in the form in which it is
// small: a difference of upper tails (erfc) where the window lies above the conditional mean,
// of lower tails where it lies below, and where it holds the mean, one less two tails, the
// stretch's integral then being the density's own probability less two integrals of a density
// times one tail. Every integrand is log-concave and is integrated with 12-point Gauss-Legendre
// panels laid out from its maximum. Relative error below about 1e-12 at any size down to
// 1e-27; mass beyond 13.3 standard deviations (below 5e-40 in all) is left out. The cost is
// that of one to three orthant probabilities.
double bvn_integral(const std::array<double, 2>& lower,
                    const std::array<double, 2>& upper,
                    const std::array<std::int32_t, 2>& kinds,
                    double r);

namespace detail {

// The rectangle probability p that bvn forms from orthant probabilities, replaced by
// bvn_integral's value for the same arguments when p < kSmallRectangle, |r| < 1 and that value
// is finite; otherwise p itself. The table likelihood passes its cells through here, so that
// they equal bvn bit for bit. (Inline: most cells only pass the comparison.)
inline double refine_small_rectangle(double p,
                                     const std::array<double, 2>& lower,
                                     const std::array<double, 2>& upper,
                                     const std::array<std::int32_t, 2>& kinds,
                                     double r) {
  if (!(p < kSmallRectangle) || !(std::fabs(r) < 1.0)) return p;
  const double q = bvn_integral(lower, upper, kinds, r);
  return std::isfinite(q) ? q : p;
}

// bvnu with everything that depends on r alone evaluated once, so that the many corners of a
// table at one trial correlation share it. bvnu_prepared gives exactly the value of bvnu.
struct BvnuRule {
  double r = 0.0;
  int nodes = 0;        // stored nodes of the rule (3, 6 or 10)
  bool strong = false;  // |r| >= 0.925 (asymptotic branch)
  bool open = false;    // strong with |r| < 1 (the correction terms are evaluated)
  // Moderate branch.
  double asr = 0.0;  // arcsin r
  std::array<double, 10> w{};
  std::array<double, 10> s1{}, om1{};  // sin(asr(x+1)/2) and 1 - s1^2
  std::array<double, 10> s2{}, om2{};  // sin(asr(1-x)/2) and 1 - s2^2
  // Strong branch.
  double as = 0.0, a = 0.0;             // (1-r)(1+r), its square root
  std::array<double, 10> aw{};          // (a/2) w
  std::array<double, 10> xs1{}, rs1{};  // (a/2 (x+1))^2, sqrt(1 - xs1)
  std::array<double, 10> xs2{}, rs2{};  // as (1-x)^2 / 4, sqrt(1 - xs2)
};

void prepare_bvnu(double r, BvnuRule& rule);

// The normal probabilities that bvnu needs of its limits: Phi(-h), Phi(-k) and Phi(k).
double bvnu_prepared(
    double h, double k, double phi_mh, double phi_mk, double phi_k, const BvnuRule& rule);

// The parts of d2norm that depend on r alone, so that the corners of a table at one trial
// correlation share them: den_exp = (2r)r - 2, den_norm = sqrt(1 - r r) 2 pi.
struct D2normScale {
  double den_exp = 0.0;
  double den_norm = 0.0;
};

D2normScale prepare_d2norm(double r);

// d2norm with its r-only parts given; d2norm_prepared gives exactly the value of d2norm.
inline double d2norm_prepared(double x, double y, double r, const D2normScale& scale) {
  const double q = (x * x - ((2.0 * x) * y) * r) + y * y;
  return std::exp(q / scale.den_exp) / scale.den_norm;
}

}  // namespace detail

}  // namespace kelm::dataprep
