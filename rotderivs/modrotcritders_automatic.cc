// Automatic derivatives: every criterion formula evaluated once over active numbers.

#include <algorithm>
#include <cmath>
#include <limits>

#include "rotation/modrotcrit.h"
#include "rotderivs/modrotcritders.h"
#include "rotderivs/modrotcritders_constant_result.h"
#include "rotderivs/modrotcritders_forward_mode.h"

namespace kelm::rotderivs {

using rotation::Criterion;
using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;

namespace {

// Loading (i,j), 1-based, as a seeded variable.
class Loadings {
 public:
  explicit Loadings(const ColMat& A) : A_(A), p_(A.rows()) {}
  Active operator()(Index i, Index j) const {
    return Active::direction(static_cast<Dir>((j - 1) * p_ + i - 1), A_(i, j));
  }

 private:
  const ColMat& A_;
  Index p_;
};

// (1 - kappa) sum_i r(i)^2 + kappa sum_j c(j)^2 - sum s(i,j)^2.
void g_g_crawfer(const ColMat& A, double kappa, double& f, ColMat& grad, PackedSym& hess) {
  const Index p = A.rows();
  const Index m = A.cols();
  const Loadings x(A);
  Directions dirs(p * m);
  Total total(dirs);
  for (Index i = 1; i <= p; ++i) {
    Active t;
    for (Index j = 1; j <= m; ++j) t += sq(x(i, j));
    total.add(sq(t), 1.0 - kappa);
  }
  for (Index j = 1; j <= m; ++j) {
    Active t;
    for (Index i = 1; i <= p; ++i) t += sq(x(i, j));
    total.add(sq(t), kappa);
  }
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) total.add(fourth(x(i, j)), -1.0);
  }
  total.finish(p, m, f, grad, hess);
}

// sum_i (prod_j (a(i,j)^2 + epsilon))^(1/m).
void g_g_geomin(const ColMat& A, double epsilon, double& f, ColMat& grad, PackedSym& hess) {
  const Index p = A.rows();
  const Index m = A.cols();
  const double e = 1.0 / static_cast<double>(m);
  const Loadings x(A);
  Directions dirs(p * m);
  Total total(dirs);
  for (Index i = 1; i <= p; ++i) {
    if (epsilon >= 0.0) {
      // Every factor is >= 0: the root of the product is the product of the roots, and no
      // power of a small row product can over- or underflow. A zero factor has a zero root
      // with zero derivatives, which makes the whole row constant (unless m = 1, where its
      // root is the factor itself).
      Active w(1.0);
      for (Index j = 1; j <= m; ++j) w *= power(sq(x(i, j)) + epsilon, e);
      total.add(w);
    } else {
      Active t(1.0);
      for (Index j = 1; j <= m; ++j) t *= sq(x(i, j)) + epsilon;
      if (m > 1 && t.value() == 0.0) continue;
      total.add(power(t, e));
    }
  }
  total.finish(p, m, f, grad, hess);
}

// N / D with N = sum e(s(i,j)/c(j)) and D = sum_j e(c(j)/T). The total T and the column
// sums are intermediates. A zero column contributes nothing. D is identically 0 when at most
// one column has non-zero loadings (its share is 1, whatever rounding makes of c/T): the
// value is then 0 with zero derivatives, as the value routine gives.
void g_g_minent1(const ColMat& A, double& f, ColMat& grad, PackedSym& hess) {
  const Index p = A.rows();
  const Index m = A.cols();
  Index nonzero_columns = 0;
  for (Index j = 1; j <= m; ++j) {
    const double* a = A.col(j);
    double c = 0.0;
    for (Index i = 0; i < p; ++i) c += a[i] * a[i];
    if (c != 0.0) ++nonzero_columns;
  }
  if (nonzero_columns <= 1) return constant_result(A, 0.0, f, grad, hess);
  const Loadings x(A);
  Directions dirs(p * m);
  Active tdef;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) tdef += sq(x(i, j));
  }
  const Active inv_total = recip(dirs.intermediate(std::move(tdef)));
  Active num;
  Active den;
  for (Index j = 1; j <= m; ++j) {
    Active cdef;
    for (Index i = 1; i <= p; ++i) cdef += sq(x(i, j));
    if (cdef.value() == 0.0) continue;
    const Active c = dirs.intermediate(std::move(cdef));
    den += xlogx(c * inv_total);
    const Active inv_c = recip(c);
    for (Index i = 1; i <= p; ++i) num += xlogx(sq(x(i, j)) * inv_c);
  }
  if (den.value() == 0.0) return constant_result(A, 0.0, f, grad, hess);
  Total total(dirs);
  total.add(num / den);
  total.finish(p, m, f, grad, hess);
}

