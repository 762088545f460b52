#include "utilities/modmatutil.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/assert.h"
#include "utilities/modmatutil_detail.h"

namespace kelm::util {

namespace {

std::size_t sz(Index n) { return static_cast<std::size_t>(n); }

// y[j] += x(j, k) t(k) for k = 0 .. count-1 in this order, j = 0 .. len-1, where column k of
// x starts at x + k ldx and t(k) = t[k tstride]. Four columns are added per pass over y; each
// y[j] still takes its terms one at a time in ascending k, as separate passes would.
void add_columns(
    double* y, Index len, const double* x, Index ldx, const double* t, Index tstride, Index count) {
  Index k = 0;
  for (; k + 4 <= count; k += 4) {
    const double* x0 = x + k * ldx;
    const double* x1 = x0 + ldx;
    const double* x2 = x1 + ldx;
    const double* x3 = x2 + ldx;
    const double t0 = t[k * tstride];
    const double t1 = t[(k + 1) * tstride];
    const double t2 = t[(k + 2) * tstride];
    const double t3 = t[(k + 3) * tstride];
    for (Index j = 0; j < len; ++j) {
      double r = y[j];
      r += x0[j] * t0;
      r += x1[j] * t1;
      r += x2[j] * t2;
      r += x3[j] * t3;
      y[j] = r;
    }
  }
  for (; k < count; ++k) {
    const double* xk = x + k * ldx;
    const double tk = t[k * tstride];
    for (Index j = 0; j < len; ++j) y[j] += xk[j] * tk;
  }
}

// prod(i, j) = sum over k = 1 .. m of A(i, k) S(k, j), for the n x m matrix A (leading
// dimension n) and the packed S of order m; prod is n x m, column-major, and is cleared first.
void times_packed(const double* a, Index n, Index m, const double* s, double* prod) {
  std::fill(prod, prod + n * m, 0.0);
  std::vector<double> sj(sz(m));  // column j of S
  for (Index j = 1; j <= m; ++j) {
    for (Index k = 1; k <= m; ++k) sj[sz(k - 1)] = s[packed_pos(k, j) - 1];
    add_columns(prod + (j - 1) * n, n, a, n, sj.data(), 1, m);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Products with row-packed symmetric matrices
// ---------------------------------------------------------------------------------------------

void prodasap(const PackedSym& S, const ColMat& A, PackedSym& C) {
  const Index n = A.rows();
  const Index m = A.cols();
  KELM_ASSERT(S.size() >= packed_size(m));
  const double* a = A.data();

  // AS = A S.
  std::vector<double> as(sz(n * m));
  times_packed(a, n, m, S.data(), as.data());

  // Row i of the result: C(i, j) = sum over k of A(j, k) AS(i, k), j = 1 .. i, accumulated
  // column k of A at a time so that each element still sums in ascending k.
  std::vector<double> out(sz(packed_size(n)), 0.0);
  // With no columns (m = 0) the product is zero and AS holds no storage to point into.
  for (Index i = 1; m > 0 && i <= n; ++i) {
    add_columns(out.data() + i * (i - 1) / 2, i, a, n, as.data() + (i - 1), n, m);
  }

  // S and A have been read completely: C may be S.
  if (C.order() != n) C.assign(n);
  std::copy(out.begin(), out.end(), C.data());
}

void prodrsr(const PackedSym& X, const PackedSym& Y, Index n, PackedSym& C) {
  KELM_ASSERT(X.size() >= packed_size(n) && Y.size() >= packed_size(n));
  const double* x = X.data();

  std::vector<double> yf(sz(n * n));
  detail::unpack_full(Y.data(), n, yf.data());

  // RS = Y X: RS(j, i) = sum over k of Y(j, k) X(k, i), one column of Y at a time.
  std::vector<double> rs(sz(n * n));
  times_packed(yf.data(), n, n, x, rs.data());

  // C(i, j) = sum over k of RS(i, k) Y(k, j), j <= i; Y(k, j) = Y(j, k) is column k of Y.
  std::vector<double> out(sz(packed_size(n)), 0.0);
  for (Index i = 1; i <= n; ++i) {
    add_columns(out.data() + i * (i - 1) / 2, i, yf.data(), n, rs.data() + (i - 1), n, n);
  }

  // X and Y have been read completely: C may be either of them.
  if (C.size() < packed_size(n)) C.assign(n);
  std::copy(out.begin(), out.end(), C.data());
}

void prodrs(const PackedSym& R, const PackedSym& S, ColMat& C) {
  const Index n = R.order();
  KELM_ASSERT(S.size() >= packed_size(n));
  if (C.rows() != n || C.cols() != n) C.assign(n, n);
  std::vector<double> rf(sz(n * n));
  detail::unpack_full(R.data(), n, rf.data());
  times_packed(rf.data(), n, n, S.data(), C.data());
}

void prodas(const PackedSym& S, const ColMat& A, ColMat& C) {
  const Index n = A.rows();
  const Index m = A.cols();
  KELM_ASSERT(S.size() >= packed_size(m));
  std::vector<double> as(sz(n * m));
  times_packed(A.data(), n, m, S.data(), as.data());
  // A has been read completely: C may be A.
  if (C.rows() != n || C.cols() != m) C.assign(n, m);
  std::copy(as.begin(), as.end(), C.data());
}

ColMat outerprod(const Vec& a, const Vec& b) {
  const Index n = a.size();
  const Index m = b.size();
  ColMat r(n, m);
  for (Index j = 1; j <= m; ++j) {
    double* rj = r.col(j);
    const double bj = b(j);
    for (Index i = 0; i < n; ++i) rj[i] = a.data()[i] * bj;
  }
  return r;
}

namespace detail {

void unpack_full(const double* s, Index n, double* full) {
  for (Index i = 1; i <= n; ++i) {
    const double* row = s + i * (i - 1) / 2;  // row i of the lower triangle, columns 1 .. i
    for (Index j = 1; j <= i; ++j) {
      full[(j - 1) * n + (i - 1)] = row[j - 1];
      full[(i - 1) * n + (j - 1)] = row[j - 1];
    }
  }
}

void sweep_full(double* a, Index ld, Index n, Index p, Index q) {
  const double d = a[(q - 1) * ld + (p - 1)];
  const double rd = 1.0 / d;
  double* cq = a + (q - 1) * ld;
  for (Index j = 1; j <= n; ++j) {
    double* cj = a + (j - 1) * ld;
    if (j != q) {
      const double t = cj[p - 1];
      for (Index i = 0; i < p - 1; ++i) cj[i] = cj[i] - (t * cq[i]) / d;
      for (Index i = p; i < n; ++i) cj[i] = cj[i] - (t * cq[i]) / d;
    }
    cj[p - 1] = cj[p - 1] * rd;
  }
  for (Index i = 0; i < n; ++i) cq[i] = -(rd * cq[i]);
  cq[p - 1] = rd;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Cholesky factorisation of a full matrix
// ---------------------------------------------------------------------------------------------

CholeskiStatus choleski(ColMat& A) {
  const Index n = A.rows();
  KELM_ASSERT(A.cols() == n);
  double* a = A.data();
  // s(j), j = i .. n: the residual of element (i, j) during step i. Filling all of them before
  // step i writes anything gives the same values as forming them one j at a time, since step i
  // writes only column i below the diagonal and row i right of it.
  std::vector<double> s(sz(n));
  for (Index i = 1; i <= n; ++i) {
    for (Index j = i; j <= n; ++j) s[sz(j - 1)] = a[(j - 1) * n + (i - 1)];
    // Columns k = i-1 down to 1 of L, four per pass over s; each s(j) still takes its terms
    // one at a time in descending k.
    Index k = i - 1;
    for (; k >= 4; k -= 4) {
      const double* l0 = a + (k - 1) * n;
      const double* l1 = l0 - n;
      const double* l2 = l1 - n;
      const double* l3 = l2 - n;
      const double t0 = l0[i - 1];
      const double t1 = l1[i - 1];
      const double t2 = l2[i - 1];
      const double t3 = l3[i - 1];
      for (Index j = i; j <= n; ++j) {
        double r = s[sz(j - 1)];
        r -= t0 * l0[j - 1];
        r -= t1 * l1[j - 1];
        r -= t2 * l2[j - 1];
        r -= t3 * l3[j - 1];
        s[sz(j - 1)] = r;
      }
    }
    for (; k >= 1; --k) {
      const double* lk = a + (k - 1) * n;  // column k of L
      const double lik = lk[i - 1];
      for (Index j = i; j <= n; ++j) s[sz(j - 1)] -= lik * lk[j - 1];
    }
    const double piv = s[sz(i - 1)];
    if (!(piv > 0.0)) return CholeskiStatus::kNotPositive;
    const double p = std::sqrt(piv);
    double* ci = a + (i - 1) * n;
    ci[i - 1] = p;
    for (Index j = i + 1; j <= n; ++j) {
      ci[j - 1] = s[sz(j - 1)] / p;
      a[(j - 1) * n + (i - 1)] = 0.0;
    }
  }
  return CholeskiStatus::kOk;
}

CholeskiStatus times_choleski_factor(const ColMat& L,
                                     const PackedSym& Phi,
                                     PhiDiagonal diagonal,
                                     ColMat& out) {
  const Index p = L.rows();
  const Index m = Phi.order();
  ColMat c(m, m);
  for (Index i = 1; i <= m; ++i) {
    for (Index j = 1; j <= m; ++j) {
      c(i, j) = i == j && diagonal == PhiDiagonal::kUnit ? 1.0 : Phi(i, j);
    }
  }
  const CholeskiStatus status = choleski(c);
  if (status != CholeskiStatus::kOk) return status;
  ColMat lc(p, m);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) {
      double s = 0.0;
      for (Index k = j; k <= m; ++k) s += L(i, k) * c(k, j);
      lc(i, j) = s;
    }
  }
  out = std::move(lc);
  return CholeskiStatus::kOk;
}

// ---------------------------------------------------------------------------------------------
// Sweep
// ---------------------------------------------------------------------------------------------

SweepStatus sweep(ColMat& A, Index p, Index q) {
  const Index n = A.rows();
  KELM_ASSERT(A.cols() == n && p >= 1 && p <= n && q >= 1 && q <= n);
  const double d = A(p, q);
  if (std::fabs(d) < 1.0e-12) return SweepStatus::kSmallPivot;
  detail::sweep_full(A.data(), n, n, p, q);
  return SweepStatus::kOk;
}

// ---------------------------------------------------------------------------------------------
// Householder QR
// ---------------------------------------------------------------------------------------------

bool qrdcmp(ColMat& A, Vec& c, Vec& d) {
  const Index n = A.rows();
  KELM_ASSERT(A.cols() == n && n >= 1);
  if (c.size() < n) c.assign(n);
  if (d.size() < n) d.assign(n);
  double* a = A.data();
  bool flag = false;
  for (Index k = 1; k <= n - 1; ++k) {
    double* ck = a + (k - 1) * n;
    double scale = 0.0;
    for (Index i = k - 1; i < n; ++i) scale = std::max(scale, std::fabs(ck[i]));
    if (scale == 0.0) {
      flag = true;
      c(k) = 0.0;
      d(k) = 0.0;
      continue;
    }
    const double rscale = 1.0 / scale;
    for (Index i = k - 1; i < n; ++i) ck[i] *= rscale;
    double sum = 0.0;
    for (Index i = k - 1; i < n; ++i) sum += ck[i] * ck[i];
    const double sigma = ck[k - 1] >= 0.0 ? std::sqrt(sum) : -std::sqrt(sum);
    ck[k - 1] += sigma;
    c(k) = sigma * ck[k - 1];
    d(k) = -scale * sigma;
    // Reflect the later columns: A(i, j) -= (u(i) w(j)) (1/c(k)), w(j) = u' A(., j). Each w(j)
    // depends on its own column only, so the columns are done one after another.
    const double rc = 1.0 / c(k);
    for (Index j = k + 1; j <= n; ++j) {
      double* cj = a + (j - 1) * n;
      double w = 0.0;
      for (Index i = k - 1; i < n; ++i) w += ck[i] * cj[i];
      for (Index i = k - 1; i < n; ++i) cj[i] = cj[i] - (ck[i] * w) * rc;
    }
  }
  d(n) = A(n, n);
  if (d(n) == 0.0) flag = true;
  return flag;
}

bool factorqr(const ColMat& A, ColMat& Q, ColMat* R) {
  const Index n = A.rows();
  KELM_ASSERT(A.cols() == n && n >= 1);
  ColMat w = A;
  Vec c(n);
  Vec d(n);
  const bool flag = qrdcmp(w, c, d);

  if (R != nullptr) {
    R->assign(n, n, 0.0);
    for (Index i = 1; i <= n; ++i) {
      (*R)(i, i) = d(i);
      for (Index j = i + 1; j <= n; ++j) (*R)(i, j) = w(i, j);
    }
  }

  Q.assign(n, n, 0.0);
  for (Index i = 1; i <= n; ++i) Q(i, i) = 1.0;

  // Q = H(1) ... H(n-1), applied from the left to the trailing block, last reflection first.
  double* q = Q.data();
  const double* wd = w.data();
  for (Index k = n - 1; k >= 1; --k) {
    // A column that was exactly zero at its step has no reflection: the identity stands in.
    if (c(k) == 0.0) continue;
    const double* u = wd + (k - 1) * n;
    const double rc = 1.0 / c(k);
    for (Index j = k; j <= n; ++j) {
      double* qj = q + (j - 1) * n;
      double t = 0.0;
      for (Index i = k - 1; i < n; ++i) t += u[i] * qj[i];
      for (Index i = k - 1; i < n; ++i) qj[i] = qj[i] - (u[i] * t) * rc;
    }
  }
  return flag;
}

// ---------------------------------------------------------------------------------------------
// JK eigen-solver
// ---------------------------------------------------------------------------------------------

JkeigenStatus jkeigen(const PackedSym& A, ColMat& V, Vec& d) {
  constexpr Index kMaxSteps = 1000000;
  constexpr double kTol = 1.0e-12;
  const Index n = A.order();
  if (V.rows() != n || V.cols() != n) V.assign(n, n);
  if (d.size() != n) d.assign(n);
  const double* ap = A.data();
  double* v = V.data();
  detail::unpack_full(ap, n, v);
  JkeigenStatus status = JkeigenStatus::kOk;

  // Rotate pairs of columns cyclically until n(n-1)/2 consecutive pairs need no rotation.
  const Index pairs = n * (n - 1) / 2;
  Index countdown = pairs;
  Index steps = 0;
  Index ci = 1;
  Index ck = 2;
  while (countdown != 0) {
    if (steps > kMaxSteps) {
      status = JkeigenStatus::kNoConvergence;
      break;
    }
    double* x = v + (ci - 1) * n;
    double* y = v + (ck - 1) * n;
    double p = 0.0;
    double q = 0.0;
    for (Index r = 0; r < n; ++r) {
      p += x[r] * y[r];
      q += (x[r] - y[r]) * (x[r] + y[r]);
    }
    p = 2.0 * p;
    if (std::fabs(p) <= kTol && q >= 0.0) {
      --countdown;
    } else {
      const double r = std::sqrt(p * p + q * q);
      const double g = std::sqrt((std::fabs(q) + r) / (2.0 * r));
      const double h = p / (2.0 * g * r);
      const double c = q >= 0.0 ? g : h;
      const double s = q >= 0.0 ? h : g;
      for (Index row = 0; row < n; ++row) {
        const double xs = x[row];
        x[row] = c * xs + s * y[row];
        y[row] = c * y[row] - s * xs;
      }
      countdown = pairs;
    }
    ++steps;
    if (++ck > n) {
      if (++ci >= n) ci = 1;
      ck = ci + 1;
    }
  }

  // Lengths, unit vectors with non-negative sums, then signs from the quadratic forms.
  for (Index j = 1; j <= n; ++j) {
    double* vj = v + (j - 1) * n;
    double ss = 0.0;
    for (Index r = 0; r < n; ++r) ss += vj[r] * vj[r];
    d(j) = std::sqrt(ss);
  }
  for (Index j = 1; j <= n; ++j) {
    double* vj = v + (j - 1) * n;
    if (d(j) > kTol) {
      const double rl = 1.0 / d(j);
      for (Index r = 0; r < n; ++r) vj[r] *= rl;
    }
    double sum = 0.0;
    for (Index r = 0; r < n; ++r) sum += vj[r];
    if (sum < 0.0) {
      for (Index r = 0; r < n; ++r) vj[r] = -vj[r];
    }
  }
  for (Index j = 1; j <= n; ++j) {
    const double* vj = v + (j - 1) * n;
    double rho = 0.0;
    for (Index i = 1; i <= n; ++i) {
      // (A v)(i) over l ascending: row i of the lower triangle, then column i below it.
      const double* row = ap + i * (i - 1) / 2;
      double av = 0.0;
      for (Index l = 1; l <= i; ++l) av += row[l - 1] * vj[l - 1];
      for (Index l = i + 1; l <= n; ++l) av += ap[l * (l - 1) / 2 + i - 1] * vj[l - 1];
      rho += vj[i - 1] * av;
    }
    if (rho < 0.0) {
      d(j) = -d(j);
      status = JkeigenStatus::kNegative;
    }
  }

  if (status == JkeigenStatus::kNegative) {
    for (Index i = 1; i < n; ++i) {
      Index best = i;
      for (Index j = i + 1; j <= n; ++j) {
        if (d(j) > d(best)) best = j;
      }
      if (best != i) {
        std::swap(d(i), d(best));
        std::swap_ranges(v + (i - 1) * n, v + i * n, v + (best - 1) * n);
      }
    }
  }
  return status;
}

}  // namespace kelm::util
