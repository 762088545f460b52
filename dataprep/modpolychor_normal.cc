// Normal distribution functions of the polychoric correlations.

#include "dataprep/modpolychor_normal.h"

#include <algorithm>
#include <cmath>

namespace kelm::dataprep {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
constexpr double kSqrtTwoPi = 2.5066282746310002;

// The 4-byte reals 0.3 and 0.925 widened: the bounds between the rules and the branches.
constexpr double kBoundSixPoint = 0.30000001192092896;
constexpr double kBoundTwelvePoint = 0.75;
constexpr double kBoundStrong = 0.925000011920929;

// Gauss-Legendre rules on [-1, 1] (6, 12 and 20 points): the negative nodes in ascending order
// and their weights; each node x stands for the pair -x, +x.
constexpr int kRuleNodes[3] = {3, 6, 10};
constexpr double kNodes[3][10] = {
    {-0.9324695142031520, -0.6612093864662645, -0.2386191860831969},
    {-0.9815606342467193,
     -0.9041172563704749,
     -0.7699026741943047,
     -0.5873179542866174,
     -0.3678314989981802,
     -0.1252334085114689},
    {-0.9931285991850949,
     -0.9639719272779138,
     -0.9122344282513259,
     -0.8391169718222188,
     -0.7463319064601508,
     -0.6360536807265150,
     -0.5108670019508271,
     -0.3737060887154196,
     -0.2277858511416451,
     -0.07652652113349733},
};
constexpr double kWeights[3][10] = {
    {0.1713244923791703, 0.3607615730481386, 0.4679139345726910},
    {0.04717533638651183,
     0.1069393259953184,
     0.1600783285433462,
     0.2031674267230659,
     0.2334925365383548,
     0.2491470458134028},
    {0.01761400713915212,
     0.04060142980038694,
     0.06267204833410906,
     0.08327674157670475,
     0.1019301198172404,
     0.1181945319615184,
     0.1316886384491766,
     0.1420961093183821,
     0.1491729864726037,
     0.1527533871307259},
};

// Hart's algorithm 5666: numerator P0..P6 and denominator Q0..Q7 of the tail area.
constexpr double kHartP[7] = {220.2068679123761,
                              221.2135961699311,
                              112.0792914978709,
                              33.91286607838300,
                              6.373962203531650,
                              0.7003830644436881,
                              0.03526249659989109};
constexpr double kHartQ[8] = {440.4137358247522,
                              793.8265125199484,
                              637.3336333788311,
                              296.5642487796737,
                              86.78073220294608,
                              16.06417757920695,
                              1.755667163182642,
                              0.08838834764831844};

// AS 241: central range (A, B), intermediate tail (C, D) and far tail (E, F); B0 = D0 = F0 = 1.
// C1, C4, D6, F5 and F6 are the published values cut after their 17th significant digit, one
// unit in the last place below the nearest double of the full value.
constexpr double kA[8] = {3.3871328727963666080e0,
                          1.3314166789178437745e+2,
                          1.9715909503065514427e+3,
                          1.3731693765509461125e+4,
                          4.5921953931549871457e+4,
                          6.7265770927008700853e+4,
                          3.3430575583588128105e+4,
                          2.5090809287301226727e+3};
constexpr double kB[8] = {1.0,
                          4.2313330701600911252e+1,
                          6.8718700749205790830e+2,
                          5.3941960214247511077e+3,
                          2.1213794301586595867e+4,
                          3.9307895800092710610e+4,
                          2.8729085735721942674e+4,
                          5.2264952788528545610e+3};
constexpr double kC[8] = {1.42343711074968357734e0,
                          4.630337846156545,
                          5.76949722146069140550e0,
                          3.64784832476320460504e0,
                          1.2704582524523682,
                          2.41780725177450611770e-1,
                          2.27238449892691845833e-2,
                          7.74545014278341407640e-4};
constexpr double kD[8] = {1.0,
                          2.05319162663775882187e0,
                          1.67638483018380384940e0,
                          6.89767334985100004550e-1,
                          1.48103976427480074590e-1,
                          1.51986665636164571966e-2,
                          0.0005475938084995344,
                          1.05075007164441684324e-9};
constexpr double kE[8] = {6.65790464350110377720e0,
                          5.46378491116411436990e0,
                          1.78482653991729133580e0,
                          2.96560571828504891230e-1,
                          2.65321895265761230930e-2,
                          1.24266094738807843860e-3,
                          2.71155556874348757815e-5,
                          2.01033439929228813265e-7};
constexpr double kF[8] = {1.0,
                          5.99832206555887937690e-1,
                          1.36929880922735805310e-1,
                          1.48753612908506148525e-2,
                          7.86869131145613259100e-4,
                          1.8463183175100545e-05,
                          1.4215117583164457e-07,
                          2.04426310338993978564e-15};

// Horner's scheme from the highest coefficient c[n-1].
template <int N>
double horner(const double (&c)[N], double x) {
  double v = c[N - 1];
  for (int i = N - 2; i >= 0; --i) v = v * x + c[i];
  return v;
}

// ---------------------------------------------------------------------------------------------
// The integral of bvn_integral.

constexpr double kInvSqrtTwoPi = 0.3989422804014327;
constexpr double kSqrtHalf = 0.7071067811865476;
// Integration limits are cut back to where every neglected part is below the upper normal tail
// at this many standard deviations (1.2e-40).
constexpr double kClip = 13.3;
// An open side of the rectangle as a limit: far beyond kClip; limits at or beyond it are open.
constexpr double kOpenEnd = 1e10;
// Below this width the probability of a stretch of the density is integrated, not taken as a
// difference of two close tail areas.
constexpr double kNarrowStretch = 0.5;
// Panels: log f falls by about kPanelDrop plus the fall already behind the panel's start across
// one panel (a panel whose part of the integral is small may be less accurate), as the
// quadratic model of log f at the panel's start foresees; a panel is made half as wide until
// log f at its end is within kModelValue of that model and its slope within kModelSlope / width,
// so that no steep edge hides inside a panel. A side ends where log f lies kTailLevel below its
// maximum and the rest (at most f / |d log f|, f being log-concave) is below kTailShare of the
// sum.
constexpr double kPanelDrop = 8.0;
constexpr double kModelValue = 0.5;
constexpr double kModelSlope = 1.0;
constexpr double kTailLevel = 36.0;
constexpr double kTailShare = 1e-16;
constexpr int kMaxPanels = 64;
constexpr int kMaxHalvings = 40;
constexpr int kMaxModeSteps = 40;

// P(Z > z) from erfc: relative accuracy in the far tail too.
double upper_tail(double z) { return 0.5 * std::erfc(z * kSqrtHalf); }

// The density of the standard normal distribution.
double density(double z) { return std::exp(-0.5 * z * z) * kInvSqrtTwoPi; }

// f(x) = phi(x) [Q(a + k x) - Q(b + k x)], Q the upper normal tail, a + k x <= b + k x, the second
// tail absent (0) when has_b is false; used only where a + k x >= 0, so that both tails are
// small numbers formed directly. A product of log-concave functions, so log-concave.
class TailWindow {
 public:
  TailWindow(double k, double a, double b, bool has_b) : k_(k), a_(a), b_(b), has_b_(has_b) {}

