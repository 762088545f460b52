/*
 * Computes central and noncentral chi-square probabilities and uses them to write a model's fit
 * indices. area_normal and normp convert between normal deviates and tail areas. nccspr sums a
 * Poisson-weighted series of central chi-square distribution functions, and chisqp and
 * normal_chisq wrap it with normal approximations as fallbacks. nonccs inverts normal_chisq to
 * find the noncentrality that gives a chosen probability; confid calls it twice to form an
 * interval, and fitind combines chisqp and confid and writes each line. The functions share no
 * state, and results and faults come back through reference arguments and return codes.
 */
#include "extraction/modfitind.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "utilities/modprintutil.h"

namespace kelm::extraction {

namespace {

// Cube root exponent as the program holds it.
constexpr double kOneThird = 0.3333333333333333;
// ln sqrt(pi/2), the stored constant of the odd-degree starting term.
constexpr double kLnSqrtHalfPi = 0.22579135264473;

}  // namespace

// Returns the standard normal tail area beyond z, the upper tail when upper is true and the lower
// tail otherwise. A negative z is mirrored and the tail flipped, so only z >= 0 is evaluated: a
// series form up to kCon and a continued fraction beyond it.
double area_normal(double z, bool upper) {
  constexpr double kLtone = 7.0;
  constexpr double kUtzero = 18.66;
  constexpr double kCon = 1.28;
  constexpr double kP0 = 0.398942280444;
  constexpr double kQ0 = 0.399903438504;
  constexpr double kR0 = 0.398942280385;
  constexpr double kA1 = 5.75885480458;
  constexpr double kA2 = 2.62433121679;
  constexpr double kA3 = 5.92885724438;
  constexpr double kB1 = -29.8213557808;
  constexpr double kB2 = 48.6959930692;
  constexpr double kC1 = -3.8052e-08;
  constexpr double kC2 = 0.000398064794;
  constexpr double kC3 = -0.151679116635;
  constexpr double kC4 = 4.8385912808;
  constexpr double kC5 = 0.742380924027;
  constexpr double kC6 = 3.99019417011;
  constexpr double kD1 = 1.00000615302;
  constexpr double kD2 = 1.98615381364;
  constexpr double kD3 = 5.29330324926;
  constexpr double kD4 = -15.1508972451;
  constexpr double kD5 = 30.789933034;

  bool up = upper;
  if (z < 0.0) {
    z = -z;
    up = !up;
  }
  double a = 0.0;
  if (z <= kLtone || (up && z <= kUtzero)) {
    const double y = 0.5 * z * z;
    if (z <= kCon) {
      a = 0.5 - z * (kP0 - kQ0 * y / (y + kA1 + kB1 / (y + kA2 + kB2 / (y + kA3))));
    } else {
      a = kR0 * std::exp(-y) /
          (z + kC1 +
           kD1 / (z + kC2 + kD2 / (z + kC3 + kD3 / (z + kC4 + kD4 / (z + kC5 + kD5 / (z + kC6))))));
    }
  }
  return up ? a : 1.0 - a;
}

// Sets z to the standard normal deviate with lower-tail area p. Near one half it uses a rational
// function of q squared; otherwise it uses one of sqrt(-ln r), with r the smaller tail and the
// sign taken from q.
int normp(double p, double& z) {
  constexpr double kA0 = 2.50662823884;
  constexpr double kA1 = -18.61500062529;
  constexpr double kA2 = 41.39119773534;
  constexpr double kA3 = -25.44106049637;
  constexpr double kB1 = -8.4735109309;
  constexpr double kB2 = 23.08336743743;
  constexpr double kB3 = -21.06224101826;
  constexpr double kB4 = 3.13082909833;
  constexpr double kC0 = -2.78718931138;
  constexpr double kC1 = -2.29796479134;
  constexpr double kC2 = 4.85014127135;
  constexpr double kC3 = 2.32121276858;
  constexpr double kD1 = 3.54388924762;
  constexpr double kD2 = 1.63706781897;

  const double q = p - 0.5;
  if (std::fabs(q) <= 0.42) {
    const double r = q * q;
    z = q * (((kA3 * r + kA2) * r + kA1) * r + kA0) /
        ((((kB4 * r + kB3) * r + kB2) * r + kB1) * r + 1.0);
    return 0;
  }
  double r = q > 0.0 ? 1.0 - p : p;
  // For p at or outside 0 and 1, or NaN, there is no tail to take the log of, so z is clipped to
  // plus or minus 4 and fault 1 is returned.
  if (!(r > 0.0)) {
    z = q < 0.0 ? -4.0 : 4.0;
    return 1;
  }
  r = std::sqrt(-std::log(r));
  z = (((kC3 * r + kC2) * r + kC1) * r + kC0) / ((kD2 * r + kD1) * r + 1.0);
  if (q < 0.0) z = -z;
  return 0;
}

// Steps a central chi-square distribution function from v to v + 2 degrees: t is scaled by x / v,
// and F(x; v + 2) = F(x; v) - t. For example, v = 2 and t = exp(-x/2) give t = (x/2) exp(-x/2) and
// F(x; 4), and v becomes 4.
void update(std::int32_t& v, double x, double& t, double& F) {
  t = t * x / static_cast<double>(v);
  F = F - t;
  v += 2;
}

// Sets p to exp(-lambda/2) times the sum over k of (lambda/2)^k / k! F(x; n + 2k). Returns 0 on
// convergence, 1 for bad arguments, 3 when an exponent drops below -600, and 2 when 500 terms fall
// short, in which case p is still set.
int nccspr(std::int32_t n, double lambda, double x, double eps, double& p) {
  if (lambda < 0.0 || x < 0.0 || eps <= 0.0) {
    p = -1.0;
    return 1;
  }
  if (x == 0.0 && n > 0) {
    p = 0.0;
    return 0;
  }
  const double h = 0.5 * lambda;
  if (-h < -600.0) {
    p = -1.0;
    return 3;
  }
  const double e0 = std::exp(-h);
  // The weights below leave out the factor e0, so the tolerance is divided by it to match their
  // scale.
  const double bound = eps / e0;

  std::int32_t v = 0;
  double lnt = 0.0;
  double F = 0.0;
  const bool odd = (n % 2) != 0;
  if (odd) {
    v = 1;
    // Odd n starts at one degree, with t = sqrt(2/(pi x)) exp(-x/2); F(x; 1) is the normal area
    // within sqrt(x).
    lnt = -0.5 * (x + std::log(x)) - kLnSqrtHalfPi;
  } else {
    v = 2;
    lnt = -0.5 * x;
  }
  if (lnt < -600.0) {
    p = -1.0;
    return 3;
  }
  double t = std::exp(lnt);
  F = odd ? 1.0 - 2.0 * area_normal(std::sqrt(x), true) : 1.0 - t;

  double sum = 0.0;
  double w = 0.0;
  double rest = 0.0;
  int k0 = 1;
  if (n == 0) {
    // The k = 0 component is the point mass at zero; F is F(x; 2) here.
    sum = 1.0 + h * F;
    w = h;
    // rest is e^h minus the weights already summed (here 1 and h), which is the unused Poisson
    // mass.
    rest = 1.0 / e0 - 1.0 - h;
    k0 = 2;
  } else {
    while (v < n - 1) update(v, x, t, F);
    sum = F;
    w = 1.0;
    rest = 1.0 / e0 - 1.0;
  }

  int fault = 2;
  for (int k = k0; k <= 500; ++k) {
    w = h * w / static_cast<double>(k);
    update(v, x, t, F);
    rest -= w;
    sum += w * F;
    // F shrinks as the degrees rise, so rest * F bounds the omitted terms.
    if (rest * F < bound && w * F < bound) {
      fault = 0;
      break;
    }
  }
  p = e0 * sum;
  return fault;
}

// When the series fails, p is replaced by the normal approximation's lower tail, but the series
// fault code is still returned.
int chisqp(double df, double lambda, double x, double eps, double& p) {
  const auto n = static_cast<std::int32_t>(df);
  if (lambda < 0.0 || x < 0.0 || eps <= 0.0) {
    p = -1.0;
    return 1;
  }
  if (x == 0.0 && n > 0) {
    p = 0.0;
    return 0;
  }
  const int fault = nccspr(n, lambda, x, eps, p);
  if (fault == 0) return 0;
  p = area_normal(normal_chisq(df, lambda, x), false);
  return fault;
}

// Returns the normal deviate of the noncentral distribution function at x. This is normp of the
// series probability when both succeed, and otherwise a power-transform approximation that uses
// the real df.
double normal_chisq(double df, double lambda, double x) {
  const auto n = static_cast<std::int32_t>(df);
  double p = 0.0;
  if (nccspr(n, lambda, x, 1.0e-6, p) == 0) {
    double z = 0.0;
    if (normp(p, z) == 0) return z;
  }
  // Power approximation with the real degrees of freedom.
  const double a = df + lambda;
  const double b = df + 2.0 * lambda;
  const double c = df + 3.0 * lambda;
  const double h = 1.0 - 2.0 * a * c / (3.0 * b * b);
  const double r = b / a - c / b;
  const double y = std::pow((x + r) / a, h);
  const double mu = 1.0 + (h / a) * (r - 2.0 * c / (3.0 * b));
  const double sigma = (h / a) * std::sqrt(2.0 * b);
  return (y - mu) / sigma;
}

namespace {

// Cube-root normal approximation at lambda: the deviate zc and the step factor D.
void cube_root_terms(double x, double df, double lambda, double& zc, double& D) {
  const double A = df + lambda;
  const double Bq = df + 2.0 * lambda;
  const double V = 2.0 * Bq;
  const double W = V / (9.0 * A * A);
  const double Y = std::pow(x / A, kOneThird);
  zc = (Y - 1.0 + W) / std::sqrt(W);
  D = std::sqrt(V) / (Y + 3.0 * lambda * (1.0 - Y + W) / Bq);
}

}  // namespace

// Solves normal_chisq(df, lambda, x) = normp(p) for lambda, which is never negative. The deviate
// falls as lambda rises, so a deviate above zp calls for a larger lambda. Returns 1 for bad
// arguments, 2 with the last estimate when the step limit is reached, and 0 otherwise.
int nonccs(double x, double df, double p, double& lambda) {
  if (df <= 0.0 || x <= 0.0 || p <= 0.0 || p >= 1.0) {
    lambda = -1.0;
    return 1;
  }
  double zp = 0.0;
  (void)normp(p, zp);  // p lies strictly inside (0, 1) here

  // Start from the moments.
  const double d = std::max(x - df, 0.0);
  const double s = std::sqrt(df + 2.0 * d);
  const double u = std::sqrt(2.0) * zp;
  double g = 0.0;
  // g scales the correction by where u lies against s. For example, u = 0 gives 0.7, and u below
  // -s leaves g = 0.
  if (u >= 0.3 * s) {
    g = 1.0;
  } else if (u >= 0.0) {
    g = 0.7;
  } else if (u >= -s) {
    g = 0.5;
  }
  double lambda0 = s * ((x - df) - u * (s - g * d / s)) / (s + g * u);
  lambda0 = std::max(lambda0, 0.0);

  // Two corrections from the cube-root approximation.
  double zc = 0.0;
  double D = 0.0;
  cube_root_terms(x, df, lambda0, zc, D);
  const double lambda1 = std::max(lambda0 + D * (zc - zp), 0.0);
  const double z1 = normal_chisq(df, lambda1, x);
  // If even noncentrality 0 gives a deviate at or below zp, the answer is 0.
  if (lambda1 == 0.0 && z1 <= zp) {
    lambda = 0.0;
    return 0;
  }
  // The second correction takes D at lambda1 but its gap from the series deviate z1; this D also
  // seeds G.
  cube_root_terms(x, df, lambda1, zc, D);
  const double G1 = D;
  const double lambda2 = std::max(lambda1 + D * (z1 - zp), 0.0);
  const double z2 = normal_chisq(df, lambda2, x);
  if (lambda2 == 0.0 && z2 <= zp) {
    lambda = 0.0;
    return 0;
  }

  // Secant steps.
  double lprev = lambda1;
  double zprev = z1;
  double lcur = lambda2;
  double zcur = z2;
  double G = G1;
  for (int count = 0;; ++count) {
    // The slope keeps its previous value when the two deviates nearly coincide, which avoids
    // dividing by almost zero.
    if (std::fabs(zprev - zcur) >= 1.0e-30) G = -(lprev - lcur) / (zprev - zcur);
    const double lnew = std::max(lcur + G * (zcur - zp), 0.0);
    const double znew = normal_chisq(df, lnew, x);
    // Stop when z is within the tolerance of zp or the probability at lnew has reached or
    // passed p. At a step clipped to 0 the latter says that the probability at noncentrality 0
    // is already at or below p: no noncentrality reaches p, and the limit is 0.
    if (std::fabs(znew - zp) <= 1.0e-6 || znew <= zp) {
      lambda = lnew;
      return 0;
    }
    if (count + 1 > 25) {
      lambda = lnew;
      return 2;
    }
    lprev = lcur;
    zprev = zcur;
    lcur = lnew;
    zcur = znew;
  }
}

// Finds the interval for Fo: the noncentralities whose distribution functions at nprime * F equal
// (1 - conf)/2 and (1 + conf)/2, each divided by nprime. The smaller probability needs the larger
// noncentrality, so with conf = 0.9, 0.05 gives hi and 0.95 gives lo. On any failure it writes an
// error line, sets both limits to -1 and returns 2.
int confid(int unit, double F, double df, double nprime, double conf, double& lo, double& hi) {
  if (conf > 1.0 || conf < 0.0) {
    platform::Record rec;
    rec.a("ERROR: Improper coverage probability for CONFID =").g(9, 2, conf);
    platform::write_record(unit, rec.str());
    lo = -1.0;
    hi = -1.0;
    return 1;
  }
  const double x = nprime * F;
  const double alpha_lo = 0.5 * (1.0 - conf);
  const double alpha_hi = conf + alpha_lo;
  double lambda = 0.0;
  int fault = nonccs(x, df, alpha_lo, lambda);
  if (fault == 0) {
    hi = lambda / nprime;
    fault = nonccs(x, df, alpha_hi, lambda);
    if (fault == 0) {
      lo = lambda / nprime;
      return 0;
    }
  }
  platform::Record rec;
  rec.a("ERROR: Unsatisfactory result in CSNCP: IFAULT =").i(2, fault);
  platform::write_record(unit, rec.str());
  lo = -1.0;
  hi = -1.0;
  return 2;
}

namespace {

void write_line(int unit, const platform::Record& rec) { platform::write_record(unit, rec.str()); }

void write_blank(int unit) { platform::write_list(unit, platform::ListOut()); }

void write_interval(int unit, std::int32_t percent, double lo, double hi) {
  platform::Record rec;
  rec.a("       ")
      .i(2, percent)
      .a(" percent confidence interval         : (")
      .f(6, 3, lo)
      .a(";")
      .f(6, 3, hi)
      .a(")");
  write_line(unit, rec);
}

}  // namespace

// Requires pstar = df + q exactly. Estimates, intervals and exceedance probabilities are written
// only when df and F are both positive; the closing counts are always written.
FitindStatus fitind(int unit,
                    double F,
                    double nprime,
                    double df,
                    double q,
                    double pstar,
                    double& conf,
                    double eps0) {
  if ((pstar - df) - q != 0.0 || conf > 1.0 || conf < 0.0 || nprime <= 0.0 || df < 0.0 || q < 0.0) {
    util::printhead(unit, "ERROR: Improper argument for FITIND");
    return FitindStatus::kImproperArguments;
  }
  FitindStatus status = FitindStatus::kOk;
  {
    platform::Record rec;
    rec.a(" Sample discrepancy function value             :").f(11, 8, F);
    write_line(unit, rec);
  }
  write_blank(unit);

  if (df > 0.0 && F > 0.0) {
    // For example, conf = 0.9 gives 90, while 0.996 rounds to 100, is capped to 99 and sets conf
    // to 0.99.
    auto percent = static_cast<std::int32_t>(100.0 * conf + 0.5);
    if (percent > 99) percent = 99;
    conf = 0.01 * percent;

    const double chi = F * nprime;
    double prob = 0.0;
    (void)chisqp(df, 0.0, chi, 1.0e-6, prob);
    const double p_perfect = 1.0 - prob;
    // At this noncentrality Fo = df * eps0^2, so RMSEA equals eps0 and p_close is the exceedance
    // probability at that boundary.
    const double lambda_c = df * nprime * eps0 * eps0;
    (void)chisqp(df, lambda_c, chi, 1.0e-6, prob);
    const double p_close = 1.0 - prob;

    // Subtracts the central expectation and clips at 0; for example, F = 0.5, df = 20 and nprime =
    // 100 give 0.3.
    double fo = F - df / nprime;
    if (fo <= 0.0) fo = 0.0;
    double lo = -1.0;
    double hi = -1.0;
    const bool limits_ok = confid(unit, F, df, nprime, conf, lo, hi) == 0;
    if (!limits_ok) status = FitindStatus::kIntervalFailed;

    const double rmsea = std::sqrt(fo / df);
    const double ecvi = F + 2.0 * q / nprime;
    const double ecvi_sat = 2.0 * pstar / nprime;
    // Without limits for Fo, none of the limits derived from them exists either.
    double rmsea_lo = -1.0;
    double rmsea_hi = -1.0;
    double ecvi_lo = -1.0;
    double ecvi_hi = -1.0;
    if (limits_ok) {
      rmsea_lo = std::sqrt(lo / df);
      rmsea_hi = std::sqrt(hi / df);
      // The ECVI limits add df / nprime and the 2q / nprime penalty back onto the Fo limits.
      ecvi_lo = lo + df / nprime + 2.0 * q / nprime;
      ecvi_hi = hi + df / nprime + 2.0 * q / nprime;
    }

    write_line(unit, platform::Record().a(" Population discrepancy function value, Fo      "));
    write_line(unit,
               platform::Record().a("         Bias adjusted point estimate         :").f(6, 3, fo));
    write_interval(unit, percent, lo, hi);
    write_blank(unit);
    write_line(
        unit,
        platform::Record().a(" Root mean square error of approximation, RMSEA = SQRT(Fo/DF)"));
    write_line(
        unit,
        platform::Record().a("                       Point estimate         :").f(6, 3, rmsea));
    write_interval(unit, percent, rmsea_lo, rmsea_hi);
    write_blank(unit);
    write_line(unit, platform::Record().a(" Expected cross-validation index                "));
    write_line(
        unit,
        platform::Record().a("        Point estimate (modified AIC)         :").f(6, 3, ecvi));
    write_interval(unit, percent, ecvi_lo, ecvi_hi);
    write_line(
        unit,
        platform::Record().a("  ECVI (modified AIC) for the saturated model :").f(6, 3, ecvi_sat));
    write_blank(unit);
    write_line(
        unit,
        platform::Record().a(" Chi-square test statistic                     :").f(12, 3, chi));
    write_blank(unit);
    write_line(unit, platform::Record().a(" Exceedance Probabilities                        "));
    write_line(
        unit,
        platform::Record().a("  Perfect fit (Ho: RMSEA = 0.0)               :").f(6, 3, p_perfect));
    write_line(unit,
               platform::Record()
                   .a("  Close fit (Ho: RMSEA <= ")
                   .f(4, 2, eps0)
                   .a(")               :")
                   .f(6, 3, p_close));
    write_blank(unit);
  }

  const auto df_int = static_cast<std::int32_t>(df + 0.5);
  const auto q_int = static_cast<std::int32_t>(q + 0.5);
  write_line(
      unit,
      platform::Record().a(" Multiplier for obtaining test statistic       :").f(8, 1, nprime));
  write_line(unit,
             platform::Record().a(" Degrees of freedom                            :").i(6, df_int));
  write_line(unit,
             platform::Record().a(" Effective number of parameters                :").i(6, q_int));
  write_blank(unit);
  return status;
}

}  // namespace kelm::extraction
