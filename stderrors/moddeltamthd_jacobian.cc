// The numerical Jacobian of a rotation with respect to the unrotated loadings: one base
// rotation, then one rotation per displaced loading and pass, combined by central differences
// in place in the Jacobian.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/fields.h"
#include "platform/io.h"
#include "rotation/modrotation.h"
#include "stderrors/moddeltamthd.h"
#include "stderrors/moddeltamthd_testing.h"
#include "utilities/codes.h"
#include "utilities/modmatutil.h"

namespace kelm::stderrors {

using util::ColMat;
using util::Index;
using util::PackedSym;

namespace {

// The values kept between calls.
struct JacobianState {
  double jacstep = 0.001;
  double jacroteps = 1.0e-6;
};

JacobianState& state() {
  static JacobianState s;
  return s;
}

using Weighting = util::RowWeighting;

// The row weighting w of RotMode = 2(w - 1) + k, k 1 or 2: w rounds RotMode / 2 up.
Weighting weighting_of(int rot_mode) { return util::row_weighting(rot_mode / 2 + rot_mode % 2); }

bool is_oblique(int rot_mode) { return rot_mode % 2 == 0; }

// The countdown line: "/" in column 38 and the count in I6; '+' rewrites the current line.
void countdown(char control, std::int32_t value) {
  platform::Record rec;
  rec.a(std::string_view(&control, 1)).x(36).a("/").i(6, value);
  platform::write_record(platform::kConsole, rec.str());
}

// Inverts the square matrix A in place by sweeping each diagonal pivot once; false when a
// pivot was too small (the remaining pivots are still swept).
bool invert_by_sweeps(ColMat& A) {
  bool ok = true;
  for (Index k = 1; k <= A.rows(); ++k) {
    if (util::sweep(A, k, k) != util::SweepStatus::kOk) ok = false;
  }
  return ok;
}

// C = A B for small dense matrices (sums in ascending order).
ColMat product(const ColMat& A, const ColMat& B) {
  ColMat C(A.rows(), B.cols());
  for (Index j = 1; j <= B.cols(); ++j) {
    for (Index i = 1; i <= A.rows(); ++i) {
      double s = 0.0;
      for (Index k = 1; k <= A.cols(); ++k) s += A(i, k) * B(k, j);
      C(i, j) = s;
    }
  }
  return C;
}

// C = A' B.
ColMat cross_product(const ColMat& A, const ColMat& B) {
  ColMat C(A.cols(), B.cols());
  for (Index j = 1; j <= B.cols(); ++j) {
    for (Index i = 1; i <= A.cols(); ++i) {
      double s = 0.0;
      for (Index k = 1; k <= A.rows(); ++k) s += A(k, i) * B(k, j);
      C(i, j) = s;
    }
  }
  return C;
}

void scale_rows(ColMat& A, const util::Vec& w) {
  for (Index j = 1; j <= A.cols(); ++j) {
    for (Index i = 1; i <= A.rows(); ++i) A(i, j) *= w(i);
  }
}

}  // namespace

namespace for_tests {

JacobianSettings jacobian_settings() { return {state().jacstep, state().jacroteps}; }

void reset_delta_state() { state() = JacobianState{}; }

}  // namespace for_tests

Index deljac_rows(Index p, Index m, int RotMode) {
  return is_oblique(RotMode) ? p * m + util::packed_size(m) : p * m;
}

DeljacStatus deljac(ColMat& FacMat,
                    ColMat& Jac,
                    const util::CritName& name,
                    int RotMode,
                    int TYPDER,
                    int channel,
                    double& fval,
                    int& cycles,
                    std::optional<double> step,
                    std::optional<double> roteps,
                    double par,
                    PackedSym& PhiMat,
                    const ColMat* T,
                    const util::IntMat* W,
                    std::span<const std::int32_t> colsgn) {
  JacobianState& kept = state();
  if (step) kept.jacstep = *step;
  if (roteps) kept.jacroteps = *roteps;
  const double h = kept.jacstep;
  const double eps = kept.jacroteps;

  const Index p = FacMat.rows();
  const Index m = FacMat.cols();
  const Index pm = p * m;
  const Weighting weighting = weighting_of(RotMode);
  const bool oblique = is_oblique(RotMode);
  const bool five_point = TYPDER != 1;

  auto rotate = [&](ColMat& A, PackedSym* Phi, int chan, double& value, int& ncyc) {
    const rotation::RotStatus rs =
        Phi == nullptr
            ? rotation::orthrot(A, name, 0, chan, value, ncyc, std::nullopt, eps, par, T, W, colsgn)
            : rotation::oblqrot(
                  A, name, 0, chan, value, ncyc, std::nullopt, eps, par, *Phi, T, W, colsgn);
    return static_cast<DeljacStatus>(static_cast<int>(rs));
  };

  const ColMat FMCopy = FacMat;
  const std::int32_t total = static_cast<std::int32_t>(five_point ? 4 * pm + 2 : 2 * pm + 2);
  std::int32_t counter = 1;
  countdown(' ', total - counter);

  // Base rotation, of the weighted loadings when row weights are asked for.
  util::Vec comms;
  if (weighting != Weighting::kNone) {
    (void)rotation::rowstand(FacMat, weighting, comms);
  }
  int ncyc = 0;
  DeljacStatus status = rotate(FacMat, oblique ? &PhiMat : nullptr, channel, fval, ncyc);
  if (status != DeljacStatus::kOk) return status;
  cycles = ncyc;
  if (weighting != Weighting::kNone) scale_rows(FacMat, comms);

  // Base transformation TMat = (A0'A0)^-1 A0'A, so that A0 TMat reproduces the base solution
  // A; for an oblique rotation the factor correlations it implies, with an exact unit
  // diagonal, start every perturbed rotation.
  ColMat TMat = cross_product(FMCopy, FMCopy);
  if (!invert_by_sweeps(TMat)) return DeljacStatus::kSingularTransform;
  TMat = product(TMat, cross_product(FMCopy, FacMat));
  PackedSym start_phi;
  if (oblique) {
    ColMat inv = TMat;
    if (!invert_by_sweeps(inv)) return DeljacStatus::kSingularTransform;
    start_phi.assign(m);
    for (Index k = 1; k <= m; ++k) {
      for (Index l = 1; l < k; ++l) {
        double s = 0.0;
        for (Index t = 1; t <= m; ++t) s += inv(k, t) * inv(l, t);
        start_phi(k, l) = s;
      }
      start_phi(k, k) = 1.0;
    }
  }

  const Index nr = deljac_rows(p, m, RotMode);
  if (Jac.rows() != nr || Jac.cols() != pm) Jac.assign(nr, pm);
  ColMat Temp(p, m);
  PackedSym FCMCopy(m);
  double scratch = 0.0;

  const double two_h = h + h;
  const double displacements[4] = {h, -h, two_h, -two_h};
  const int npasses = five_point ? 4 : 2;
  for (int pass = 0; pass < npasses; ++pass) {
    const double d = displacements[pass];
    Index col = 1;
    for (Index j = 1; j <= m; ++j) {
      for (Index i = 1; i <= p; ++i, ++col) {
        ++counter;
        countdown('+', total - counter);

        // Start: the displaced unrotated loadings carried through the base transformation and
        // weighted as the base rotation was. Cureton-Mulaik weights are those of the displaced
        // loadings, which the weighting also turns to principal axes before the transformation
        // (an orthogonal turn of the start; the rotation removes it).
        double saved = 0.0;
        if (weighting == Weighting::kCuretonMulaik) {
          Temp = FMCopy;
          Temp(i, j) += d;
          (void)rotation::rowstand(Temp, Weighting::kCuretonMulaik, comms);
          Temp = product(Temp, TMat);
        } else {
          Temp = FacMat;
          for (Index k = 1; k <= m; ++k) Temp(i, k) = d * TMat(j, k) + Temp(i, k);
          if (weighting == Weighting::kKaiser) {
            saved = comms(i);
            const double a = FMCopy(i, j);
            comms(i) = std::sqrt(saved * saved + ((a + a) + d) * d);
            for (Index r = 1; r <= p; ++r) {
              const double f = 1.0 / comms(r);
              for (Index k = 1; k <= m; ++k) Temp(r, k) *= f;
            }
          }
        }

        if (oblique) {
          FCMCopy = start_phi;
          status = rotate(Temp, &FCMCopy, 0, scratch, ncyc);
          (void)rotation::sortord(Temp, FacMat, &FCMCopy);
        } else {
          status = rotate(Temp, nullptr, 0, scratch, ncyc);
          (void)rotation::sortord(Temp, FacMat, nullptr);
        }
        if (status != DeljacStatus::kOk) return status;
        cycles += ncyc;
        if (weighting != Weighting::kNone) {
          scale_rows(Temp, comms);
          if (weighting == Weighting::kKaiser) comms(i) = saved;
        }

        // Combination into column col: f(+h), - f(-h), - f(+2h), + f(-2h).
        double* jc = Jac.col(col);
        const double* f = Temp.data();
        auto combine = [pass](double& cell, double v) {
          if (pass == 0) {
            cell = v;
          } else if (pass == 3) {
            cell = cell + v;
          } else {
            cell = cell - v;
          }
        };
        for (Index e = 0; e < pm; ++e) combine(jc[e], f[e]);
        if (oblique) {
          for (Index t = 1; t <= FCMCopy.size(); ++t) combine(jc[pm + t - 1], FCMCopy.at(t));
        }
      }
    }
    if (pass == 1) {
      const double r = five_point ? 8.0 : 1.0 / two_h;
      for (Index e = 0; e < Jac.size(); ++e) Jac.data()[e] *= r;
    }
  }
  if (five_point) {
    const double r = 1.0 / (h * 12.0);
    for (Index e = 0; e < Jac.size(); ++e) Jac.data()[e] *= r;
  }
  return DeljacStatus::kOk;
}

}  // namespace kelm::stderrors
