// The middle matrix D' Gamma D of the least-squares sandwich.
//
// For a derivative matrix A = x y' + y x' with zero diagonal and R with unit diagonal,
// diag(R A) = X o y + Y o x - 2 x o y with X = R x, Y = R y, so A - diag(R A) = x y' + y x' -
// diag(g), g = X o y + Y o x. The element 1/2 tr((A - D_A) R (B - D_B) R) then expands into
//   (xa'R xb)(ya'R yb) + (xa'R yb)(ya'R xb) - gb'(Xa o Ya) - ga'(Xb o Yb) + 1/2 ga'(R o R) gb,
// inner products of p-vectors that are formed once per parameter. dpgd_ijkl evaluates the
// trace form directly and serves as its reference.

#include <cstddef>
#include <vector>

#include "stderrors/modcserrors.h"
#include "utilities/modmatutil.h"

namespace kelm::stderrors {

using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

namespace {

double dot(const double* a, const double* b, Index p) {
  double s = 0.0;
  for (Index r = 0; r < p; ++r) s += a[r] * b[r];
  return s;
}

// The p-vectors of one parameter, kept as columns of p x n matrices.
struct ParameterVectors {
  ColMat x, y;              // the rank-two pair
  ColMat X, Y;              // R x, R y
  ColMat g, h, k;           // X o y + Y o x, X o Y, (R o R) g
  std::vector<Index> unit;  // i when x = e_i (a loading), 0 otherwise
};

}  // namespace

void dpgammad(const PackedSym& RhoHat,
              const ColMat& FacMat,
              const PackedSym& PhiMat,
              int RotKind,
              PackedSym& DpGD) {
  const ColMat& L = FacMat;
  const Index p = L.rows();
  const Index m = L.cols();
  const Index pm = p * m;
  const bool oblique = RotKind != kOrthogonal;
  const Index q = oblique ? m * (m - 1) / 2 : 0;
  const Index n = pm + q;

  ColMat LambdaPhi;
  if (oblique) util::prodas(PhiMat, L, LambdaPhi);
  const ColMat& M = oblique ? LambdaPhi : L;

  // Full copies of R and of R o R.
  ColMat R(p, p);
  ColMat R2(p, p);
  for (Index j = 1; j <= p; ++j) {
    for (Index i = 1; i <= p; ++i) {
      R(i, j) = RhoHat(i, j);
      R2(i, j) = R(i, j) * R(i, j);
    }
  }
  auto times = [p](const ColMat& A, const double* v, double* out) {
    for (Index i = 0; i < p; ++i) out[i] = 0.0;
    for (Index j = 1; j <= p; ++j) {
      const double vj = v[j - 1];
      if (vj == 0.0) continue;
      const double* a = A.col(j);
      for (Index i = 0; i < p; ++i) out[i] += a[i] * vj;
    }
  };

  // R M and R L: the products with every y of a loading and every x, y of a correlation.
  ColMat RM(p, m);
  ColMat RL(p, m);
  for (Index j = 1; j <= m; ++j) {
    times(R, M.col(j), RM.col(j));
    times(R, L.col(j), RL.col(j));
  }

  ParameterVectors v{ColMat(p, n),
                     ColMat(p, n),
                     ColMat(p, n),
                     ColMat(p, n),
                     ColMat(p, n),
                     ColMat(p, n),
                     ColMat(p, n),
                     std::vector<Index>(static_cast<std::size_t>(n + 1), 0)};
  auto set = [&](Index a, const double* x, const double* X, const double* y, const double* Y) {
    double* xa = v.x.col(a);
    double* ya = v.y.col(a);
    double* Xa = v.X.col(a);
    double* Ya = v.Y.col(a);
    double* ga = v.g.col(a);
    double* ha = v.h.col(a);
    for (Index r = 0; r < p; ++r) {
      xa[r] = x[r];
      ya[r] = y[r];
      Xa[r] = X[r];
      Ya[r] = Y[r];
      ga[r] = X[r] * y[r] + Y[r] * x[r];
      ha[r] = X[r] * Y[r];
    }
    times(R2, ga, v.k.col(a));
  };
  std::vector<double> e(static_cast<std::size_t>(p), 0.0);
  Index a = 0;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      ++a;
      e[static_cast<std::size_t>(i - 1)] = 1.0;
      set(a, e.data(), R.col(i), M.col(j), RM.col(j));
      e[static_cast<std::size_t>(i - 1)] = 0.0;
      v.unit[static_cast<std::size_t>(a)] = i;
    }
  }
  for (Index l = 2; oblique && l <= m; ++l) {
    for (Index k = 1; k < l; ++k) {
      ++a;
      set(a, L.col(l), RL.col(l), L.col(k), RL.col(k));
    }
  }

  if (DpGD.order() != n) DpGD.assign(n);
  for (Index ia = 1; ia <= n; ++ia) {
    const Index ua = v.unit[static_cast<std::size_t>(ia)];
    const double* xa = v.x.col(ia);
    const double* ya = v.y.col(ia);
    const double* ga = v.g.col(ia);
    const double* ha = v.h.col(ia);
    double* row = DpGD.row(ia);
    for (Index ib = 1; ib <= ia; ++ib) {
      const double* Xb = v.X.col(ib);
      const double* Yb = v.Y.col(ib);
      const double xX = ua > 0 ? Xb[ua - 1] : dot(xa, Xb, p);
      const double xY = ua > 0 ? Yb[ua - 1] : dot(xa, Yb, p);
      const double yY = dot(ya, Yb, p);
      const double yX = dot(ya, Xb, p);
      double gh = 0.0;
      double hg = 0.0;
      double gk = 0.0;
      const double* gb = v.g.col(ib);
      const double* hb = v.h.col(ib);
      const double* kb = v.k.col(ib);
      for (Index r = 0; r < p; ++r) {
        gh += gb[r] * ha[r];
        hg += ga[r] * hb[r];
        gk += ga[r] * kb[r];
      }
      row[ib - 1] = ((xX * yY + xY * yX) - (gh + hg)) + 0.5 * gk;
    }
  }
}

double dpgd_ijkl(const PackedSym& R, const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
  const Index p = a.size();
  PackedSym A(p, 0.0);
  PackedSym B(p, 0.0);
  for (Index u = 2; u <= p; ++u) {
    for (Index w = 1; w < u; ++w) {
      A(u, w) = a(u) * b(w) + b(u) * a(w);
      B(u, w) = c(u) * d(w) + d(u) * c(w);
    }
  }
  PackedSym RAR;
  PackedSym RBR;
  util::prodrsr(A, R, p, RAR);
  util::prodrsr(B, R, p, RBR);
  ColMat RA;
  ColMat RB;
  util::prodrs(R, A, RA);
  util::prodrs(R, B, RB);

  double t = 0.0;
  for (Index r = 1; r <= p; ++r) {
    double s = 0.0;
    for (Index u = 1; u <= p; ++u) s += RA(r, u) * RB(u, r);
    t += s;
  }
  for (Index r = 1; r <= p; ++r) {
    t -= RA(r, r) * RBR(r, r);
    t -= RB(r, r) * RAR(r, r);
  }
  for (Index r = 1; r <= p; ++r) {
    for (Index s = 1; s <= p; ++s) t += RA(r, r) * R(r, s) * R(r, s) * RB(s, s);
  }
  return 0.5 * t;
}

}  // namespace kelm::stderrors
