#pragma once

// An independent reference of the polychoric likelihood for the tests: bivariate normal
// rectangle probabilities by adaptive tanh-sinh quadrature of the conditional window, with the
// normal tails from the C library's erfc in the precision chosen (long double or double), and
// the lowest minimum of the corrected, floored minus log-likelihood by a grid and golden
// sections. Nothing here uses the program's normal functions. Also the tests' reproducible
// random numbers.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kelm::dataprep::testing {

// The next number of the splitmix64 sequence, its state advanced: the same numbers on every
// platform.
inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

template <class Real>
Real ref_erfc(Real x) {
  if constexpr (sizeof(Real) > sizeof(double)) {
    return erfcl(x);
  } else {
    return std::erfc(x);
  }
}

// P(Z > z) for a standard normal Z.
template <class Real>
Real ref_upper_tail(Real z) {
  return Real(0.5) * ref_erfc<Real>(z / std::sqrt(Real(2)));
}

// The nodes of the tanh-sinh rule on [0, 1] for the steps 2^-1 .. 2^-kLevels: node k stands for
// t = k 2^-kLevels, its distances from both ends and its weight (without the step).
template <class Real>
struct TanhSinhNodes {
  static constexpr int kLevels = 7;
  static constexpr Real kReach = 4.6;  // |t| at most: the weights are below 1e-60 beyond
  struct Node {
    Real from_end, weight;  // (1 - tanh u) / 2 and its weight
  };
  std::vector<Node> nodes;  // t >= 0; t < 0 is the same node with its ends exchanged

  TanhSinhNodes() {
    const Real half_pi = Real(1.5707963267948966192313216916397514L);
    const Real h = std::ldexp(Real(1), -kLevels);
    for (int k = 0; k * h <= kReach; ++k) {
      const Real t = k * h;
      const Real u = half_pi * std::sinh(t);
      const Real up = 1 / (1 + std::exp(-2 * u));   // (1 + tanh u) / 2
      const Real down = 1 / (1 + std::exp(2 * u));  // (1 - tanh u) / 2
      nodes.push_back({down, 2 * up * down * half_pi * std::cosh(t)});
    }
  }

  static const TanhSinhNodes& get() {
    static const TanhSinhNodes rule;
    return rule;
  }
};

// The integral of f over [a, b] by tanh-sinh quadrature, the step halved until two results
// agree to the relative tolerance tol (at most 2^-kLevels).
template <class Real, class F>
Real tanh_sinh(F&& f, Real a, Real b, Real tol) {
  const Real width = b - a;
  if (!(width > 0)) return 0;
  const auto& nodes = TanhSinhNodes<Real>::get().nodes;
  const int levels = TanhSinhNodes<Real>::kLevels;
  const auto term = [&](std::size_t k) {
    const auto& n = nodes[k];
    if (k == 0) return n.weight * f(a + width / 2);
    // t > 0 lies near b, t < 0 near a.
    return n.weight * (f(b - width * n.from_end) + f(a + width * n.from_end));
  };
  Real sum = 0;
  Real previous = 0;
  for (int level = 1; level <= levels; ++level) {
    const std::size_t stride = std::size_t{1} << (levels - level);
    for (std::size_t k = 0; k < nodes.size(); k += stride) {
      // Each level adds the odd multiples of its step; the first takes all of its nodes.
      if (level > 1 && (k / stride) % 2 == 0) continue;
      sum += term(k);
    }
    const Real estimate = width * sum * std::ldexp(Real(1), -level);
    if (level > 2 && std::fabs(estimate - previous) <= tol * std::fabs(estimate)) return estimate;
    previous = estimate;
  }
  return previous;
}

// P(a1 < X <= b1, a2 < Y <= b2) for standard normal X, Y with correlation r, |r| < 1; limits
// beyond +-1e9 stand for infinity. The integral over x of phi(x) times the probability of the
// window of Y given X = x (its tails from erfc on the side where they are small), over the
// range where neither the density nor the window is below the tail at 14 standard deviations;
// split at the maximum of the log-concave integrand (golden sections) so that the quadrature's
// crowding at the ends meets the peak.
template <class Real>
Real reference_rectangle(double a1, double b1, double a2, double b2, double r, Real tol) {
  const Real rho = r;
  const Real s = std::sqrt((1 - rho) * (1 + rho));
  const Real c = a2, d = b2;
  const auto integrand = [&](Real x) {
    const Real u = (c - rho * x) / s;
    const Real v = (d - rho * x) / s;
    Real w;
    if (u >= 0) {
      w = ref_upper_tail<Real>(u) - ref_upper_tail<Real>(v);
    } else if (v <= 0) {
      w = ref_upper_tail<Real>(-v) - ref_upper_tail<Real>(-u);
    } else {
      w = 1 - ref_upper_tail<Real>(v) - ref_upper_tail<Real>(-u);
    }
    return std::exp(-x * x / 2) * Real(0.39894228040143267793994605993438187L) * w;
  };
  const Real reach = 14;
  Real lo = std::max<Real>(a1, -reach);
  Real hi = std::min<Real>(b1, reach);
  if (rho != 0) {
    const Real from_c = (c - reach * s) / rho;  // u <= reach
    const Real from_d = (d + reach * s) / rho;  // v >= -reach
    if (rho > 0) {
      lo = std::max(lo, from_c);
      hi = std::min(hi, from_d);
    } else {
      lo = std::max(lo, from_d);
      hi = std::min(hi, from_c);
    }
  }
  if (!(hi > lo)) return 0;
  const auto log_integrand = [&](Real x) {
    const Real v = integrand(x);
    return v > 0 ? std::log(v) : -std::numeric_limits<Real>::infinity();
  };
  const Real g = Real(0.38196601125010515179541316563436188L);
  Real left = lo, right = hi;
  Real x1 = left + g * (right - left), x2 = right - g * (right - left);
  Real f1 = log_integrand(x1), f2 = log_integrand(x2);
  for (int it = 0; it < 60; ++it) {
    if (f1 < f2) {
      left = x1;
      x1 = x2;
      f1 = f2;
      x2 = right - g * (right - left);
      f2 = log_integrand(x2);
    } else {
      right = x2;
      x2 = x1;
      f2 = f1;
      x1 = left + g * (right - left);
      f1 = log_integrand(x1);
    }
  }
  const Real top = (left + right) / 2;
  return tanh_sinh<Real>(integrand, lo, top, tol) + tanh_sinh<Real>(integrand, top, hi, tol);
}