  double value(double x) const {
    const double w = upper_tail(a_ + k_ * x) - (has_b_ ? upper_tail(b_ + k_ * x) : 0.0);
    return density(x) * w;
  }

  // log f(x) and its first and second derivatives.
  void log_derivatives(double x, double& lf, double& g1, double& g2) const {
    const double p = a_ + k_ * x;
    const double q = b_ + k_ * x;
    const double w = upper_tail(p) - (has_b_ ? upper_tail(q) : 0.0);
    const double dp = density(p);
    const double dq = has_b_ ? density(q) : 0.0;
    const double w1 = -k_ * (dp - dq) / w;                               // W' / W
    const double w2 = k_ * k_ * (p * dp - (has_b_ ? q * dq : 0.0)) / w;  // W'' / W
    lf = -0.5 * x * x + std::log(kInvSqrtTwoPi * w);
    g1 = -x + w1;
    g2 = -1.0 + w2 - w1 * w1;
  }

 private:
  double k_, a_, b_;
  bool has_b_;
};

// One point of the integrand: x, log f and its derivatives.
struct WindowPoint {
  double x = 0.0, lf = 0.0, g1 = 0.0, g2 = 0.0;
};

WindowPoint window_point(const TailWindow& f, double x) {
  WindowPoint p;
  p.x = x;
  f.log_derivatives(x, p.lf, p.g1, p.g2);
  return p;
}

// The 12-point Gauss-Legendre rule on [a, b] of any integrand.
template <class F>
double panel(const F& f, double a, double b) {
  const double half = 0.5 * (b - a);
  const double mid = 0.5 * (a + b);
  double sum = 0.0;
  for (int i = 0; i < kRuleNodes[1]; ++i) {
    const double t = half * kNodes[1][i];
    sum += kWeights[1][i] * (f(mid - t) + f(mid + t));
  }
  return sum * half;
}

// The integral of f from its maximum top to end, where f falls all the way: panels whose
// widths the local quadratic model of log f chooses, each made half as wide while log f at its
// end departs from the model.
double integrate_from_top(const TailWindow& f, const WindowPoint& top, double end) {
  const auto value = [&f](double x) { return f.value(x); };
  const double dir = end > top.x ? 1.0 : -1.0;
  WindowPoint at = top;
  double total = 0.0;
  for (int panels = 0; panels < kMaxPanels && dir * (end - at.x) > 0.0; ++panels) {
    const double level = top.lf - at.lf;
    if (level > kTailLevel && std::exp(at.lf) / std::fabs(at.g1) <= kTailShare * total) break;
    const double drop = kPanelDrop + level;
    const double slope = std::fabs(at.g1);
    const double curvature = std::fabs(at.g2);
    double step = 2.0 * drop / (slope + std::sqrt(slope * slope + 2.0 * curvature * drop));
    WindowPoint next;
    for (int halvings = 0;; ++halvings) {
      const double x = dir * (end - (at.x + dir * step)) < 0.0 ? end : at.x + dir * step;
      next = window_point(f, x);
      const double dx = x - at.x;
      const double value_gap = next.lf - (at.lf + (at.g1 + 0.5 * at.g2 * dx) * dx);
      const double slope_gap = next.g1 - (at.g1 + at.g2 * dx);
      if ((std::fabs(value_gap) <= kModelValue && std::fabs(slope_gap * dx) <= kModelSlope) ||
          halvings == kMaxHalvings) {
        break;
      }
      step *= 0.5;
    }
    total += dir > 0.0 ? panel(value, at.x, next.x) : panel(value, next.x, at.x);
    at = next;
  }
  return total;
}

// The integral of f over [a, b]: from the maximum of the log-concave integrand (an end where the
// slope points inwards, else the zero of the slope by Newton steps kept inside the bracket by
// bisection) towards both ends.
double integrate_log_concave(const TailWindow& f, double a, double b) {
  if (!(b > a)) return 0.0;
  const WindowPoint at_a = window_point(f, a);
  const WindowPoint at_b = window_point(f, b);
  WindowPoint top;
  if (at_a.g1 <= 0.0) {
    top = at_a;
  } else if (at_b.g1 >= 0.0) {
    top = at_b;
  } else {
    double left = a;
    double right = b;
    const double from_a = a - at_a.g1 / at_a.g2;
    const double from_b = b - at_b.g1 / at_b.g2;
    double x = std::fabs(from_a - a) < std::fabs(b - from_b) ? from_a : from_b;
    if (!(x > left && x < right)) x = 0.5 * (left + right);
    for (int steps = 1;; ++steps) {
      top = window_point(f, x);
      if (top.g1 > 0.0) {
        left = x;
      } else {
        right = x;
      }
      double next = x - top.g1 / top.g2;
      if (std::fabs(next - x) * std::sqrt(std::fabs(top.g2)) < 1e-3 || steps == kMaxModeSteps) {
        break;
      }
      if (!(next > left && next < right)) next = 0.5 * (left + right);
      x = next;
    }
  }
  return integrate_from_top(f, top, b) + integrate_from_top(f, top, a);
}

// The integral over [a, b] of phi(x) Q(c + k x), where c + k x >= 0 there, over the part where
// c + k x <= kClip (beyond it the integrand is below the tail at kClip).
double integrate_one_tail(double k, double c, double a, double b) {
  if (k > 0.0) b = std::fmin(b, (kClip - c) / k);
  if (k < 0.0) a = std::fmax(a, (kClip - c) / k);
  if (k == 0.0 && c > kClip) return 0.0;
  return integrate_log_concave(TailWindow(k, c, 0.0, false), a, b);
}

// Phi(b) - Phi(a), a < b: a narrow stretch integrated, a wider one as a difference of tails on
// the side of 0 where they are small.
double normal_stretch(double a, double b) {
  if (b - a < kNarrowStretch) return panel(density, a, b);
  if (a >= 0.0) return upper_tail(a) - upper_tail(b);
  if (b <= 0.0) return upper_tail(-b) - upper_tail(-a);
  return (1.0 - upper_tail(b)) - upper_tail(-a);
}

}  // namespace

