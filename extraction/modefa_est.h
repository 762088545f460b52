#pragma once

// Factor extraction: the common factor model with m factors fitted to a correlation matrix by
// one of eight discrepancy functions, minimised over the p unique variances alone.
//
// Conventions: S, S^-1/2 and the information matrices are row-packed lower triangles
// (PackedSym, element (i, j), i >= j, at i(i-1)/2 + j); loadings are p x m ColMat (column-
// major, vec order); every index is 1-based. OptCodes holds the run's option codes
// (util::OptionCodes: DISPMAT, DISCFUN, the data type, DATADIST).
// Report output goes to the channel passed in; console progress lines go to the console.
//
// Discrepancy codes (DISCFUN): 1 TGLS, 2 MWL, 3 GEO, 4 GLS, 5 GLSE, 6 DIV (the Swain family,
// functions of the eigenvalues of S^-1/2 Psi S^-1/2), 7 OLS (function of the eigenvalues of
// S - Psi), 8 PACE (non-iterative unique variances, never iterated).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "utilities/codes.h"
#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::extraction {

inline constexpr int kTgls = util::code_of(util::Discrepancy::kTgls);
inline constexpr int kMwl = util::code_of(util::Discrepancy::kMwl);
inline constexpr int kGeo = util::code_of(util::Discrepancy::kGeo);
inline constexpr int kGls = util::code_of(util::Discrepancy::kGls);
inline constexpr int kGlse = util::code_of(util::Discrepancy::kGlse);
inline constexpr int kDiv = util::code_of(util::Discrepancy::kDiv);
inline constexpr int kOls = util::code_of(util::Discrepancy::kOls);
inline constexpr int kPace = util::code_of(util::Discrepancy::kPace);

// The four-character name of a discrepancy code, blank-padded ("TGLS", "MWL ", ... "PACE");
// four blanks for a code outside 1 .. 8.
std::string_view discfun_name(int code);

// ---------------------------------------------------------------------------------------------
// Discrepancy functions
// ---------------------------------------------------------------------------------------------

// f(x), f'(x) or f''(x) (order 1, 2 or 3) of the scalar function of discrepancy code 1 .. 7 at
// one eigenvalue x. Codes 1 .. 6 have f(1) = f'(1) = 0 and f''(1) = 1. A code or order outside
// these gives 0.0. Codes 1, 2, 3 and 6 are defined for x > 0 only: their value at x <= 0 is
// +infinity (the model is inadmissible there); their derivatives there follow the formulas
// (infinite or NaN at 0).
double swain_fd(double x, int code, int order);

inline constexpr int kValueOnly = 1;        // hessgrad mode: value
inline constexpr int kWithDerivatives = 3;  // hessgrad mode: value, gradient, second derivatives

// The discrepancy value of code 1 .. 7 at Psi for m >= 1 factors: the code's function summed
// over the p - m largest eigenvalues of S^-1/2 Psi S^-1/2 (codes 1 .. 6, ShalfI = S^-1/2 read)
// or the p - m smallest eigenvalues of S - Psi (code 7, S read). p = S.order().
// Mode kValueOnly: eigenvalues only; when `eig` is given it receives the p eigenvalues in the
//   order used (ascending for codes 1 .. 6, descending for code 7) after the tie guard (a
//   summed eigenvalue that does not exceed its predecessor by 1e-12 is raised by 1e-12).
//   HessG is not touched.
// Mode kWithDerivatives: HessG, a packed matrix of order p+1, receives the exact second-
//   derivative matrix with respect to Psi in its leading block, the gradient in row p+1
//   (columns 1 .. p) and 1.0 at (p+1, p+1).
// The second derivatives contain no division by a difference of two summed eigenvalues (their
// divided differences are formed in closed form, or from the limiting value when the two are
// equal); a summed eigenvalue that equals an unsummed one exactly contributes no coupling term.
// m >= p gives f = 0 with zero derivatives. Returns f.
double hessgrad(int m,
                int code,
                int mode,
                const util::PackedSym& S,
                const util::Vec& Psi,
                const util::PackedSym& ShalfI,
                util::PackedSym* HessG,
                util::Vec* eig = nullptr);

// ---------------------------------------------------------------------------------------------
// Information matrices with respect to the unique variances
// ---------------------------------------------------------------------------------------------

// Information matrix of the Swain family at Psi (the same for every code 1 .. 6):
// result(i, j) = (sum over k = m+1 .. p of U*(i, k) U*(j, k))^2, U* = S^-1/2 [u_1 .. u_p] with
// u_k the eigenvectors of S^-1/2 Psi S^-1/2 in ascending order of their eigenvalues. Writes the
// p(p+1)/2 row-packed elements at info[0 ..] (a PackedSym of order p, or the leading block of
// one of order p+1: pass its data()); nothing else. p = S.order(). When `shalfi` is given it is
// taken as S^-1/2; otherwise S^-1/2 is computed here.
// Returns 0, or 1 with nothing written when S has an eigenvalue that is not above 0.
[[nodiscard]] int imatswain(int m,
                            const util::PackedSym& S,
                            const util::Vec& Psi,
                            double* info,
                            const util::PackedSym* shalfi = nullptr);

