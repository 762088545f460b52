#pragma once

// modrotcritders: value, gradient and second derivatives of the rotation criteria of
// modrotcrit with respect to the loadings, and the Cureton-Mulaik stationarity constraints
// with their Jacobian, for the bordered standard errors.
//
// Layout of the results for p x m loadings A (n = pm; x = A in vec order, loading (i,j) at
// position (j-1)p + i, which is also ColMat's storage order):
//   f      the criterion value at A
//   grad   p x m, grad(i,j) = df/dA(i,j)
//   hess   the n x n second derivatives over x as a row-packed lower triangle of order n
//          (H(r,s), s <= r, at position r(r-1)/2 + s; util::PackedSym)
// The outputs are resized by the routines. The inputs are never changed.
//
// Methods, chosen by the derivative code typder:
//   1  central differences of criterion values, 3 points (steps epsgrad, epshess)
//   2  the same with 5 points
//   3  automatic: forward-mode second-order differentiation of the criterion formulas
//   4  analytic closed forms (Crawford-Ferguson family, GEOMIN, TARGET)
//
// The two steps epsgrad (gradients) and epshess (second derivatives) live in this module for
// the whole run: both are 0.001 at program start, and a step passed to an entry point replaces
// its value for that call and every later one (also when typder selects no numerical method).
// evalders_cm and getcons_cm use epsgrad.
//
// Differences from the value routines of modrotcrit: the automatic and analytic methods use
// "CRAWFER"'s kappa unchanged (the value routine gives 0 for kappa outside [0, 1]), and the
// automatic "MINENT1" makes no test on a small denominator (only D = 0 exactly gives 0).

#include <optional>

#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::rotderivs {

enum class DerivStatus : int {
  kOk = 0,
  kUnavailable = 1,  // the method cannot give these derivatives: f = -1.0, grad and hess zero
};

// ---------------------------------------------------------------------------------------------
// Entry points of the bordered standard errors

// Any criterion of the criterion table except "TARGET" (whose target only evalders_tar can
// pass on). kUnavailable for a typder outside 1..4, a name outside the table or "TARGET", and
// for typder 4 with "MINENT1" or "INFOMAX" (no closed forms). par is element 1 of the
// criterion parameter vector. eps1 and eps2 replace epsgrad and epshess when given. A
// successful value may be negative ("CRAWFER" with kappa outside [0, 1] under typder 3 or 4,
// GEOMIN with one factor and a negative epsilon).
[[nodiscard]] DerivStatus evalders_reg(int typder,
                                       const util::CritName& name,
                                       double par,
                                       const util::ColMat& A,
                                       double& f,
                                       util::ColMat& grad,
                                       util::PackedSym& hess,
                                       std::optional<double> eps1 = std::nullopt,
                                       std::optional<double> eps2 = std::nullopt);

// "TARGET" with the p x m target T and mask W (W(i,j) != 0 marks a specified element). Every
// typder 1..4 is available; kUnavailable only for a typder outside 1..4.
[[nodiscard]] DerivStatus evalders_tar(int typder,
                                       const util::ColMat& A,
                                       const util::ColMat& T,
                                       const util::IntMat& W,
                                       double& f,
                                       util::ColMat& grad,
                                       util::PackedSym& hess,
                                       std::optional<double> eps1 = std::nullopt,
                                       std::optional<double> eps2 = std::nullopt);

// ---------------------------------------------------------------------------------------------
// The methods (the entry points call them with the kept steps)

// The target criterion of the numerical method: sum over W(i,j) != 0 of (A(i,j) - T(i,j))^2,
// column by column; 0 when nothing is specified.
double tarfun(const util::ColMat& A, const util::ColMat& T, const util::IntMat& W);

// Central differences of criterion values: h1 is the step of every gradient formula, h2 of
// every second-derivative formula (nested differences of differences; the diagonal element
// amounts to (F(t+2h) - 2F(t) + F(t-2h))/(4h^2) with 3 points). three_point != 0 selects 3
// points, 0 selects 5. Each trial changes one or two loadings: 2n + 2n(n+1) trials with 3
// points, 4n + 8n(n+1) with 5. f and the gradient's 2n (4n) trials are whole evaluations of
// the criterion, O(pm) each. The value of a second-derivative trial comes from
// rotation::DeltaCriterion, bound once to A, which updates the bound criterion for the changed
// loadings: O(1) per trial (a few logarithms for the entropy criteria), O(m) for geomin; it
// equals the whole evaluation up to the rounding of the criterion's sums. Cost O(n^2), O(n^2 m)
// for geomin. A is not changed.
// numders_reg evaluates the named criterion without target; a name outside the table gives
// f = -1.0 with zero derivatives.
void numders_reg(const util::CritName& name,
                 double par,
                 const util::ColMat& A,
                 double& f,
                 util::ColMat& grad,
                 util::PackedSym& hess,
                 double h1,
                 double h2,
                 int three_point);
void numders_tar(const util::ColMat& A,
                 const util::ColMat& T,
                 const util::IntMat& W,
                 double& f,
                 util::ColMat& grad,
                 util::PackedSym& hess,
                 double h1,
                 double h2,
                 int three_point);

