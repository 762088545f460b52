#pragma once

// moddeltamthd: standard errors of a rotated solution by the delta theorem.
//
// The large-sample covariance matrix of the canonical maximum Wishart likelihood loadings
// (covfmml) is carried through the Jacobian of the rotation with respect to the unrotated
// loadings (deljac), found by rotating the unrotated loadings once and then once more for every
// displaced loading: CovRot = Jac CovCanon Jac' (utilities' prodasap).
//
// Storage: loadings are p x m util::ColMat (column-major, 1-based); vec order numbers the
// loading (i, r) as (r - 1)p + i. Symmetric matrices are util::PackedSym (row-packed lower
// triangle, element (a, b), a >= b, at a(a - 1)/2 + b). An absent target or mask is a null
// pointer.
//
// State kept between calls (the only state of the module): the step h of the Jacobian's
// differences (0.001 at start) and the convergence threshold handed to its rotations (1.0e-6
// at start); each is replaced, for that call and every later one, by a value a caller passes.

#include <cstdint>
#include <optional>
#include <span>

#include "rotation/modrotation.h"
#include "stderrors/signed_root.h"
#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::stderrors {

// ---------------------------------------------------------------------------------------------
// Covariances of the canonical solution

// Status of covfmml. The run treats every status but kOk alike; they differ in what the
// outputs hold.
enum class CovfmmlStatus : int {
  kOk = 0,
  kNegativeEigenvalue = 1,  // M = Psi^-1/2 Shat Psi^-1/2 has a negative eigenvalue: outputs
                            // untouched
  kSmallPivot = 5,          // a pivot of the inversion of Xi was below 1.0e-12 in magnitude:
                            // both outputs written from the partial inverse
  kNoConvergence = 2,       // the eigen-decomposition of M did not converge: outputs untouched
  kSmallUniqueness = 3,     // some Psi(i) <= 1.0e-6: outputs untouched
  kDegenerate = 4,          // a denominator of the closed forms is exactly zero (two equal
                            // leading eigenvalues of M, a leading eigenvalue equal to 1, N - 1
                            // not positive, m outside 1 .. p): outputs untouched; or a result
                            // is not finite: both outputs written
};

// Large-sample covariances, already divided by N - 1, of a canonical maximum Wishart likelihood
// solution: Shat = L L' + Psi (unit diagonal) with L' Psi^-1 L diagonal and non-increasing,
// column r of L belonging to the r-th largest eigenvalue theta(r) of M (not tested).
//   N         the number of cases
//   FacMat    L, p x m, in
//   Psi       the p unique variances, in
//   Shat      the reproduced correlations, packed of order p, in
//   CovCanon  out, packed of order pm in vec order: covariances of the canonical loadings
//             fitted to the correlation matrix (resized when its order differs)
//   CovPsi    out, p x p: 2/(N - 1) Xi^-1, the covariances of unique variances fitted to a
//             covariance matrix, Xi(k, l) = ((delta(k, l) - P(k, l)) / sqrt(psi(k) psi(l)))^2,
//             P the projector onto the leading m eigenvectors of M (resized when needed)
// Cost: O(p^2 pm + p (pm)^2) for the accumulation, O(p^3) for the inversion of Xi. Writes
// nothing to the report or the console.
[[nodiscard]] CovfmmlStatus covfmml(std::int32_t N,
                                    const util::ColMat& FacMat,
                                    const util::Vec& Psi,
                                    const util::PackedSym& Shat,
                                    util::PackedSym& CovCanon,
                                    util::ColMat& CovPsi);

// The memory that the delta-theorem method needs at its fullest for p x m loadings and
// RotMode, in bytes: CovCanon and CovPsi with the work of covfmml, or after it the Jacobian
// (deljac_rows x pm) with the work of the rotations, or with the covariances of the rotated
// solution that util::prodasap forms from the Jacobian and CovCanon (packed, order
// deljac_rows). For a check before the method starts; -1 when the count does not fit 64 bits.
[[nodiscard]] std::int64_t deltamthd_bytes(util::Index p, util::Index m, int RotMode);

// ---------------------------------------------------------------------------------------------
// Jacobian of the rotation