double ppnd16(double p, std::int32_t& fault) {
  constexpr double kSplit1 = 0.425;
  constexpr double kSplit2 = 5.0;
  constexpr double kConst1 = 0.180625;
  constexpr double kConst2 = 1.6;
  fault = 0;
  const double q = p - 0.5;
  if (std::fabs(q) <= kSplit1) {
    const double r = kConst1 - q * q;
    return q * horner(kA, r) / horner(kB, r);
  }
  double r = q < 0.0 ? p : 1.0 - p;
  if (r <= 0.0) {
    fault = 1;
    return 0.0;
  }
  r = std::sqrt(-std::log(r));
  double z;
  if (r <= kSplit2) {
    r -= kConst2;
    z = horner(kC, r) / horner(kD, r);
  } else {
    r -= kSplit2;
    z = horner(kE, r) / horner(kF, r);
  }
  return q < 0.0 ? -z : z;
}

void normp(double z, double* lower, double* upper, double* density) {
  constexpr double kLimit = 37.0;
  constexpr double kSplit = 7.071;
  constexpr double kRootTwoPiInv = 0.3989422804014326;
  const double zabs = std::fabs(z);
  double p;  // lower tail
  double q;  // upper tail
  double pdf;
  if (zabs > kLimit) {
    pdf = 0.0;
    if (z > 0.0) {
      p = 1.0;
      q = 0.0;
    } else {
      p = 0.0;
      q = 1.0;
    }
  } else {
    const double e = std::exp(-z * z / 2.0);
    pdf = e * kRootTwoPiInv;
    double tail;
    if (zabs < kSplit) {
      tail = e * horner(kHartP, zabs) / horner(kHartQ, zabs);
    } else {
      tail = pdf / (zabs + 1.0 / (zabs + 2.0 / (zabs + 3.0 / (zabs + 4.0 / (zabs + 0.65)))));
    }
    if (z < 0.0) {
      p = tail;
      q = 1.0 - tail;
    } else {
      q = tail;
      p = 1.0 - tail;
    }
  }
  if (lower != nullptr) *lower = p;
  if (upper != nullptr) *upper = q;
  if (density != nullptr) *density = pdf;
}

