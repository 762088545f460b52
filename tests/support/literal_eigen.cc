/*
 * Reduces a symmetric matrix to tridiagonal form by Householder reflections, then finds the
 * eigenvalues, and optionally eigenvectors, of the tridiagonal matrix by implicit QL steps and
 * sorts them ascending. literal_tred2 or literal_tred2ev runs first: their d and e, with e(1) = 0
 * and e(i) linking rows i - 1 and i, are the input of literal_tqli, and the orthogonal matrix
 * literal_tred2 leaves in a is the z whose columns become eigenvectors.
 */
#include "tests/support/literal_eigen.h"

#include <cmath>
#include <utility>

namespace kelm::testsupport {

using util::ColMat;
using util::Index;
using util::Vec;

namespace {

// Gives sqrt(a^2 + b^2) by factoring out the larger magnitude so the squares cannot overflow: a =
// 3, b = 4 takes the last line, 4 * sqrt(1 + 0.5625) = 5; both zero return 0 instead of dividing 0
// by 0.
double literal_pythag(double a, double b) {
  const double x = std::fabs(a);
  const double y = std::fabs(b);
  if (x > y) return x * std::sqrt(1.0 + (y / x) * (y / x));
  if (y == 0.0) return 0.0;
  return y * std::sqrt(1.0 + (x / y) * (x / y));
}

// Works on rows n down to 2, reading only the lower triangle; row i is divided by the sum of its
// magnitudes before its reflection is formed, and d(i) keeps the reflection's h, zero where the
// row needed none.
void first_pass(ColMat& a, Vec& d, Vec& e, bool store_column) {
  const Index n = a.rows();
  for (Index i = n; i >= 2; --i) {
    const Index l = i - 1;
    double h = 0.0;
    if (l == 1) {
      e(i) = a(i, 1);
    } else {
      double scale = 0.0;
      for (Index k = 1; k <= l; ++k) scale += std::fabs(a(i, k));
      if (scale == 0.0) {
        e(i) = a(i, l);
      } else {
        for (Index k = 1; k <= l; ++k) {
          a(i, k) = a(i, k) / scale;
          h += a(i, k) * a(i, k);
        }
        const double f = a(i, l);
        const double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
        e(i) = scale * g;
        h = h - f * g;
        a(i, l) = f - g;
        // Column i keeps u / h so that literal_tred2 can rebuild the product of the reflections
        // from it.
        if (store_column) {
          for (Index k = 1; k <= l; ++k) a(k, i) = a(i, k) / h;
        }
        for (Index j = 1; j <= l; ++j) {
          double s = 0.0;
          for (Index k = 1; k <= j; ++k) s += a(j, k) * a(i, k);
          for (Index k = j + 1; k <= l; ++k) s += a(k, j) * a(i, k);
          e(j) = s / h;
        }
        double f2 = 0.0;
        for (Index j = 1; j <= l; ++j) f2 += e(j) * a(i, j);
        const double hh = f2 / (h + h);
        for (Index j = 1; j <= l; ++j) e(j) = e(j) - hh * a(i, j);
        for (Index j = 1; j <= l; ++j) {
          for (Index k = 1; k <= j; ++k) a(j, k) = a(j, k) - a(i, j) * e(k) - e(j) * a(i, k);
        }
      }
    }
    d(i) = h;
  }
}

}  // namespace

void literal_tred2(ColMat& a, Vec& d, Vec& e) {
  const Index n = a.rows();
  d.assign(n);
  e.assign(n);
  if (n == 0) return;
  first_pass(a, d, e, true);
  d(1) = 0.0;
  e(1) = 0.0;
  Vec gg(n);
  for (Index i = 1; i <= n; ++i) {
    const Index l = i - 1;
    // A zero h means no reflection was applied at row i, so there is nothing to accumulate for it.
    if (d(i) != 0.0) {
      for (Index k = 1; k <= l; ++k) {
        double s = 0.0;
        for (Index j = 1; j <= l; ++j) s += a(i, j) * a(j, k);
        gg(k) = s;
      }
      for (Index k = 1; k <= l; ++k) {
        for (Index j = 1; j <= l; ++j) a(j, k) = a(j, k) - a(j, i) * gg(k);
      }
    }
    d(i) = a(i, i);
    a(i, i) = 1.0;
    for (Index k = 1; k <= l; ++k) {
      a(i, k) = 0.0;
      a(k, i) = 0.0;
    }
  }
}

void literal_tred2ev(ColMat& a, Vec& d, Vec& e) {
  const Index n = a.rows();
  d.assign(n);
  e.assign(n);
  if (n == 0) return;
  first_pass(a, d, e, false);
  e(1) = 0.0;
  for (Index i = 1; i <= n; ++i) d(i) = a(i, i);
}

void literal_tqli(Vec& d, Vec& e, ColMat* z) {
  const Index n = d.size();
  if (n == 0) return;
  // Shifts e down so that e(i) links d(i) and d(i + 1), with e(n) unused.
  for (Index i = 1; i <= n - 1; ++i) e(i) = e(i + 1);
  e(n) = 0.0;
  for (Index l = 1; l <= n; ++l) {
    for (;;) {
      Index m = l;
      for (; m <= n - 1; ++m) {
        const double dd = std::fabs(d(m)) + std::fabs(d(m + 1));
        // e(m) counts as zero when adding it to the neighbouring diagonal magnitudes does not
        // change their sum.
        if (!(std::fabs(e(m)) + dd > dd) && !(std::fabs(e(m)) + dd < dd)) break;
      }
      if (m == l) break;
      double g = (d(l + 1) - d(l)) / (2.0 * e(l));
      double r = literal_pythag(g, 1.0);
      g = d(m) - d(l) + e(l) / (g + (g >= 0.0 ? r : -r));
      double s = 1.0;
      double c = 1.0;
      double p = 0.0;
      bool restart = false;
      for (Index i = m - 1; i >= l; --i) {
        const double f = s * e(i);
        const double b = c * e(i);
        r = literal_pythag(f, g);
        e(i + 1) = r;
        // A zero r stops the sweep; the shift applied so far is taken out of d(i + 1) and the
        // block is tried again.
        if (!(r > 0.0) && !(r < 0.0)) {
          d(i + 1) = d(i + 1) - p;
          e(m) = 0.0;
          restart = true;
          break;
        }
        s = f / r;
        c = g / r;
        g = d(i + 1) - p;
        r = (d(i) - g) * s + 2.0 * c * b;
        p = s * r;
        d(i + 1) = g + p;
        g = c * r - b;
        if (z != nullptr) {
          for (Index k = 1; k <= z->rows(); ++k) {
            const double t = (*z)(k, i + 1);
            (*z)(k, i + 1) = s * (*z)(k, i) + c * t;
            (*z)(k, i) = c * (*z)(k, i) - s * t;
          }
        }
      }
      if (restart) continue;
      d(l) = d(l) - p;
      e(l) = g;
      e(m) = 0.0;
    }
  }
  // Selection sort into ascending order, moving the matching columns of z with each eigenvalue.
  for (Index i = 1; i <= n - 1; ++i) {
    Index k = i;
    double p = d(i);
    for (Index j = i + 1; j <= n; ++j) {
      if (d(j) < p) {
        k = j;
        p = d(j);
      }
    }
    if (k != i) {
      d(k) = d(i);
      d(i) = p;
      if (z != nullptr) {
        for (Index r = 1; r <= z->rows(); ++r) std::swap((*z)(r, i), (*z)(r, k));
      }
    }
  }
}

}  // namespace kelm::testsupport
