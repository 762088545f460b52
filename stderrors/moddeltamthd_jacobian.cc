// The numerical Jacobian of a rotation with respect to the unrotated loadings: one base
// rotation, then one rotation per displaced loading and pass, combined by central differences
// in place in the Jacobian.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/fields.h"
#include "platform/io.h"
#include "platform/parallel.h"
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

// The Jacobian's status of a rotation that did not succeed.
DeljacStatus status_of(rotation::RotStatus rs) {
  switch (rs) {
    case rotation::RotStatus::kSuccess:
      return DeljacStatus::kOk;
    case rotation::RotStatus::kMaxCycles:
      return DeljacStatus::kMaxCycles;
    case rotation::RotStatus::kNoLocalMin:
      return DeljacStatus::kNoLocalMin;
    case rotation::RotStatus::kEvaluationFailed:
      return DeljacStatus::kEvaluationFailed;
    case rotation::RotStatus::kObliqueStepFailed:
      return DeljacStatus::kObliqueStepFailed;
    case rotation::RotStatus::kNotANumber:
      return DeljacStatus::kNotANumber;
  }
  return DeljacStatus::kEvaluationFailed;
}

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

namespace {

// What the perturbed rotations share: the base solution and its transformation, read by every
// rotation and written by none.
struct PerturbedSetup {
  const DeljacArgs& args;
  Weighting weighting;
  bool oblique;
  const ColMat& FMCopy;    // the unrotated loadings
  const ColMat& FacMat;    // the base solution, row weights undone
  const ColMat& TMat;      // the base transformation
  const util::Vec& comms;  // the base rotation's row divisors (when weighted)
  const PackedSym& start_phi;
};

// The outcome of one perturbed rotation.
struct Perturbed {
  DeljacStatus status = DeljacStatus::kOk;
  int cycles = 0;
};

// The perturbed rotation for loading (i, j) displaced by d, combined into column col of Jac by
// pass (0 to 3: + f(+h), - f(-h), - f(+2h), + f(-2h)). Writes only that column and its own
// work, and hands the rotation driver no limits, so that several can run side by side; the
// column is written only after the last request for memory.
Perturbed perturbed_rotation(const PerturbedSetup& s, int pass, double d, Index i, Index j) {
  const DeljacArgs& args = s.args;
  const Index p = s.FMCopy.rows();
  const Index m = s.FMCopy.cols();
  const Index pm = p * m;
  const Index col = (j - 1) * p + i;

  // Start: the displaced unrotated loadings carried through the base transformation and
  // weighted as the base rotation was. Cureton-Mulaik weights are those of the displaced
  // loadings, which the weighting also turns to principal axes before the transformation (an
  // orthogonal turn of the start; the rotation removes it).
  ColMat Temp;
  util::Vec comms;
  if (s.weighting == Weighting::kCuretonMulaik) {
    Temp = s.FMCopy;
    Temp(i, j) += d;
    if (rotation::rowstand(Temp, Weighting::kCuretonMulaik, comms) != 0) {
      return Perturbed{.status = DeljacStatus::kWeightsFailed};
    }
    Temp = product(Temp, s.TMat);
  } else {
    Temp = s.FacMat;
    for (Index k = 1; k <= m; ++k) Temp(i, k) = d * s.TMat(j, k) + Temp(i, k);
    if (s.weighting == Weighting::kKaiser) {
      comms = s.comms;
      const double saved = comms(i);
      const double a = s.FMCopy(i, j);
      comms(i) = std::sqrt(saved * saved + ((a + a) + d) * d);
      for (Index r = 1; r <= p; ++r) {
        const double f = 1.0 / comms(r);
        for (Index k = 1; k <= m; ++k) Temp(r, k) *= f;
      }
    }
  }

  Perturbed out;
  PackedSym FCMCopy;
  double value = 0.0;
  const rotation::RotationArgs rotation_args{.name = args.name,
                                             .nomin = 0,
                                             .channel = 0,
                                             .fval = value,
                                             .ncyc = out.cycles,
                                             .par = args.par,
                                             .T = args.T,
                                             .W = args.W,
                                             .colsgn = args.colsgn};
  rotation::RotStatus rs = rotation::RotStatus::kSuccess;
  if (s.oblique) {
    FCMCopy = s.start_phi;
    rs = rotation::oblqrot(Temp, FCMCopy, rotation_args);
    (void)rotation::sortord(Temp, s.FacMat, &FCMCopy);
  } else {
    rs = rotation::orthrot(Temp, rotation_args);
    (void)rotation::sortord(Temp, s.FacMat, nullptr);
  }
  out.status = status_of(rs);
  if (out.status != DeljacStatus::kOk) return out;
  // Row weights undone by the divisors of the start: for Kaiser weights the base divisors with
  // the displaced row's own, for Cureton-Mulaik weights those of the displaced loadings.
  if (s.weighting != Weighting::kNone) scale_rows(Temp, comms);

  // Combination into column col: f(+h), - f(-h), - f(+2h), + f(-2h). It comes last and asks
  // for no memory, so a rotation broken off by std::bad_alloc has left the column as it was and
  // can run again (platform::run_side_by_side).
  double* jc = args.Jac.col(col);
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
  if (s.oblique) {
    for (Index t = 1; t <= FCMCopy.size(); ++t) combine(jc[pm + t - 1], FCMCopy.at(t));
  }
  return out;
}

// Columns rotated side by side at once, of the `left` columns of a pass still to run, when the
// batch before ran on `threads` threads (1 before the first batch): at most 32 per thread, so
// that the output and the results kept for the replay stay small while every thread has many
// rotations to take, and the columns left split into batches of equal size (to one), so that no
// batch is left with few columns for many threads. The threads are those the system gave, not
// those asked for: where it gives fewer (a limit on memory), a batch holds no more than on them.
Index columns_per_batch(Index left, std::size_t threads) {
  const Index most = 32 * static_cast<Index>(std::max<std::size_t>(1, threads));
  const Index batches = (left + most - 1) / most;
  return std::max<Index>(1, (left + batches - 1) / std::max<Index>(1, batches));
}

}  // namespace

