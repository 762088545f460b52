#pragma once

// modcserrors: standard errors of a rotated factor solution by the bordered information matrix.
//
// The free parameters are the pm rotated loadings in vec order (loading (i,j) is parameter
// (j-1)p + i) and, for an oblique solution, the m(m-1)/2 factor correlations (2,1), (3,1),
// (3,2), (4,1), ... (correlation (l,k), l > k, is parameter pm + (l-1)(l-2)/2 + k). The
// information matrix of these parameters is bordered by the derivatives of the rotation's
// stationarity constraints (m(m-1)/2 of them for an orthogonal solution, m(m-1) for an oblique
// one); the parameter block of its inverse, divided by N - 1, is the covariance matrix of the
// parameters.
//
// Storage: every symmetric matrix is a row-packed lower triangle (util::PackedSym, element
// (a, b), a >= b, at position a(a-1)/2 + b). IMatrix, the bordered matrix, has order
// nbord = npar + ncons: its parameter block is its first npar(npar+1)/2 positions, and its rows
// npar + 1 .. nbord are the constraint rows (columns 1 .. npar hold the constraint
// derivatives, the constraint block is zero until the inversion).
//
// Codes: InfoKind 1 normal-theory information, any other value ordinary least squares with a
// sandwich correction; RotKind 1 orthogonal, 2 oblique; RowWtCode below 2 no row weighting,
// 2 Kaiser, 3 (and above) Cureton-Mulaik.
//
// Endings: the procedures return no status. An information matrix with a negative diagonal
// element, and derivatives that the derivative method cannot give, end the run (exit status 1)
// after a message on the report channel.

#include <cstdint>
#include <vector>

#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::stderrors {

inline constexpr int kNormalTheory = 1;  // InfoKind
inline constexpr int kLeastSquares = 2;
inline constexpr int kOrthogonal = 1;  // RotKind
inline constexpr int kOblique = 2;

// ---------------------------------------------------------------------------------------------
// Entry of the method

// The inputs of cserrors, named as it names them (see cserrors).
struct CserrorsArgs {
  int unit = 0;
  std::int32_t N = 0;
  const util::ColMat& FacMat;
  const util::PackedSym& PhiMat;
  int InfoKind = kNormalTheory;
  int RotKind = kOrthogonal;
  util::CritName name;
  double par = 0.0;
  int RowWtCode = 1;
  int TYPDER = 1;
  const util::ColMat* TarMat = nullptr;
  const util::IntMat* MaskMat = nullptr;
  double DEREPS = 0.0;
};

// Standard errors of the rotated loadings FacMat (p x m) and, for RotKind 2, of the factor
// correlations PhiMat (packed, order m, unit diagonal; the identity for an orthogonal
// solution), from N cases. Steps: RhoHat = FacMat PhiMat FacMat' with unit diagonal; the
// information matrix (h_of_pinv for InfoKind 1, h_of_i otherwise); the constraint rows when
// m >= 2 (orthbor for RotKind 1, oblibor otherwise) for the criterion `name` with parameter
// `par`, row weighting RowWtCode, derivative method TYPDER and step DEREPS; the guarded
// inversion (bordinv); for a least-squares InfoKind the sandwich B DpGD B over the parameter
// block B of the inverse; the standard errors (serrors). SERMat (p x m) and, for RotKind 2,
// SERPhi (packed, order m) are resized when their shapes differ; for RotKind 1 SERPhi is not
// touched.
// Writes "Bordered Information Matrix Diagnostics" to `unit`: a warning with the numbers of
// redundant parameters and constraints, or "No errors trapped in calculations." with the
// largest absolute constraint value.
// TarMat and MaskMat: given for the criterion "TARGET" (null otherwise).
void cserrors(const CserrorsArgs& args, util::ColMat& SERMat, util::PackedSym& SERPhi);

// The memory that cserrors needs at its fullest for p x m loadings and the same codes, in
// bytes: IMatrix and RhoHat with the work of the step that needs most (information matrix,
// criterion derivatives and constraint rows, inversion, sandwich), the arrays of the criterion
// derivatives' method included. For a check before the method starts; -1 when the count does
// not fit 64 bits.
[[nodiscard]] std::int64_t cserrors_bytes(
    util::Index p, util::Index m, int InfoKind, int RotKind, int RowWtCode, int TYPDER);

// Scales the parameter block of IMatrix (npar(npar+1)/2 positions) in place by 1/(N - 1) and
// turns its diagonal into signed standard errors (sqrt(v) for v >= 0, -sqrt(-v) for v < 0):
// SERMat(i, j) from parameter (j-1)p + i; for RotKind 2 SERPhi(i, j), i > j, from the
// correlation parameters in order, with SERPhi(i, i) = 0. SERMat is resized to p x m and, for
// RotKind 2, SERPhi to order m when their shapes differ; for another RotKind SERPhi is not
// touched. N must be at least 2.
void serrors(std::int32_t N,
             util::Index p,
             util::Index m,
             util::Index npar,
             int RotKind,
             util::PackedSym& IMatrix,
             util::ColMat& SERMat,
             util::PackedSym& SERPhi);