double phi(double z) {
  double p;
  normp(z, &p, nullptr, nullptr);
  return p;
}

double d2norm(double x, double y, double r) {
  return detail::d2norm_prepared(x, y, r, detail::prepare_d2norm(r));
}

namespace detail {

D2normScale prepare_d2norm(double r) {
  return {(2.0 * r) * r - 2.0, std::sqrt(1.0 - r * r) * kTwoPi};
}

void prepare_bvnu(double r, BvnuRule& rule) {
  const double ar = std::fabs(r);
  const int g = ar < kBoundSixPoint ? 0 : (ar < kBoundTwelvePoint ? 1 : 2);
  rule.r = r;
  rule.nodes = kRuleNodes[g];
  rule.strong = !(ar < kBoundStrong);
  rule.open = false;
  for (int i = 0; i < rule.nodes; ++i) rule.w[i] = kWeights[g][i];
  if (!rule.strong) {
    rule.asr = std::asin(r);
    for (int i = 0; i < rule.nodes; ++i) {
      const double x = kNodes[g][i];
      rule.s1[i] = std::sin(rule.asr * (x + 1.0) / 2.0);
      rule.om1[i] = 1.0 - rule.s1[i] * rule.s1[i];
      rule.s2[i] = std::sin(rule.asr * (1.0 - x) / 2.0);
      rule.om2[i] = 1.0 - rule.s2[i] * rule.s2[i];
    }
    return;
  }
  if (ar < 1.0) {
    rule.open = true;
    rule.as = (1.0 - r) * (1.0 + r);
    rule.a = std::sqrt(rule.as);
    const double ah = rule.a / 2.0;
    for (int i = 0; i < rule.nodes; ++i) {
      const double x = kNodes[g][i];
      rule.aw[i] = ah * kWeights[g][i];
      const double t1 = ah * (x + 1.0);
      rule.xs1[i] = t1 * t1;
      rule.rs1[i] = std::sqrt(1.0 - rule.xs1[i]);
      rule.xs2[i] = rule.as * ((1.0 - x) * (1.0 - x)) / 4.0;
      rule.rs2[i] = std::sqrt(1.0 - rule.xs2[i]);
    }
  }
}

double bvnu_prepared(
    double h, double k, double phi_mh, double phi_mk, double phi_k, const BvnuRule& rule) {
  double hk = h * k;
  double t = 0.0;
  if (!rule.strong) {
    const double hs = (h * h + k * k) / 2.0;
    for (int i = 0; i < rule.nodes; ++i) {
      t += rule.w[i] * std::exp((rule.s1[i] * hk - hs) / rule.om1[i]);
      t += rule.w[i] * std::exp((rule.s2[i] * hk - hs) / rule.om2[i]);
    }
    return t * rule.asr / kFourPi + phi_mh * phi_mk;
  }
  const double r = rule.r;
  if (r < 0.0) {
    k = -k;
    hk = -hk;
  }
  if (rule.open) {
    const double as = rule.as;
    const double a = rule.a;
    const double bs = (h - k) * (h - k);
    const double c = (4.0 - hk) / 8.0;
    const double d = (12.0 - hk) / 16.0;
    t = a * std::exp(-(bs / as + hk) / 2.0) *
        (1.0 - c * (bs - as) * (1.0 - d * bs / 5.0) / 3.0 + c * d * as * as / 5.0);
    if (hk > -160.0) {
      const double b = std::sqrt(bs);
      t = t - std::exp(-hk / 2.0) * kSqrtTwoPi * phi(-b / a) * b *
                  (1.0 - c * bs * (1.0 - d * bs / 5.0) / 3.0);
    }
    for (int i = 0; i < rule.nodes; ++i) {
      double xs = rule.xs1[i];
      double rs = rule.rs1[i];
      t += rule.aw[i] * (std::exp(-bs / (2.0 * xs) - hk / (1.0 + rs)) / rs -
                         std::exp(-(bs / xs + hk) / 2.0) * (1.0 + c * xs * (1.0 + d * xs)));
      xs = rule.xs2[i];
      rs = rule.rs2[i];
      t += rule.aw[i] * std::exp(-(bs / xs + hk) / 2.0) *
           (std::exp(-hk * (1.0 - rs) / (2.0 * (1.0 + rs))) / rs - (1.0 + c * xs * (1.0 + d * xs)));
    }
    t = -t / kTwoPi;
  }
  if (r > 0.0) return t + (h < k ? phi_mk : phi_mh);
  return -t + std::max(0.0, phi_mh - phi_k);
}

}  // namespace detail

