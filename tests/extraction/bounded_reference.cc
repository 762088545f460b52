#include "tests/extraction/bounded_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace kelm::extraction::testref {

using util::Index;
using util::PackedSym;
using util::Vec;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kUpper = 100.0;

std::size_t at(Index i, Index j, Index n) { return static_cast<std::size_t>((j - 1) * n + i - 1); }

// The scalar function of each code and its derivative.
double h(int code, double x) {
  switch (code) {
    case 1:
      return x > 0.0 ? 0.5 * (1.0 / x - 1.0) * (1.0 / x - 1.0) : kInf;
    case 2:
      return x > 0.0 ? std::log(x) + 1.0 / x - 1.0 : kInf;
    case 3:
      return x > 0.0 ? 0.5 * std::log(x) * std::log(x) : kInf;
    case 4:
      return 0.5 * (x - 1.0) * (x - 1.0);
    case 5:
      return 0.5 * (x - 1.0) * (x - 1.0) * std::exp(x - 1.0);
    default:
      return x > 0.0 ? 0.5 * (x + 1.0 / x - 2.0) : kInf;
  }
}

double dh(int code, double x) {
  switch (code) {
    case 1:
      return (x - 1.0) / (x * x * x);
    case 2:
      return (x - 1.0) / (x * x);
    case 3:
      return std::log(x) / x;
    case 4:
      return x - 1.0;
    case 5:
      return 0.5 * (x - 1.0) * (x + 1.0) * std::exp(x - 1.0);
    default:
      return 0.5 * (1.0 - 1.0 / (x * x));
  }
}

// Inverse of the full n x n matrix a by Gauss-Jordan elimination with partial pivoting.
std::vector<double> inverse(std::vector<double> a, Index n) {
  std::vector<double> inv(static_cast<std::size_t>(n * n), 0.0);
  for (Index i = 1; i <= n; ++i) inv[at(i, i, n)] = 1.0;
  for (Index k = 1; k <= n; ++k) {
    Index piv = k;
    for (Index i = k + 1; i <= n; ++i) {
      if (std::fabs(a[at(i, k, n)]) > std::fabs(a[at(piv, k, n)])) piv = i;
    }
    for (Index j = 1; j <= n; ++j) {
      std::swap(a[at(k, j, n)], a[at(piv, j, n)]);
      std::swap(inv[at(k, j, n)], inv[at(piv, j, n)]);
    }
    const double d = a[at(k, k, n)];
    for (Index j = 1; j <= n; ++j) {
      a[at(k, j, n)] /= d;
      inv[at(k, j, n)] /= d;
    }
    for (Index i = 1; i <= n; ++i) {
      if (i == k) continue;
      const double f = a[at(i, k, n)];
      if (f == 0.0) continue;
      for (Index j = 1; j <= n; ++j) {
        a[at(i, j, n)] -= f * a[at(k, j, n)];
        inv[at(i, j, n)] -= f * inv[at(k, j, n)];
      }
    }
  }
  return inv;
}

