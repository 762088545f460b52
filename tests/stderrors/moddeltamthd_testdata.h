#pragma once

// Helpers of the delta-theorem tests: exact canonical solutions (Shat = L L' + Psi with unit
// diagonal and L' Psi^-1 L diagonal), and the large-sample covariances of such a solution
// obtained independently of the closed forms, as the bordered inverse of the normal-theory
// information matrix formed from explicit derivative matrices.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "rotation/modrotation.h"
#include "tests/support/numeric.h"
#include "utilities/matrix.h"

namespace kelm::stderrors::test {

using testsupport::matmul;
using testsupport::transpose;
using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

struct Solution {
  ColMat L;     // p x m canonical loadings
  Vec Psi;      // p unique variances, 1 - row sums of squares of L
  PackedSym S;  // L L' off the diagonal, 1.0 on it
};

// The correlation structure of loadings L: off-diagonal L L', unit diagonal.
inline PackedSym reproduced_correlations(const ColMat& L) {
  const Index p = L.rows();
  PackedSym S(p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j < i; ++j) {
      double s = 0.0;
      for (Index k = 1; k <= L.cols(); ++k) s += L(i, k) * L(j, k);
      S(i, j) = s;
    }
    S(i, i) = 1.0;
  }
  return S;
}

inline Vec uniquenesses(const ColMat& L) {
  Vec psi(L.rows());
  for (Index i = 1; i <= L.rows(); ++i) {
    double h = 0.0;
    for (Index k = 1; k <= L.cols(); ++k) h += L(i, k) * L(i, k);
    psi(i) = 1.0 - h;
  }
  return psi;
}

// Loadings turned to the canonical orientation for their own unique variances.
inline Solution canonical(ColMat L) {
  Solution s;
  s.Psi = uniquenesses(L);
  EXPECT_EQ(rotation::rotcanon(L, s.Psi), 0);
  s.L = std::move(L);
  s.Psi = uniquenesses(s.L);
  s.S = reproduced_correlations(s.L);
  return s;
}

// A canonical solution with p variables and m factors: each variable loads between 0.5 and
// 0.8 on one factor and up to 0.25 on the others, turned to the canonical orientation.
inline Solution random_solution(Index p, Index m, std::uint64_t seed) {
  const ColMat u = testsupport::random_matrix(p, m, seed, 0.0, 1.0);
  ColMat L(p, m);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) {
      L(i, j) = j == (i - 1) % m + 1 ? 0.5 + 0.3 * u(i, j) : 0.25 * (u(i, j) - 0.3);
    }
  }
  return canonical(std::move(L));
}

// Inverse of a general square matrix by Gauss-Jordan elimination with partial pivoting.
inline ColMat inverse(ColMat a) {
  const Index n = a.rows();
  ColMat x = testsupport::identity(n);
  for (Index c = 1; c <= n; ++c) {
    Index piv = c;
    for (Index r = c + 1; r <= n; ++r) {
      if (std::fabs(a(r, c)) > std::fabs(a(piv, c))) piv = r;
    }
    for (Index k = 1; k <= n; ++k) {
      std::swap(a(c, k), a(piv, k));
      std::swap(x(c, k), x(piv, k));
    }
    const double d = a(c, c);
    for (Index k = 1; k <= n; ++k) {
      a(c, k) /= d;
      x(c, k) /= d;
    }
    for (Index r = 1; r <= n; ++r) {
      if (r == c) continue;
      const double f = a(r, c);
      if (f == 0.0) continue;
      for (Index k = 1; k <= n; ++k) {
        a(r, k) -= f * a(c, k);
        x(r, k) -= f * x(c, k);
      }
    }
  }
  return x;
}

// The normal-theory covariances (times N - 1) of a model Sigma(theta) at a solution, under
// constraints: the leading block of the inverse of [F C'; C 0], F(a, b) = 1/2 tr(W Da W Db)
// with W = Sigma^-1, C the constraint Jacobian (one row per constraint).
inline ColMat constrained_covariance(const ColMat& W,
                                     const std::vector<ColMat>& derivs,
                                     const ColMat& C,
                                     Index nlead) {
  const Index n = static_cast<Index>(derivs.size());
  const Index q = C.rows();
  std::vector<ColMat> wd;
  wd.reserve(derivs.size());
  for (const ColMat& d : derivs) wd.push_back(matmul(W, d));
  ColMat K(n + q, n + q, 0.0);
  for (Index a = 1; a <= n; ++a) {
    for (Index b = 1; b <= n; ++b) {
      const ColMat& x = wd[static_cast<std::size_t>(a - 1)];
      const ColMat& y = wd[static_cast<std::size_t>(b - 1)];
      double tr = 0.0;
      for (Index i = 1; i <= x.rows(); ++i) {
        for (Index k = 1; k <= x.rows(); ++k) tr += x(i, k) * y(k, i);
      }
      K(a, b) = 0.5 * tr;
    }
  }
  for (Index c = 1; c <= q; ++c) {
    for (Index a = 1; a <= n; ++a) {
      K(n + c, a) = C(c, a);
      K(a, n + c) = C(c, a);
    }
  }
  const ColMat inv = inverse(K);
  ColMat lead(nlead, nlead);
  for (Index b = 1; b <= nlead; ++b) {
    for (Index a = 1; a <= nlead; ++a) lead(a, b) = inv(a, b);
  }
  return lead;
}