// Information matrix of the least-squares function of the eigenvalues of S - Psi:
// result(i, j) = (sum over k = 1 .. p-m of v_ik v_jk)^2 over the eigenvectors of the p - m
// smallest eigenvalues. Layout as for imatswain. No failure.
void imatols(int m, const util::PackedSym& S, const util::Vec& Psi, double* info);

// ---------------------------------------------------------------------------------------------
// Non-iterative unique variances, adjusted OLS/PACE value, loadings
// ---------------------------------------------------------------------------------------------

// Non-iterative unique variances of every variable (m >= 1): for each variable, the variance
// left after two disjoint groups of m other variables, by m Gauss-Jordan pivots on the largest
// admissible elements of a copy of S (one pass for the variables outside the 2m picked first,
// one pass each for those 2m), clamped to [0, 1]. When a selection finds no admissible element
// of non-zero magnitude (too few variables, or an exactly zero block), that pass makes no
// further pivots and its diagonal is taken as it stands. Writes nothing.
void uniqueva(int m, const util::PackedSym& S, util::Vec& UniqVar);

enum class OlsdfvStatus : int {
  kOk = 0,
  kNotPositiveDefinite = 1,  // S has an eigenvalue that is not above 0: F1, F2 not formed
  kZeroEigenvalue = 2,       // a summed eigenvalue of S^-1/2 Psi S^-1/2 is 0 (to rounding)
};

// The two components of the adjusted OLS/PACE discrepancy at Psi (m >= 1): F1 the TGLS value
// over the p - m largest eigenvalues g_k of S^-1/2 Psi S^-1/2, F2 = -1/2 G' H^-1 G with G the
// MWL gradient and H the Swain information matrix (a singular H through zero pivots). On a
// failure F1 and F2 are set to 0.
[[nodiscard]] OlsdfvStatus olsdfv(
    int m, const util::PackedSym& S, const util::Vec& Psi, double& F1, double& F2);

// Loadings from the unique variances and the report of the unrotated solution.
// p = S.order(), m = FacMat.cols() >= 1 (FacMat is p x m). Codes 1 .. 6 and 8: the m smallest
// eigenvalues g_k of S^-1/2 Psi S^-1/2 with eigenvectors u_k give L = S^1/2 [u_k sqrt(1 - g_k)];
// ShalfI holds S^-1/2 on entry and S^1/2 on return. Code 7: L = [v_k sqrt(l_k)] over the m
// largest eigenvalues of S - Psi; ShalfI is not used. Square roots are taken of max(0, value).
// With DISPMAT 1 rows are rescaled (or, for PACE, Psi replaced) so that L L' + Psi has a unit
// diagonal, from the first variable outside [0.9999999, 1.0000001] on (a zero scale leaves
// its row as it is); columns with a negative sum are reflected; with DISPMAT 2 the solution
// is converted to the covariance metric with SDevs (the communality column then shows the sum of
// squared loadings). Writes the sections of unrotated loadings,
// unique variances and communalities, the boundary warning (the count of |Psi(i)| < 1e-7 taken
// in the correlation metric, before any conversion), and with DISPMAT 1 the scaled standard
// deviations and the residuals.
void pfmatrix(int numdp,
              int unit,
              std::span<const util::Label> VarNames,
              const util::OptionCodes& OptCodes,
              const util::PackedSym& S,
              util::Vec& Psi,
              util::PackedSym& ShalfI,
              const util::Vec& SDevs,
              util::ColMat& FacMat);

// ---------------------------------------------------------------------------------------------
// Bounded Newton-Raphson iteration on the unique variances
// ---------------------------------------------------------------------------------------------

// Result of one call of the bounded Newton solver.
struct NlesrResult {
  double step = 1.0;        // step length, at most 1, shortened so no free Psi crosses a bound
  std::int32_t nzp = 0;     // held unique variances with a conditional pivot |d| < 0.001
  std::int32_t pob = 0;     // unique variances on a bound after the step
  std::int32_t negpiv = 0;  // held unique variances with a conditional pivot d < -0.001
  bool swapped = false;     // the held set swapped (see nlesr)
};

