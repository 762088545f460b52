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
#include "utilities/matrix.h"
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
void criterion_derivatives(const ConstraintArgs& args, const ColMat& Lam, ColMat& G, PackedSym& H) {
  double f = 0.0;
  rotderivs::DerivStatus status = rotderivs::DerivStatus::kUnavailable;
  if (args.name == "TARGET") {
    if (args.TarMat != nullptr && args.MaskMat != nullptr) {
      status = rotderivs::evalders_tar(
          args.TYPDER, Lam, *args.TarMat, *args.MaskMat, f, G, H, args.step, args.step);
    }
  } else {
    status = rotderivs::evalders_reg(
        args.TYPDER, args.name, args.par, Lam, f, G, H, args.step, args.step);
  }
  if (status != rotderivs::DerivStatus::kOk) {
    fail(args.unit, "Error: Analytic derivatives are not available!");
  }
}

// The Cureton-Mulaik Jacobian into the constraint rows (ncol parameter columns); phivec null
// for an orthogonal solution.
void cureton_mulaik_rows(const ConstraintArgs& args,
                         const PackedSym* phivec,
                         Index ncons,
                         Index ncol,
                         PackedSym& IMatrix,
                         double& maxcon) {
  ColMat F1;
  const rotderivs::CmStatus status = rotderivs::evalders_cm(args.TYPDER,
                                                            args.name,
                                                            args.par,
                                                            args.FacMat,
                                                            F1,
                                                            maxcon,
                                                            phivec,
                                                            args.step,
                                                            args.TarMat,
                                                            args.MaskMat);
  switch (status) {
    case rotderivs::CmStatus::kOk:
      break;
    case rotderivs::CmStatus::kMethodUnavailable:
      fail(args.unit, "Error: Only numerical derivatives with Cureton-Mulaik weights!");
    case rotderivs::CmStatus::kCholeskiFailed:
      fail(args.unit, "Error computing Choleski(Phi)");
    case rotderivs::CmStatus::kWeightsFailed:
      fail(args.unit, "Error computing Curma weights");
  }
  for (Index c = 1; c <= ncol; ++c) {
    for (Index q = 1; q <= ncons; ++q) IMatrix.row(args.npar + q)[c - 1] = F1(q, c);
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

// What orthbor and oblibor start from when the rows are not the Cureton-Mulaik Jacobian: Lam
// (FacMat itself, or Gamma under Kaiser weights with the row lengths h) and the criterion's
// gradient G and second derivatives H at Lam.
struct ConstraintStart {
  explicit ConstraintStart(const ColMat& loadings) : FacMat(loadings) {}

  const ColMat& FacMat;
  bool kaiser = false;
  Vec h;
  ColMat Gamma;
  ColMat G;
  PackedSym H;

  const ColMat& Lam() const { return kaiser ? Gamma : FacMat; }
  CrossDerivatives cross() const { return CrossDerivatives{Lam(), G, H, kaiser ? &h : nullptr}; }
};

// The start shared by both solutions: under Cureton-Mulaik weights the rows of the derivative
// module's Jacobian (ncons constraints over ncol parameter columns, phivec null for an
// orthogonal solution), after which nothing is left to do (false); otherwise Lam, the
// criterion's derivatives at Lam and maxcon, the largest constraint of the given form (true).
bool start_rows(const ConstraintArgs& args,
                const PackedSym* phivec,
                Index ncons,
                Index ncol,
                int form,
                ConstraintStart& start,
                PackedSym& IMatrix,
                double& maxcon) {
  if (util::row_weighting(args.RowWtCode) == util::RowWeighting::kCuretonMulaik) {
    cureton_mulaik_rows(args, phivec, ncons, ncol, IMatrix, maxcon);
    return false;
  }
  start.kaiser = util::row_weighting(args.RowWtCode) == util::RowWeighting::kKaiser;
  if (start.kaiser) kaiser_rows(args.FacMat, args.PhiMat, start.h, start.Gamma);
  criterion_derivatives(args, start.Lam(), start.G, start.H);
  maxcon =
      maximumc(start.Lam(), args.PhiMat, args.FacMat.rows(), args.FacMat.cols(), start.G, form);
  return true;
}

// Constraint (s,t) of an oblique solution, s != t: row npar + (s-1)(m-1) + t - [t > s].
Index oblique_row(Index npar, Index m, Index s, Index t) {
  return npar + (s - 1) * (m - 1) + t - (t > s ? 1 : 0);
}

// The loading columns of the oblique constraint rows: the derivatives of
// (G'Lam)(s,t) - (G'Lam)(t,t) phi(s,t). GammaPhi = Gamma Phi under Kaiser weights (else not
// read).
void oblique_loading_columns(const ConstraintArgs& args,
                             const ConstraintStart& start,
                             const ColMat& GammaPhi,
                             PackedSym& IMatrix) {
  const Index p = args.FacMat.rows();
  const Index m = args.FacMat.cols();
  const CrossDerivatives d = start.cross();
  std::vector<double> w(static_cast<std::size_t>(m + 1));
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const Index c = (j - 1) * p + i;
      if (start.kaiser) kaiser_chain_weights(start.Gamma, GammaPhi, i, j, w);
      for (Index s = 1; s <= m; ++s) {
        for (Index t = 1; t <= m; ++t) {
          if (t == s) continue;
          const Index r = oblique_row(args.npar, m, s, t);
          // (G'Lam)(s,t) - (G'Lam)(t,t) phi(s,t)
          const auto [st, tt] = d(i, j, w, s, t, t, t);
          IMatrix.row(r)[c - 1] = st - tt * args.PhiMat(s, t);
        }
      }
    }
  }
}