// ln m - sum e(s(i,j)/T) + sum_j e(c(j)/T) + sum_i e(r(i)/T), the total T an intermediate.
void g_g_infomax(const ColMat& A, double& f, ColMat& grad, PackedSym& hess) {
  const Index p = A.rows();
  const Index m = A.cols();
  const Loadings x(A);
  Directions dirs(p * m);
  Active tdef;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) tdef += sq(x(i, j));
  }
  if (tdef.value() == 0.0) return constant_result(A, 0.0, f, grad, hess);
  const Active inv_total = recip(dirs.intermediate(std::move(tdef)));
  Total total(dirs);
  total.add(std::log(static_cast<double>(m)));
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) total.add(xlogx(sq(x(i, j)) * inv_total), -1.0);
  }
  for (Index j = 1; j <= m; ++j) {
    Active t;
    for (Index i = 1; i <= p; ++i) t += sq(x(i, j));
    total.add(xlogx(t * inv_total));
  }
  for (Index i = 1; i <= p; ++i) {
    Active t;
    for (Index j = 1; j <= m; ++j) t += sq(x(i, j));
    total.add(xlogx(t * inv_total));
  }
  total.finish(p, m, f, grad, hess);
}

// sum over the specified elements of (a - t)^2.
void g_g_target(
    const ColMat& A, const ColMat& T, const IntMat& W, double& f, ColMat& grad, PackedSym& hess) {
  const Index p = A.rows();
  const Index m = A.cols();
  const Loadings x(A);
  Directions dirs(p * m);
  Total total(dirs);
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      if (W(i, j) != 0) total.add(sq(x(i, j) - T(i, j)));
    }
  }
  total.finish(p, m, f, grad, hess);
}

// The entropy criteria: MINENT1 and INFOMAX on the loadings as their formulas take them. A
// loading whose square is subnormal is 0 there (rotation::entropy_square), so its derivatives
// are those at 0, as the value routine counts it. Both criteria are free of the loadings'
// scale, f(2^k A) = f(A), and their derivatives at A are 2^k and 4^k times those at 2^k A:
// loadings far from unit scale are differentiated at 2^k A with the largest magnitude in
// [1, 2), exactly, since the reciprocal of a small total (and its derivatives -1/T^2, 2/T^3)
// would overflow where the derivatives themselves do not. A matrix whose squares are all
// subnormal or 0, not all 0, has the value NaN, as in the value routine, and NaN derivatives.
void g_g_entropy(Criterion crit, const ColMat& A, double& f, ColMat& grad, PackedSym& hess) {
  constexpr double kLowest = 0x1p-100;  // within these bounds no intermediate can overflow
  constexpr double kHighest = 0x1p100;
  ColMat B = A;
  bool some_square = false;  // a square that is not 0
  double top = 0.0;
  for (Index k = 0; k < B.size(); ++k) {
    double& b = B.data()[k];
    if (b * b != 0.0) some_square = true;
    if (rotation::entropy_square(b) == 0.0) b = 0.0;
    top = std::max(top, std::fabs(b));
  }
  if (top == 0.0 && some_square) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    f = nan;
    grad.assign(A.rows(), A.cols(), nan);
    hess.assign(A.size(), nan);
    return;
  }
  int k = 0;
  if (std::isfinite(top) && top != 0.0 && (top < kLowest || top > kHighest)) {
    k = -std::ilogb(top);
    for (Index e = 0; e < B.size(); ++e) B.data()[e] = std::ldexp(B.data()[e], k);
  }
  if (crit == Criterion::kMinent1) {
    g_g_minent1(B, f, grad, hess);
  } else {
    g_g_infomax(B, f, grad, hess);
  }
  if (k == 0) return;
  for (Index e = 0; e < grad.size(); ++e) grad.data()[e] = std::ldexp(grad.data()[e], k);
  const Index nh = util::packed_size(hess.order());
  for (Index e = 0; e < nh; ++e) hess.data()[e] = std::ldexp(hess.data()[e], 2 * k);
}

}  // namespace

DerivStatus autders_reg(const util::CritName& name,
                        double par,
                        const ColMat& A,
                        double& f,
                        ColMat& grad,
                        PackedSym& hess) {
  const std::optional<Criterion> crit = rotation::find_criterion(name);
  if (!crit || *crit == Criterion::kTarget) {
    unavailable_result(A, f, grad, hess);
    return DerivStatus::kUnavailable;
  }
  switch (*crit) {
    case Criterion::kMinent1:
    case Criterion::kInfomax:
      g_g_entropy(*crit, A, f, grad, hess);
      break;
    case Criterion::kGeomin:
      g_g_geomin(A, par, f, grad, hess);
      break;
    default:
      g_g_crawfer(A, rotation::cf_kappa(*crit, A.rows(), A.cols(), par), f, grad, hess);
      break;
  }
  return DerivStatus::kOk;
}

void autders_tar(
    const ColMat& A, const ColMat& T, const IntMat& W, double& f, ColMat& grad, PackedSym& hess) {
  g_g_target(A, T, W, f, grad, hess);
}

}  // namespace kelm::rotderivs
