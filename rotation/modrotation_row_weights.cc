// Row weighting (Kaiser normalisation, Cureton-Mulaik weights) and the principal-axes sweep
// it rests on.

#include <cmath>
#include <vector>

#include "rotation/modrotation.h"

namespace kelm::rotation {

using util::ColMat;
using util::Index;

namespace {

constexpr double kHalfPi = 1.5707963705062866;  // pi/2 held in single precision
// A pair counts as orthogonal when |2 x'y| is at most this fraction of x'x + y'y: relative to
// the columns' scale, so that columns orthogonal to rounding end the sweep at any scale.
constexpr double kOrthogonalEnough = 1.0e-15;
constexpr long kMaxPairSteps = 100000;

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
    if (steps > kMaxPairSteps) return 1;
    // Next pair in the cyclic order (1,2), (1,3), ..., (m-1,m), (1,2), ...
    if (++j > m) {
      if (++i >= m) i = 1;
      j = i + 1;
    }
    double* x = A.col(i);
    double* y = A.col(j);
    double a = 0.0;
    double b = 0.0;
    double scale = 0.0;
    for (Index r = 0; r < p; ++r) {
      a += x[r] * y[r];
      b += (x[r] - y[r]) * (x[r] + y[r]);
      scale += x[r] * x[r] + y[r] * y[r];
    }
    a = 2.0 * a;
    const double c = std::sqrt(a * a + b * b);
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

}  // namespace kelm::rotation