rotation::RotStatus failed_rotation(DeljacStatus status) {
  switch (status) {
    case DeljacStatus::kEvaluationFailed:
      return rotation::RotStatus::kEvaluationFailed;
    case DeljacStatus::kObliqueStepFailed:
      return rotation::RotStatus::kObliqueStepFailed;
    case DeljacStatus::kNotANumber:
      return rotation::RotStatus::kNotANumber;
    default:
      return rotation::RotStatus::kSuccess;
  }
}

DeljacStatus deljac(const DeljacArgs& args) {
  ColMat& FacMat = args.FacMat;
  ColMat& Jac = args.Jac;
  const int RotMode = args.RotMode;

  // The kept values are replaced here, before any rotation runs side by side.
  JacobianState& kept = state();
  if (args.step) kept.jacstep = *args.step;
  if (args.roteps) kept.jacroteps = *args.roteps;
  const double h = kept.jacstep;
  const double eps = kept.jacroteps;

  const Index p = FacMat.rows();
  const Index m = FacMat.cols();
  const Index pm = p * m;
  const Weighting weighting = weighting_of(RotMode);
  const bool oblique = is_oblique(RotMode);
  const bool five_point = args.TYPDER != 1;

  const ColMat FMCopy = FacMat;
  const std::int32_t total = static_cast<std::int32_t>(five_point ? 4 * pm + 2 : 2 * pm + 2);
  countdown(' ', total - 1);

  // Base rotation, of the weighted loadings when row weights are asked for. It hands the
  // driver the threshold eps, which the driver keeps for the perturbed rotations.
  util::Vec comms;
  if (weighting != Weighting::kNone && rotation::rowstand(FacMat, weighting, comms) != 0) {
    return DeljacStatus::kWeightsFailed;
  }
  int ncyc = 0;
  const rotation::RotationArgs rotation_args{.name = args.name,
                                             .nomin = 0,
                                             .channel = args.channel,
                                             .fval = args.fval,
                                             .ncyc = ncyc,
                                             .eps = eps,
                                             .par = args.par,
                                             .T = args.T,
                                             .W = args.W,
                                             .colsgn = args.colsgn};
  const rotation::RotStatus base = oblique ? rotation::oblqrot(FacMat, args.PhiMat, rotation_args)
                                           : rotation::orthrot(FacMat, rotation_args);
  if (base != rotation::RotStatus::kSuccess) return status_of(base);
  args.cycles = ncyc;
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
  const PerturbedSetup setup{args, weighting, oblique, FMCopy, FacMat, TMat, comms, start_phi};

  // The columns of a pass go in batches: their rotations run side by side, each in its own
  // output with its countdown line; then the outputs are replayed, the cycles summed and a
  // failure taken in column order, as if the rotations had run one after another. On one
  // thread they do run one after another, each writing as it goes.
  const bool side_by_side = platform::thread_count() > 1;
  std::size_t team = 1;  // the threads the last batch ran on
  std::vector<platform::TaskOutput> outputs;
  std::vector<Perturbed> results;
  const double two_h = h + h;
  const double displacements[4] = {h, -h, two_h, -two_h};
  const int npasses = five_point ? 4 : 2;
  for (int pass = 0; pass < npasses; ++pass) {
    const double d = displacements[pass];
    for (Index first = 1, n = 0; first <= pm; first += n) {
      n = side_by_side ? columns_per_batch(pm - first + 1, team) : 1;
      results.assign(static_cast<std::size_t>(n), Perturbed{});
      auto rotate_column = [&](std::size_t b) {
        const Index col = first + static_cast<Index>(b);
        // The rotations still to run after this one: total - 1 - (pass pm + col).
        countdown('+', total - 1 - static_cast<std::int32_t>(pass * pm + col));
        results[b] = perturbed_rotation(setup, pass, d, (col - 1) % p + 1, (col - 1) / p + 1);
      };
      if (side_by_side) {
        outputs.assign(static_cast<std::size_t>(n), platform::TaskOutput{});
        team = platform::run_side_by_side(outputs, rotate_column);
      } else {
        rotate_column(0);
      }
      for (std::size_t b = 0; b < results.size(); ++b) {
        if (side_by_side) outputs[b].replay();
        if (results[b].status != DeljacStatus::kOk) return results[b].status;
        args.cycles += results[b].cycles;
      }
      // The batch's outputs are let go before the next batch's are made: the outputs of two
      // batches are never held at once.
      if (side_by_side) std::vector<platform::TaskOutput>().swap(outputs);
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
