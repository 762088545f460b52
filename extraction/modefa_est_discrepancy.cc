// Discrepancy functions of the unique variances, their exact derivatives, and the information
// matrices used in place of the second derivatives.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "extraction/modefa_est.h"
#include "extraction/modefa_est_internal.h"
#include "utilities/modmatutil2.h"

namespace kelm::extraction {

using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

std::string_view discfun_name(int code) {
  static constexpr std::string_view kNames[] = {
      "TGLS", "MWL ", "GEO ", "GLS ", "GLSE", "DIV ", "OLS ", "PACE"};
  if (code < 1 || code > 8) return "    ";
  return kNames[code - 1];
}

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

namespace {

std::size_t sz(Index n) { return static_cast<std::size_t>(n); }

// True when the two vectors hold the same bits (so a NaN matches itself and 0 does not
// match -0): the evaluations at them are the same computation.
bool same_bits(const Vec& a, const Vec& b) {
  return a.size() == b.size() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), sz(a.size()) * sizeof(double)) == 0);
}

void resize(ColMat& A, Index rows, Index cols) {
  if (A.rows() != rows || A.cols() != cols) A.assign(rows, cols, 0.0);
}

// A = Sh diag(Psi) Sh into A (p x p), lower triangle and diagonal, with bp as the paired
// copy of diag(Psi) Sh.
void swain_product(const ColMat& Sh, const Vec& Psi, ColMat& A, std::vector<double>& bp) {
  const Index p = Psi.size();
  resize(A, p, p);
  bp.resize(sz(2 * p * p));
  for (Index l = 1; l <= p; ++l) {
    double* row = bp.data() + 2 * (l - 1) * p;
    for (Index j = 1; j <= p; ++j) {
      const double w = Psi(l) * Sh(j, l);
      row[2 * (j - 1)] = w;
      row[2 * (j - 1) + 1] = w;
    }
  }
  for (Index q0 = 0; q0 < p; q0 += 4) {
    product_paired({.a = Sh.data(),
                    .lda = p,
                    .r0 = q0,
                    .r1 = p,
                    .bp = bp.data(),
                    .nb = p,
                    .q0 = q0,
                    .q1 = std::min(q0 + 4, p),
                    .kb = 0,
                    .ke = p,
                    .out = A.data(),
                    .ldo = p});
  }
}

// Ut = Sh U (Sh p x p, U p x n), with bp as the paired copy of U.
void product_into(const ColMat& Sh, const ColMat& U, ColMat& Ut, std::vector<double>& bp) {
  const Index p = Sh.rows();
  const Index n = U.cols();
  resize(Ut, p, n);
  bp.resize(sz(2 * p * n));
  for (Index l = 1; l <= p; ++l) {
    double* row = bp.data() + 2 * (l - 1) * n;
    for (Index j = 1; j <= n; ++j) {
      const double w = U(l, j);
      row[2 * (j - 1)] = w;
      row[2 * (j - 1) + 1] = w;
    }
  }
  product_paired({.a = Sh.data(),
                  .lda = p,
                  .r0 = 0,
                  .r1 = p,
                  .bp = bp.data(),
                  .nb = n,
                  .q0 = 0,
                  .q1 = n,
                  .kb = 0,
                  .ke = p,
                  .out = Ut.data(),
                  .ldo = p});
}

}  // namespace

ColMat full_from_packed(const PackedSym& S) {
  const Index p = S.order();
  ColMat F(p, p);
  for (Index j = 1; j <= p; ++j) {
    for (Index i = 1; i <= p; ++i) F(i, j) = S(i, j);
  }
  return F;
}

void swain_matrix(const ColMat& Sh, const Vec& Psi, ColMat& A) {
  std::vector<double> bp;
  swain_product(Sh, Psi, A, bp);
}

