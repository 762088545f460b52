// The rotation's stationarity constraints as rows of the bordered information matrix, and
// the largest constraint violation.
//
// Without row weighting the criterion was minimised over the loadings L themselves; with
// Kaiser weights over Gamma, the rows of L divided by their lengths h_i (in the metric of Phi
// for an oblique solution), and the constraint derivatives are carried back to L through
// dGamma(i,l)/dL(i,j) = ([l = j] - Gamma(i,l) (Gamma Phi)(i,j)) / h_i. Cureton-Mulaik weights
// take the whole constraint Jacobian from the derivative module.

#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "rotderivs/modrotcritders.h"
#include "stderrors/modcserrors.h"
#include "utilities/codes.h"
#include "utilities/modmatutil.h"
#include "utilities/modmatutil2.h"
#include "utilities/modprintutil.h"

namespace kelm::stderrors {

using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;
using util::Vec;

namespace {

[[noreturn]] void fail(int unit, std::string_view message) {
  util::printhead(unit, message);
  platform::end_process(platform::kExitFailed);
}

// Gradient G and second derivatives H of the criterion at Lam, the step passed as both
// numerical steps; ends the run when the method cannot give them.
void criterion_derivatives(int unit,
                           const ColMat& Lam,
                           const ColMat* TarMat,
                           const IntMat* MaskMat,
                           const util::CritName& name,
                           double par,
                           int TYPDER,
                           double step,
                           ColMat& G,
                           PackedSym& H) {
  double f = 0.0;
  rotderivs::DerivStatus status = rotderivs::DerivStatus::kUnavailable;
  if (name == "TARGET") {
    if (TarMat != nullptr && MaskMat != nullptr) {
      status = rotderivs::evalders_tar(TYPDER, Lam, *TarMat, *MaskMat, f, G, H, step, step);
    }
  } else {
    status = rotderivs::evalders_reg(TYPDER, name, par, Lam, f, G, H, step, step);
  }
  if (status != rotderivs::DerivStatus::kOk) {
    fail(unit, "Error: Analytic derivatives are not available!");
  }
}

// The Cureton-Mulaik Jacobian into the constraint rows (ncol parameter columns).
void cureton_mulaik_rows(int unit,
                         const ColMat& FacMat,
                         const PackedSym* phivec,
                         const ColMat* TarMat,
                         const IntMat* MaskMat,
                         const util::CritName& name,
                         double par,
                         Index npar,
                         Index ncons,
                         Index ncol,
                         PackedSym& IMatrix,
                         double& maxcon,
                         int TYPDER,
                         double step) {
  ColMat F1;
  const rotderivs::CmStatus status =
      rotderivs::evalders_cm(TYPDER, name, par, FacMat, F1, maxcon, phivec, step, TarMat, MaskMat);
  switch (status) {
    case rotderivs::CmStatus::kOk:
      break;
    case rotderivs::CmStatus::kMethodUnavailable:
      fail(unit, "Error: Only numerical derivatives with Cureton-Mulaik weights!");
    case rotderivs::CmStatus::kCholeskiFailed:
      fail(unit, "Error computing Choleski(Phi)");
    case rotderivs::CmStatus::kWeightsFailed:
      fail(unit, "Error computing Curma weights");
  }
  double* out = IMatrix.data();
  for (Index c = 1; c <= ncol; ++c) {
    for (Index q = 1; q <= ncons; ++q) {
      const Index r = npar + q;
      out[r * (r - 1) / 2 + c - 1] = F1(q, c);
    }
  }
}

// Kaiser weighting: h(i) = sqrt((L Phi L')(i,i)) and Gamma = rows of L times 1/h(i). A row of
// zero length keeps the weight 1 (the rotation leaves such a row unweighted).
void kaiser_rows(const ColMat& L, const PackedSym& Phi, Vec& h, ColMat& Gamma) {
  const Index p = L.rows();
  const Index m = L.cols();
  util::diagasap(L, p, m, Phi, h);
  Gamma.assign(p, m);
  for (Index i = 1; i <= p; ++i) {
    double hi = std::sqrt(h(i));
    if (!(hi > 0.0)) hi = 1.0;
    h(i) = hi;
    const double w = 1.0 / hi;
    for (Index k = 1; k <= m; ++k) Gamma(i, k) = w * L(i, k);
  }
}

// w(l) = h_i dGamma(i,l)/dL(i,j) = [l = j] - Gamma(i,l) GammaPhi(i,j) for l = 1..m (w(0) is not
// used); GammaPhi = Gamma Phi, Gamma itself for an orthogonal solution.
void kaiser_chain_weights(
    const ColMat& Gamma, const ColMat& GammaPhi, Index i, Index j, std::vector<double>& w) {
  for (Index l = 1; l <= Gamma.cols(); ++l) {
    w[static_cast<std::size_t>(l)] = (l == j ? 1.0 : 0.0) - Gamma(i, l) * GammaPhi(i, j);
  }
}

// The derivatives of the elements (G'Lam)(u,v) = sum over k of G(k,u) Lam(k,v) with respect to
// the loadings of FacMat, G and H the criterion's gradient and second derivatives at Lam.
// Without weighting (h null) Lam is FacMat itself; under Kaiser weights Lam is Gamma, h the row
// lengths, and the derivative is carried back to FacMat through the weights w that
// kaiser_chain_weights gives for the loading. Two elements are formed in one pass over H, as
// every constraint is the difference of two.
struct CrossDerivatives {
  const ColMat& Lam;
  const ColMat& G;
  const PackedSym& H;
  const Vec* h;

