#pragma once

// Helpers shared by the rotation tests: deterministic loading matrices, random planar turns,
// reproduced matrices and small dense algebra for checking transformations (with the shared
// comparisons of tests/support).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "tests/support/numeric.h"
#include "utilities/matrix.h"

namespace kelm::rotation::test {

using testsupport::max_abs_diff;
using testsupport::orthogonality_error;
using util::ColMat;
using util::Index;
using util::PackedSym;

// Uniform deviates in [0, 1) from the raw output of a fixed engine (the same on every
// standard library).
class Uniform {
 public:
  explicit Uniform(std::uint64_t seed) : eng_(seed) {}
  double operator()() { return static_cast<double>(eng_() >> 11) * 0x1.0p-53; }
  double in(double lo, double hi) { return lo + (hi - lo) * (*this)(); }

 private:
  std::mt19937_64 eng_;
};

// A p x m loading matrix of simple structure: variable i loads `main` on factor
// (i mod m) + 1 and small uniform cross loadings elsewhere.
inline ColMat simple_structure(Index p, Index m, std::uint64_t seed, double main = 0.7) {
  Uniform u(seed);
  ColMat a(p, m);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) {
      a(i, j) = (j == (i - 1) % m + 1) ? main + u.in(-0.1, 0.1) : u.in(-0.15, 0.15);
    }
  }
  return a;
}

// A turned by a sequence of planar rotations of every pair with random angles: an orthogonal
// transformation of the columns.
inline ColMat turned(const ColMat& a, std::uint64_t seed) {
  Uniform u(seed);
  ColMat b = a;
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (Index i = 1; i <= b.cols(); ++i) {
      for (Index j = i + 1; j <= b.cols(); ++j) {
        const double th = u.in(-3.0, 3.0);
        const double c = std::cos(th);
        const double s = std::sin(th);
        for (Index r = 1; r <= b.rows(); ++r) {
          const double x = b(r, i);
          const double y = b(r, j);
          b(r, i) = c * x + s * y;
          b(r, j) = c * y - s * x;
        }
      }
    }
  }
  return b;
}

// L Phi L' as a full p x p matrix (Phi null: L L').
inline ColMat reproduced(const ColMat& l, const PackedSym* phi = nullptr) {
  const Index p = l.rows();
  const Index m = l.cols();
  ColMat lp(p, m, 0.0);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) {
      if (phi == nullptr) {
        lp(i, j) = l(i, j);
      } else {
        double s = 0.0;
        for (Index k = 1; k <= m; ++k) s += l(i, k) * (*phi)(k, j);
        lp(i, j) = s;
      }
    }
  }
  ColMat r(p, p, 0.0);
  for (Index i = 1; i <= p; ++i) {
    for (Index k = 1; k <= p; ++k) {
      double s = 0.0;
      for (Index j = 1; j <= m; ++j) s += lp(i, j) * l(k, j);
      r(i, k) = s;
    }
  }
  return r;
}

inline PackedSym identity_phi(Index m) {
  PackedSym phi(m, 0.0);
  for (Index i = 1; i <= m; ++i) phi(i, i) = 1.0;
  return phi;
}

// The m x m matrix X that solves A X = B in the least-squares sense (A p x m of full column
// rank): X = (A'A)^-1 A'B by Gauss-Jordan elimination with partial pivoting.
inline ColMat solve_transform(const ColMat& a, const ColMat& b) {
  const Index m = a.cols();
  ColMat g(m, 2 * m, 0.0);
  for (Index i = 1; i <= m; ++i) {
    for (Index j = 1; j <= m; ++j) {
      double s = 0.0;
      double t = 0.0;
      for (Index r = 1; r <= a.rows(); ++r) {
        s += a(r, i) * a(r, j);
        t += a(r, i) * b(r, j);
      }
      g(i, j) = s;
      g(i, m + j) = t;
    }
  }
  for (Index c = 1; c <= m; ++c) {
    Index piv = c;
    for (Index r = c + 1; r <= m; ++r) {
      if (std::fabs(g(r, c)) > std::fabs(g(piv, c))) piv = r;
    }
    for (Index j = 1; j <= 2 * m; ++j) std::swap(g(c, j), g(piv, j));
    const double d = g(c, c);
    for (Index j = 1; j <= 2 * m; ++j) g(c, j) /= d;
    for (Index r = 1; r <= m; ++r) {
      if (r == c) continue;
      const double f = g(r, c);
      for (Index j = 1; j <= 2 * m; ++j) g(r, j) -= f * g(c, j);
    }
  }
  ColMat x(m, m);
  for (Index i = 1; i <= m; ++i) {
    for (Index j = 1; j <= m; ++j) x(i, j) = g(i, m + j);
  }
  return x;
}

}  // namespace kelm::rotation::test