double bvnu(double h, double k, double r) {
  detail::BvnuRule rule;
  detail::prepare_bvnu(r, rule);
  return detail::bvnu_prepared(h, k, phi(-h), phi(-k), phi(k), rule);
}

namespace {

// The rectangle as a signed combination of at most four upper-orthant probabilities.
double bvn_orthants(const std::array<double, 2>& lower,
                    const std::array<double, 2>& upper,
                    const std::array<std::int32_t, 2>& kinds,
                    double r) {
  const std::int32_t k1 = kinds[0];
  const std::int32_t k2 = kinds[1];
  if (k1 == kBothLimits && k2 == kBothLimits) {
    return bvnu(lower[0], lower[1], r) - bvnu(upper[0], lower[1], r) - bvnu(lower[0], upper[1], r) +
           bvnu(upper[0], upper[1], r);
  }
  if (k1 == kBothLimits && k2 == kNoUpper) {
    return bvnu(lower[0], lower[1], r) - bvnu(upper[0], lower[1], r);
  }
  if (k1 == kNoUpper && k2 == kBothLimits) {
    return bvnu(lower[0], lower[1], r) - bvnu(lower[0], upper[1], r);
  }
  if (k1 == kBothLimits && k2 == kNoLower) {
    return bvnu(-upper[0], -upper[1], r) - bvnu(-lower[0], -upper[1], r);
  }
  if (k1 == kNoLower && k2 == kBothLimits) {
    return bvnu(-upper[0], -upper[1], r) - bvnu(-upper[0], -lower[1], r);
  }
  if (k1 == kNoUpper && k2 == kNoLower) return bvnu(lower[0], -upper[1], -r);
  if (k1 == kNoLower && k2 == kNoUpper) return bvnu(-upper[0], lower[1], -r);
  if (k1 == kNoUpper && k2 == kNoUpper) return bvnu(lower[0], lower[1], r);
  if (k1 == kNoLower && k2 == kNoLower) return bvnu(-upper[0], -upper[1], r);
  return 0.0;  // no other kind is ever passed
}

}  // namespace