// ---------------------------------------------------------------------------------------------
// Information matrices (the parameter block of IMatrix)

// Every unordered pair of the pm + q parameters of an oblique solution (q = m(m-1)/2), in
// three blocks: loading with loading (b <= a, row-packed order), loading with correlation
// (every combination, the loading first), correlation with correlation (b <= a). Entry e
// (0-based index e-1) gives the packed position vijkl of the pair and the matrix indices of
// its first parameter (vi, vj: variable and factor of a loading, row l > column k of a
// correlation) and of its second (vk, vl). Exactly n(n+1)/2 entries, n = pm + q; the tables
// are resized when shorter, and entries beyond n(n+1)/2 are not touched.
void mkindexh(util::Index p,
              util::Index m,
              std::vector<util::Index>& vijkl,
              std::vector<std::int32_t>& vi,
              std::vector<std::int32_t>& vj,
              std::vector<std::int32_t>& vk,
              std::vector<std::int32_t>& vl);

// Normal-theory information of the parameters of the correlation structure P = L Phi L' with
// unit diagonal and a free scale per variable: H(a,b) = 1/2 tr(W Da W Db) - ga' (W o P + I)^-1 gb,
// W = P^-1, Da = dP/dtheta_a with zero diagonal, ga = diag(W Da). RhoHat is P (packed, unit
// diagonal). RotKind 2 selects the oblique parameter set, any other value the loadings alone;
// PhiMat is read for both (M = L Phi). Writes the first n(n+1)/2 positions of IMatrix (which
// must hold them) and reads none. A P that is not positive definite is factored with zero
// pivots: the variables of those pivots drop out (zero rows and columns) without a message.
// Cost O(n^2 p + n p^2).
void h_of_pinv(const util::ColMat& FacMat,
               const util::PackedSym& PhiMat,
               int RotKind,
               const util::PackedSym& RhoHat,
               util::PackedSym& IMatrix);

// Least-squares information: H(a,b) = sum over u > v of drho(u,v)/dtheta_a drho(u,v)/dtheta_b,
// that is 1/2 tr(Da Db). RotKind 1 the loadings alone (PhiMat not read), any other value the
// oblique parameter set. Writes the first n(n+1)/2 positions of IMatrix. Cost
// O(p^2 m^3 + p m^4).
void h_of_i(const util::ColMat& FacMat,
            const util::PackedSym& PhiMat,
            int RotKind,
            util::PackedSym& IMatrix);

// ---------------------------------------------------------------------------------------------
// Least-squares sandwich middle matrix

// DpGD(a, b) = sum over u > v, w > x of Da(u,v) Gamma(uv,wx) Db(w,x), Gamma the normal-theory
// asymptotic covariance matrix of the off-diagonal sample correlations at R = RhoHat (packed,
// unit diagonal): the value of dpgd_ijkl for the derivative matrices of parameters a and b.
// RotKind 1 the loadings alone (PhiMat not read), any other value the oblique set. DpGD is
// resized to order n when its order differs.
// Each derivative matrix is of rank two, so the element reduces to inner products of p-vectors
// formed once per parameter (R x, R y and the diagonal corrections with R o R): O(n p^2) to
// prepare, O(n^2 p) for the elements, O(n p) storage. Agrees with dpgd_ijkl to rounding.
void dpgammad(const util::PackedSym& RhoHat,
              const util::ColMat& FacMat,
              const util::PackedSym& PhiMat,
              int RotKind,
              util::PackedSym& DpGD);

// One element of the middle matrix, evaluated directly: with A the p x p matrix with
// A(u,v) = a(u) b(v) + b(u) a(v) off the diagonal and 0 on it, B the same from c and d, and D_A,
// D_B the diagonal matrices of R A and R B, returns 1/2 tr((A - D_A) R (B - D_B) R).
// R: packed of order p = a.size() with unit diagonal. Cost O(p^3); the reference for dpgammad.
[[nodiscard]] double dpgd_ijkl(const util::PackedSym& R,
                               const util::Vec& a,
                               const util::Vec& b,
                               const util::Vec& c,
                               const util::Vec& d);

// ---------------------------------------------------------------------------------------------
// Rotation constraints (rows npar + 1 .. npar + ncons of IMatrix)