// Under Kaiser weights, Q = H v for every correlation (l,k) in order (pm x q, element
// ((z-1)p + y, (l,k)) at ((z-1)p + y - 1) q + the 0-based number of (l,k)),
// v((z-1)p + y) = Gamma(y,l) Gamma(y,k) Gamma(y,z): the change of the gradient when the row
// lengths move with phi(l,k). Formed in one pass over the packed H.
std::vector<double> kaiser_gradient_changes(const ColMat& Gamma, const PackedSym& H) {
  const Index p = Gamma.rows();
  const Index m = Gamma.cols();
  const Index pm = p * m;
  const auto nq = static_cast<std::size_t>(m * (m - 1) / 2);
  std::vector<double> v(static_cast<std::size_t>(pm) * nq);
  std::vector<double> Q(static_cast<std::size_t>(pm) * nq, 0.0);
  std::size_t cq = 0;
  for (Index l = 1; l <= m; ++l) {
    for (Index k = 1; k < l; ++k) {
      for (Index z = 1; z <= m; ++z) {
        for (Index y = 1; y <= p; ++y) {
          const auto at = static_cast<std::size_t>((z - 1) * p + y - 1) * nq + cq;
          v[at] = Gamma(y, l) * Gamma(y, k) * Gamma(y, z);
        }
      }
      ++cq;
    }
  }
  for (Index a = 1; a <= pm; ++a) {
    const double* hrow = H.row(a);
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
  return Q;
}

// The factor-correlation columns of the oblique constraint rows. The t-only term
// (G'Lam)(t,t) is summed once per t.
void oblique_correlation_columns(const ConstraintArgs& args,
                                 const ConstraintStart& start,
                                 PackedSym& IMatrix) {
  const Index p = args.FacMat.rows();
  const Index m = args.FacMat.cols();
  const Index pm = p * m;
  const ColMat& Lam = start.Lam();
  const ColMat& G = start.G;
  const ColMat& Gamma = start.Gamma;
  const auto nq = static_cast<std::size_t>(m * (m - 1) / 2);
  std::vector<double> Q;
  if (start.kaiser && nq > 0) Q = kaiser_gradient_changes(Gamma, start.H);

  std::vector<double> T(static_cast<std::size_t>(m + 1), 0.0);
  for (Index t = 1; t <= m; ++t) {
    double sum = 0.0;
    for (Index x = 1; x <= p; ++x) sum += G(x, t) * Lam(x, t);
    T[static_cast<std::size_t>(t)] = sum;
  }

  std::size_t cq = 0;
  for (Index l = 1; l <= m; ++l) {
    for (Index k = 1; k < l; ++k) {
      const Index c = pm + util::strict_lower_pos(l, k);
      for (Index s = 1; s <= m; ++s) {
        for (Index t = 1; t <= m; ++t) {
          if (t == s) continue;
          double E1 = 0.0;
          double E2 = 0.0;
          if (start.kaiser) {
            for (Index x = 1; x <= p; ++x) {
              const double lk = Gamma(x, l) * Gamma(x, k);
              const double q1 = Q[static_cast<std::size_t>((t - 1) * p + x - 1) * nq + cq];
              const double q2 = Q[static_cast<std::size_t>((s - 1) * p + x - 1) * nq + cq];
              E1 -= Gamma(x, t) * (q1 + lk * G(x, t));
              E2 -= Gamma(x, t) * (q2 + lk * G(x, s));
            }
          }
          const bool same = (s == l && t == k) || (s == k && t == l);
          double value = E2 - args.PhiMat(s, t) * E1;
          if (same) value -= T[static_cast<std::size_t>(t)];
          IMatrix.row(oblique_row(args.npar, m, s, t))[c - 1] = value;
        }
      }
      ++cq;
    }
  }
}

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

void orthbor(const ConstraintArgs& args, PackedSym& IMatrix, double& maxcon) {
  const Index p = args.FacMat.rows();
  const Index m = args.FacMat.cols();
  ConstraintStart start(args.FacMat);
  if (!start_rows(args, nullptr, m * (m - 1) / 2, p * m, 1, start, IMatrix, maxcon)) return;

  const CrossDerivatives d = start.cross();
  std::vector<double> w(static_cast<std::size_t>(m + 1));
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const Index c = (j - 1) * p + i;
      if (start.kaiser) kaiser_chain_weights(start.Gamma, start.Gamma, i, j, w);
      for (Index s = 2; s <= m; ++s) {
        for (Index t = 1; t < s; ++t) {
          const Index r = args.npar + util::strict_lower_pos(s, t);
          // (G'Lam)(s,t) - (G'Lam)(t,s)
          const auto [st, ts] = d(i, j, w, s, t, t, s);
          IMatrix.row(r)[c - 1] = st - ts;
        }
      }
    }
  }
}

void oblibor(const ConstraintArgs& args, PackedSym& IMatrix, double& maxcon) {
  const Index m = args.FacMat.cols();
  ConstraintStart start(args.FacMat);
  if (!start_rows(args, &args.PhiMat, m * (m - 1), args.npar, 2, start, IMatrix, maxcon)) {
    return;
  }
  ColMat GammaPhi;
  if (start.kaiser) util::prodas(args.PhiMat, start.Gamma, GammaPhi);
  oblique_loading_columns(args, start, GammaPhi, IMatrix);
  oblique_correlation_columns(args, start, IMatrix);
}

}  // namespace kelm::stderrors
