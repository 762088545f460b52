// Closed-form derivatives of the Crawford-Ferguson family, GEOMIN and TARGET.

#include <cmath>
#include <vector>

#include "rotation/modrotcrit.h"
#include "rotderivs/modrotcritders.h"
#include "rotderivs/modrotcritders_constant_result.h"

namespace kelm::rotderivs {

using rotation::Criterion;
using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;

namespace {

// Loadings are column-major, so (i,j) sits at k = j*p + i and is row k+1 of the packed
// lower-triangular Hessian. Only pairs that share a row or a column get cross terms.
void a_a_crawfer(const ColMat& A, double kappa, double& f, ColMat& grad, PackedSym& hess) {
  const Index p = A.rows();
  const Index m = A.cols();
  const Index n = p * m;
  const double* a = A.data();
  util::Vec r(p, 0.0);
  util::Vec c(m, 0.0);
  double f1;
  double f2;
  double f3;
  rotation::crawfer_sums(A, r.data(), c.data(), f1, f2, f3);
  // Unlike the value routine, kappa outside [0, 1] is taken as it is.
  f = (1.0 - kappa) * f1 + kappa * f2 - f3;

  grad.assign(p, m, 0.0);
  hess.assign(n, 0.0);
  double* g = grad.data();
  const double wrow = 8.0 * (1.0 - kappa);
  const double wcol = 8.0 * kappa;
  for (Index j = 0; j < m; ++j) {
    for (Index i = 0; i < p; ++i) {
      const Index k = j * p + i;
      const double x = a[k];
      // When r and c hold the row and column sums of squares, 4x times this term is the gradient.
      // For example, kappa = 0 and row (1, 2) give r = 5, inner = 4 and g = 16, which matches f =
      // 25 - 1 - 16.
      const double inner = (1.0 - kappa) * r.data()[i] + kappa * c.data()[j] - x * x;
      g[k] = 4.0 * x * inner;
      double* row = hess.row(k + 1);
      // The diagonal is just 4 * inner because the 2x terms from the row sum, the column sum and
      // the fourth power cancel: (1 - kappa) + kappa - 1 = 0.
      row[k] = 4.0 * inner;
      // Earlier rows of column j give 8 kappa x a(i2,j), and earlier columns of row i give 8 (1 -
      // kappa) x a(i,j2). Both fall below the diagonal of row k+1.
      for (Index i2 = 0; i2 < i; ++i2) row[j * p + i2] = wcol * x * a[j * p + i2];
      for (Index j2 = 0; j2 < j; ++j2) row[j2 * p + i] = wrow * x * a[j2 * p + i];
    }
  }
}

// Each row adds root = (prod_j d_j)^(1/m), with d_j = a^2 + epsilon. Second derivatives couple
// only loadings in the same row.
void a_a_geomin(const ColMat& A, double epsilon, double& f, ColMat& grad, PackedSym& hess) {
  const Index p = A.rows();
  const Index m = A.cols();
  const Index n = p * m;
  const double* a = A.data();
  const double e = 1.0 / static_cast<double>(m);
  const double dm = static_cast<double>(m);
  grad.assign(p, m, 0.0);
  hess.assign(n, 0.0);
  double* g = grad.data();
  std::vector<double> d(static_cast<std::size_t>(m));
  f = 0.0;
  for (Index i = 0; i < p; ++i) {
    double prod = 1.0;
    for (Index j = 0; j < m; ++j) {
      d[static_cast<std::size_t>(j)] = a[j * p + i] * a[j * p + i] + epsilon;
      prod *= d[static_cast<std::size_t>(j)];
    }
    const double root = std::pow(prod, e);
    f += root;
    if (m == 1) {
      // The row term is the square plus epsilon itself.
      g[i] = 2.0 * a[i];
      hess(i + 1, i + 1) = 2.0;
      continue;
    }
    if (prod == 0.0) continue;  // not differentiable there; the row counts as constant
    for (Index j = 0; j < m; ++j) {
      const Index k = j * p + i;
      const double dj = d[static_cast<std::size_t>(j)];
      const double x = a[k];
      // The gradient is root * (1/m) * 2a / d_j. For example, m = 2, row (1, 1) and epsilon = 0
      // give root = 1 and g = 1, matching |a1 a2|.
      g[k] = 2.0 * x * root / (dm * dj);
      double* row = hess.row(k + 1);
      // Differentiating again leaves epsilon + (2/m - 1) x^2 in the numerator. In the example this
      // is 0, since |a1 a2| is linear in a1.
      row[k] = 2.0 * root * (epsilon + (2.0 / dm - 1.0) * (x * x)) / (dm * (dj * dj));
      for (Index j2 = 0; j2 < j; ++j2) {
        const Index k2 = j2 * p + i;
        row[k2] = 4.0 * x * a[k2] * root / (dm * dm * dj * d[static_cast<std::size_t>(j2)]);
      }
    }
  }
}

}  // namespace

DerivStatus anaders_reg(const util::CritName& name,
                        double par,
                        const ColMat& A,
                        double& f,
                        ColMat& grad,
                        PackedSym& hess) {
  // par goes through cf_kappa with the matrix shape for the Crawford-Ferguson family, and it is
  // epsilon for GEOMIN.
  const std::optional<Criterion> crit = rotation::find_criterion(name);
  if (crit && rotation::is_crawford_ferguson(*crit)) {
    a_a_crawfer(A, rotation::cf_kappa(*crit, A.rows(), A.cols(), par), f, grad, hess);
    return DerivStatus::kOk;
  }
  if (crit && *crit == Criterion::kGeomin) {
    a_a_geomin(A, par, f, grad, hess);
    return DerivStatus::kOk;
  }
  // Every other name, known or not, gives f = -1 with zero derivatives.
  unavailable_result(A, f, grad, hess);
  return DerivStatus::kUnavailable;
}

void anaders_tar(
    const ColMat& A, const ColMat& T, const IntMat& W, double& f, ColMat& grad, PackedSym& hess) {
  // A, T and W are read alike through their flat data. Only elements with W non-zero contribute,
  // so the Hessian is diagonal, with 2 on those elements.
  const Index n = A.size();
  grad.assign(A.rows(), A.cols(), 0.0);
  hess.assign(n, 0.0);
  f = 0.0;
  for (Index k = 0; k < n; ++k) {
    if (W.data()[k] == 0) continue;
    const double e = A.data()[k] - T.data()[k];
    f += e * e;
    grad.data()[k] = 2.0 * e;
    hess(k + 1, k + 1) = 2.0;
  }
}

}  // namespace kelm::rotderivs