// Covariances (times N - 1) of the standardised canonical loadings in vec order: parameters
// the loadings and the logarithms of p free scales, Sigma = D P(L) D at D = I with P(L) the
// unit-diagonal correlation structure, constraints L' Psi(L)^-1 L off the diagonal with
// Psi(L) = I - diag(L L').
inline ColMat canonical_loading_covariance(const Solution& s) {
  const Index p = s.L.rows();
  const Index m = s.L.cols();
  const ColMat& L = s.L;
  const ColMat P = testsupport::unpack(s.S);
  const ColMat W = inverse(P);
  std::vector<ColMat> derivs;
  for (Index k = 1; k <= m; ++k) {
    for (Index i = 1; i <= p; ++i) {
      ColMat d(p, p, 0.0);
      for (Index r = 1; r <= p; ++r) {
        if (r == i) continue;
        d(i, r) = L(r, k);
        d(r, i) = L(r, k);
      }
      derivs.push_back(std::move(d));
    }
  }
  for (Index i = 1; i <= p; ++i) {
    ColMat d(p, p, 0.0);
    for (Index r = 1; r <= p; ++r) {
      d(i, r) += P(i, r);
      d(r, i) += P(r, i);
    }
    derivs.push_back(std::move(d));
  }
  const Index q = m * (m - 1) / 2;
  ColMat C(q, p * m + p, 0.0);
  Index c = 0;
  for (Index r = 1; r <= m; ++r) {
    for (Index t = r + 1; t <= m; ++t) {
      ++c;
      for (Index j = 1; j <= p; ++j) {
        const double u = s.Psi(j);
        for (Index k = 1; k <= m; ++k) {
          double v = 2.0 * L(j, r) * L(j, t) * L(j, k) / (u * u);
          if (k == r) v += L(j, t) / u;
          if (k == t) v += L(j, r) / u;
          C(c, (k - 1) * p + j) = v;
        }
      }
    }
  }
  return constrained_covariance(W, derivs, C, p * m);
}

// Covariances (times N - 1) of the unique variances fitted to a covariance matrix: parameters
// the loadings and the unique variances, Sigma = L L' + Psi, constraints L' Psi^-1 L off the
// diagonal. Returned as the p x p block of the unique variances.
inline ColMat uniqueness_covariance(const Solution& s) {
  const Index p = s.L.rows();
  const Index m = s.L.cols();
  const ColMat& L = s.L;
  const ColMat W = inverse(testsupport::unpack(s.S));
  std::vector<ColMat> derivs;
  for (Index k = 1; k <= m; ++k) {
    for (Index i = 1; i <= p; ++i) {
      ColMat d(p, p, 0.0);
      for (Index r = 1; r <= p; ++r) {
        d(i, r) += L(r, k);
        d(r, i) += L(r, k);
      }
      derivs.push_back(std::move(d));
    }
  }
  for (Index i = 1; i <= p; ++i) {
    ColMat d(p, p, 0.0);
    d(i, i) = 1.0;
    derivs.push_back(std::move(d));
  }
  const Index q = m * (m - 1) / 2;
  const Index n = p * m + p;
  ColMat C(q, n, 0.0);
  Index c = 0;
  for (Index r = 1; r <= m; ++r) {
    for (Index t = r + 1; t <= m; ++t) {
      ++c;
      for (Index j = 1; j <= p; ++j) {
        const double u = s.Psi(j);
        C(c, (r - 1) * p + j) += L(j, t) / u;
        C(c, (t - 1) * p + j) += L(j, r) / u;
        C(c, p * m + j) = -L(j, r) * L(j, t) / (u * u);
      }
    }
  }
  const ColMat all = constrained_covariance(W, derivs, C, n);
  ColMat psi(p, p);
  for (Index l = 1; l <= p; ++l) {
    for (Index k = 1; k <= p; ++k) psi(k, l) = all(p * m + k, p * m + l);
  }
  return psi;
}

// The packed matrix as a full one, each element times f.
inline ColMat full_scaled(const PackedSym& s, double f) {
  ColMat a = testsupport::unpack(s);
  for (Index k = 0; k < a.size(); ++k) a.data()[k] *= f;
  return a;
}

}  // namespace kelm::stderrors::test
