// Cureton-Mulaik stationarity constraints and their numerical Jacobian.

#include <cmath>

#include "platform/io.h"
#include "platform/listio.h"
#include "rotation/modrotation.h"
#include "rotation/modrotcrit.h"
#include "rotderivs/modrotcritders.h"
#include "rotderivs/modrotcritders_step_sizes.h"
#include "utilities/modmatutil.h"

namespace kelm::rotderivs {

using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;
using util::Vec;

namespace {

void console_line(const char* text) {
  platform::write_list(platform::kConsole, platform::ListOut() << text);
}

}  // namespace

// Fills c (1-based) with m(m-1)/2 constraints, or m(m-1) when phivec is given; m = 3 gives 3 or 6.
// If the Choleski product or the row weights fail, it returns early and leaves c zeroed.
CmStatus getcons_cm(int typder,
                    Vec& c,
                    const ColMat& L,
                    const util::CritName& name,
                    double par,
                    const PackedSym* phivec,
                    const ColMat* T,
                    const IntMat* W) {
  const Index p = L.rows();
  const Index m = L.cols();
  const Index nc = phivec == nullptr ? m * (m - 1) / 2 : m * (m - 1);
  c.assign(nc, 0.0);

  // Row divisors from the loadings, or from L C (Phi = C C') for an oblique solution, whose
  // rows have the lengths of L's rows in the metric of Phi.
  ColMat w0;
  if (phivec == nullptr) {
    w0 = L;
  } else if (util::times_choleski_factor(L, *phivec, util::PhiDiagonal::kUnit, w0) !=
             util::CholeskiStatus::kOk) {
    console_line("* Error computing Choleski(Phi)");
    return CmStatus::kCholeskiFailed;
  }
  Vec wts;
  // A non-zero return from rowstand means failure. wts(i) then divides row i of L, not of w0.
  if (rotation::rowstand(w0, util::RowWeighting::kCuretonMulaik, wts) != 0) {
    console_line("* Error computing Curma weights");
    return CmStatus::kWeightsFailed;
  }

  ColMat gamma(p, m);
  for (Index i = 1; i <= p; ++i) {
    const double r = 1.0 / wts(i);
    for (Index j = 1; j <= m; ++j) gamma(i, j) = L(i, j) * r;
  }

  // Gradient of the criterion at Gamma by central differences.
  const double h = derivative_step_state().epsgrad;
  const double h2x = h + h;
  auto fval = [&] { return rotation::getfval_minus1(name, gamma, par, T, W); };
  ColMat g(p, m);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) {
      double& x = gamma(i, j);
      const double t = x;
      x = t + h;
      const double fp = fval();
      x = t - h;
      const double fm = fval();
      // typder 1 uses the two-point formula. Every other value uses the four-point one, (8(fp -
      // fm) - fpp + fmm) / 12h.
      if (typder == 1) {
        g(i, j) = (fp - fm) / h2x;
      } else {
        x = t + h2x;
        const double fpp = fval();
        x = t - h2x;
        const double fmm = fval();
        g(i, j) = (8.0 * (fp - fm) - fpp + fmm) / (12.0 * h);
      }
      // Restoring the saved value t leaves gamma unchanged for the next element and for Z below.
      x = t;
    }
  }

  ColMat z(m, m);
  for (Index a = 1; a <= m; ++a) {
    for (Index b = 1; b <= m; ++b) {
      double s = 0.0;
      // Z = Gamma' G, an m x m matrix summed over the p rows.
      for (Index r = 1; r <= p; ++r) s += gamma(r, a) * g(r, b);
      z(a, b) = s;
    }
  }

  Index k = 0;
  if (phivec == nullptr) {
    // The orthogonal case takes z(b,a) - z(a,b), ordered by b and then a. For m = 3 the order is
    // (2,1), (3,1), (3,2).
    for (Index b = 2; b <= m; ++b) {
      for (Index a = 1; a < b; ++a) c(++k) = z(b, a) - z(a, b);
    }
  } else {
    // The oblique case covers every ordered pair a != b, taken row a first.
    for (Index a = 1; a <= m; ++a) {
      for (Index b = 1; b <= m; ++b) {
        if (b != a) c(++k) = z(a, b) - z(a, a) * (*phivec)(a, b);
      }
    }
  }
  return CmStatus::kOk;
}