// Solves the Newton equations for a subset of the unique variances kept in [0, 100]: stepwise
// sweeps of HessG (packed, order p+1: second derivatives bordered by the gradient in row p+1)
// enter held variables whose gradient points into the admissible region and remove free ones
// whose step would leave it (at most 4 passes of p selections). On return row p+1 of HessG
// holds the Newton direction of every free variable (delta_in[i-1] = 1; held: -1). Psi values
// within 1e-6 of a bound are snapped to it; when a value lies outside [0, 100] every Psi
// restarts at 0.5 (with a note in the report). Writes a warning heading when the selection has
// not settled after 4 passes.
// `previous`, when given (size p), marks the selection of the last iteration: kPreviousFree for
// a free variable, kPreviousViolating for a held one that violates its bound conditions at the
// current Psi, anything else for the rest. The held set has swapped (`swapped` in the result)
// when a violating one is entered and a previously free one is left held inside the bounds
// (its conditional pivot vanished beside the entered one). With `reenter` such left-out ones
// are entered after the selection when their conditional pivot is above 1e-8 times their
// diagonal (or 1e-8 when the diagonal is below 1), so that the step moves them all.
inline constexpr std::int32_t kPreviousFree = 1;
inline constexpr std::int32_t kPreviousViolating = 2;
NlesrResult nlesr(int unit,
                  util::PackedSym& HessG,
                  util::Vec& Psi,
                  std::vector<std::int32_t>& delta_in,
                  const std::vector<std::int32_t>* previous = nullptr,
                  bool reenter = false);

enum class NewtonStatus : int {
  kConverged = 0,
  kIterationLimit = 1,  // the limit was used up; Psi and f hold the last iterate
  kNotANumber = 2,      // the value or gradient at the start, or a value after a step, is NaN
};

// The bounded Newton-Raphson iteration of codes 1 .. 7 from the start values in Psi, with step
// halving and a second solve with the information matrix of the code (imatswain, or imatols
// for code 7) when the first leaves a held variable with a conditional second derivative
// below -0.001, or, once the free variables have converged, a held variable that violates its
// bound conditions; a held variable that the second solve leaves out again is moved alone
// along minus its gradient. When the held set swaps (see nlesr) a second time within two
// iterations, the solver enters the variables it leaves out as well. Converged when the
// largest gradient magnitude over the free unique variances is below tol and every held one
// meets its bound conditions (inside the bounds |g| < tol, on the lower bound g > -tol, on the
// upper bound g < tol): a stationary point of the bounded problem (at least one iteration is
// made). iterinfo != 0 writes the iteration table to `unit`; the console always shows the
// function value line. f receives the value at the returned Psi. Ends the run (with its
// console message) when the information matrix cannot be formed.
[[nodiscard]] NewtonStatus newton_iterate(int unit,
                                          int iterinfo,
                                          int m,
                                          int maxiter,
                                          int code,
                                          double tol,
                                          const util::PackedSym& S,
                                          util::Vec& Psi,
                                          const util::PackedSym& ShalfI,
                                          double& f);

// newton_iterate, ending the run with the heading "Iteration limit reached; KELM has
// terminated." when the iteration limit is used up, or "Discrepancy function is not a number;
// KELM has terminated." when the function cannot be evaluated (nothing of the table or the
// console line is written for such a value).
void newtonr(int unit,
             int iterinfo,
             int m,
             int maxiter,
             int code,
             double tol,
             const util::PackedSym& S,
             util::Vec& Psi,
             const util::PackedSym& ShalfI,
             double& f);

// ---------------------------------------------------------------------------------------------
// Extraction driver
// ---------------------------------------------------------------------------------------------

// Fits m = FacMat.cols() >= 1 factors to the p x p correlation matrix S (p = FacMat.rows())
// by the code OptCodes.discfun: reports the non-iterative unique variances, iterates (codes 1 .. 7;
// PACE takes the non-iterative values), and has pfmatrix derive and report FacMat and Psi.
// F receives the discrepancy value at the estimates (codes 1 .. 7); with DATADIST 1 under
// OLS or PACE (data type other than 4) it is the adjusted value F1 + F2 when that can be
// formed; under PACE without it, the OLS discrepancy at the PACE estimates.
// Ends the run after its heading on: too many factors for PACE (p < 2m + 1), a correlation
// matrix that is not positive definite under the codes that need S^-1/2, the iteration limit,
// a discrepancy function that is not a number.
struct EfaEstArgs {
  int numdp;                              // decimals of the printed matrices
  int unit;                               // report channel
  int iterinfo;                           // != 0: the iteration table is written
  util::OptionCodes OptCodes;             // DISPMAT, DISCFUN, data type, DATADIST
  int maxiter;                            // iteration limit
  double tol;                             // convergence threshold of the gradient
  const util::PackedSym& S;               // p x p correlations
  const util::Vec& SMCs;                  // p squared multiple correlations (start values)
  util::ColMat& FacMat;                   // p x m: its shape on entry, the loadings on return
  util::Vec& Psi;                         // receives the p unique variances
  double& F;                              // receives the discrepancy value
  std::span<const util::Label> VarNames;  // p labels
  const util::Vec& SDevs;                 // p standard deviations (covariance metric)
};

void efa_est(const EfaEstArgs& args);

}  // namespace kelm::extraction