  // The derivatives of (G'Lam)(u1,v1) and (G'Lam)(u2,v2) with respect to the loading (i,j) of
  // FacMat; w is not read without weighting. Inlined into the loops of the constraint rows
  // (called out of line they take about a tenth longer).
  [[gnu::always_inline]] std::pair<double, double> operator()(Index i,
                                                              Index j,
                                                              const std::vector<double>& w,
                                                              Index u1,
                                                              Index v1,
                                                              Index u2,
                                                              Index v2) const {
    const Index p = Lam.rows();
    const Index m = Lam.cols();
    double d1 = 0.0;
    double d2 = 0.0;
    if (h == nullptr) {
      const Index c = (j - 1) * p + i;
      for (Index k = 1; k <= p; ++k) {
        d1 += H((u1 - 1) * p + k, c) * Lam(k, v1);
        d2 += H((u2 - 1) * p + k, c) * Lam(k, v2);
      }
      if (j == v1) d1 += G(i, u1);
      if (j == v2) d2 += G(i, u2);
      return {d1, d2};
    }
    for (Index k = 1; k <= p; ++k) {
      for (Index l = 1; l <= m; ++l) {
        const double wl = w[static_cast<std::size_t>(l)];
        d1 += wl * Lam(k, v1) * H((l - 1) * p + i, (u1 - 1) * p + k);
        d2 += wl * Lam(k, v2) * H((l - 1) * p + i, (u2 - 1) * p + k);
      }
    }
    d1 += w[static_cast<std::size_t>(v1)] * G(i, u1);
    d2 += w[static_cast<std::size_t>(v2)] * G(i, u2);
    return {d1 / (*h)(i), d2 / (*h)(i)};
  }
};

}  // namespace

double maximumc(
    const ColMat& A, const PackedSym& PhiMat, Index p, Index m, const ColMat& G, int form) {
  double result = 0.0;
  if (form == 1) {
    for (Index s = 1; s <= m; ++s) {
      for (Index t = 1; t < s; ++t) {
        double c = 0.0;
        for (Index k = 1; k <= p; ++k) c += G(k, s) * A(k, t) - G(k, t) * A(k, s);
        if (std::fabs(c) > result) result = std::fabs(c);
      }
    }
    return result;
  }
  for (Index i = 1; i <= m; ++i) {
    for (Index j = 1; j <= m; ++j) {
      if (j == i) continue;
      double s1 = 0.0;
      double s2 = 0.0;
      for (Index k = 1; k <= p; ++k) {
        s1 += G(k, j) * A(k, j);
        s2 += G(k, i) * A(k, j);
      }
      const double c = s2 - s1 * PhiMat(i, j);
      if (std::fabs(c) > result) result = std::fabs(c);
    }
  }
  return result;
}

void orthbor(int unit,
             const ColMat& FacMat,
             const PackedSym& PhiMat,
             const ColMat* TarMat,
             const IntMat* MaskMat,
             const util::CritName& name,
             double par,
             int RowWtCode,
             Index npar,
             PackedSym& IMatrix,
             double& maxcon,
             int TYPDER,
             double step) {
  const Index p = FacMat.rows();
  const Index m = FacMat.cols();
  const Index pm = p * m;
  const Index ncons = m * (m - 1) / 2;

  if (util::row_weighting(RowWtCode) == util::RowWeighting::kCuretonMulaik) {
    cureton_mulaik_rows(unit,
                        FacMat,
                        nullptr,
                        TarMat,
                        MaskMat,
                        name,
                        par,
                        npar,
                        ncons,
                        pm,
                        IMatrix,
                        maxcon,
                        TYPDER,
                        step);
    return;
  }

  const bool kaiser = util::row_weighting(RowWtCode) == util::RowWeighting::kKaiser;
  Vec h;
  ColMat Gamma;
  if (kaiser) kaiser_rows(FacMat, PhiMat, h, Gamma);
  const ColMat& Lam = kaiser ? Gamma : FacMat;

  ColMat G;
  PackedSym H;
  criterion_derivatives(unit, Lam, TarMat, MaskMat, name, par, TYPDER, step, G, H);
  maxcon = maximumc(Lam, PhiMat, p, m, G, 1);

  const CrossDerivatives d{Lam, G, H, kaiser ? &h : nullptr};
  double* out = IMatrix.data();
  std::vector<double> w(static_cast<std::size_t>(m + 1));
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const Index c = (j - 1) * p + i;
      if (kaiser) kaiser_chain_weights(Gamma, Gamma, i, j, w);
      for (Index s = 2; s <= m; ++s) {
        for (Index t = 1; t < s; ++t) {
          const Index r = npar + (s - 1) * (s - 2) / 2 + t;
          // (G'Lam)(s,t) - (G'Lam)(t,s)
          const auto [st, ts] = d(i, j, w, s, t, t, s);
          out[r * (r - 1) / 2 + c - 1] = st - ts;
        }
      }
    }
  }
}

