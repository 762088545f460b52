// Row weighting (Kaiser normalisation, Cureton-Mulaik weights) and the principal-axes sweep
// it rests on.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "rotation/modrotation.h"
#include "rotation/modrotation_testing.h"

namespace kelm::rotation {

using util::ColMat;
using util::Index;

namespace {

constexpr double kHalfPi = 1.5707963705062866;  // pi/2 held in single precision
// A pair counts as orthogonal when |2 x'y| is at most this fraction of x'x + y'y: relative to
// the columns' scale, so that columns orthogonal to rounding end the sweep at any scale.
constexpr double kOrthogonalEnough = 1.0e-15;
// The sweep's step limit, lowered only by tests so that they can reach it
// (for_tests::set_principal_axes_step_limit).
long g_pair_step_limit = kPrincipalAxesStepLimit;

// The sums of a pair of columns x and y (p rows) that its planar rotation rests on: a = 2 x'y,
// b = x'x - y'y (as the sum of (x - y)(x + y)) and x'x + y'y, each formed from the elements
// times f (a power of two).
struct PairSums {
  double a = 0.0;
  double b = 0.0;
  double scale = 0.0;
};

PairSums pair_sums(const double* x, const double* y, Index p, double f) {
  PairSums s;
  for (Index r = 0; r < p; ++r) {
    const double xr = x[r] * f;
    const double yr = y[r] * f;
    s.a += xr * yr;
    s.b += (xr - yr) * (xr + yr);
    s.scale += xr * xr + yr * yr;
  }
  s.a = 2.0 * s.a;
  return s;
}

// 2^k that brings the largest magnitude of the pair into [1, 2); 1 for a pair of zeros or one
// that holds a value that is not finite.
double unit_scale(const double* x, const double* y, Index p) {
  double top = 0.0;
  for (Index r = 0; r < p; ++r) top = std::max(top, std::max(std::fabs(x[r]), std::fabs(y[r])));
  if (!(top > 0.0) || !std::isfinite(top)) return 1.0;
  return std::ldexp(1.0, -std::ilogb(top));
}

}  // namespace

int rotprinco(ColMat& A) {
  const Index p = A.rows();
  const Index m = A.cols();
  const long npairs = static_cast<long>(m * (m - 1) / 2);
  long pending = npairs;
  long steps = 0;
  Index i = 1;
  Index j = 1;
  while (pending > 0) {
    if (steps > g_pair_step_limit) return 1;
    // Next pair in the cyclic order (1,2), (1,3), ..., (m-1,m), (1,2), ...
    if (++j > m) {
      if (++i >= m) i = 1;
      j = i + 1;
    }
    double* x = A.col(i);
    double* y = A.col(j);
    PairSums sums = pair_sums(x, y, p, 1.0);
    double cc = sums.a * sums.a + sums.b * sums.b;
    if (!(cc >= std::numeric_limits<double>::min() && cc <= std::numeric_limits<double>::max())) {
      // The squares under- or overflow (columns of about 1e-80 or less, or 1e77 or more): the
      // sums are formed again from the pair brought to unit scale, which leaves the rotation's
      // cosine and sine as they are and gives them the digits that the small sums lost.
      sums = pair_sums(x, y, p, unit_scale(x, y, p));
      cc = sums.a * sums.a + sums.b * sums.b;
    }
    const double a = sums.a;
    const double b = sums.b;
    const double scale = sums.scale;
    const double c = std::sqrt(cc);
    if (std::isnan(a) || std::isnan(b) || (std::fabs(a) <= kOrthogonalEnough * scale && b >= 0.0)) {
      --pending;
    } else {
      const double g = std::sqrt((std::fabs(b) + c) / (2.0 * c));
      const double h = a / (2.0 * g * c);
      const double cs = b >= 0.0 ? g : h;
      const double sn = b >= 0.0 ? h : g;
      for (Index r = 0; r < p; ++r) {
        const double xr = x[r];
        const double yr = y[r];
        x[r] = cs * xr + sn * yr;
        y[r] = cs * yr - sn * xr;
      }
      pending = npairs;
    }
    ++steps;
  }
  return 0;
}

int rowstand(ColMat& A, util::RowWeighting weighting, util::Vec& w) {
  const Index p = A.rows();
  const Index m = A.cols();
  w.assign(p, 1.0);
  if (weighting == util::RowWeighting::kNone) return 0;
  const bool cureton_mulaik = weighting == util::RowWeighting::kCuretonMulaik;
  if (cureton_mulaik && m == 1) return 0;  // one factor: no Cureton-Mulaik weighting
  int status = 0;
  if (cureton_mulaik) status = rotprinco(A);
  std::vector<bool> zero_row(static_cast<std::size_t>(p), false);
  for (Index i = 1; i <= p; ++i) {
    double ss = 0.0;
    for (Index j = 1; j <= m; ++j) ss += A(i, j) * A(i, j);
    const double len = std::sqrt(ss);
    if (!(len > 0.0) || !std::isfinite(len)) {
      zero_row[static_cast<std::size_t>(i - 1)] = true;  // keeps the divisor 1
      continue;
    }
    w(i) = len;
    const double inv = 1.0 / len;
    if (std::isfinite(inv)) {
      for (Index j = 1; j <= m; ++j) A(i, j) *= inv;
    } else {
      for (Index j = 1; j <= m; ++j) A(i, j) /= len;
    }
  }
  if (!cureton_mulaik) return status;

  const double c = 1.0 / std::sqrt(static_cast<double>(m));
  const double t0 = std::acos(c);
  for (Index i = 1; i <= p; ++i) {
    if (zero_row[static_cast<std::size_t>(i - 1)]) continue;
    double a = std::fabs(A(i, 1));
    if (a > 1.0) a = 1.0;  // a unit row's element, beyond 1 only by rounding
    const double t = std::acos(a);
    const double u = a >= c ? (t0 - t) * kHalfPi / t0 : (t - t0) * kHalfPi / (kHalfPi - t0);
    const double cu = std::cos(u);
    const double wt = cu * cu + 0.001;
    w(i) = w(i) / wt;
    for (Index j = 1; j <= m; ++j) A(i, j) *= wt;
  }
  return status;
}

int rotcanon(ColMat& A, const util::Vec& Psi) {
  const Index p = A.rows();
  for (Index i = 1; i <= p; ++i) {
    if (!(Psi(i) > 0.0)) return 2;
  }
  for (Index i = 1; i <= p; ++i) {
    const double s = 1.0 / std::sqrt(Psi(i));
    for (Index j = 1; j <= A.cols(); ++j) A(i, j) *= s;
  }
  const int status = rotprinco(A);
  for (Index i = 1; i <= p; ++i) {
    const double s = std::sqrt(Psi(i));
    for (Index j = 1; j <= A.cols(); ++j) A(i, j) *= s;
  }
  return status;
}

namespace for_tests {

void set_principal_axes_step_limit(long steps) { g_pair_step_limit = steps; }

}  // namespace for_tests

}  // namespace kelm::rotation
