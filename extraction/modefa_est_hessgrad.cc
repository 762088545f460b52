// Discrepancy functions of the unique variances, their exact derivatives, and the information
// matrices used in place of the second derivatives.

#include <algorithm>
#include <cmath>
#include <limits>

#include "extraction/modefa_est.h"
#include "extraction/modefa_est_work.h"
#include "utilities/modmatutil2.h"

namespace kelm::extraction {

using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

// Maps discrepancy codes 1 .. 8 to four-character labels padded with blanks; any other code gives
// four blanks.
std::string_view discfun_name(int code) {
  static constexpr std::string_view kNames[] = {
      "TGLS", "MWL ", "GEO ", "GLS ", "GLSE", "DIV ", "OLS ", "PACE"};
  // The bounds check keeps kNames[code - 1] inside the eight entries.
  if (code < 1 || code > 8) return "    ";
  return kNames[code - 1];
}

// Order 1 gives the discrepancy f(x) of one summed eigenvalue, order 2 its first derivative f'(x)
// and order 3 f''(x); any other order or code gives 0. Only order 1 guards x <= 0, giving
// +infinity for the forms with logarithms or reciprocals. Example: TGLS at x = 2 gives f = 0.125,
// f' = 0.125 and f'' = -0.0625.
double swain_fd(double x, int code, int order) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  switch (code) {
    case kTgls:
      if (order == 1) return x > 0.0 ? 0.5 * (1.0 / x - 1.0) * (1.0 / x - 1.0) : kInf;
      if (order == 2) return (x - 1.0) / (x * x * x);
      if (order == 3) return (3.0 - 2.0 * x) / (x * x * x * x);
      return 0.0;
    case kMwl:
      if (order == 1) return x > 0.0 ? std::log(x) + 1.0 / x - 1.0 : kInf;
      if (order == 2) return (x - 1.0) / (x * x);
      if (order == 3) return (2.0 - x) / (x * x * x);
      return 0.0;
    case kGeo:
      if (order == 1) return x > 0.0 ? 0.5 * std::log(x) * std::log(x) : kInf;
      if (order == 2) return std::log(x) / x;
      if (order == 3) return (1.0 - std::log(x)) / (x * x);
      return 0.0;
    case kGls:
      if (order == 1) return 0.5 * (x - 1.0) * (x - 1.0);
      if (order == 2) return x - 1.0;
      if (order == 3) return 1.0;
      return 0.0;
    case kGlse: {
      const double ex = std::exp(x - 1.0);
      if (order == 1) return 0.5 * (x - 1.0) * (x - 1.0) * ex;
      if (order == 2) return 0.5 * (x * x - 1.0) * ex;
      if (order == 3) return 0.5 * (x * x + 2.0 * x - 1.0) * ex;
      return 0.0;
    }
    case kDiv:
      if (order == 1) return x > 0.0 ? 0.5 * (x + 1.0 / x - 2.0) : kInf;
      if (order == 2) return 0.5 * (1.0 - 1.0 / (x * x));
      if (order == 3) return 1.0 / (x * x * x);
      return 0.0;
    case kOls:
      if (order == 1) return 0.5 * x * x;
      if (order == 2) return x;
      if (order == 3) return 1.0;
      return 0.0;
    default:
      return 0.0;
  }
}