void ols_matrix(const PackedSym& S, const Vec& Psi, ColMat& A) {
  const Index p = S.order();
  resize(A, p, p);
  for (Index j = 1; j <= p; ++j) {
    for (Index i = 1; i <= p; ++i) A(i, j) = S(i, j);
  }
  for (Index i = 1; i <= p; ++i) A(i, i) = S(i, i) - Psi(i);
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

bool numerically_singular(const PackedSym& S) {
  const Index p = S.order();
  if (p < 1) return false;
  ColMat A = full_from_packed(S);
  Vec d;
  eigen(A, d, false);
  const double lo = d(1);
  const double hi = d(p);
  if (!(lo > 0.0)) return true;
  return lo <= static_cast<double>(p) * std::numeric_limits<double>::epsilon() * hi;
}

// ---------------------------------------------------------------------------------------------
// Evaluator
// ---------------------------------------------------------------------------------------------

const ColMat& Evaluator::shalf(const PackedSym& ShalfI) {
  if (!have_sh_) {
    sh_ = full_from_packed(ShalfI);
    have_sh_ = true;
  }
  return sh_;
}

void Evaluator::reduce(bool swain, const PackedSym& S, const PackedSym& ShalfI, const Vec& Psi) {
  if (holds_reduction_ && same_bits(Psi, reduced_psi_)) return;
  if (swain) {
    swain_product(shalf(ShalfI), Psi, reduced_, bp_);
  } else {
    ols_matrix(S, Psi, reduced_);
  }
  util::tred2_reduce(reduced_, d_, e_);
  reduced_psi_ = Psi;
  holds_reduction_ = true;
}

void Evaluator::values(Vec& lam) {
  const Index p = reduced_.rows();
  if (lam.size() != p) lam.assign(p);
  for (Index i = 1; i <= p; ++i) lam(i) = reduced_(i, i);
  e_work_ = e_;
  util::tqliev(lam, e_work_);
}

void Evaluator::values_and_vectors(Vec& lam) {
  util::tred2_accumulate(reduced_, d_, e_);
  holds_reduction_ = false;
  lam = d_;
  util::tqli(lam, e_, reduced_);
}

void Evaluator::scale_vectors(bool swain, const PackedSym& ShalfI, const Vec& Psi) {
  if (swain) {
    product_into(shalf(ShalfI), reduced_, ut_, bp_);
  } else {
    ut_ = reduced_;
  }
  ut_psi_ = Psi;
  have_ut_ = true;
}

bool Evaluator::ut_at(const Vec& Psi) const { return have_ut_ && same_bits(Psi, ut_psi_); }

namespace {

// Divided difference of f' between two summed eigenvalues x and y, with its limit f''.
double divided_difference(int code, double x, double fx, double y, double fy) {
  if (x == y) return swain_fd(x, code, 3);
  const double scale = std::max({1.0, std::fabs(x), std::fabs(y)});
  if (std::fabs(x - y) <= 1.0e-5 * scale) return swain_fd(0.5 * (x + y), code, 3);
  return (fx - fy) / (x - y);
}

// The weighted projectors over the summed eigenvalues that a code's summed block is made of:
// M_e = sum over summed j of lam_j^e u_j u_j', and how the block combines them: the sum of
// coef * M_first o M_second (Hadamard products) in the order listed. Codes whose f' is a sum
// of powers have such a block; the others (none listed) sum divided differences per pair.
struct ProjectorTerm {
  double coef;
  int first;  // index into the powers
  int second;
};
struct SummedBlock {
  int npowers = 0;
  int powers[3] = {0, 0, 0};
  int nterms = 0;
  ProjectorTerm terms[3] = {};
};

SummedBlock summed_block(int code) {
  SummedBlock s;
  switch (code) {
    case kGls:
    case kOls:
      s.npowers = 1;
      s.powers[0] = 0;
      s.nterms = 1;
      s.terms[0] = {1.0, 0, 0};
      break;
    case kMwl:
      s.npowers = 2;
      s.powers[0] = -1;
      s.powers[1] = -2;
      s.nterms = 2;
      s.terms[0] = {-1.0, 0, 0};
      s.terms[1] = {2.0, 0, 1};
      break;
    case kTgls:
      s.npowers = 3;
      s.powers[0] = -1;
      s.powers[1] = -2;
      s.powers[2] = -3;
      s.nterms = 3;
      s.terms[0] = {-2.0, 0, 1};
      s.terms[1] = {2.0, 0, 2};
      s.terms[2] = {1.0, 1, 1};
      break;
    case kDiv:
      s.npowers = 2;
      s.powers[0] = -1;
      s.powers[1] = -2;
      s.nterms = 1;
      s.terms[0] = {1.0, 0, 1};
      break;
    default:
      break;
  }
  return s;
}

double power_weight(int power, double x) {
  return power == 0 ? 1.0 : power == -1 ? 1.0 / x : power == -2 ? 1.0 / (x * x) : 1.0 / (x * x * x);
}

// The paired copy of W scaled row by row by row b of Ut: bp(jj, q) = W(jj, q) Ut(b, m+1+jj),
// W being K x Q row by row.
void scale_pair(const ColMat& Ut,
                Index b,
                Index m,
                const std::vector<double>& W,
                Index K,
                Index Q,
                std::vector<double>& bp) {
  bp.resize(sz(2 * K * Q));
  for (Index jj = 0; jj < K; ++jj) {
    const double ub = Ut(b, m + 1 + jj);
    const double* w = W.data() + jj * Q;
    double* out = bp.data() + 2 * jj * Q;
    for (Index q = 0; q < Q; ++q) {
      const double c = w[q] * ub;
      out[2 * q] = c;
      out[2 * q + 1] = c;
    }
  }
}

// The second derivatives into the lower triangle of the leading block of G.
//
// Element (a, b) is the sum over summed j of the sum over every k of
// BETA(j, k) U(a, j) U(b, j) U(a, k) U(b, k), U the eigenvectors on the scale of Psi. It is
// formed as two parts, the summed block (j and k both summed) and the coupling of each summed
// j with the m unsummed k, 2 f'(lam_j) / (lam_j - lam_k). For a column b both parts are sums
// over the summed j of U(a, j) times a weight that depends on b and j: one blocked product
// Z = U_summed (W o U(b, .)) gives, for every row a >= b, the coupling sum of each unsummed k
// and the weighted projectors (or, for the codes without closed-form projectors, the sum over
// k >= j of the divided differences for each summed j).
void second_derivatives(int m,
                        int code,
                        const Vec& lam,
                        const Vec& guarded,
                        const Vec& alpha,
                        const ColMat& Ut,
                        PackedSym& G,
                        Evaluator& ev) {
  const Index p = Ut.rows();
  const Index K = p - m;
  const SummedBlock block = summed_block(code);
  const bool pairwise = block.npowers == 0;

  // Weights, row jj for the summed eigenvalue j = m+1+jj: columns 0 .. m-1 the coupling with
  // the unsummed eigenvalue k = q+1, then the powers of the projectors.
  const Index Q = m + block.npowers;
  std::vector<double>& W = ev.weights;
  W.assign(sz(K * Q + (pairwise ? K * K : 0)), 0.0);
  for (Index jj = 0; jj < K; ++jj) {
    const Index j = m + 1 + jj;
    double* w = W.data() + jj * Q;
    for (Index k = 1; k <= m; ++k) {
      const double diff = guarded(j) - guarded(k);
      w[k - 1] = diff != 0.0 ? 2.0 * alpha(j) / diff : 0.0;
    }
    for (int e = 0; e < block.npowers; ++e) w[m + e] = power_weight(block.powers[e], lam(j));
  }
  // The codes without closed-form projectors: column jj for j, row kk >= jj for k.
  double* Wd = W.data() + K * Q;
  if (pairwise) {
    for (Index jj = 0; jj < K; ++jj) {
      const Index j = m + 1 + jj;
      for (Index kk = jj; kk < K; ++kk) {
        const Index k = m + 1 + kk;
        const double dd = divided_difference(code, lam(j), alpha(j), lam(k), alpha(k));
        Wd[kk * K + jj] = kk == jj ? dd : 2.0 * dd;
      }
    }
  }
  std::vector<double> Wdv;
  if (pairwise) Wdv.assign(Wd, Wd + K * K);

  const double* us = Ut.data() + m * p;  // the summed columns
  std::vector<double>& Z = ev.prod;
  Z.resize(sz(p * (Q + (pairwise ? K : 0))));
  double* Zd = Z.data() + p * Q;
  std::vector<double>& h = ev.column;
  h.resize(sz(p));
  std::vector<double>& bp = ev.paired;
  std::vector<double> bpd;

  for (Index b = 1; b <= p; ++b) {
    const Index r0 = b - 1;
    scale_pair(Ut, b, m, W, K, Q, bp);
    product_paired({.a = us,
                    .lda = p,
                    .r0 = r0,
                    .r1 = p,
                    .bp = bp.data(),
                    .nb = Q,
                    .q0 = 0,
                    .q1 = Q,
                    .kb = 0,
                    .ke = K,
                    .out = Z.data(),
                    .ldo = p});
    if (pairwise) {
      scale_pair(Ut, b, m, Wdv, K, K, bpd);
      // Column jj has zero weights in the rows above jj: each block of columns starts at its
      // first column.
      for (Index q0 = 0; q0 < K; q0 += 4) {
        product_paired({.a = us,
                        .lda = p,
                        .r0 = r0,
                        .r1 = p,
                        .bp = bpd.data(),
                        .nb = K,
                        .q0 = q0,
                        .q1 = std::min(q0 + 4, K),
                        .kb = q0,
                        .ke = K,
                        .out = Zd,
                        .ldo = p});
      }
    }

    for (Index a = r0; a < p; ++a) h[sz(a)] = 0.0;
    if (pairwise) {
      for (Index jj = 0; jj < K; ++jj) {
        const double ub = Ut(b, m + 1 + jj);
        if (ub == 0.0) continue;
        const double* uj = us + jj * p;
        const double* zj = Zd + jj * p;
        for (Index a = r0; a < p; ++a) h[sz(a)] += uj[a] * ub * zj[a];
      }
    } else {
      for (int t = 0; t < block.nterms; ++t) {
        const ProjectorTerm& term = block.terms[t];
        const double c = term.coef;
        const double* x = Z.data() + (m + term.first) * p;
        const double* y = Z.data() + (m + term.second) * p;
        for (Index a = r0; a < p; ++a) h[sz(a)] += c * x[a] * y[a];
      }
    }
    for (Index k = 1; k <= m; ++k) {
      const double ub = Ut(b, k);
      if (ub == 0.0) continue;
      const double* uk = Ut.data() + (k - 1) * p;
      const double* zk = Z.data() + (k - 1) * p;
      for (Index a = r0; a < p; ++a) h[sz(a)] += uk[a] * ub * zk[a];
    }
    for (Index a = b; a <= p; ++a) G(a, b) = h[sz(a - 1)];
  }
}

}  // namespace

namespace {

// hessgrad with the work of `ev`; with `defer_second` the second derivatives are left to
// complete_hessian (what they need is kept in ev).
double evaluate(int m,
                int code,
                int mode,
                const PackedSym& S,
                const Vec& Psi,
                const PackedSym& ShalfI,
                PackedSym* HessG,
                Vec* eig,
                Evaluator& ev,
                bool defer_second) {
  const Index p = S.order();
  ev.pending = false;
  const bool swain = code >= 1 && code <= 6;
  const bool derivs = mode == kWithDerivatives;

  ev.reduce(swain, S, ShalfI, Psi);
  Vec lam;
  if (derivs) {
    ev.values_and_vectors(lam);
  } else {
    ev.values(lam);
  }
  if (!swain) {
    util::orderatd(lam, p);
    if (derivs) util::orderevs(ev.vectors(), p);
  }

  // Value and first derivatives of f over the summed eigenvalues, and the tie guard.
  Vec guarded = lam;
  Vec alpha(p);
  double f = 0.0;
  for (Index j = m + 1; j <= p; ++j) {
    const double x = lam(j);
    f += swain_fd(x, code, 1);
    alpha(j) = swain_fd(x, code, 2);
    if (j >= 2 && guarded(j - 1) - guarded(j) < 1.0e-12) guarded(j) = guarded(j) + 1.0e-12;
  }
  if (!derivs) {
    if (eig != nullptr) *eig = guarded;
    return f;
  }

  PackedSym& G = *HessG;
  if (G.order() != p + 1) G.assign(p + 1);
  G.fill(0.0);
  G(p + 1, p + 1) = 1.0;
  if (m >= p) return f;

  ev.scale_vectors(swain, ShalfI, Psi);
  const ColMat& Ut = ev.ut();

  // Gradient: d lam_j / d Psi_a = Ut(a, j)^2 (codes 1 .. 6) or -Ut(a, j)^2 (code 7).
  for (Index i = 1; i <= p; ++i) {
    double s = 0.0;
    for (Index j = m + 1; j <= p; ++j) s += Ut(i, j) * Ut(i, j) * alpha(j);
    G(p + 1, i) = swain ? s : -s;
  }

  if (defer_second) {
    ev.pending = true;
    ev.pending_m = m;
    ev.pending_code = code;
    ev.pending_lam = std::move(lam);
    ev.pending_guarded = std::move(guarded);
    ev.pending_alpha = std::move(alpha);
    return f;
  }
  second_derivatives(m, code, lam, guarded, alpha, Ut, G, ev);
  return f;
}

}  // namespace

double hessgrad(int m,
                int code,
                int mode,
                const PackedSym& S,
                const Vec& Psi,
                const PackedSym& ShalfI,
                PackedSym* HessG,
                Vec* eig,
                Evaluator& ev) {
  return evaluate(m, code, mode, S, Psi, ShalfI, HessG, eig, ev, false);
}

double hessgrad_gradient(int m,
                         int code,
                         const PackedSym& S,
                         const Vec& Psi,
                         const PackedSym& ShalfI,
                         PackedSym& HessG,
                         Evaluator& ev) {
  return evaluate(m, code, kWithDerivatives, S, Psi, ShalfI, &HessG, nullptr, ev, true);
}

void complete_hessian(PackedSym& HessG, Evaluator& ev) {
  if (!ev.pending) return;
  ev.pending = false;
  second_derivatives(ev.pending_m,
                     ev.pending_code,
                     ev.pending_lam,
                     ev.pending_guarded,
                     ev.pending_alpha,
                     ev.ut(),
                     HessG,
                     ev);
}

void squared_projector(const ColMat& U, Index first, Index count, double* info, Evaluator& ev) {
  const Index p = U.rows();
  const std::vector<double> ones(sz(count), 1.0);
  std::vector<double>& Z = ev.prod;
  Z.resize(sz(p));
  for (Index b = 1; b <= p; ++b) {
    scale_pair(U, b, first - 1, ones, count, 1, ev.paired);
    product_paired({.a = U.data() + (first - 1) * p,
                    .lda = p,
                    .r0 = b - 1,
                    .r1 = p,
                    .bp = ev.paired.data(),
                    .nb = 1,
                    .q0 = 0,
                    .q1 = 1,
                    .kb = 0,
                    .ke = count,
                    .out = Z.data(),
                    .ldo = p});
    for (Index a = b; a <= p; ++a) {
      const double q = Z[sz(a - 1)];
      info[util::packed_pos(a, b) - 1] = q * q;
    }
  }
}

void imatswain(int m,
               const PackedSym& S,
               const PackedSym& ShalfI,
               const Vec& Psi,
               double* info,
               Evaluator& ev) {
  const Index p = S.order();
  if (!ev.ut_at(Psi)) {
    ev.reduce(true, S, ShalfI, Psi);
    Vec g;
    ev.values_and_vectors(g);
    ev.scale_vectors(true, ShalfI, Psi);
  }
  // The summed eigenvectors are the last p - m.
  const Index K = std::max<Index>(p - m, 0);
  squared_projector(ev.ut(), p - K + 1, K, info, ev);
}

}  // namespace work

double hessgrad(int m,
                int code,
                int mode,
                const PackedSym& S,
                const Vec& Psi,
                const PackedSym& ShalfI,
                PackedSym* HessG,
                Vec* eig) {
  work::Evaluator ev;
  return work::hessgrad(m, code, mode, S, Psi, ShalfI, HessG, eig, ev);
}

int imatswain(int m, const PackedSym& S, const Vec& Psi, double* info, const PackedSym* shalfi) {
  const Index p = S.order();
  PackedSym own;
  if (shalfi == nullptr) {
    if (util::symsqrts(p, S, own) != util::SymsqrtsStatus::kOk) return 1;
    shalfi = &own;
  }
  work::Evaluator ev;
  work::imatswain(m, S, *shalfi, Psi, info, ev);
  return 0;
}

void imatols(int m, const PackedSym& S, const Vec& Psi, double* info) {
  const Index p = S.order();
  ColMat V;
  work::ols_matrix(S, Psi, V);
  Vec l;
  work::eigen(V, l, true);
  // The summed eigenvalues of S - Psi are the p - m smallest, first in ascending order.
  work::Evaluator ev;
  work::squared_projector(V, 1, std::max<Index>(p - m, 0), info, ev);
}

}  // namespace kelm::extraction
