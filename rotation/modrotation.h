#pragma once

// modrotation: rotation of a p x m loading matrix to the minimum of a criterion of modrotcrit,
// and the operations around it (column ordering and reflection, row weighting, random
// orthogonal starts, planar steps).
//
// Storage: loadings are util::ColMat (column-major, 1-based, p and m from the extents); factor
// correlations Phi are util::PackedSym of order m (row-packed lower triangle, unit diagonal).
// An absent target T (p x m reals, unspecified elements hold the code 9) or mask W (p x m
// integers, non-zero = specified) is a null pointer. ColSgn holds, per column, the row of the
// first "+" of the target or order matrix (0 when none); it is read only when T is present.
//
// Pairs of factors: the orthogonal driver visits (1,2), (1,3), ..., (m-1,m); the oblique one
// the ordered pairs (i,j), i = 1..m outer, j = 1..m inner, j != i.

#include <cstdint>
#include <optional>
#include <span>

#include "utilities/codes.h"
#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::rotation {

// Status of a rotation driver.
enum class RotStatus : int {
  kSuccess = 0,
  kMaxCycles = 1,   // the cycle count reached the cycle limit (orthogonal driver: also when the
                    // last line search of the call stopped at its iteration limit)
  kNoLocalMin = 2,  // nomin != 0 and the grid of some pair had no local minimum
  // The failures below stop the rotation where it is (the loadings as far as it got, neither
  // ordered nor reflected; fval and ncyc as far as it got). They write nothing: the caller
  // reports them and ends the run.
  kEvaluationFailed = 3,   // a trial evaluation failed (an oblique step of the grid or of a
                           // line search that is impossible), or the name is outside the
                           // criterion table: "* Error: RotGetFVal failed!"
  kObliqueStepFailed = 4,  // the oblique step chosen cannot be taken: "* Error: Oblique
                           // rotation failed!"
  kNotANumber = 5,         // the criterion value of the loadings is not finite (infinite or
                           // not a number), at the start or after the last cycle
};

// True for the statuses after which the rotation has no solution (kEvaluationFailed,
// kObliqueStepFailed, kNotANumber).
[[nodiscard]] constexpr bool rotation_failed(RotStatus status) {
  return status == RotStatus::kEvaluationFailed || status == RotStatus::kObliqueStepFailed ||
         status == RotStatus::kNotANumber;
}

// ---------------------------------------------------------------------------------------------
// Rotation drivers

// The arguments of orthrot and oblqrot besides the loadings (and oblqrot's factor
// correlations), named as the drivers name them:
//   name     the criterion
//   nomin    0: each pair takes the smallest local minimum of its grid; non-zero: the local
//            minimum nearest to no rotation (kNoLocalMin when there is none)
//   channel  report channel for the iteration table; 0 writes none. After every cycle the
//            console line "+* Function Value:" with the value (F18.12) is rewritten.
//   fval     out: the criterion value after the last cycle (before the final column ordering)
//   ncyc     out: the number of cycles of both phases
//   maxcyc, eps
//            when given, replace the driver's kept cycle limit (5000 at start) and
//            convergence threshold (5e-05 at start) for this and every later call
//   par, T, W
//            criterion parameter, target and mask; T and W are needed for "TARGET", and when
//            present they also decide the final column order
//   colsgn   the rows of the first "+" of the target's columns, for that order
struct RotationArgs {
  const util::CritName& name;
  int nomin;
  int channel;
  double& fval;
  int& ncyc;
  std::optional<int> maxcyc = std::nullopt;
  std::optional<double> eps = std::nullopt;
  double par;
  const util::ColMat* T = nullptr;
  const util::IntMat* W = nullptr;
  std::span<const std::int32_t> colsgn = {};
};

// Orthogonal rotation of A in place to a minimum of the named criterion by cycles of planar
// rotations of column pairs (grid and Brent line search, then minimum bracketing from the
// previous steps), ended when the largest step of a cycle is at most the convergence threshold.
//
// On return the columns are ordered and reflected: by T, W and colsgn when both T and W are
// present, else by descending sums of squares with negative column sums reflected; after
// kNoLocalMin and the failures the loadings stay as far as the rotation got and are not
// ordered. fval and ncyc are set for every status: after kNoLocalMin they are the criterion
// value of the loadings as returned and the cycles completed. With one factor fval is the
// criterion value of A. A name outside the table gives kEvaluationFailed, a criterion value
// that is not finite kNotANumber; the driver writes nothing for either.
[[nodiscard]] RotStatus orthrot(util::ColMat& A, const RotationArgs& args);

// Oblique rotation of A and its factor correlations Phi together (each step moves factor i
// towards factor j and keeps its variance 1; L Phi L' is unchanged). Arguments and results as
// orthrot; its kept cycle limit and threshold are separate from orthrot's. Every column
// exchange and reflection is applied to Phi too; its diagonal stays as it came in. A failed
// criterion evaluation of the grid or of a line search gives kEvaluationFailed, an
// impossible oblique step kObliqueStepFailed (Phi then as far as the rotation got).
// kMaxCycles means only that the cycle limit was reached.
[[nodiscard]] RotStatus oblqrot(util::ColMat& A, util::PackedSym& Phi, const RotationArgs& args);

// Replaces the kept cycle limit and convergence threshold of the orthogonal driver (oblique
// false) or of the oblique one by the values given, as a call of that driver with these
// arguments would, without rotating. Rotations that run side by side must not replace them
// (they pass no values and read the kept ones): their caller keeps the values before.
void keep_driver_limits(bool oblique, std::optional<int> maxcyc, std::optional<double> eps);