namespace work {

// Reads S(i, j) for every i and j, so both triangles of the result are filled.
ColMat full_from_packed(const PackedSym& S) {
  const Index p = S.order();
  ColMat F(p, p);
  for (Index j = 1; j <= p; ++j) {
    for (Index i = 1; i <= p; ++i) F(i, j) = S(i, j);
  }
  return F;
}

// Rows i >= j of column j get w * Sh(i, l), with w = Psi(l) Sh(j, l), so only the lower triangle
// and the diagonal are formed. Terms with a zero weight are skipped.
void swain_matrix(const ColMat& Sh, const Vec& Psi, ColMat& A) {
  const Index p = Sh.rows();
  A.assign(p, p, 0.0);
  // A(i, j) = sum over l of Sh(i, l) Psi(l) Sh(l, j), lower triangle, l ascending.
  for (Index j = 1; j <= p; ++j) {
    double* a = A.col(j);
    for (Index l = 1; l <= p; ++l) {
      const double w = Psi(l) * Sh(j, l);
      if (w == 0.0) continue;
      const double* s = Sh.col(l);
      // The raw column pointer is 0-based, so i = j - 1 is row j.
      for (Index i = j - 1; i < p; ++i) a[i] += w * s[i];
    }
  }
}

void ols_matrix(const PackedSym& S, const Vec& Psi, ColMat& A) {
  A = full_from_packed(S);
  // The copy fills both triangles; only the diagonal then loses Psi.
  for (Index i = 1; i <= S.order(); ++i) A(i, i) = S(i, i) - Psi(i);
}

// Ut = Sh U column by column; Sh must be full because all p rows of each of its columns are read.
void multiply(const ColMat& Sh, const ColMat& U, ColMat& Ut) {
  const Index p = Sh.rows();
  const Index n = U.cols();
  Ut.assign(p, n, 0.0);
  for (Index j = 1; j <= n; ++j) {
    double* t = Ut.col(j);
    for (Index l = 1; l <= p; ++l) {
      const double w = U(l, j);
      if (w == 0.0) continue;
      const double* s = Sh.col(l);
      for (Index i = 0; i < p; ++i) t[i] += w * s[i];
    }
  }
}

// N(a, b) = sum over k = k1 .. k2 of w(k) V(a, k) V(b, k), written for a >= b only. w is indexed
// by column number, and k1 > k2 gives a zero matrix.
void weighted_outer(const ColMat& V, Index k1, Index k2, const Vec& w, ColMat& N) {
  const Index p = V.rows();
  N.assign(p, p, 0.0);
  for (Index b = 1; b <= p; ++b) {
    double* n = N.col(b);
    for (Index k = k1; k <= k2; ++k) {
      const double c = w(k) * V(b, k);
      if (c == 0.0) continue;
      const double* v = V.col(k);
      for (Index a = b - 1; a < p; ++a) n[a] += c * v[a];
    }
  }
}

void eigen(ColMat& A, Vec& d, bool vectors) {
  Vec e;
  if (vectors) {
    util::tred2(A, d, e);
    util::tqli(d, e, A);
  } else {
    util::tred2ev(A, d, e);
    util::tqliev(d, e);
  }
}

// For p = 10 and a largest eigenvalue of 2, an eigenvalue at or below about 4.4e-15 counts as
// singular.
bool numerically_singular(const PackedSym& S) {
  const Index p = S.order();
  if (p < 1) return false;
  ColMat A = full_from_packed(S);
  Vec d;
  eigen(A, d, false);
  const double lo = d(1);
  const double hi = d(p);
  // The negated test also reports a NaN eigenvalue as singular.
  if (!(lo > 0.0)) return true;
  return lo <= static_cast<double>(p) * std::numeric_limits<double>::epsilon() * hi;
}

}  // namespace work