// Golden-section search of f on [a, c] down to a width of `width`, keeping the lowest point
// met: its abscissa, its value in fmin.
template <class F>
double golden_section(const F& f, double a, double c, double width, double& fmin) {
  const double g = 0.3819660112501051;
  double x = a + g * (c - a);
  double fx = f(x);
  while (c - a > width) {
    const double u = x - a > c - x ? x - g * (x - a) : x + g * (c - x);
    const double fu = f(u);
    if (fu < fx) {
      (u < x ? c : a) = x;
      x = u;
      fx = fu;
    } else {
      (u < x ? a : c) = u;
    }
  }
  fmin = fx;
  return x;
}

// The lowest minimum of f on [-0.999, 0.999]: f on a grid of kPoints + 1 evenly spaced points,
// then golden sections down to `width` within one grid step on either side of every grid point
// that is not above its neighbours and lies within `window` of the lowest grid value. The
// abscissa of the lowest result; its value in fmin.
template <int kPoints, class F>
double grid_minimum(const F& f, double width, double window, double& fmin) {
  const double step = 1.998 / kPoints;
  std::array<double, kPoints + 1> grid{};
  for (int k = 0; k <= kPoints; ++k) grid[k] = f(-0.999 + k * step);
  const double lowest = *std::min_element(grid.begin(), grid.end());
  double best = 0.0;
  fmin = std::numeric_limits<double>::infinity();
  for (int k = 0; k <= kPoints; ++k) {
    if ((k > 0 && grid[k] > grid[k - 1]) || (k < kPoints && grid[k] > grid[k + 1])) continue;
    if (grid[k] > lowest + window) continue;
    const double centre = -0.999 + k * step;
    double f_at = 0.0;
    const double x = golden_section(
        f, std::max(centre - step, -0.999), std::min(centre + step, 0.999), width, f_at);
    if (f_at < fmin) {
      fmin = f_at;
      best = x;
    }
  }
  return best;
}

// The minus log-likelihood of a table with the reference probabilities: counts (rows x cols,
// column by column, as corrected by the caller) and thresholds (rows + 1 and cols + 1 values
// with the ends +-1e10), every probability floored at 1e-20, the correlation clamped to
// [-0.999, 0.999].
class ReferenceLikelihood {
 public:
  ReferenceLikelihood(std::int32_t rows,
                      std::int32_t cols,
                      const double* counts,
                      const double* thresholds_rows,
                      const double* thresholds_cols)
      : rows_(rows),
        cols_(cols),
        counts_(counts, counts + rows * cols),
        tr_(thresholds_rows, thresholds_rows + rows + 1),
        tc_(thresholds_cols, thresholds_cols + cols + 1) {}

  // The reference probability of cell (i, j), 1-based.
  double cell(std::int32_t i, std::int32_t j, double rho) const {
    return static_cast<double>(
        reference_rectangle<double>(tr_[i - 1], tr_[i], tc_[j - 1], tc_[j], rho, 1e-13));
  }

  double value(double rho) const {
    const double r = std::clamp(rho, -0.999, 0.999);
    double sum = 0.0;
    for (std::int32_t j = 1; j <= cols_; ++j) {
      for (std::int32_t i = 1; i <= rows_; ++i) {
        const double p = std::max(cell(i, j, r), 1e-20);
        sum += counts_[static_cast<std::size_t>((j - 1) * rows_ + (i - 1))] * std::log(p);
      }
    }
    return -sum;
  }

  // The lowest minimum on [-0.999, 0.999]: a grid of 41 points, then golden sections down to
  // a width of 1e-9 around every grid point below its neighbours and within 5 of the lowest
  // grid value. The abscissa; the value in fmin.
  double minimum(double& fmin) const {
    return grid_minimum<40>([this](double r) { return value(r); }, 1e-9, 5.0, fmin);
  }

 private:
  std::int32_t rows_, cols_;
  std::vector<double> counts_, tr_, tc_;
};

}  // namespace kelm::dataprep::testing