// Builds D, the Jacobian of getcons_cm's constraints, by differencing in each loading and, when
// oblique, in each strictly lower element of Phi. cmax receives the largest |c| at L only on
// success.
CmStatus evalders_cm(int typder,
                     const util::CritName& name,
                     double par,
                     const ColMat& L,
                     ColMat& D,
                     double& cmax,
                     const PackedSym* phivec,
                     std::optional<double> eps,
                     const ColMat* T,
                     const IntMat* W) {
  // eps is handed to take_steps before the step h is read further down.
  take_steps(eps, std::nullopt);
  // Above 2 the method is unavailable, and D is left as it was.
  if (typder > 2) {
    cmax = -1.0;
    return CmStatus::kMethodUnavailable;
  }
  const Index p = L.rows();
  const Index m = L.cols();
  const bool oblique = phivec != nullptr;
  const Index nc = oblique ? m * (m - 1) : m * (m - 1) / 2;
  // The columns hold the p*m loadings in column-major order, then the Phi elements. For example, p
  // = 4 and m = 2, oblique, give nc = 2 and ncol = 9.
  const Index ncol = oblique ? p * m + m * (m - 1) / 2 : p * m;
  D.assign(nc, ncol, 0.0);
  cmax = -1.0;

  // Work on copies, perturbed one element at a time and restored exactly.
  ColMat lw = L;
  PackedSym phiw = oblique ? *phivec : PackedSym();
  const PackedSym* phi = oblique ? &phiw : nullptr;
  Vec c;

  CmStatus status = getcons_cm(typder, c, lw, name, par, phi, T, W);
  if (status != CmStatus::kOk) return status;
  double largest = 0.0;
  // largest must be taken now, because the perturbed calls below overwrite c.
  for (Index k = 1; k <= nc; ++k) largest = std::fmax(largest, std::fabs(c(k)));

  const double h = derivative_step_state().epsgrad;
  const double h2x = h + h;
  // One column: the constraints' central difference in the parameter x.
  auto column = [&](double& x, Index col) {
    const double s = x;
    double* d = D.col(col);
    x = s + h;
    if ((status = getcons_cm(typder, c, lw, name, par, phi, T, W)) != CmStatus::kOk) return false;
    for (Index k = 0; k < nc; ++k) d[k] = c.data()[k];
    x = s - h;
    if ((status = getcons_cm(typder, c, lw, name, par, phi, T, W)) != CmStatus::kOk) return false;
    for (Index k = 0; k < nc; ++k) d[k] -= c.data()[k];
    if (typder == 1) {
      const double r = 1.0 / h2x;
      for (Index k = 0; k < nc; ++k) d[k] *= r;
    } else {
      // This assembles 8(c+ - c-) - c++ + c-- in place, which is then divided by 12h.
      for (Index k = 0; k < nc; ++k) d[k] *= 8.0;
      x = s + h2x;
      if ((status = getcons_cm(typder, c, lw, name, par, phi, T, W)) != CmStatus::kOk) {
        return false;
      }
      for (Index k = 0; k < nc; ++k) d[k] -= c.data()[k];
      x = s - h2x;
      if ((status = getcons_cm(typder, c, lw, name, par, phi, T, W)) != CmStatus::kOk) {
        return false;
      }
      for (Index k = 0; k < nc; ++k) d[k] += c.data()[k];
      const double r = 1.0 / (12.0 * h);
      for (Index k = 0; k < nc; ++k) d[k] *= r;
    }
    x = s;
    return true;
  };

  bool ok = true;
  Index col = 0;
  for (Index j = 1; j <= m && ok; ++j) {
    // Checking ok in the loop conditions stops all work at the first failing column.
    for (Index i = 1; i <= p && ok; ++i) ok = column(lw(i, j), ++col);
  }
  if (oblique) {
    for (Index a = 2; a <= m && ok; ++a) {
      for (Index b = 1; b < a && ok; ++b) ok = column(phiw(a, b), ++col);
    }
  }
  // After a failure D is zeroed and cmax stays -1.
  if (!ok) {
    D.fill(0.0);
    return status;
  }
  cmax = largest;
  return CmStatus::kOk;
}

}  // namespace kelm::rotderivs