double bvn(const std::array<double, 2>& lower,
           const std::array<double, 2>& upper,
           const std::array<std::int32_t, 2>& kinds,
           double r) {
  return detail::refine_small_rectangle(
      bvn_orthants(lower, upper, kinds, r), lower, upper, kinds, r);
}

double bvn_integral(const std::array<double, 2>& lower,
                    const std::array<double, 2>& upper,
                    const std::array<std::int32_t, 2>& kinds,
                    double r) {
  // The limits of both sides, an open one as kOpenEnd.
  std::array<double, 2> lo = lower;
  std::array<double, 2> hi = upper;
  for (int v = 0; v < 2; ++v) {
    if (kinds[v] == kNoLower) lo[v] = -kOpenEnd;
    if (kinds[v] == kNoUpper) hi[v] = kOpenEnd;
  }
  // The integral runs over the narrower side (within +-kClip), so that the window, the wider
  // side, is never a small difference of two close tail areas unless both sides are narrow.
  const auto clipped_width = [&](int v) {
    return std::fmin(hi[v], kClip) - std::fmax(lo[v], -kClip);
  };
  const int across = clipped_width(1) < clipped_width(0) ? 1 : 0;
  const double c = lo[1 - across];
  const double d = hi[1 - across];
  const bool has_c = c > -kOpenEnd;
  const bool has_d = d < kOpenEnd;

  // The window of Y given X = x is (u, v] in units of its standard deviation s:
  // u = (c - r x) / s = c / s + k x, v = d / s + k x. Where u > kClip or v < -kClip the
  // window's probability is below the tail at kClip: those x are left out.
  const double s = std::sqrt((1.0 - r) * (1.0 + r));
  const double k = -r / s;
  double a = std::fmax(lo[across], -kClip);
  double b = std::fmin(hi[across], kClip);
  if (r != 0.0) {
    const double from_c = has_c ? (c - kClip * s) / r : (r > 0.0 ? -kClip : kClip);
    const double from_d = has_d ? (d + kClip * s) / r : (r > 0.0 ? kClip : -kClip);
    if (r > 0.0) {
      a = std::fmax(a, from_c);
      b = std::fmin(b, from_d);
    } else {
      a = std::fmax(a, from_d);
      b = std::fmin(b, from_c);
    }
  }
  if (!(b > a)) return 0.0;

  // Stretches between the points where an edge of the window passes the conditional mean
  // (u = 0 or v = 0). On each the window's probability takes the form in which it is small:
  // Q(u) - Q(v) above the mean, Q(-v) - Q(-u) below it, and where the window holds the mean,
  // 1 - Q(v) - Q(-u): that stretch is the density's own probability less two integrals of a
  // density times one tail, each small beside it.
  std::array<double, 4> ends = {a, b, b, b};
  int count = 1;
  if (r != 0.0) {
    double e1 = has_c ? c / r : a;
    double e2 = has_d ? d / r : a;
    if (e1 > e2) std::swap(e1, e2);
    if (e1 > a && e1 < b) ends[count++] = e1;
    if (e2 > a && e2 < b && e2 > ends[count - 1]) ends[count++] = e2;
  }
  ends[count] = b;
  double total = 0.0;
  for (int piece = 0; piece < count; ++piece) {
    const double x0 = ends[piece];
    const double x1 = ends[piece + 1];
    const double mid = 0.5 * (x0 + x1);
    const bool above = has_c && c / s + k * mid >= 0.0;  // u >= 0
    const bool below = has_d && d / s + k * mid <= 0.0;  // v <= 0
    if (above) {
      total += integrate_log_concave(TailWindow(k, c / s, d / s, has_d), x0, x1);
    } else if (below) {
      total += integrate_log_concave(TailWindow(-k, -d / s, -c / s, has_c), x0, x1);
    } else {
      double part = normal_stretch(x0, x1);
      if (has_d) part -= integrate_one_tail(k, d / s, x0, x1);
      if (has_c) part -= integrate_one_tail(-k, -c / s, x0, x1);
      total += part;
    }
  }
  return total;
}

}  // namespace kelm::dataprep