// Closed forms; kUnavailable for any name but the six Crawford-Ferguson names and "GEOMIN".
// Crawford-Ferguson: grad = 4a((1-k) r(i) + k c(j) - s(i,j)), same diagonal factor without a;
// 8(1-k) a a' within a row, 8k a a' within a column, 0 elsewhere. GEOMIN: block-diagonal by
// rows; a row whose product is exactly 0 (epsilon 0 and a zero loading, two or more factors)
// contributes nothing to the derivatives; with one factor the derivatives are 2a and 2.
// Cost O(n^2) (the size of hess), O(n(p+m)) besides zeroing it.
[[nodiscard]] DerivStatus anaders_reg(const util::CritName& name,
                                      double par,
                                      const util::ColMat& A,
                                      double& f,
                                      util::ColMat& grad,
                                      util::PackedSym& hess);
void anaders_tar(const util::ColMat& A,
                 const util::ColMat& T,
                 const util::IntMat& W,
                 double& f,
                 util::ColMat& grad,
                 util::PackedSym& hess);

// Automatic derivatives; kUnavailable for "TARGET" and names outside the table. Every
// criterion is evaluated once over modrotcritders_forward_mode's numbers, whose sparse derivative
// parts keep the cost near the size of the result: Crawford-Ferguson O(n(p+m)), GEOMIN
// O(pm^3), TARGET O(n), MINENT1 and INFOMAX O(n^2) (their total and column sums are declared
// intermediates), besides zeroing hess.
//   GEOMIN: a row whose product is exactly 0 contributes nothing when m >= 2; with m = 1 the
//           row term is the square plus epsilon itself, with derivatives 2a and 2.
//   MINENT1: a column of zero loadings contributes nothing (its shares count as 0); D = 0
//           (one factor, or all loadings in one column) gives f = 0 and zero derivatives.
//   MINENT1, INFOMAX: all loadings zero gives f = 0 and zero derivatives. A loading whose
//           square is subnormal counts as 0 (rotation::entropy_square), as in the value
//           routines; when every square is subnormal or 0 without every square being 0, f and
//           every derivative are NaN. Both criteria are free of the scale of the loadings: when the
//           largest magnitude lies outside [2^-100, 2^100] the derivatives are formed at the
//           loadings times the power of two 2^k that brings it into [1, 2), and multiplied by
//           2^k (gradient) and 4^k (second derivatives), so that the reciprocals of small sums
//           do not overflow on the way; a second derivative beyond the range of a double is
//           infinite.
[[nodiscard]] DerivStatus autders_reg(const util::CritName& name,
                                      double par,
                                      const util::ColMat& A,
                                      double& f,
                                      util::ColMat& grad,
                                      util::PackedSym& hess);
void autders_tar(const util::ColMat& A,
                 const util::ColMat& T,
                 const util::IntMat& W,
                 double& f,
                 util::ColMat& grad,
                 util::PackedSym& hess);

// ---------------------------------------------------------------------------------------------
// Cureton-Mulaik constraints

enum class CmStatus : int {
  kOk = 0,
  kMethodUnavailable = 1,  // typder above 2 (evalders_cm only)
  kCholeskiFailed = 2,     // the factor correlations are not positive definite
  kWeightsFailed = 3,      // the principal-axes sweep of the row weighting hit its step limit
};

// The stationarity constraints of the criterion at the Cureton-Mulaik weighted loadings.
// Row divisors from rowstand (Cureton-Mulaik mode) of L, or of L C with Phi = C C' when phivec
// (row-packed factor correlations, diagonal taken as 1) is given; Gamma = rows of L divided by
// them; G = the criterion's gradient at Gamma by central differences with step epsgrad (3
// points for typder 1, 5 otherwise); Z = Gamma' G. The constraints, in order:
//   orthogonal (phivec null): for b = 2..m, a = 1..b-1: Z(b,a) - Z(a,b)      m(m-1)/2 values
//   oblique: for a = 1..m, b = 1..m, b != a: Z(a,b) - Z(a,a) phi(a,b)        m(m-1) values
// T and W are passed to the criterion ("TARGET"). c is resized and starts at zero; on
// kCholeskiFailed or kWeightsFailed it stays zero and the console gets "* Error computing
// Choleski(Phi)" or "* Error computing Curma weights".
[[nodiscard]] CmStatus getcons_cm(int typder,
                                  util::Vec& c,
                                  const util::ColMat& L,
                                  const util::CritName& name,
                                  double par,
                                  const util::PackedSym* phivec,
                                  const util::ColMat* T = nullptr,
                                  const util::IntMat* W = nullptr);

// The Jacobian D (nc x ncol, resized) of the constraints with respect to the free parameters,
// by central differences of getcons_cm with step epsgrad (3 points for typder 1, 5 otherwise):
// columns are the pm loadings in vec order, then for an oblique solution the correlations
// (2,1), (3,1), (3,2), (4,1), ...; the row divisors are re-derived at every point. cmax is the
// largest |constraint| at L (0 with one factor). eps replaces epsgrad when given.
// kMethodUnavailable (typder above 2): cmax = -1.0, D untouched, nothing computed.
// kCholeskiFailed, kWeightsFailed: the first failing evaluation stops the work (its console
// line written once); cmax = -1.0 and D is all zero.
[[nodiscard]] CmStatus evalders_cm(int typder,
                                   const util::CritName& name,
                                   double par,
                                   const util::ColMat& L,
                                   util::ColMat& D,
                                   double& cmax,
                                   const util::PackedSym* phivec,
                                   std::optional<double> eps = std::nullopt,
                                   const util::ColMat* T = nullptr,
                                   const util::IntMat* W = nullptr);

}  // namespace kelm::rotderivs
