#pragma once

// Dense references for the bordered-method tests: derivative matrices of the model
// correlations, the information matrices from them, a dense inverse; report capture from the
// shared test helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/numeric.h"
#include "tests/support/report_capture.h"
#include "utilities/matrix.h"

namespace kelm::stderrors::test {

using testsupport::box;
using testsupport::fmt17;
using testsupport::ReportCapture;
using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

// P = L Phi L' with unit diagonal as a full matrix.
inline ColMat model_correlations(const ColMat& L, const PackedSym& Phi) {
  const Index p = L.rows();
  const Index m = L.cols();
  ColMat P(p, p);
  for (Index u = 1; u <= p; ++u) {
    for (Index v = 1; v <= p; ++v) {
      double s = 0.0;
      for (Index a = 1; a <= m; ++a) {
        for (Index b = 1; b <= m; ++b) s += L(u, a) * Phi(a, b) * L(v, b);
      }
      P(u, v) = u == v ? 1.0 : s;
    }
  }
  return P;
}

// Derivative matrices dP/dtheta (diagonal 0) of every free parameter (loadings in vec order,
// then for an oblique set the correlations (2,1), (3,1), (3,2), ...), by central differences.
// P is linear in each single parameter off the diagonal, so the differences are exact up to
// rounding.
inline std::vector<ColMat> derivative_matrices(const ColMat& L0,
                                               const PackedSym& Phi0,
                                               bool oblique) {
  const Index p = L0.rows();
  const Index m = L0.cols();
  std::vector<ColMat> out;
  const double h = 0.5;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      ColMat Lp = L0, Lm = L0;
      Lp(i, j) += h;
      Lm(i, j) -= h;
      const ColMat Pp = model_correlations(Lp, Phi0);
      const ColMat Pm = model_correlations(Lm, Phi0);
      ColMat D(p, p);
      for (Index u = 1; u <= p; ++u) {
        for (Index v = 1; v <= p; ++v) D(u, v) = (Pp(u, v) - Pm(u, v)) / (2.0 * h);
      }
      out.push_back(D);
    }
  }
  if (!oblique) return out;
  for (Index l = 2; l <= m; ++l) {
    for (Index k = 1; k < l; ++k) {
      PackedSym Pp = Phi0, Pm = Phi0;
      Pp(l, k) += h;
      Pm(l, k) -= h;
      const ColMat A = model_correlations(L0, Pp);
      const ColMat B = model_correlations(L0, Pm);
      ColMat D(p, p);
      for (Index u = 1; u <= p; ++u) {
        for (Index v = 1; v <= p; ++v) D(u, v) = (A(u, v) - B(u, v)) / (2.0 * h);
      }
      out.push_back(D);
    }
  }
  return out;
}

// Inverse of a non-singular square matrix by Gauss-Jordan elimination with partial pivoting.
inline ColMat dense_inverse(const ColMat& A0) {
  const Index n = A0.rows();
  ColMat A = A0;
  ColMat X = testsupport::identity(n);
  for (Index c = 1; c <= n; ++c) {
    Index piv = c;
    for (Index r = c + 1; r <= n; ++r) {
      if (std::fabs(A(r, c)) > std::fabs(A(piv, c))) piv = r;
    }
    for (Index k = 1; k <= n; ++k) {
      std::swap(A(c, k), A(piv, k));
      std::swap(X(c, k), X(piv, k));
    }
    const double d = A(c, c);
    for (Index k = 1; k <= n; ++k) {
      A(c, k) /= d;
      X(c, k) /= d;
    }
    for (Index r = 1; r <= n; ++r) {
      if (r == c) continue;
      const double f = A(r, c);
      if (f == 0.0) continue;
      for (Index k = 1; k <= n; ++k) {
        A(r, k) -= f * A(c, k);
        X(r, k) -= f * X(c, k);
      }
    }
  }
  return X;
}

inline double trace_product(const ColMat& A, const ColMat& B) {
  double t = 0.0;
  for (Index i = 1; i <= A.rows(); ++i) {
    for (Index k = 1; k <= A.cols(); ++k) t += A(i, k) * B(k, i);
  }
  return t;
}

// The leading n x n block of a packed matrix as a full matrix.
inline ColMat leading_block(const PackedSym& S, Index n) {
  ColMat F(n, n);
  for (Index i = 1; i <= n; ++i) {
    for (Index j = 1; j <= n; ++j) F(i, j) = S.at(util::packed_pos(i, j));
  }
  return F;
}

// Largest |a(i,j) - b(i,j)| relative to the largest |b(i,j)| (or 1 when that is below 1).
inline double relative_diff(const ColMat& a, const ColMat& b) {
  const double scale = std::max(1.0, testsupport::max_abs(b));
  return testsupport::max_abs_diff(a, b) / scale;
}

}  // namespace kelm::stderrors::test