// Status of deljac: 0, the status of the first rotation that failed, or a failed inversion.
enum class DeljacStatus : int {
  kOk = 0,
  kMaxCycles = 1,          // a rotation reached its cycle limit
  kNoLocalMin = 2,         // a rotation found no local minimum for a pair (not with nomin 0)
  kSingularTransform = 3,  // a pivot of the inversion of the unrotated cross products or of
                           // the base transformation was below 1.0e-12 in magnitude
  // A rotation that has no solution (rotation::rotation_failed), by the rotation's status:
  kEvaluationFailed = 4,   // rotation::RotStatus::kEvaluationFailed
  kObliqueStepFailed = 5,  // rotation::RotStatus::kObliqueStepFailed
  kNotANumber = 6,         // rotation::RotStatus::kNotANumber
  kWeightsFailed = 7,      // the principal-axes sweep of a Cureton-Mulaik weighting reached its
                           // step limit (rotation::rowstand)
};

// The rotation's status behind a Jacobian status that stands for a rotation without a solution
// (kEvaluationFailed, kObliqueStepFailed, kNotANumber), so that its caller reports it as the
// rotation stage does; rotation::RotStatus::kSuccess for every other status.
[[nodiscard]] rotation::RotStatus failed_rotation(DeljacStatus status);

// The number of rows of the Jacobian: pm for an orthogonal rotation mode (odd), pm + m(m+1)/2
// for an oblique one (even, zero and negative even values included).
util::Index deljac_rows(util::Index p, util::Index m, int RotMode);

// The arguments of deljac, named as its contract below names them.
struct DeljacArgs {
  util::ColMat& FacMat;
  util::ColMat& Jac;
  const util::CritName& name;
  int RotMode;
  int TYPDER;
  int channel;
  double& fval;
  int& cycles;
  std::optional<double> step;
  std::optional<double> roteps;
  double par;
  util::PackedSym& PhiMat;
  const util::ColMat* T;
  const util::IntMat* W;
  std::span<const std::int32_t> colsgn;
};

// Numerical Jacobian of a rotated solution with respect to the unrotated loadings.
//   FacMat   in: the unrotated loadings; out: the base rotated solution, row weights undone
//   Jac      out, deljac_rows x pm (resized when its shape differs): column (j - 1)p + i is the
//            derivative with respect to the unrotated loading (i, j); rows 1 .. pm the rotated
//            loadings in vec order, then for an oblique mode the m(m+1)/2 packed factor
//            correlations, diagonal included (those rows are exact zeros)
//   name     the criterion; RotMode 2(w - 1) + k with w the row-weight code (1 none, 2 Kaiser,
//            3 Cureton-Mulaik) and k 1 orthogonal, 2 oblique: row weights by threshold (above 4
//            Cureton-Mulaik, 3 and 4 Kaiser, else none), the rotation by parity; a mode above 6
//            acts as 5 or 6 of its parity
//   TYPDER   1: three-point differences (f(+h) - f(-h)) / 2h; any other value five-point
//            (8 (f(+h) - f(-h)) - f(+2h) + f(-2h)) / 12h
//   channel  iteration output channel of the base rotation (0: no table); the perturbed
//            rotations write none
//   fval     out: the criterion value of the base rotation
//   cycles   out: the cycles of the base rotation and of every completed perturbed rotation
//   step, roteps  when given, replace the kept step h and rotation threshold
//   par      criterion parameter; PhiMat in: the start correlations of the base oblique
//            rotation (the identity), out: those of the base solution (unchanged for an
//            orthogonal mode); T, W, colsgn are passed to every rotation
// Every rotation runs with nomin 0 and the rotation driver's kept cycle limit. The base
// rotation runs first and keeps the threshold for the rotation driver; then, pass by pass (the
// displacements +h, -h, and for five points +2h, -2h), the perturbed rotations run side by side
// (platform::run_side_by_side) in batches of columns, each writing only its own column of Jac
// and reading the threshold kept. They start from the displaced unrotated loadings carried
// through the base transformation (and weighted like the base solution), and each result is
// aligned with the base solution (columns exchanged and reflected) before it enters the
// differences. Each column is combined in the order of the passes, so that Jac, the cycles,
// the output and a failure are the same for every number of threads.
// Console: "/" in column 38 and the number of rotations still to run in an I6 field, the first
// line new, every later one rewriting it (2pm + 1 or 4pm + 1 down to 1), in the order of the
// passes and columns.
// On a failed rotation the routine returns with the status of the first failed rotation in
// that order, after the countdown up to it (cycles then counts the rotations before it; after
// a failed base rotation it is not set and FacMat holds that rotation's result, still
// weighted); Jac then has no defined meaning. A Cureton-Mulaik weighting whose principal-axes
// sweep reaches its step limit ends the routine the same way, with kWeightsFailed, before the
// rotation it was to start.
[[nodiscard]] DeljacStatus deljac(const DeljacArgs& args);

}  // namespace kelm::stderrors