// ---------------------------------------------------------------------------------------------
// Planar steps and trial evaluation

// Orthogonal planar step of columns i and j with t = tan(theta/2): with c = (1-t^2)/(1+t^2)
// and s = 2t/(1+t^2), column i := c col_i + s col_j, column j := c col_j - s col_i (old).
void rot2orth(util::ColMat& A, util::Index i, util::Index j, double t);

// Oblique step moving factor i towards factor j by d: q = 1 + 2 d phi(i,j) + d^2 must be > 0
// (returns 1, nothing changed, otherwise; 0 on success). With r = sqrt(q): column j := col_j
// - d col_i, column i := r col_i, phi(i,k) := (phi(i,k) + d phi(j,k)) / r for k != i.
[[nodiscard]] int rot2oblq(
    util::ColMat& A, util::PackedSym& Phi, util::Index i, util::Index j, double d);

// The criterion value A would have after a trial step of pair (i,j) (orthogonal when Phi is
// null, oblique otherwise); A and Phi are not changed. status: 0 valid, 1 the name is outside
// the criterion table, 2 the oblique step is invalid (the value is then NaN).
double rotgetfval(double step,
                  const util::CritName& name,
                  const util::ColMat& A,
                  util::Index i,
                  util::Index j,
                  int& status,
                  double par,
                  const util::PackedSym* Phi,
                  const util::ColMat* T,
                  const util::IntMat* W);

// ---------------------------------------------------------------------------------------------
// Column ordering and reflection (every exchange or reflection is applied to Phi when given,
// so L Phi L' is unchanged)

// Columns in descending order of their sums of squares (exchange sort, equal sums never
// exchanged with each other), then every column with a negative sum reflected.
void sortcolss(util::ColMat& A, util::PackedSym* Phi);

// Columns exchanged pairwise, at most m^2 times, while an exchange lowers the total squared
// distance to the specified elements of T (each column under its better sign), then each
// column reflected when its products with the specified targets sum to a negative value.
void sortordpart(util::ColMat& A,
                 const util::ColMat& T,
                 const util::IntMat& W,
                 util::PackedSym* Phi);

// The sign rule for target columns whose specified values are all zero: with colsgn(j) = 0
// column j is reflected when sum_i A(i,j) T(i,j) (unspecified entries entering with their code
// value) is negative; with colsgn(j) = r when A(r,j) < 0. Other columns are left alone.
void zerotargetsign(util::ColMat& A,
                    const util::ColMat& T,
                    const util::IntMat& W,
                    std::span<const std::int32_t> colsgn,
                    util::PackedSym* Phi);

// Aligns A with a complete reference B of the same shape (exchanges and reflections as
// sortordpart over all rows) and returns the root mean squared difference
// sqrt(sum (A - B)^2 / (p m)) after the alignment.
double sortord(util::ColMat& A, const util::ColMat& B, util::PackedSym* Phi);

// ---------------------------------------------------------------------------------------------
// Row weighting

// Weights the rows of A in place and returns in w (resized to p) the divisors that restore
// them (row i of the result times w(i) is the row before weighting).
//   kNone            A unchanged, every divisor 1.
//   kKaiser          Kaiser normalisation: w(i) = length of row i, rows become unit rows.
//   kCuretonMulaik   the columns are first turned to principal axes (rotprinco), then each
//                    unit row is multiplied by its weight wt = cos^2(u) + 0.001 (between 0.001
//                    and 1.001, from the angle of the row with the first principal axis) and
//                    w(i) = length / wt.
// A row of zero length keeps the divisor 1 and stays zero. With one factor Cureton-Mulaik
// weighting leaves A unchanged with divisors 1. Returns 1 when the principal-axes sweep
// stopped at its step limit (the weighting is still done), else 0.
[[nodiscard]] int rowstand(util::ColMat& A, util::RowWeighting weighting, util::Vec& w);

// The number of pair steps beyond which rotprinco gives up.
inline constexpr long kPrincipalAxesStepLimit = 100000;

// Turns the columns of A by planar rotations to mutually orthogonal columns with
// non-increasing sums of squares. A pair counts as done when |2 x'y| <= 1.0e-15 (x'x + y'y)
// and x'x >= y'y, a test relative to the columns' scale: A times a power of two gives the
// result times the same power, bit for bit. Returns 1 when more than 100000 pair steps were
// needed (A as the last step left it), else 0.
[[nodiscard]] int rotprinco(util::ColMat& A);

// Canonical rotation: A turned so that A' Psi^-1 A is diagonal with non-increasing elements
// (rows scaled by 1/sqrt(Psi(i)), principal axes, rows scaled back). Returns 1 at the sweep's
// step limit, 2 (A unchanged) when some Psi(i) is not positive, else 0.
[[nodiscard]] int rotcanon(util::ColMat& A, const util::Vec& Psi);

// ---------------------------------------------------------------------------------------------
// Random orthogonal starts

// A := A Q, Q the orthogonal factor of the Householder QR factorisation of an m x m matrix of
// standard normal draws taken row by row from the generator state `seed` (advanced by m^2
// draws). A singular draw writes "WARNING: In RndDelta, A was singular." to the console and the
// Q obtained is still used.
void rnddelta(util::ColMat& A, std::int32_t& seed);

}  // namespace kelm::rotation