namespace {

// Divided difference of f' between two summed eigenvalues x and y, with its limit f''.
double divided_difference(int code, double x, double fx, double y, double fy) {
  // Close eigenvalues use f'' at the midpoint instead of the quotient, whose subtraction would
  // lose digits. Example: x = 2 and y = 2.00001 differ by 1e-5, under the 2e-5 limit, so f'' at
  // 2.000005 is used.
  if (x == y) return swain_fd(x, code, 3);
  const double scale = std::max({1.0, std::fabs(x), std::fabs(y)});
  if (std::fabs(x - y) <= 1.0e-5 * scale) return swain_fd(0.5 * (x + y), code, 3);
  return (fx - fy) / (x - y);
}

// Adds to the lower triangle of H the part of the second derivatives that couples the summed
// eigenvalues m+1 .. p with each other. Ut holds the eigenvectors on the scale of Psi.
void add_summed_block(
    int code, Index m, const ColMat& Ut, const Vec& lam, const Vec& alpha, ColMat& H) {
  const Index p = Ut.rows();
  ColMat N;
  Vec w(p);
  // Codes whose f' is a sum of powers have separable divided differences: the block is a sum
  // of Hadamard products of weighted projectors M_e = sum over summed j of lam_j^e u_j u_j'.
  auto projector = [&](int power, ColMat& M) {
    // Only w(m+1 .. p) are set; weighted_outer reads no other entries.
    for (Index j = m + 1; j <= p; ++j) {
      const double x = lam(j);
      w(j) = power == 0    ? 1.0
             : power == -1 ? 1.0 / x
             : power == -2 ? 1.0 / (x * x)
                           : 1.0 / (x * x * x);
    }
    work::weighted_outer(Ut, m + 1, p, w, M);
  };
  auto add_product = [&](double c, const ColMat& A, const ColMat& B) {
    for (Index b = 1; b <= p; ++b) {
      // H gains c times the element-wise product of A and B, lower triangle only.
      for (Index a = b; a <= p; ++a) H(a, b) += c * A(a, b) * B(a, b);
    }
  };
  switch (code) {
    case kGls:
    case kOls: {
      ColMat M0;
      projector(0, M0);
      // Here f' is linear, so every divided difference is 1.
      add_product(1.0, M0, M0);
      return;
    }
    case kMwl: {
      ColMat M1, M2;
      projector(-1, M1);
      projector(-2, M2);
      // For MWL, f' = 1/x - 1/x^2. Its divided difference -1/(xy) + 1/(xy^2) + 1/(x^2y), summed
      // over all ordered pairs, gives -M1 o M1 + 2 M1 o M2.
      add_product(-1.0, M1, M1);
      add_product(2.0, M1, M2);
      return;
    }
    case kTgls: {
      ColMat M1, M2, M3;
      projector(-1, M1);
      projector(-2, M2);
      projector(-3, M3);
      add_product(-2.0, M1, M2);
      add_product(2.0, M1, M3);
      add_product(1.0, M2, M2);
      return;
    }
    case kDiv: {
      ColMat M1, M2;
      projector(-1, M1);
      projector(-2, M2);
      add_product(1.0, M1, M2);
      return;
    }
    default:
      break;
  }
  // Other codes: sum over summed pairs j <= k of the divided differences, one projector per j.
  for (Index j = m + 1; j <= p; ++j) {
    for (Index k = m + 1; k <= p; ++k) w(k) = 0.0;
    for (Index k = j; k <= p; ++k) {
      const double dd = divided_difference(code, lam(j), alpha(j), lam(k), alpha(k));
      // A pair with k > j stands for both orders (j, k) and (k, j), hence the factor 2.
      w(k) = k == j ? dd : 2.0 * dd;
    }
    work::weighted_outer(Ut, j, p, w, N);
    for (Index b = 1; b <= p; ++b) {
      const double ub = Ut(b, j);
      if (ub == 0.0) continue;
      for (Index a = b; a <= p; ++a) H(a, b) += Ut(a, j) * ub * N(a, b);
    }
  }
}

}  // namespace

