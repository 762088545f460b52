// Covariances of the canonical maximum Wishart likelihood solution: closed forms in the
// eigenvalues and eigenvectors of M = Psi^-1/2 Shat Psi^-1/2, first for loadings and unique
// variances fitted to a covariance matrix, then corrected for the standardisation of the
// loadings to the correlation metric.

#include "stderrors/moddeltamthd.h"

#include <cmath>

#include "utilities/modmatutil.h"

namespace kelm::stderrors {

using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

namespace {

constexpr double kMinUniqueness = 1.0e-6;

bool all_finite(const double* v, Index n) {
  for (Index k = 0; k < n; ++k) {
    if (!std::isfinite(v[k])) return false;
  }
  return true;
}

// Xi^-1 in X (p x p) from the leading m eigenvectors in B: (delta - P) scaled by the
// reciprocal roots of the unique variances on both sides, squared, then swept on every
// diagonal pivot. Returns false when a pivot was too small (the remaining sweeps still run).
bool uniqueness_inverse(const ColMat& B, Index m, const Vec& Psi, ColMat& X) {
  const Index p = B.rows();
  for (Index l = 1; l <= p; ++l) {
    for (Index k = 1; k <= p; ++k) {
      double s = 0.0;
      for (Index r = 1; r <= m; ++r) s += B(k, r) * B(l, r);
      X(k, l) = s;
    }
  }
  for (Index l = 1; l <= p; ++l) {
    for (Index k = 1; k <= p; ++k) X(k, l) = -X(k, l);
    X(l, l) += 1.0;
  }
  // Row i, then column i, by the same factor, for i = 1 .. p in turn.
  for (Index i = 1; i <= p; ++i) {
    const double f = 1.0 / std::sqrt(Psi(i));
    for (Index l = 1; l <= p; ++l) X(i, l) *= f;
    for (Index k = 1; k <= p; ++k) X(k, i) *= f;
  }
  for (Index k = 0; k < X.size(); ++k) X.data()[k] *= X.data()[k];
  bool swept = true;
  for (Index k = 1; k <= p; ++k) {
    if (util::sweep(X, k, k) != util::SweepStatus::kOk) swept = false;
  }
  return swept;
}

// M = Psi^-1/2 Shat Psi^-1/2 (order p) and its eigenvectors B and eigenvalues th, non-increasing.
util::JkeigenStatus scaled_eigen(
    Index p, const PackedSym& Shat, const Vec& Psi, ColMat& B, Vec& th) {
  PackedSym sm(p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= i; ++j) sm(i, j) = Shat(i, j) / std::sqrt(Psi(i) * Psi(j));
  }
  return util::jkeigen(sm, B, th);
}

// The closed forms divide by theta(r) - 1 and theta(r) - theta(k), r != k, r, k <= m.
bool denominators_nonzero(const Vec& th, Index m) {
  for (Index r = 1; r <= m; ++r) {
    if (th(r) - 1.0 == 0.0) return false;
    for (Index k = 1; k <= m; ++k) {
      if (k != r && th(r) - th(k) == 0.0) return false;
    }
  }
  return true;
}

// The eigenvalue factors of the closed forms: c(r) = theta(r) / (theta(r) - 1) and
// D(r, k) = ((theta(r) - 1) / (theta(r) - theta(k)))^2 - 1, r != k.
struct EigenFactors {
  Vec c;
  ColMat D;
};

EigenFactors eigen_factors(const Vec& th, Index m) {
  EigenFactors f{Vec(m), ColMat(m, m)};
  for (Index r = 1; r <= m; ++r) {
    f.c(r) = th(r) / (th(r) - 1.0);
    for (Index k = 1; k <= m; ++k) {
      if (k == r) continue;
      const double q = (th(r) - 1.0) / (th(r) - th(k));
      f.D(r, k) = q * q - 1.0;
    }
  }
  return f;
}

// First-stage covariances C0 of the loadings fitted to a covariance matrix, over the pairs
// a = (i, r) >= b = (j, s).
void first_stage_covariances(
    const ColMat& L, const PackedSym& Shat, const Vec& th, const EigenFactors& f, PackedSym& C0) {
  const Index p = L.rows();
  const Index m = L.cols();
  for (Index r = 1; r <= m; ++r) {
    for (Index i = 1; i <= p; ++i) {
      const Index a = (r - 1) * p + i;
      for (Index s = 1; s <= r; ++s) {
        const Index jmax = s < r ? p : i;
        for (Index j = 1; j <= jmax; ++j) {
          const Index b = (s - 1) * p + j;
          double v;
          if (r != s) {
            const double d = th(r) - th(s);
            v = -th(r) * th(s) * L(i, s) * L(j, r) / (d * d);
          } else {
            double sum = 0.0;
            for (Index k = 1; k <= m; ++k) {
              if (k != r) sum += f.D(r, k) * f.c(k) * L(i, k) * L(j, k);
            }
            v = f.c(r) * (sum + (Shat(i, j) - 0.5 * f.c(r) * L(i, r) * L(j, r)));
          }
          C0(a, b) = v;
        }
      }
    }
  }
}

// The derivative matrix G0 (p x pm) of the loadings with respect to the unique variances.
ColMat uniqueness_derivatives(const ColMat& L, const Vec& Psi, const Vec& th) {
  const Index p = L.rows();
  const Index m = L.cols();
  ColMat G(p, p * m);
  for (Index j = 1; j <= p; ++j) {
    for (Index i = 1; i <= p; ++i) {
      for (Index r = 1; r <= m; ++r) {
        const Index a = (r - 1) * p + i;
        double sum = 0.0;
        for (Index k = 1; k <= m; ++k) {
          if (k != r) sum += L(i, k) * L(j, k) / (th(r) - th(k));
        }
        double t = th(r) * sum - 0.5 * L(i, r) * L(j, r) / (th(r) - 1.0);
        if (i == j) t += Psi(j);
        G(j, a) = -t * (1.0 / (Psi(j) * Psi(j))) / (th(r) - 1.0) * L(j, r);
      }
    }
  }
  return G;
}

// ACV(a, b) = sum over k of 2 G0(k, a) (X G0)(k, b) + C0(a, b), scaled by inv = 1/(N - 1):
// the covariances of the loadings fitted to a covariance matrix. The product X G0 is formed
// once; each of its elements is the same sum over l, in ascending order, as the inner sum of
// the pair formula.
PackedSym fitted_covariances(const ColMat& G, const ColMat& X, const PackedSym& C0, double inv) {
  const Index p = G.rows();
  const Index pm = G.cols();
  PackedSym acv(pm);
  ColMat XG(p, pm);
  for (Index b = 1; b <= pm; ++b) {
    const double* gb = G.col(b);
    double* xgb = XG.col(b);
    for (Index k = 0; k < p; ++k) xgb[k] = 0.0;
    for (Index l = 1; l <= p; ++l) {
      const double g = gb[l - 1];
      const double* xl = X.col(l);
      for (Index k = 0; k < p; ++k) xgb[k] += g * xl[k];
    }
  }
  for (Index a = 1; a <= pm; ++a) {
    const double* ga = G.col(a);
    for (Index b = 1; b <= a; ++b) {
      const double* xgb = XG.col(b);
      double s = 0.0;
      for (Index k = 0; k < p; ++k) s += (ga[k] + ga[k]) * xgb[k];
      acv(a, b) = s + C0(a, b);
    }
  }
  for (Index k = 0; k < acv.size(); ++k) acv.data()[k] *= inv;
  return acv;
}

// G(j, a) = psi(j)^2 G0(j, a) + sum over t of C0(a, (t - 1)p + j) L(j, t), in place: the
// change of the loadings' standardisation with the unique variances.
void standardisation_derivatives(const ColMat& L, const Vec& Psi, const PackedSym& C0, ColMat& G) {
  const Index p = L.rows();
  const Index m = L.cols();
  const Index pm = p * m;
  for (Index j = 1; j <= p; ++j) {
    for (Index a = 1; a <= pm; ++a) {
      double s = 0.0;
      for (Index t = 1; t <= m; ++t) s += C0(a, (t - 1) * p + j) * L(j, t);
      G(j, a) = Psi(j) * Psi(j) * G(j, a) + s;
    }
  }
}

// The covariances of the standardised canonical loadings into CovCanon.
void standardised_covariances(const ColMat& L,
                              const PackedSym& Shat,
                              const PackedSym& acv,
                              const ColMat& G,
                              double inv,
                              PackedSym& CovCanon) {
  const Index p = L.rows();
  const Index m = L.cols();
  for (Index r = 1; r <= m; ++r) {
    for (Index i = 1; i <= p; ++i) {
      const Index a = (r - 1) * p + i;
      for (Index s = 1; s <= r; ++s) {
        const Index jmax = s < r ? p : i;
        for (Index j = 1; j <= jmax; ++j) {
          const Index b = (s - 1) * p + j;
          const double sij = Shat(i, j);
          const double corr =
              0.5 * L(i, r) * L(j, s) * (sij * sij) - L(i, r) * G(i, b) - L(j, s) * G(j, a);
          CovCanon(a, b) = acv(a, b) + inv * corr;
        }
      }
    }
  }
}

}  // namespace

