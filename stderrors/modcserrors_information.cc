// Parameter-pair tables and the information matrices of the rotated loadings and factor
// correlations: normal theory (h_of_pinv) and ordinary least squares (h_of_i).
//
// Every parameter's derivative of the model correlations is the rank-two matrix x y' + y x'
// with its diagonal set to zero: a loading (i,k) has x = e_i, y = column k of M = L Phi, a
// correlation (l,k) has x = column l, y = column k of L. The elements are evaluated in closed
// form from these vectors; no derivative matrix is formed.

#include <cstddef>
#include <vector>

#include "stderrors/modcserrors.h"
#include "utilities/matrix.h"
#include "utilities/modmatutil.h"
#include "utilities/modmatutil2.h"

namespace kelm::stderrors {

using util::ColMat;
using util::Index;
using util::PackedSym;

namespace {

// Sum over r of a(r) b(r), r ascending.
double dot(const double* a, const double* b, Index p) {
  double s = 0.0;
  for (Index r = 0; r < p; ++r) s += a[r] * b[r];
  return s;
}

// The m x m matrix X'Y of two p x m matrices, each element summed over r ascending.
ColMat cross(const ColMat& X, const ColMat& Y) {
  const Index p = X.rows();
  ColMat C(X.cols(), Y.cols());
  for (Index l = 1; l <= Y.cols(); ++l) {
    for (Index k = 1; k <= X.cols(); ++k) C(k, l) = dot(X.col(k), Y.col(l), p);
  }
  return C;
}

// ((((t1 t2 + t3 t4) + 2 t5) - 2 t6) - 2 t7) - t8, the terms doubled by addition.
double combine(
    double t1, double t2, double t3, double t4, double t5, double t6, double t7, double t8) {
  return ((((t1 * t2 + t3 * t4) + (t5 + t5)) - (t6 + t6)) - (t7 + t7)) - t8;
}

}  // namespace

void mkindexh(Index p,
              Index m,
              std::vector<Index>& vijkl,
              std::vector<std::int32_t>& vi,
              std::vector<std::int32_t>& vj,
              std::vector<std::int32_t>& vk,
              std::vector<std::int32_t>& vl) {
  const Index pm = p * m;
  const Index n = pm + m * (m - 1) / 2;
  const auto entries = static_cast<std::size_t>(util::packed_size(n));
  for (auto* t : {&vi, &vj, &vk, &vl}) {
    if (t->size() < entries) t->resize(entries);
  }
  if (vijkl.size() < entries) vijkl.resize(entries);

  std::size_t e = 0;
  auto store = [&](Index pos, Index i, Index j, Index k, Index l) {
    vijkl[e] = pos;
    vi[e] = static_cast<std::int32_t>(i);
    vj[e] = static_cast<std::int32_t>(j);
    vk[e] = static_cast<std::int32_t>(k);
    vl[e] = static_cast<std::int32_t>(l);
    ++e;
  };

  // Loading (i,k) with loading (j,l), b <= a.
  Index a = 0;
  for (Index k = 1; k <= m; ++k) {
    for (Index i = 1; i <= p; ++i) {
      ++a;
      Index b = 0;
      for (Index l = 1; l <= m; ++l) {
        for (Index j = 1; j <= p; ++j) {
          ++b;
          if (b <= a) store(util::packed_pos(a, b), i, k, j, l);
        }
      }
    }
  }
  // Loading (i,k) with correlation (l,j); the correlation has the larger number.
  a = 0;
  for (Index k = 1; k <= m; ++k) {
    for (Index i = 1; i <= p; ++i) {
      ++a;
      Index b = pm;
      for (Index l = 2; l <= m; ++l) {
        for (Index j = 1; j < l; ++j) {
          ++b;
          store(util::packed_pos(b, a), i, k, l, j);
        }
      }
    }
  }
  // Correlation (l1,j1) with correlation (l2,j2), b <= a.
  a = pm;
  for (Index l1 = 2; l1 <= m; ++l1) {
    for (Index j1 = 1; j1 < l1; ++j1) {
      ++a;
      Index b = pm;
      for (Index l2 = 2; l2 <= m; ++l2) {
        for (Index j2 = 1; j2 < l2; ++j2) {
          ++b;
          if (b <= a) store(util::packed_pos(a, b), l1, j1, l2, j2);
        }
      }
    }
  }
}

namespace {

// The terms of the normal-theory information that do not depend on the parameter pair.
struct NormalTheoryTerms {
  PackedSym W;     // P^-1 (zero rows and columns for pivots the factorisation does not accept)
  ColMat M;        // L Phi
  ColMat BLambda;  // W M
  ColMat BPhi;     // W L
  ColMat CLambda;  // per loading: (W o W)(x o y)
  ColMat DLambda;  // per loading: V' g, g = diag(W (x y' + y x')), V V' = (W o P + I)^-1
  ColMat CPhi;     // the same per correlation
  ColMat DPhi;
  ColMat MWM;  // (k,l): sum over r of BLambda(r,k) M(r,l)
  ColMat MWL;  // (k,v): sum over r of BLambda(r,k) L(r,v)
};

NormalTheoryTerms normal_theory_terms(const ColMat& L,
                                      const PackedSym& PhiMat,
                                      bool oblique,
                                      const PackedSym& RhoHat) {
  const Index p = L.rows();
  const Index m = L.cols();
  const Index pm = p * m;
  const Index q = oblique ? m * (m - 1) / 2 : 0;
  NormalTheoryTerms T;

  // W = P^-1.
  double logdet = 0.0;
  int nullity = 0;
  double ratio = 0.0;
  util::tri(RhoHat, p, T.W, logdet, nullity, ratio);
  util::insft(T.W, p, T.W);
  const PackedSym& W = T.W;

  // M = L Phi, W M and W L.
  util::prodas(PhiMat, L, T.M);
  const ColMat& M = T.M;
  T.BLambda.assign(p, m);
  T.BPhi.assign(p, m);
  for (Index k = 1; k <= m; ++k) {
    util::smpyx(W, p, M.col(k), T.BLambda.col(k));
    util::smpyx(W, p, L.col(k), T.BPhi.col(k));
  }

  // V = U^-1 with U'U = W o P + I, so that V V' = (W o P + I)^-1.
  PackedSym V(p);
  for (Index e = 1; e <= util::packed_size(p); ++e) V.at(e) = W.at(e) * RhoHat.at(e);
  for (Index i = 1; i <= p; ++i) V(i, i) += 1.0;
  util::tri(V, p, V, logdet, nullity, ratio);
  util::trin(V, p, V);

  // Per-parameter columns: C = (W o W)(x o y) and D = V' g, g = diag(W (x y' + y x')) with the
  // diagonal of the derivative held at zero.
  std::vector<double> work(static_cast<std::size_t>(p));
  std::vector<double> unit(static_cast<std::size_t>(p), 0.0);
  T.CLambda.assign(p, pm);
  T.DLambda.assign(p, pm);
  Index a = 0;
  for (Index k = 1; k <= m; ++k) {
    for (Index i = 1; i <= p; ++i) {
      ++a;
      std::fill(work.begin(), work.end(), 0.0);
      work[static_cast<std::size_t>(i - 1)] = M(i, k);
      util::s2mpyx(W, p, work.data(), T.CLambda.col(a));
      unit[static_cast<std::size_t>(i - 1)] = 1.0;
      util::diabpbas(unit.data(), M.col(k), W, p, work.data());
      unit[static_cast<std::size_t>(i - 1)] = 0.0;
      util::tmpyx(V, p, work.data(), T.DLambda.col(a));
    }
  }
  T.CPhi.assign(p, q);
  T.DPhi.assign(p, q);
  if (oblique) {
    Index c = 0;
    for (Index l = 1; l <= m; ++l) {
      for (Index k = 1; k < l; ++k) {
        ++c;
        for (Index r = 1; r <= p; ++r) work[static_cast<std::size_t>(r - 1)] = L(r, k) * L(r, l);
        util::s2mpyx(W, p, work.data(), T.CPhi.col(c));
        util::diabpbas(L.col(l), L.col(k), W, p, work.data());
        util::tmpyx(V, p, work.data(), T.DPhi.col(c));
      }
    }
  }

  // Sums over r that depend on the factors only: M'WM and M'WL.
  T.MWM = cross(T.BLambda, M);
  T.MWL = cross(T.BLambda, L);
  return T;
}

// Loading (i,k) with loading (j,l), b <= a.
void loading_block(const ColMat& L, const NormalTheoryTerms& T, PackedSym& IMatrix) {
  const Index p = L.rows();
  const Index m = L.cols();
  const PackedSym& W = T.W;
  const ColMat& M = T.M;
  Index a = 0;
  for (Index k = 1; k <= m; ++k) {
    for (Index i = 1; i <= p; ++i) {
      ++a;
      double* row = IMatrix.row(a);
      Index b = 0;
      for (Index l = 1; l <= m && b < a; ++l) {
        for (Index j = 1; j <= p && b < a; ++j) {
          ++b;
          const double t1 = W(i, j);
          const double t2 = T.MWM(k, l);
          const double t3 = T.BLambda(i, l);
          const double t4 = T.BLambda(j, k);
          const double t5 = M(i, k) * T.CLambda(i, b);
          const double t6 = M(j, l) * W(j, i) * T.BLambda(j, k);
          const double t7 = M(i, k) * W(i, j) * T.BLambda(i, l);
          const double t8 = dot(T.DLambda.col(b), T.DLambda.col(a), p);
          row[b - 1] = combine(t1, t2, t3, t4, t5, t6, t7, t8);
        }
      }
    }
  }
}

// Correlation (l,k) with correlation (s,v), b <= a.
void correlation_block(const ColMat& L, const NormalTheoryTerms& T, PackedSym& IMatrix) {
  const Index p = L.rows();
  const Index m = L.cols();
  const Index pm = p * m;
  const ColMat& BPhi = T.BPhi;
  for (Index l = 1; l <= m; ++l) {
    for (Index k = 1; k < l; ++k) {
      const Index ca = util::strict_lower_pos(l, k);
      double* row = IMatrix.row(pm + ca);
      for (Index s = 1; s <= m; ++s) {
        for (Index v = 1; v < s; ++v) {
          const Index cb = util::strict_lower_pos(s, v);
          if (cb > ca) continue;
          double t1 = 0.0, t2 = 0.0, t3 = 0.0, t4 = 0.0, t5 = 0.0, t6 = 0.0, t7 = 0.0;
          for (Index r = 1; r <= p; ++r) {
            t1 += L(r, l) * BPhi(r, s);
            t2 += BPhi(r, k) * L(r, v);
            t3 += L(r, l) * BPhi(r, v);
            t4 += BPhi(r, k) * L(r, s);
            t5 += L(r, k) * L(r, l) * T.CPhi(r, cb);
            t6 += L(r, s) * L(r, v) * BPhi(r, l) * BPhi(r, k);
            t7 += L(r, k) * L(r, l) * BPhi(r, s) * BPhi(r, v);
          }
          const double t8 = dot(T.DPhi.col(cb), T.DPhi.col(ca), p);
          row[pm + cb - 1] = combine(t1, t2, t3, t4, t5, t6, t7, t8);
        }
      }
    }
  }
}

// Loading (i,k) with correlation (s,v); the correlation has the larger number.
void mixed_block(const ColMat& L, const NormalTheoryTerms& T, PackedSym& IMatrix) {
  const Index p = L.rows();
  const Index m = L.cols();
  const Index pm = p * m;
  const PackedSym& W = T.W;
  const ColMat& M = T.M;
  const ColMat& BPhi = T.BPhi;
  Index a = 0;
  for (Index k = 1; k <= m; ++k) {
    for (Index i = 1; i <= p; ++i) {
      ++a;
      for (Index s = 1; s <= m; ++s) {
        for (Index v = 1; v < s; ++v) {
          const Index cb = util::strict_lower_pos(s, v);
          const double t1 = BPhi(i, s);
          const double t2 = T.MWL(k, v);
          const double t3 = BPhi(i, v);
          const double t4 = T.MWL(k, s);
          const double t5 = M(i, k) * T.CPhi(i, cb);
          double t6 = 0.0;
          for (Index r = 1; r <= p; ++r) t6 += L(r, s) * L(r, v) * W(r, i) * T.BLambda(r, k);
          const double t7 = M(i, k) * BPhi(i, s) * BPhi(i, v);
          const double t8 = dot(T.DPhi.col(cb), T.DLambda.col(a), p);
          IMatrix.row(pm + cb)[a - 1] = combine(t1, t2, t3, t4, t5, t6, t7, t8);
        }
      }
    }
  }
}

}  // namespace

void h_of_pinv(const ColMat& FacMat,
               const PackedSym& PhiMat,
               int RotKind,
               const PackedSym& RhoHat,
               PackedSym& IMatrix) {
  const bool oblique = RotKind == kOblique;
  const NormalTheoryTerms T = normal_theory_terms(FacMat, PhiMat, oblique, RhoHat);
  loading_block(FacMat, T, IMatrix);
  if (!oblique) return;
  correlation_block(FacMat, T, IMatrix);
  mixed_block(FacMat, T, IMatrix);
}

void h_of_i(const ColMat& FacMat, const PackedSym& PhiMat, int RotKind, PackedSym& IMatrix) {
  const ColMat& L = FacMat;
  const Index p = L.rows();
  const Index m = L.cols();
  const Index pm = p * m;
  const bool oblique = RotKind != kOrthogonal;

  std::vector<Index> vijkl;
  std::vector<std::int32_t> vi, vj, vk, vl;
  mkindexh(p, m, vijkl, vi, vj, vk, vl);

  ColMat LambdaPhi;
  if (oblique) util::prodas(PhiMat, L, LambdaPhi);
  const ColMat& M = oblique ? LambdaPhi : L;

  double* out = IMatrix.data();
  const Index nload = util::packed_size(pm);
  for (Index e = 0; e < nload; ++e) {
    const auto x = static_cast<std::size_t>(e);
    const Index i = vi[x], j = vj[x], k = vk[x], l = vl[x];
    double& h = out[vijkl[x] - 1];
    if (i != k) {
      h = M(k, j) * M(i, l);
    } else {
      h = 0.0;
      for (Index r = 1; r <= p; ++r) {
        if (r != i) h += M(r, j) * M(r, l);
      }
    }
  }
  if (!oblique) return;

  const Index q = m * (m - 1) / 2;
  const Index nmixed = nload + pm * q;
  for (Index e = nload; e < nmixed; ++e) {
    const auto x = static_cast<std::size_t>(e);
    const Index i = vi[x], j = vj[x], k = vk[x], l = vl[x];
    double& h = out[vijkl[x] - 1];
    h = 0.0;
    for (Index r = 1; r <= p; ++r) {
      if (r == i) continue;
      h += M(r, j) * L(i, l) * L(r, k);
      h += M(r, j) * L(i, k) * L(r, l);
    }
  }
  const Index nall = util::packed_size(pm + q);
  for (Index e = nmixed; e < nall; ++e) {
    const auto x = static_cast<std::size_t>(e);
    const Index i = vi[x], j = vj[x], k = vk[x], l = vl[x];
    double cil = 0.0, cjk = 0.0, cik = 0.0, cjl = 0.0, quad = 0.0;
    for (Index r = 1; r <= p; ++r) {
      cil += L(r, i) * L(r, l);
      cjk += L(r, j) * L(r, k);
    }
    for (Index r = 1; r <= p; ++r) {
      cik += L(r, i) * L(r, k);
      cjl += L(r, j) * L(r, l);
    }
    for (Index r = 1; r <= p; ++r) quad += L(r, i) * L(r, j) * L(r, k) * L(r, l);
    out[vijkl[x] - 1] = (cil * cjk + cik * cjl) - 2.0 * quad;
  }
}

}  // namespace kelm::stderrors