// Eigenvalues w and eigenvectors (columns of v) of the symmetric n x n matrix a by cyclic
// Jacobi rotations.
void jacobi(std::vector<double> a, Index n, std::vector<double>& w, std::vector<double>& v) {
  v.assign(static_cast<std::size_t>(n * n), 0.0);
  for (Index i = 1; i <= n; ++i) v[at(i, i, n)] = 1.0;
  double last = 0.0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    double off = 0.0;
    double all = 0.0;
    for (Index j = 1; j <= n; ++j) {
      for (Index i = 1; i <= n; ++i) {
        const double x = a[at(i, j, n)] * a[at(i, j, n)];
        all += x;
        if (i != j) off += x;
      }
    }
    // Off-diagonal elements of 1e-15 relative, or a sweep that no longer halves them (rounding
    // where the eigenvalues differ widely): the eigenvalues are exact to rounding.
    if (off <= 1e-30 * all || (sweep >= 4 && off >= 0.5 * last)) break;
    last = off;
    for (Index p = 1; p < n; ++p) {
      for (Index q = p + 1; q <= n; ++q) {
        const double apq = a[at(p, q, n)];
        if (apq == 0.0) continue;
        const double theta = (a[at(q, q, n)] - a[at(p, p, n)]) / (2.0 * apq);
        const double t = std::copysign(1.0, theta) / (std::fabs(theta) + std::hypot(theta, 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (Index k = 1; k <= n; ++k) {
          const double akp = a[at(k, p, n)];
          const double akq = a[at(k, q, n)];
          a[at(k, p, n)] = c * akp - s * akq;
          a[at(k, q, n)] = s * akp + c * akq;
        }
        for (Index k = 1; k <= n; ++k) {
          const double apk = a[at(p, k, n)];
          const double aqk = a[at(q, k, n)];
          a[at(p, k, n)] = c * apk - s * aqk;
          a[at(q, k, n)] = s * apk + c * aqk;
        }
        for (Index k = 1; k <= n; ++k) {
          const double vkp = v[at(k, p, n)];
          const double vkq = v[at(k, q, n)];
          v[at(k, p, n)] = c * vkp - s * vkq;
          v[at(k, q, n)] = s * vkp + c * vkq;
        }
      }
    }
  }
  w.resize(static_cast<std::size_t>(n));
  for (Index i = 1; i <= n; ++i) w[static_cast<std::size_t>(i - 1)] = a[at(i, i, n)];
}

double clamp_box(double x) { return std::clamp(x, 0.0, kUpper); }

double projected_gradient(const Vec& x, const Vec& g) {
  double worst = 0.0;
  for (Index i = 1; i <= x.size(); ++i) {
    worst = std::max(worst, std::fabs(x(i) - clamp_box(x(i) - g(i))));
  }
  return worst;
}

struct Local {
  Vec x;
  double value;
};

// Along the direction d (zero where it must not move), the first of the halved steps whose
// projected point satisfies the Armijo condition. A full step that leaves the value equal to
// rounding but halves the projected gradient is taken too (near a minimum in a narrow valley
// the value no longer shows the progress). False when no step is taken.
bool line_search(const SwainDiscrepancy& f, Vec& x, double& fx, Vec& g, const Vec& d) {
  const Index p = x.size();
  Vec trial(p);
  Vec gt(p);
  double alpha = 1.0;
  for (int k = 0; k < 60; ++k, alpha *= 0.5) {
    double predicted = 0.0;
    for (Index i = 1; i <= p; ++i) {
      trial(i) = clamp_box(x(i) + alpha * d(i));
      predicted += g(i) * (trial(i) - x(i));
    }
    if (!(predicted < 0.0)) continue;
    const double ft = f.value(trial, &gt);
    const bool armijo = ft < fx && ft <= fx + 1e-4 * predicted;
    const bool flat = k == 0 && ft <= fx + 1e-15 * (1.0 + std::fabs(fx)) &&
                      projected_gradient(trial, gt) < 0.5 * projected_gradient(x, g);
    if (armijo || flat) {
      x = trial;
      fx = ft;
      g = gt;
      return true;
    }
  }
  return false;
}

// Projected Newton from x0: the variables on a bound whose gradient points outwards stay, the
// others take a Newton step (clamped to the box) with a Hessian from differences of the
// gradient, its eigenvalues replaced by their magnitudes; a projected gradient step where the
// Newton step does not lower the value.
Local descend(const SwainDiscrepancy& f, const Vec& x0) {
  const Index p = f.order();
  Vec x(p);
  for (Index i = 1; i <= p; ++i) x(i) = clamp_box(x0(i));
  Vec g(p);
  double fx = f.value(x, &g);
  for (int it = 0; it < 500 && std::isfinite(fx); ++it) {
    const double pg = projected_gradient(x, g);
    if (pg < 1e-12) break;
    // Held: the variables on a bound whose gradient points out of the box.
    std::vector<Index> free;
    for (Index i = 1; i <= p; ++i) {
      const bool active = (x(i) <= 0.0 && g(i) > 0.0) || (x(i) >= kUpper && g(i) < 0.0);
      if (!active) free.push_back(i);
    }
    const auto nf = static_cast<Index>(free.size());
    // Columns of the Hessian by forward differences of the gradient.
    std::vector<double> hess(static_cast<std::size_t>(nf * nf), 0.0);
    Vec gp(p);
    for (Index b = 1; b <= nf; ++b) {
      const Index j = free[static_cast<std::size_t>(b - 1)];
      const double step = 1e-6 * std::max(x(j), 1e-3);
      Vec xp = x;
      xp(j) += step;
      f.value(xp, &gp);
      for (Index a = 1; a <= nf; ++a) {
        const Index i = free[static_cast<std::size_t>(a - 1)];
        hess[at(a, b, nf)] = (gp(i) - g(i)) / step;
      }
    }
    for (Index a = 1; a <= nf; ++a) {
      for (Index b = 1; b < a; ++b) {
        const double s = 0.5 * (hess[at(a, b, nf)] + hess[at(b, a, nf)]);
        hess[at(a, b, nf)] = s;
        hess[at(b, a, nf)] = s;
      }
    }
    // The Newton direction with the Hessian's eigenvalues replaced by their magnitudes (and
    // kept above 1e-10 of the largest), a descent direction wherever the curvature is negative.
    std::vector<double> w;
    std::vector<double> v;
    jacobi(hess, nf, w, v);
    double top = 0.0;
    for (double e : w) top = std::max(top, std::fabs(e));
    Vec d(p, 0.0);
    for (Index k = 1; k <= nf; ++k) {
      double vg = 0.0;
      for (Index a = 1; a <= nf; ++a) {
        vg += v[at(a, k, nf)] * g(free[static_cast<std::size_t>(a - 1)]);
      }
      const double e = std::max(std::fabs(w[static_cast<std::size_t>(k - 1)]), 1e-10 * top);
      for (Index a = 1; a <= nf; ++a) {
        d(free[static_cast<std::size_t>(a - 1)]) -= v[at(a, k, nf)] * vg / e;
      }
    }
    if (nf > 0 && top > 0.0 && line_search(f, x, fx, g, d)) continue;
    for (Index i = 1; i <= p; ++i) d(i) = -g(i);
    if (!line_search(f, x, fx, g, d)) break;
  }
  return {x, fx};
}

// A uniform number in [0, 1) from the generator's 53 high bits (the same on every library).
double uniform(std::mt19937_64& gen) { return static_cast<double>(gen() >> 11) * 0x1.0p-53; }

double normal(std::mt19937_64& gen) {
  const double u1 = uniform(gen);
  const double u2 = uniform(gen);
  return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

}  // namespace

SwainDiscrepancy::SwainDiscrepancy(const PackedSym& S, int code, int m)
    : p_(S.order()), code_(code), m_(m) {
  std::vector<double> full(static_cast<std::size_t>(p_ * p_));
  for (Index j = 1; j <= p_; ++j) {
    for (Index i = 1; i <= p_; ++i) full[at(i, j, p_)] = S(i, j);
  }
  sinv_ = inverse(full, p_);
}

double SwainDiscrepancy::value(const Vec& psi, Vec* grad) const {
  const Index p = p_;
  Vec root(p);
  for (Index i = 1; i <= p; ++i) root(i) = std::sqrt(psi(i));
  std::vector<double> b(static_cast<std::size_t>(p * p));
  for (Index j = 1; j <= p; ++j) {
    for (Index i = 1; i <= p; ++i) b[at(i, j, p)] = root(i) * sinv_[at(i, j, p)] * root(j);
  }
  std::vector<double> w;
  std::vector<double> v;
  jacobi(b, p, w, v);
  std::vector<Index> order(static_cast<std::size_t>(p));
  for (Index k = 1; k <= p; ++k) order[static_cast<std::size_t>(k - 1)] = k;
  std::sort(order.begin(), order.end(), [&w](Index a, Index c) {
    return w[static_cast<std::size_t>(a - 1)] > w[static_cast<std::size_t>(c - 1)];
  });
  if (grad != nullptr) grad->assign(p, 0.0);
  double f = 0.0;
  for (Index r = 1; r <= p - m_; ++r) {
    const Index k = order[static_cast<std::size_t>(r - 1)];
    const double x = w[static_cast<std::size_t>(k - 1)];
    f += h(code_, x);
    if (grad == nullptr) continue;
    // dx/dpsi_i = (S^-1 Psi^1/2 v)_i^2 / x for the unit eigenvector v of x.
    const double slope = dh(code_, x);
    for (Index i = 1; i <= p; ++i) {
      double t = 0.0;
      for (Index l = 1; l <= p; ++l) t += sinv_[at(i, l, p)] * root(l) * v[at(l, k, p)];
      (*grad)(i) += slope * t * t / x;
    }
  }
  return f;
}

BoundedMinimum minimise(const SwainDiscrepancy& f, const Vec& start, int random_starts) {
  const Index p = f.order();
  std::vector<Local> found;
  found.push_back(descend(f, start));
  std::mt19937_64 gen(20240611);
  for (int s = 0; s < random_starts; ++s) {
    Vec x0(p);
    for (Index i = 1; i <= p; ++i) x0(i) = start(i) * (0.05 + 1.95 * uniform(gen));
    found.push_back(descend(f, x0));
  }
  double lowest = kInf;
  for (const Local& l : found) lowest = std::min(lowest, l.value);
  // Of the starts that reach the lowest value to rounding, the one nearest to stationarity.
  BoundedMinimum best;
  best.projected_gradient = kInf;
  Vec g(p);
  for (const Local& l : found) {
    if (!(l.value <= lowest + 1e-9)) continue;
    ++best.starts_at_minimum;
    if (!(l.value <= lowest + 1e-13 * (1.0 + std::fabs(lowest)))) continue;
    f.value(l.x, &g);
    const double pg = projected_gradient(l.x, g);
    if (pg < best.projected_gradient) {
      best.projected_gradient = pg;
      best.psi = l.x;
      best.value = l.value;
    }
  }
  return best;
}

PackedSym collinear_sample(Index p, int n, double spread, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  // Loadings of the first p - 1 variables on two factors, each variable with unit variance.
  std::vector<double> l1(static_cast<std::size_t>(p));
  std::vector<double> l2(static_cast<std::size_t>(p));
  for (Index i = 1; i < p; ++i) {
    const double main = 0.45 + 0.3 * uniform(gen);
    const double cross = 0.2 * uniform(gen) - 0.1;
    const bool first = i % 2 == 1;
    l1[static_cast<std::size_t>(i - 1)] = first ? main : cross;
    l2[static_cast<std::size_t>(i - 1)] = first ? cross : main;
  }
  std::vector<double> data(static_cast<std::size_t>(p) * static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    const double f1 = normal(gen);
    const double f2 = normal(gen);
    double* row = data.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(p);
    for (Index i = 1; i < p; ++i) {
      const double a = l1[static_cast<std::size_t>(i - 1)];
      const double b = l2[static_cast<std::size_t>(i - 1)];
      row[i - 1] = a * f1 + b * f2 + std::sqrt(1.0 - a * a - b * b) * normal(gen);
    }
    row[p - 1] = row[p - 2] + spread * normal(gen);
  }
  std::vector<double> mean(static_cast<std::size_t>(p), 0.0);
  for (int c = 0; c < n; ++c) {
    for (Index i = 0; i < p; ++i) {
      mean[static_cast<std::size_t>(i)] +=
          data[static_cast<std::size_t>(c) * static_cast<std::size_t>(p) +
               static_cast<std::size_t>(i)];
    }
  }
  for (double& x : mean) x /= n;
  PackedSym cov(p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int c = 0; c < n; ++c) {
        const double* row = data.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(p);
        s += (row[i - 1] - mean[static_cast<std::size_t>(i - 1)]) *
             (row[j - 1] - mean[static_cast<std::size_t>(j - 1)]);
      }
      cov(i, j) = s;
    }
  }
  PackedSym r(p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j < i; ++j) r(i, j) = cov(i, j) / std::sqrt(cov(i, i) * cov(j, j));
    r(i, i) = 1.0;
  }
  return r;
}

}  // namespace kelm::extraction::testref