// The inputs of the constraint rows, named as orthbor and oblibor name them: the rotated
// loadings FacMat (p x m) and factor correlations PhiMat (packed, order m; the identity for an
// orthogonal solution), the target TarMat and mask MaskMat of the criterion "TARGET" (null
// otherwise), the criterion `name` with its parameter `par`, the row weighting RowWtCode, the
// number of free parameters npar (the constraint rows follow it), the derivative method TYPDER
// and its numerical step; messages go to `unit`.
struct ConstraintArgs {
  int unit = 0;
  const util::ColMat& FacMat;
  const util::PackedSym& PhiMat;
  const util::ColMat* TarMat = nullptr;
  const util::IntMat* MaskMat = nullptr;
  util::CritName name;
  double par = 0.0;
  int RowWtCode = 1;
  util::Index npar = 0;
  int TYPDER = 1;
  double step = 0.0;
};

// Orthogonal solution: constraint q of the pair (s,t), s > t, in the order (2,1), (3,1), (3,2),
// ..., is (G'Lam)(s,t) - (G'Lam)(t,s), G the criterion gradient at Lam; Lam = FacMat without
// row weighting, the Kaiser-normalised rows under RowWtCode 2 (the derivatives carried back to
// FacMat through the row lengths); under RowWtCode 3 or above the Cureton-Mulaik constraint
// Jacobian of the derivative module. Row npar + q, columns 1 .. pm, receives the derivatives
// of constraint q; nothing else of IMatrix changes. maxcon receives the largest absolute
// constraint value (Cureton-Mulaik: as the derivative module gives it).
// A row of zero length under Kaiser weighting keeps the weight 1, as in the rotation.
// Ends the run after a boxed message on `unit` when the derivatives cannot be given:
// "Error: Analytic derivatives are not available!" (the criterion or its target, any RowWtCode
// but Cureton-Mulaik) or "Error: Only numerical derivatives with Cureton-Mulaik weights!"
// (TYPDER above 2 with Cureton-Mulaik weights), or a failure of the Cureton-Mulaik weights
// (the console line of the derivative module, then "Error computing Choleski(Phi)" or
// "Error computing Curma weights" on `unit`).
// Cost O(p^2 m^3) without weighting, O(p^2 m^4) with Kaiser weights, plus the derivatives.
void orthbor(const ConstraintArgs& args, util::PackedSym& IMatrix, double& maxcon);

// Oblique solution: constraint q of the ordered pair (s,t), s != t, s outer and t inner
// ((1,2), (1,3), ..., (m,m-1)), is (G'Lam)(s,t) - (G'Lam)(t,t) phi(s,t); columns 1 .. npar
// (loadings, then correlations) of row npar + q receive its derivatives. Under RowWtCode 2 the
// row lengths are taken in the metric of Phi; under Cureton-Mulaik weights the Jacobian of the
// derivative module (its own constraint order). Arguments, endings and maxcon as for orthbor.
// Cost O(p^2 m^4) with Kaiser weights.
void oblibor(const ConstraintArgs& args, util::PackedSym& IMatrix, double& maxcon);

// The largest absolute stationarity constraint of the loadings A (p x m) with criterion
// gradient G (p x m): form 1 the orthogonal constraints (G'A)(s,t) - (G'A)(t,s), s > t;
// any other form the oblique ones (G'A)(i,j) - (G'A)(j,j) phi(i,j), i != j (PhiMat read).
// 0 when m = 1 or every constraint is 0; a NaN constraint is ignored.
[[nodiscard]] double maximumc(const util::ColMat& A,
                              const util::PackedSym& PhiMat,
                              util::Index p,
                              util::Index m,
                              const util::ColMat& G,
                              int form);

// ---------------------------------------------------------------------------------------------
// Guarded inversion

// Inverts the bordered matrix A (packed, order nbord, the last ncons rows the constraints,
// constraint block zero) in place by symmetric sweeps in a guarded order: the parameter block
// is first augmented by sum over constraint rows c_i of (vbar / V_i) c_i c_i' (vbar the mean
// parameter diagonal, V_i = |c_i|^2, both floored at 1e-9); then the parameter row with the
// largest diagonal above 1e-5 times its reference scale is swept, unless sweeping it would
// leave an already swept parameter with a negligible remainder (it is then set aside until the
// next constraint sweep); once no parameter qualifies, constraint rows (negative pivots) join
// the search. On return the parameter block holds the parameter block of the inverse, the
// cross block is zero and the constraint block minus its inverse block.
// nredpar: parameter rows never swept (set aside ones included); nredcon: constraint rows
// never swept. Their rows hold what the other sweeps left (a parameter's variance then comes
// out zero or negative).
// Ends the run after its message on `unit` ("ERROR IN CALL TO BORDINV") on negative counts
// (nbord < ncons or ncons < 0) or a negative diagonal element of the parameter block; the
// matrix is then unchanged.
// Cost: at most nbord sweeps of about nbord^2/2 multiply-adds, three nbord-vectors of work.
void bordinv(
    int unit, util::PackedSym& A, util::Index nbord, util::Index ncons, int& nredpar, int& nredcon);

}  // namespace kelm::stderrors