CovfmmlStatus covfmml(std::int32_t N,
                      const ColMat& FacMat,
                      const Vec& Psi,
                      const PackedSym& Shat,
                      PackedSym& CovCanon,
                      ColMat& CovPsi) {
  const Index p = FacMat.rows();
  const Index m = FacMat.cols();
  const Index pm = p * m;
  const ColMat& L = FacMat;

  for (Index i = 1; i <= p; ++i) {
    if (Psi(i) <= kMinUniqueness) return CovfmmlStatus::kSmallUniqueness;
  }
  if (m < 1 || m > p || N <= 1) return CovfmmlStatus::kDegenerate;

  ColMat B;
  Vec th;
  const util::JkeigenStatus es = scaled_eigen(p, Shat, Psi, B, th);
  if (es == util::JkeigenStatus::kNegative) return CovfmmlStatus::kNegativeEigenvalue;
  if (es == util::JkeigenStatus::kNoConvergence) return CovfmmlStatus::kNoConvergence;
  if (!denominators_nonzero(th, m)) return CovfmmlStatus::kDegenerate;

  if (CovPsi.rows() != p || CovPsi.cols() != p) CovPsi.assign(p, p);
  const bool swept = uniqueness_inverse(B, m, Psi, CovPsi);
  const ColMat& X = CovPsi;
  B = ColMat();

  const EigenFactors f = eigen_factors(th, m);
  if (CovCanon.order() != pm) CovCanon.assign(pm);
  PackedSym& C0 = CovCanon;
  first_stage_covariances(L, Shat, th, f, C0);
  ColMat G = uniqueness_derivatives(L, Psi, th);
  const double inv = 1.0 / static_cast<double>(N - 1);
  const PackedSym acv = fitted_covariances(G, X, C0, inv);
  standardisation_derivatives(L, Psi, C0, G);
  standardised_covariances(L, Shat, acv, G, inv, CovCanon);

  for (Index k = 0; k < CovPsi.size(); ++k) {
    const double x = CovPsi.data()[k];
    CovPsi.data()[k] = (x + x) * inv;
  }

  if (!swept) return CovfmmlStatus::kSmallPivot;
  if (!all_finite(CovCanon.data(), CovCanon.size()) || !all_finite(CovPsi.data(), CovPsi.size())) {
    return CovfmmlStatus::kDegenerate;
  }
  return CovfmmlStatus::kOk;
}

}  // namespace kelm::stderrors
