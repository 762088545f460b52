#include "utilities/modmatutil2.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/assert.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/process.h"
#include "utilities/modmatutil_detail.h"

namespace kelm::util {

namespace {

std::size_t sz(Index n) { return static_cast<std::size_t>(n); }

// True when v compares neither greater nor less than zero (zero, or NaN).
bool counts_as_zero(double v) { return !(v > 0.0 || v < 0.0); }

// Element (i, j) of a row-packed symmetric matrix, 1-based, either triangle.
double sym_at(const double* s, Index i, Index j) { return s[packed_pos(i, j) - 1]; }

// out[q] = the sum over k = 0 .. len-1, ascending from zero, of c[q][k] u[k], for q = 0 .. 3.
// The four sums run side by side, each in its own order, so the results are those of four
// separate loops; interleaving them only hides the latency of the additions.
void dot4(const double* c0,
          const double* c1,
          const double* c2,
          const double* c3,
          const double* u,
          Index len,
          double* out) {
  double s0 = 0.0;
  double s1 = 0.0;
  double s2 = 0.0;
  double s3 = 0.0;
  for (Index k = 0; k < len; ++k) {
    const double uk = u[k];
    s0 += c0[k] * uk;
    s1 += c1[k] * uk;
    s2 += c2[k] * uk;
    s3 += c3[k] * uk;
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

// out[q] = the sum over k ascending of (column j0 + q of a, leading dimension ld)[k] u[k], for
// the ncols columns starting at j0 (0-based), four at a time.
void column_dots(
    const double* a, Index ld, Index j0, Index ncols, const double* u, Index len, double* out) {
  Index q = 0;
  for (; q + 4 <= ncols; q += 4) {
    const double* c = a + (j0 + q) * ld;
    dot4(c, c + ld, c + 2 * ld, c + 3 * ld, u, len, out + q);
  }
  for (; q < ncols; ++q) {
    const double* c = a + (j0 + q) * ld;
    double sum = 0.0;
    for (Index k = 0; k < len; ++k) sum += c[k] * u[k];
    out[q] = sum;
  }
}

// ---------------------------------------------------------------------------------------------
// Householder reduction, first pass (shared by tred2 and tred2ev)
// ---------------------------------------------------------------------------------------------
//
// a: n x n, column-major, holding the symmetric matrix in both triangles. Rows i = n .. 2 are
// reduced in turn. The leading block that remains to be reduced is kept symmetric in both
// triangles, so that every product with it runs down contiguous columns; its lower triangle
// receives exactly the values of the classic in-place algorithm, which updates the lower
// triangle alone (the upper elements are computed from the same operands in the order of their
// lower twins). On return, for a reflected row i: row i left of the diagonal holds the
// Householder vector u, and, when store_scaled, column i above the diagonal holds u / h.
// d(i) = h (0 when row i needed no reflection), e(i) = T(i, i-1). u_work: n reals.
void householder_pass(double* a, Index n, double* d, double* e, bool store_scaled, double* u_work) {
  for (Index i = n; i >= 2; --i) {
    const Index l = i - 1;
    double h = 0.0;
    double* coli = a + (i - 1) * n;  // rows 1 .. l: row i of the lower triangle, mirrored
    if (l == 1) {
      e[i - 1] = a[i - 1];  // A(i, 1)
    } else {
      double scale = 0.0;
      for (Index k = 0; k < l; ++k) scale += std::fabs(coli[k]);
      if (scale == 0.0) {
        e[i - 1] = coli[l - 1];  // A(i, l)
      } else {
        double* u = u_work;
        for (Index k = 0; k < l; ++k) {
          u[k] = coli[k] / scale;
          h += u[k] * u[k];
        }
        const double f = u[l - 1];
        const double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
        e[i - 1] = scale * g;
        h -= f * g;
        u[l - 1] = f - g;
        // Row i keeps u; column i above the diagonal keeps u / h.
        for (Index k = 0; k < l; ++k) a[k * n + (i - 1)] = u[k];
        if (store_scaled) {
          for (Index k = 0; k < l; ++k) coli[k] = u[k] / h;
        }
        // p = (leading block) u / h, into e(1 .. l); f = p'u; q = p - (f / 2h) u.
        column_dots(a, n, 0, l, u, l, e);
        double fs = 0.0;
        for (Index j = 0; j < l; ++j) {
          e[j] = e[j] / h;
          fs += e[j] * u[j];
        }
        const double hh = fs / (h + h);
        for (Index j = 0; j < l; ++j) e[j] = e[j] - hh * u[j];
        // Leading block -= u q' + q u', element (j, k) of the lower triangle as
        // (A(j, k) - u(j) q(k)) - q(j) u(k); its upper twin (k, j) from the same operands.
        for (Index c = 0; c < l; ++c) {
          double* colc = a + c * n;
          const double uc = u[c];
          const double ec = e[c];
          for (Index r = 0; r < c; ++r) colc[r] = (colc[r] - uc * e[r]) - ec * u[r];
          for (Index r = c; r < l; ++r) colc[r] = (colc[r] - u[r] * ec) - e[r] * uc;
        }
      }
    }
    d[i - 1] = h;
  }
}

// The QL iteration with implicit shifts on (d, e) as the reduction returns them, with the
// rotations applied to the columns of Z when Z is not null, then the ascending sort.
// sqrt(a^2 + b^2) as pythag forms it, here where the QL iteration can have it inline.
inline double hypotenuse(double a, double b) {
  const double x = std::fabs(a);
  const double y = std::fabs(b);
  if (x > y) {
    const double t = y / x;
    return x * std::sqrt(1.0 + t * t);
  }
  if (y == 0.0) return 0.0;
  const double t = x / y;
  return y * std::sqrt(1.0 + t * t);
}

// One plane rotation of two columns of Z (distinct, n rows each).
inline void rotate_columns(
    double* __restrict zi, double* __restrict zi1, Index n, double c, double s) {
  for (Index k = 0; k < n; ++k) {
    const double x = zi[k];
    const double t = zi1[k];
    zi1[k] = s * x + c * t;
    zi[k] = c * x - s * t;
  }
}

void ql_implicit(Vec& d, Vec& e, ColMat* Z) {
  // Sweeps allowed for one eigenvalue: finite input needs a handful; the bound only keeps
  // non-finite input from running forever.
  constexpr int kMaxSweeps = 100000;
  const Index n = d.size();
  KELM_ASSERT(e.size() >= n);
  if (n == 0) return;
  const Index zrows = Z != nullptr ? Z->rows() : 0;
  double* z = Z != nullptr ? Z->data() : nullptr;
  KELM_ASSERT(Z == nullptr || Z->cols() >= n);

  for (Index i = 1; i < n; ++i) e(i) = e(i + 1);
  e(n) = 0.0;

  for (Index l = 1; l <= n; ++l) {
    int sweeps = 0;
    for (;;) {
      Index m = l;
      for (; m <= n - 1; ++m) {
        const double dd = std::fabs(d(m)) + std::fabs(d(m + 1));
        const double t = std::fabs(e(m)) + dd;
        if (!(t > dd) && !(t < dd)) break;
      }
      if (m == l) break;
      if (++sweeps > kMaxSweeps) break;
      double g = (d(l + 1) - d(l)) / (2.0 * e(l));
      double r = hypotenuse(g, 1.0);
      g = d(m) - d(l) + e(l) / (g + (g >= 0.0 ? r : -r));
      double s = 1.0;
      double c = 1.0;
      double p = 0.0;
      bool abandoned = false;
      for (Index i = m - 1; i >= l; --i) {
        const double f = s * e(i);
        const double b = c * e(i);
        r = hypotenuse(f, g);
        e(i + 1) = r;
        if (!(r > 0.0) && !(r < 0.0)) {
          d(i + 1) -= p;
          e(m) = 0.0;
          abandoned = true;
          break;
        }
        s = f / r;
        c = g / r;
        g = d(i + 1) - p;
        r = (d(i) - g) * s + 2.0 * c * b;
        p = s * r;
        d(i + 1) = g + p;
        g = c * r - b;
        if (z != nullptr) rotate_columns(z + (i - 1) * zrows, z + i * zrows, zrows, c, s);
      }
      if (abandoned) continue;
      d(l) -= p;
      e(l) = g;
      e(m) = 0.0;
    }
  }

  // Ascending selection sort; a value moves only for a strictly smaller one.
  for (Index i = 1; i < n; ++i) {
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
        std::swap_ranges(z + (i - 1) * zrows, z + i * zrows, z + (k - 1) * zrows);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tridiagonal eigen-solvers
// ---------------------------------------------------------------------------------------------

void tred2_reduce(ColMat& A, Vec& d, Vec& e) {
  const Index n = A.rows();
  KELM_ASSERT(A.cols() == n);
  if (d.size() != n) d.assign(n);
  if (e.size() != n) e.assign(n);
  if (n == 0) return;
  double* a = A.data();
  // Mirror the lower triangle into the upper one (which the caller may have left unset).
  for (Index c = 1; c < n; ++c) {
    for (Index r = c + 1; r <= n; ++r) a[(r - 1) * n + (c - 1)] = a[(c - 1) * n + (r - 1)];
  }
  std::vector<double> work(sz(n));
  householder_pass(a, n, d.data(), e.data(), true, work.data());
  d(1) = 0.0;
  e(1) = 0.0;
}

void tred2_accumulate(ColMat& A, Vec& d, Vec& e) {
  const Index n = A.rows();
  KELM_ASSERT(A.cols() == n && d.size() == n && e.size() == n);
  if (n == 0) return;
  double* a = A.data();
  std::vector<double> work(sz(2 * n));
  // Accumulate Q from the last reflection to the first, in the leading blocks.
  d(1) = 0.0;
  e(1) = 0.0;
  double* urow = work.data();
  double* gg = work.data() + n;
  for (Index i = 1; i <= n; ++i) {
    const Index l = i - 1;
    double* coli = a + (i - 1) * n;  // u / h above the diagonal
    if (d(i) != 0.0) {
      for (Index j = 0; j < l; ++j) urow[j] = a[j * n + (i - 1)];  // u, row i
      // Block -= (u / h) gg', gg(k) = u' (column k of the block): the outer product of
      // column i's first l elements with gg. Each gg(k) reads column k alone, so all of gg is
      // formed before the update.
      column_dots(a, n, 0, l, urow, l, gg);
      for (Index k = 0; k < l; ++k) {
        double* colk = a + k * n;
        const double g = gg[k];
        for (Index j = 0; j < l; ++j) colk[j] = colk[j] - coli[j] * g;
      }
    }
    d(i) = coli[i - 1];
    coli[i - 1] = 1.0;
    for (Index k = 0; k < l; ++k) {
      a[k * n + (i - 1)] = 0.0;
      coli[k] = 0.0;
    }
  }
}

void tred2(ColMat& A, Vec& d, Vec& e) {
  tred2_reduce(A, d, e);
  tred2_accumulate(A, d, e);
}

void tqli(Vec& d, Vec& e, ColMat& Z) { ql_implicit(d, e, &Z); }

void tred2ev(ColMat& A, Vec& d, Vec& e) {
  const Index n = A.rows();
  KELM_ASSERT(A.cols() == n);
  if (d.size() != n) d.assign(n);
  if (e.size() != n) e.assign(n);
  if (n == 0) return;
  // The reduction runs on a symmetric working copy so that the strict upper triangle of A is
  // left alone; the lower triangle and diagonal are copied back as the reduction leaves them.
  double* a = A.data();
  std::vector<double> w(sz(n * n));
  for (Index c = 1; c <= n; ++c) {
    for (Index r = c; r <= n; ++r) {
      const double v = a[(c - 1) * n + (r - 1)];
      w[sz((c - 1) * n + (r - 1))] = v;
      w[sz((r - 1) * n + (c - 1))] = v;
    }
  }
  std::vector<double> work(sz(n));
  householder_pass(w.data(), n, d.data(), e.data(), false, work.data());
  for (Index c = 1; c <= n; ++c) {
    for (Index r = c; r <= n; ++r) a[(c - 1) * n + (r - 1)] = w[sz((c - 1) * n + (r - 1))];
  }
  e(1) = 0.0;
  for (Index i = 1; i <= n; ++i) d(i) = A(i, i);
}

void tqliev(Vec& d, Vec& e) { ql_implicit(d, e, nullptr); }

double pythag(double a, double b) { return hypotenuse(a, b); }

void orderatd(Vec& x, Index n) {
  KELM_ASSERT(n >= 0 && n <= x.size());
  std::reverse(x.data(), x.data() + n);
}

void orderevs(ColMat& V, Index n) {
  KELM_ASSERT(n >= 0 && n <= V.cols());
  const Index rows = V.rows();
  double* v = V.data();
  for (Index j = 1; j <= n / 2; ++j) {
    std::swap_ranges(v + (j - 1) * rows, v + j * rows, v + (n - j) * rows);
  }
}

// ---------------------------------------------------------------------------------------------
// Inverse symmetric square root
// ---------------------------------------------------------------------------------------------

SymsqrtsStatus symsqrts(Index n, const PackedSym& S, PackedSym& R) {
  KELM_ASSERT(n >= 0 && S.size() >= packed_size(n));
  ColMat u(n, n);
  Vec g(n);
  Vec alpha(n);
  detail::unpack_full(S.data(), n, u.data());
  tred2(u, g, alpha);
  tqli(g, alpha, u);
  bool positive = true;
  for (Index l = 1; l <= n; ++l) {
    if (g(l) <= 0.0) positive = false;
  }
  if (!positive) return SymsqrtsStatus::kNotPositiveDefinite;
  for (Index l = 1; l <= n; ++l) g(l) = 1.0 / std::sqrt(g(l));

  // S has been read completely (R may be S). Row i of R summed over l ascending.
  if (R.size() < packed_size(n)) R.assign(n);
  double* r = R.data();
  std::fill(r, r + packed_size(n), 0.0);
  for (Index i = 1; i <= n; ++i) {
    double* row = r + i * (i - 1) / 2;
    for (Index l = 1; l <= n; ++l) {
      const double* ul = u.col(l);
      const double gu = g(l) * ul[i - 1];
      for (Index j = 0; j < i; ++j) row[j] += gu * ul[j];
    }
  }
  return SymsqrtsStatus::kOk;
}

// ---------------------------------------------------------------------------------------------
// Square-root factorisation and its companions
// ---------------------------------------------------------------------------------------------

namespace {

constexpr double kTriEps = 1.0e-6;

// The running results of tri.
struct TriResults {
  double logdet = 0.0;
  int nullity = 0;
  double ratio = 1.0e100;
  bool not_psd = false;
};

// U(r, c), r < c, from its residual w, the input element a and the pivot U(r, r).
double tri_off_diagonal(double a, double w, double urr, TriResults& res) {
  if (urr != 0.0) return w / urr;
  if (std::fabs(w) > std::fabs(kTriEps * a)) res.not_psd = true;
  return 0.0;
}

// U(c, c) from its residual w and the input element a.
double tri_diagonal(double a, double w, TriResults& res) {
  const double pr = w / std::max(std::fabs(a), kTriEps);
  if (pr < res.ratio) res.ratio = pr;
  if (w > std::fabs(kTriEps * a)) {
    res.logdet += std::log(w);
    return std::sqrt(w);
  }
  if (w < -std::fabs(kTriEps * a)) res.not_psd = true;
  res.logdet = -1.0e100;
  ++res.nullity;
  return 0.0;
}

}  // namespace

void tri(const PackedSym& A, Index n, PackedSym& U, double& logdet, int& nullity, double& ratio) {
  ratio = 1.0e100;
  if (n < 1) {
    platform::write_record(platform::kConsole, " * SUBROUTINE TRI . N =" + platform::fmt_i(4, n));
    platform::end_process(platform::kExitFailed);
  }
  KELM_ASSERT(A.size() >= packed_size(n));
  if (U.size() < packed_size(n)) U.assign(n);
  const double* ap = A.data();
  double* up = U.data();  // may be the same storage as ap: each input element is read before
                          // its position is written
  TriResults res;
  // Columns two at a time: the residuals of (r, c) and (r, c+1) share column r of U and run
  // side by side, each summed in its own ascending order. The diagonal of column c is still
  // settled before that of column c+1, so logdet, nullity and ratio come out as column by
  // column; the order of the off-diagonal tests does not matter.
  Index c = 1;
  for (; c + 1 <= n; c += 2) {
    const Index b0 = c * (c - 1) / 2;
    const Index b1 = b0 + c;
    const double* a0 = ap + b0;
    const double* a1 = ap + b1;
    double* u0 = up + b0;  // column c of U
    double* u1 = up + b1;  // column c + 1
    for (Index r = 1; r < c; ++r) {
      const double x0 = a0[r - 1];
      const double x1 = a1[r - 1];
      const double* ur = up + r * (r - 1) / 2;
      double w0 = x0;
      double w1 = x1;
      for (Index t = 0; t < r - 1; ++t) {
        w0 -= ur[t] * u0[t];
        w1 -= ur[t] * u1[t];
      }
      const double urr = ur[r - 1];
      u0[r - 1] = tri_off_diagonal(x0, w0, urr, res);
      u1[r - 1] = tri_off_diagonal(x1, w1, urr, res);
    }
    {
      const double x0 = a0[c - 1];
      const double x1 = a1[c - 1];
      double w0 = x0;
      double w1 = x1;
      for (Index t = 0; t < c - 1; ++t) {
        w0 -= u0[t] * u0[t];
        w1 -= u0[t] * u1[t];
      }
      u0[c - 1] = tri_diagonal(x0, w0, res);
      u1[c - 1] = tri_off_diagonal(x1, w1, u0[c - 1], res);
    }
    {
      const double x1 = a1[c];
      double w1 = x1;
      for (Index t = 0; t < c; ++t) w1 -= u1[t] * u1[t];
      u1[c] = tri_diagonal(x1, w1, res);
    }
  }
  if (c == n) {
    const Index b0 = c * (c - 1) / 2;
    const double* a0 = ap + b0;
    double* u0 = up + b0;
    for (Index r = 1; r <= c; ++r) {
      const double x = a0[r - 1];
      const double* ur = up + r * (r - 1) / 2;
      double w = x;
      for (Index t = 0; t < r - 1; ++t) w -= ur[t] * u0[t];
      u0[r - 1] = r < c ? tri_off_diagonal(x, w, ur[r - 1], res) : tri_diagonal(x, w, res);
    }
  }
  logdet = res.logdet;
  nullity = res.not_psd ? -res.nullity : res.nullity;
  ratio = res.ratio;
}

void trin(const PackedSym& U, Index n, PackedSym& V) {
  KELM_ASSERT(U.size() >= packed_size(n));
  if (V.size() < packed_size(n)) V.assign(n);
  const double* u = U.data();
  double* v = V.data();  // may be the same storage as u
  std::vector<double> acc(sz(n));
  for (Index i = 1; i <= n; ++i) {
    const Index base = i * (i - 1) / 2;
    const double uii = u[base + i - 1];
    const double w = uii != 0.0 ? 1.0 / uii : 0.0;
    // acc(j) = 0 - sum over k = j .. i-1 of U(k, i) V(j, k), by columns k of V so that each
    // acc(j) still takes its terms in ascending k. Column i of U is read completely before
    // column i of V is written.
    std::fill(acc.begin(), acc.begin() + (i - 1), 0.0);
    for (Index k = 1; k <= i - 1; ++k) {
      const double uki = u[base + k - 1];
      const double* vk = v + k * (k - 1) / 2;
      for (Index j = 0; j < k; ++j) acc[sz(j)] = acc[sz(j)] - uki * vk[j];
    }
    for (Index j = 0; j < i - 1; ++j) v[base + j] = acc[sz(j)] * w;
    v[base + i - 1] = w;
  }
}

void tmpyx(const PackedSym& U, Index n, double* x, double* y) {
  KELM_ASSERT(U.size() >= packed_size(n) && x != y);
  const double* u = U.data();
  std::fill(y, y + n, 0.0);
  for (Index i = 1; i <= n; ++i) {
    const double xi = x[i - 1];
    if (xi != 0.0) {
      for (Index j = i; j <= n; ++j) y[j - 1] += xi * u[j * (j - 1) / 2 + i - 1];
    }
  }
  std::copy(y, y + n, x);
}

void tmpyx(const PackedSym& U, Index n, Vec& x, Vec& y) {
  KELM_ASSERT(x.size() >= n);
  if (y.size() < n) y.assign(n);
  tmpyx(U, n, x.data(), y.data());
}

void insft(const PackedSym& U, Index n, PackedSym& C) {
  KELM_ASSERT(U.size() >= packed_size(n));
  if (C.size() < packed_size(n)) C.assign(n);
  const double* u = U.data();
  double* c = C.data();  // may be the same storage as u
  if (c != u) std::copy(u, u + packed_size(n), c);
  std::vector<double> w(sz(n + 1));  // 1-based: w[j] = U(i, j)
  for (Index i = n; i >= 1; --i) {
    const double uii = c[packed_pos(i, i) - 1];
    if (uii == 0.0) {
      for (Index j = i; j <= n; ++j) c[packed_pos(j, i) - 1] = 0.0;
      continue;
    }
    for (Index j = i; j <= n; ++j) w[sz(j)] = c[packed_pos(j, i) - 1];
    for (Index j = n; j >= i; --j) {
      double x = j == i ? 1.0 / w[sz(i)] : 0.0;
      // k = n .. i+1: C(k, j) below row j (column j of the lower triangle), then on and left
      // of the diagonal (row j), keeping the descending order.
      Index k = n;
      for (; k > j && k > i; --k) x -= w[sz(k)] * c[k * (k - 1) / 2 + j - 1];
      const double* rowj = c + j * (j - 1) / 2;
      for (; k > i; --k) x -= w[sz(k)] * rowj[k - 1];
      c[packed_pos(j, i) - 1] = x / w[sz(i)];
    }
  }
}

void forsol(const PackedSym& U, Index n, const double* B, Index ncol, Index ld, double* X) {
  KELM_ASSERT(U.size() >= packed_size(n) && ld >= n);
  const double* u = U.data();
  for (Index q = 0; q < ncol; ++q) {
    const double* bq = B + q * ld;
    double* xq = X + q * ld;  // may be bq
    for (Index i = 1; i <= n; ++i) {
      const double* ui = u + i * (i - 1) / 2;  // column i of U
      double s = 0.0;
      for (Index j = 0; j < i - 1; ++j) s += ui[j] * xq[j];
      const double t = bq[i - 1] - s;
      const double uii = ui[i - 1];
      xq[i - 1] = uii != 0.0 ? t / uii : 0.0;
    }
  }
}

void forsol(const PackedSym& U, Index n, const ColMat& B, Index ncol, Index ld, ColMat& X) {
  KELM_ASSERT(B.size() >= ld * ncol);
  if (&X != &B && X.size() < ld * ncol) X.assign(ld, ncol);
  forsol(U, n, B.data(), ncol, ld, X.data());
}

// ---------------------------------------------------------------------------------------------
// Sweeps
// ---------------------------------------------------------------------------------------------

void sweepns(ColMat& A, Index n, Index p, Index q) {
  KELM_ASSERT(A.rows() >= n && A.cols() >= n && p >= 1 && p <= n && q >= 1 && q <= n);
  detail::sweep_full(A.data(), A.rows(), n, p, q);
}

void sweeps(PackedSym& S, std::vector<std::int32_t>& signs, Index n, Index k) {
  KELM_ASSERT(S.size() >= packed_size(n) && static_cast<Index>(signs.size()) >= n);
  KELM_ASSERT(k >= 1 && k <= n);
  double* s = S.data();
  auto g = [&signs](Index r) { return signs[sz(r - 1)]; };
  const Index bk = k * (k - 1) / 2;  // row k starts after bk
  const double d = s[bk + k - 1];

  // vk(j) = v(k, j), the pivot row of the represented matrix (j != k).
  std::vector<double> vk(sz(n + 1));
  for (Index j = 1; j < k; ++j) vk[sz(j)] = s[bk + j - 1];
  for (Index j = k + 1; j <= n; ++j) {
    vk[sz(j)] = static_cast<double>(g(k) * g(j)) * s[j * (j - 1) / 2 + k - 1];
  }

  for (Index i = 1; i <= n; ++i) {
    if (i == k) continue;
    double* row = s + i * (i - 1) / 2;
    const double vik = i > k ? row[k - 1] : static_cast<double>(g(i) * g(k)) * s[bk + i - 1];
    const double b = vik / d;
    const Index left = std::min(i, k - 1);
    for (Index j = 1; j <= left; ++j) row[j - 1] = row[j - 1] - vk[sz(j)] * b;
    for (Index j = k + 1; j <= i; ++j) row[j - 1] = row[j - 1] - vk[sz(j)] * b;
  }
  const double rd = 1.0 / d;
  for (Index j = 1; j < k; ++j) s[bk + j - 1] = s[bk + j - 1] * rd;
  for (Index i = k + 1; i <= n; ++i) {
    double& sik = s[i * (i - 1) / 2 + k - 1];
    sik = -(rd * sik);
  }
  s[bk + k - 1] = rd;
  signs[sz(k - 1)] = -signs[sz(k - 1)];
}

// ---------------------------------------------------------------------------------------------
// Packed matrix-vector kernels
// ---------------------------------------------------------------------------------------------

void diagasap(const ColMat& A, Index n, Index m, const PackedSym& S, Vec& d) {
  KELM_ASSERT(A.size() >= n * m && S.size() >= packed_size(m));
  if (d.size() < n) d.assign(n);
  const double* a = A.data();
  const double* s = S.data();
  double* dd = d.data();
  std::fill(dd, dd + n, 0.0);
  for (Index j = 1; j <= m; ++j) {
    const double* aj = a + (j - 1) * n;
    for (Index k = 1; k <= m; ++k) {
      const double skj = sym_at(s, k, j);
      const double* ak = a + (k - 1) * n;
      for (Index i = 0; i < n; ++i) dd[i] += (skj * ak[i]) * aj[i];
    }
  }
}

void smpyx(const PackedSym& S, Index n, const double* x, double* y) {
  KELM_ASSERT(S.size() >= packed_size(n) && x != y);
  const double* s = S.data();
  std::fill(y, y + n, 0.0);
  for (Index i = 1; i <= n; ++i) {
    const double xi = x[i - 1];
    if (counts_as_zero(xi)) continue;
    const double* row = s + i * (i - 1) / 2;
    for (Index j = 1; j < i; ++j) y[j - 1] += xi * row[j - 1];
    for (Index j = i; j <= n; ++j) y[j - 1] += xi * s[j * (j - 1) / 2 + i - 1];
  }
}

void smpyx(const PackedSym& S, Index n, const Vec& x, Vec& y) {
  KELM_ASSERT(x.size() >= n);
  if (y.size() < n) y.assign(n);
  smpyx(S, n, x.data(), y.data());
}

void s2mpyx(const PackedSym& S, Index n, const double* x, double* y) {
  KELM_ASSERT(S.size() >= packed_size(n) && x != y);
  const double* s = S.data();
  std::fill(y, y + n, 0.0);
  for (Index i = 1; i <= n; ++i) {
    const double xi = x[i - 1];
    if (counts_as_zero(xi)) continue;
    const double* row = s + i * (i - 1) / 2;
    for (Index j = 1; j < i; ++j) y[j - 1] += (row[j - 1] * row[j - 1]) * xi;
    for (Index j = i; j <= n; ++j) {
      const double sij = s[j * (j - 1) / 2 + i - 1];
      y[j - 1] += (sij * sij) * xi;
    }
  }
}

void s2mpyx(const PackedSym& S, Index n, const Vec& x, Vec& y) {
  KELM_ASSERT(x.size() >= n);
  if (y.size() < n) y.assign(n);
  s2mpyx(S, n, x.data(), y.data());
}

void diabpbas(const double* a, const double* b, const PackedSym& S, Index n, double* d) {
  KELM_ASSERT(S.size() >= packed_size(n) && d != a && d != b);
  const double* s = S.data();
  std::fill(d, d + n, 0.0);
  for (Index i = 1; i <= n; ++i) {
    const double ai = a[i - 1];
    const double bi = b[i - 1];
    if (counts_as_zero(ai) && counts_as_zero(bi)) continue;
    double sum = 0.0;
    for (Index j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double aj = a[j - 1];
      const double bj = b[j - 1];
      if (counts_as_zero(aj) && counts_as_zero(bj)) continue;
      const double sij = sym_at(s, i, j);
      if (counts_as_zero(sij)) continue;
      sum += (bj * ai + aj * bi) * sij;
    }
    d[i - 1] = sum;
  }
}

void diabpbas(const Vec& a, const Vec& b, const PackedSym& S, Index n, Vec& d) {
  KELM_ASSERT(a.size() >= n && b.size() >= n);
  if (d.size() < n) d.assign(n);
  diabpbas(a.data(), b.data(), S, n, d.data());
}

void dsabpbas(const double* a, const double* b, const PackedSym& S, Index n, double* d) {
  KELM_ASSERT(S.size() >= packed_size(n) && d != a && d != b);
  const double* s = S.data();
  std::fill(d, d + n, 0.0);
  for (Index i = 1; i <= n; ++i) {
    double sum = 0.0;
    for (Index k = 1; k <= n; ++k) {
      const double ak = a[k - 1];
      const double bk = b[k - 1];
      if (counts_as_zero(ak) && counts_as_zero(bk)) continue;
      const double sik = sym_at(s, i, k);
      if (counts_as_zero(sik)) continue;
      for (Index j = 1; j <= n; ++j) {
        if (j == k) continue;
        const double aj = a[j - 1];
        const double bj = b[j - 1];
        if (counts_as_zero(aj) && counts_as_zero(bj)) continue;
        const double sij = sym_at(s, i, j);
        if (counts_as_zero(sij)) continue;
        sum += ((bj * ak + aj * bk) * sij) * sik;
      }
    }
    d[i - 1] = sum;
  }
}

void dsabpbas(const Vec& a, const Vec& b, const PackedSym& S, Index n, Vec& d) {
  KELM_ASSERT(a.size() >= n && b.size() >= n);
  if (d.size() < n) d.assign(n);
  dsabpbas(a.data(), b.data(), S, n, d.data());
}

}  // namespace kelm::util