double hessgrad(int m,
                int code,
                int mode,
                const PackedSym& S,
                const Vec& Psi,
                const PackedSym& ShalfI,
                PackedSym* HessG,
                Vec* eig) {
  const Index p = S.order();
  // Codes 1 .. 6 use S^-1/2 diag(Psi) S^-1/2; every other code uses S - diag(Psi).
  const bool swain = code >= 1 && code <= 6;
  const bool derivs = mode == kWithDerivatives;

  ColMat U;
  ColMat Sh;
  if (swain) {
    Sh = work::full_from_packed(ShalfI);
    work::swain_matrix(Sh, Psi, U);
  } else {
    work::ols_matrix(S, Psi, U);
  }
  Vec lam;
  // Eigenvectors are formed only when derivatives are wanted, replacing U.
  work::eigen(U, lam, derivs);
  if (!swain) {
    util::orderatd(lam, p);
    if (derivs) util::orderevs(U, p);
  }

  // Value and first derivatives of f over the summed eigenvalues, and the tie guard.
  Vec guarded = lam;
  Vec alpha(p);
  double f = 0.0;
  for (Index j = m + 1; j <= p; ++j) {
    const double x = lam(j);
    f += swain_fd(x, code, 1);
    alpha(j) = swain_fd(x, code, 2);
    // Whenever the guarded value before j does not exceed it by at least 1e-12, guarded(j) is
    // raised by 1e-12. Only the summed entries m+1 .. p are changed; the unsummed ones stay raw
    // for the divisions below.
    if (j >= 2 && guarded(j - 1) - guarded(j) < 1.0e-12) guarded(j) = guarded(j) + 1.0e-12;
  }
  if (!derivs) {
    if (eig != nullptr) *eig = guarded;
    return f;
  }

  // With derivatives, HessG must point to a matrix; it is resized to order p+1 when needed.
  PackedSym& G = *HessG;
  if (G.order() != p + 1) G.assign(p + 1);
  G.fill(0.0);
  G(p + 1, p + 1) = 1.0;
  // With no summed eigenvalues, f is 0 and the gradient row stays zero.
  if (m >= p) return f;

  ColMat Ut;
  if (swain) {
    work::multiply(Sh, U, Ut);
  } else {
    Ut = std::move(U);
  }

  // Gradient: d lam_j / d Psi_a = Ut(a, j)^2 (codes 1 .. 6) or -Ut(a, j)^2 (code 7).
  for (Index i = 1; i <= p; ++i) {
    double s = 0.0;
    for (Index j = m + 1; j <= p; ++j) s += Ut(i, j) * Ut(i, j) * alpha(j);
    // For S - diag(Psi), each eigenvalue falls as Psi rises, so the sign is flipped.
    G(p + 1, i) = swain ? s : -s;
  }

  // Second derivatives, lower triangle of H.
  ColMat H(p, p, 0.0);
  add_summed_block(code, m, Ut, lam, alpha, H);

  // Coupling of each summed eigenvalue with the m unsummed ones: 2 f'(lam_j)/(lam_j - lam_k).
  ColMat N;
  Vec c(p);
  for (Index k = 1; k <= m; ++k) {
    for (Index j = m + 1; j <= p; ++j) {
      const double diff = guarded(j) - guarded(k);
      // This is the coupling of summed column j with unsummed column k. An exact tie contributes
      // nothing instead of a division by zero.
      c(j) = diff != 0.0 ? 2.0 * alpha(j) / diff : 0.0;
    }
    work::weighted_outer(Ut, m + 1, p, c, N);
    for (Index b = 1; b <= p; ++b) {
      const double ub = Ut(b, k);
      if (ub == 0.0) continue;
      for (Index a = b; a <= p; ++a) H(a, b) += Ut(a, k) * ub * N(a, b);
    }
  }

  // Only the lower triangle of H is copied into the first p rows of HessG.
  for (Index a = 1; a <= p; ++a) {
    for (Index b = 1; b <= a; ++b) G(a, b) = H(a, b);
  }
  return f;
}

int imatswain(int m, const PackedSym& S, const Vec& Psi, double* info, const PackedSym* shalfi) {
  const Index p = S.order();
  PackedSym own;
  if (shalfi == nullptr) {
    // Without a given S^-1/2, one is computed; a failure returns 1 and leaves info unwritten.
    if (util::symsqrts(p, S, own) != util::SymsqrtsStatus::kOk) return 1;
    shalfi = &own;
  }
  const ColMat Sh = work::full_from_packed(*shalfi);
  ColMat U;
  work::swain_matrix(Sh, Psi, U);
  Vec g;
  work::eigen(U, g, true);
  ColMat Ut;
  work::multiply(Sh, U, Ut);
  ColMat Q;
  Vec ones(p, 1.0);
  // Q projects onto the summed eigenvectors m+1 .. p on the Psi scale; info receives its squared
  // elements.
  work::weighted_outer(Ut, m + 1, p, ones, Q);
  for (Index i = 1; i <= p; ++i) {
    // Each packed element i >= j is stored at 0-based position packed_pos(i, j) - 1.
    for (Index j = 1; j <= i; ++j) info[util::packed_pos(i, j) - 1] = Q(i, j) * Q(i, j);
  }
  return 0;
}

void imatols(int m, const PackedSym& S, const Vec& Psi, double* info) {
  const Index p = S.order();
  ColMat V;
  work::ols_matrix(S, Psi, V);
  Vec l;
  work::eigen(V, l, true);
  ColMat Q;
  Vec ones(p, 1.0);
  // Unlike imatswain, the projector here uses eigenvector columns 1 .. p-m, in the order eigen
  // leaves them.
  work::weighted_outer(V, 1, p - m, ones, Q);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= i; ++j) info[util::packed_pos(i, j) - 1] = Q(i, j) * Q(i, j);
  }
}

}  // namespace kelm::extraction
