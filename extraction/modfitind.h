#pragma once

// Measures of fit of a factor solution and the noncentral chi-square computations behind them.
//
// Notation: X is noncentral chi-square with nu degrees of freedom and noncentrality lambda;
// P(x; nu, lambda) = P(X <= x). No routine here prints except fitind and confid, which write to
// the report channel they are given; none ends the run. Trouble is reported through integer
// fault codes (0 success), fitind's status, and the value -1.0 for a probability,
// noncentrality or limit that cannot be computed.

#include <cstdint>

namespace kelm::extraction {

// Normal tail area, algorithm AS 66 (Hill 1973): P(Z > z) when `upper`, else P(Z <= z).
// Exactly 0 for upper areas beyond z = 18.66 and exactly 1 for lower areas beyond z = 7.
double area_normal(double z, bool upper);

// Normal quantile Phi^-1(p), algorithm AS 111 (Beasley and Springer 1977), about 7 digits.
// Returns the fault code: 0, or 1 when p <= 0 or p >= 1 (z is then -4.0 below the median
// and +4.0 otherwise).
[[nodiscard]] int normp(double p, double& z);

// One step of the central chi-square recursion in two more degrees of freedom:
// t := t x / v (the "term" 2 f(x; v) moves to v + 2), F := F - t, v := v + 2.
void update(std::int32_t& v, double x, double& t, double& F);

// P(x; n, lambda) as a Poisson mixture of central distribution functions, summed until the
// truncation bound eps (on the weight left and on the last term) is met, at most 500 terms.
// Fault codes: 1 lambda < 0, x < 0 or eps <= 0 (p = -1); 2 bound not met after 500 terms
// (p = the partial sum); 3 lambda/2 > 600 or the log of the starting term below -600 (p = -1).
[[nodiscard]] int nccspr(std::int32_t n, double lambda, double x, double eps, double& p);

// P(x; df, lambda) with argument checks; df is truncated to an integer for the series. When
// the series fails, p is the normal approximation Phi(normal_chisq(...)) and the series' fault
// code is returned. Fault 1 (p = -1): lambda < 0, x < 0 or eps <= 0.
[[nodiscard]] int chisqp(double df, double lambda, double x, double eps, double& p);

// The standard normal deviate equivalent to P(x; df, lambda): Phi^-1 of the series value, or,
// when the series or the quantile fails, a power (cube-root type) approximation with real df.
double normal_chisq(double df, double lambda, double x);

// The noncentrality lambda >= 0 at which P(x; df, lambda) = p; exactly 0, with fault 0, when
// the search reaches lambda = 0 with the probability there already at or below p (no
// noncentrality reaches p). Fault codes: 0; 1 df <= 0, x <= 0, p <= 0 or p >= 1 (lambda = -1);
// 2 no convergence after 26 secant steps (lambda = the last iterate), as can happen for x above
// about 1e19, whose noncentrality the doubles do not resolve finely enough for the stopping
// test. At most 28 evaluations of normal_chisq.
[[nodiscard]] int nonccs(double x, double df, double p, double& lambda);

// Confidence limits for the population discrepancy Fo at level conf, by inverting the
// noncentral chi-square of the statistic nprime * F in its noncentrality. On trouble it writes
// its error line to `unit`, sets both limits to -1.0 and returns non-zero (1 improper level,
// 2 the inversion failed); 0 on success.
[[nodiscard]] int confid(
    int unit, double F, double df, double nprime, double conf, double& lo, double& hi);

// What fitind wrote: the measures in full, or an ERROR heading or line in their place or
// among them, which the caller makes known as a failure of the run.
enum class FitindStatus : int {
  kOk = 0,
  kImproperArguments = 1,  // only the heading "ERROR: Improper argument for FITIND"
  kIntervalFailed = 2,     // confid's error line; the limits of Fo, RMSEA and ECVI are -1.0
};

// Writes the measures of fit for the minimum discrepancy value F to `unit`: the discrepancy,
// Fo, RMSEA and ECVI with intervals at level conf, the chi-square statistic nprime * F, the
// exceedance probabilities of perfect fit and of close fit (RMSEA <= eps0), the multiplier,
// degrees of freedom df and effective number of parameters q (pstar distinct moments). conf
// is rounded to a whole percent (at most 99) and written back when the interval block is
// written. Improper arguments give only the heading "ERROR: Improper argument for FITIND".
[[nodiscard]] FitindStatus fitind(int unit,
                                  double F,
                                  double nprime,
                                  double df,
                                  double q,
                                  double pstar,
                                  double& conf,
                                  double eps0);

}  // namespace kelm::extraction