void oblibor(int unit,
             const ColMat& FacMat,
             const PackedSym& PhiMat,
             const ColMat* TarMat,
             const IntMat* MaskMat,
             const util::CritName& name,
             double par,
             int RowWtCode,
             Index npar,
             PackedSym& IMatrix,
             double& maxcon,
             int TYPDER,
             double step) {
  const Index p = FacMat.rows();
  const Index m = FacMat.cols();
  const Index pm = p * m;
  const Index ncons = m * (m - 1);

  if (util::row_weighting(RowWtCode) == util::RowWeighting::kCuretonMulaik) {
    cureton_mulaik_rows(unit,
                        FacMat,
                        &PhiMat,
                        TarMat,
                        MaskMat,
                        name,
                        par,
                        npar,
                        ncons,
                        npar,
                        IMatrix,
                        maxcon,
                        TYPDER,
                        step);
    return;
  }

  const bool kaiser = util::row_weighting(RowWtCode) == util::RowWeighting::kKaiser;
  Vec h;
  ColMat Gamma;
  if (kaiser) kaiser_rows(FacMat, PhiMat, h, Gamma);
  const ColMat& Lam = kaiser ? Gamma : FacMat;

  ColMat G;
  PackedSym H;
  criterion_derivatives(unit, Lam, TarMat, MaskMat, name, par, TYPDER, step, G, H);
  ColMat GammaPhi;
  if (kaiser) util::prodas(PhiMat, Gamma, GammaPhi);
  maxcon = maximumc(Lam, PhiMat, p, m, G, 2);

  // Constraint (s,t): row npar + (s-1)(m-1) + t - [t > s].
  auto row_of = [&](Index s, Index t) { return npar + (s - 1) * (m - 1) + t - (t > s ? 1 : 0); };
  double* out = IMatrix.data();

  // Loading columns.
  const CrossDerivatives d{Lam, G, H, kaiser ? &h : nullptr};
  std::vector<double> w(static_cast<std::size_t>(m + 1));
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const Index c = (j - 1) * p + i;
      if (kaiser) kaiser_chain_weights(Gamma, GammaPhi, i, j, w);
      for (Index s = 1; s <= m; ++s) {
        for (Index t = 1; t <= m; ++t) {
          if (t == s) continue;
          const Index r = row_of(s, t);
          // (G'Lam)(s,t) - (G'Lam)(t,t) phi(s,t)
          const auto [st, tt] = d(i, j, w, s, t, t, t);
          out[r * (r - 1) / 2 + c - 1] = st - tt * PhiMat(s, t);
        }
      }
    }
  }

  // Factor-correlation columns. Under Kaiser weights, Q = H v for every correlation (l,k),
  // v((z-1)p + y) = Gamma(y,l) Gamma(y,k) Gamma(y,z): the change of the gradient when the row
  // lengths move with phi(l,k). Formed in one pass over the packed H.
  const Index q = m * (m - 1) / 2;
  std::vector<double> Q;
  if (kaiser && q > 0) {
    const auto nq = static_cast<std::size_t>(q);
    std::vector<double> v(static_cast<std::size_t>(pm) * nq);
    Q.assign(static_cast<std::size_t>(pm) * nq, 0.0);
    Index cq = 0;
    for (Index l = 1; l <= m; ++l) {
      for (Index k = 1; k < l; ++k) {
        for (Index z = 1; z <= m; ++z) {
          for (Index y = 1; y <= p; ++y) {
            const auto at =
                static_cast<std::size_t>((z - 1) * p + y - 1) * nq + static_cast<std::size_t>(cq);
            v[at] = Gamma(y, l) * Gamma(y, k) * Gamma(y, z);
          }
        }
        ++cq;
      }
    }
    const double* hp = H.data();
    for (Index a = 1; a <= pm; ++a) {
      const double* hrow = hp + a * (a - 1) / 2;
      double* qa = Q.data() + static_cast<std::size_t>(a - 1) * nq;
      const double* va = v.data() + static_cast<std::size_t>(a - 1) * nq;
      for (Index b = 1; b < a; ++b) {
        const double hab = hrow[b - 1];
        if (hab == 0.0) continue;
        double* qb = Q.data() + static_cast<std::size_t>(b - 1) * nq;
        const double* vb = v.data() + static_cast<std::size_t>(b - 1) * nq;
        for (std::size_t e = 0; e < nq; ++e) {
          qa[e] += hab * vb[e];
          qb[e] += hab * va[e];
        }
      }
      const double haa = hrow[a - 1];
      for (std::size_t e = 0; e < nq; ++e) qa[e] += haa * va[e];
    }
  }

  Index cq = 0;
  for (Index l = 1; l <= m; ++l) {
    for (Index k = 1; k < l; ++k) {
      const Index c = pm + (l - 1) * (l - 2) / 2 + k;
      for (Index s = 1; s <= m; ++s) {
        for (Index t = 1; t <= m; ++t) {
          if (t == s) continue;
          double T = 0.0;
          for (Index x = 1; x <= p; ++x) T += G(x, t) * Lam(x, t);
          double E1 = 0.0;
          double E2 = 0.0;
          if (kaiser) {
            const auto nq = static_cast<std::size_t>(q);
            for (Index x = 1; x <= p; ++x) {
              const double lk = Gamma(x, l) * Gamma(x, k);
              const double q1 = Q[static_cast<std::size_t>((t - 1) * p + x - 1) * nq +
                                  static_cast<std::size_t>(cq)];
              const double q2 = Q[static_cast<std::size_t>((s - 1) * p + x - 1) * nq +
                                  static_cast<std::size_t>(cq)];
              E1 -= Gamma(x, t) * (q1 + lk * G(x, t));
              E2 -= Gamma(x, t) * (q2 + lk * G(x, s));
            }
          }
          const bool same = (s == l && t == k) || (s == k && t == l);
          double value = E2 - PhiMat(s, t) * E1;
          if (same) value -= T;
          const Index r = row_of(s, t);
          out[r * (r - 1) / 2 + c - 1] = value;
        }
      }
      ++cq;
    }
  }
}

}  // namespace kelm::stderrors
