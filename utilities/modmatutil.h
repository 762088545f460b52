#pragma once

// Dense matrix kernels, part one: products with row-packed symmetric matrices whose sizes come
// from the arrays, the full-matrix Cholesky factorisation and sweep, Householder QR, and the
// one-sided Jacobi (JK) eigen-solver.
//
// Conventions for every routine here:
// - Full matrices are ColMat (column-major, 1-based). Symmetric matrices travel as PackedSym,
//   the row-packed lower triangle: element (i, j), i >= j, at position i(i-1)/2 + j. An
//   element (i, j) with i < j of a packed operand is read at the position of (j, i).
// - Sums start from zero and add their terms in ascending order of the summation index unless
//   a contract says otherwise, so results are reproducible to the last bit.
// - Outputs whose shape differs from the one the routine needs are resized (their old contents
//   are then lost); outputs of the right shape are overwritten in place.
// - Sizes and packed positions are 64-bit (Index). No routine writes a message, allocates
//   inside its inner loops, or ends the process.
// - Work arrays are created on entry and released before return; nothing is kept between
//   calls.

#include <cstdint>

#include "utilities/matrix.h"

namespace kelm::util {

// ---------------------------------------------------------------------------------------------
// Products with row-packed symmetric matrices (sizes taken from the arrays)
// ---------------------------------------------------------------------------------------------

// C = A S A'. S: packed, order m, in. A: n x m, in (n and m are its extents). C: packed of
// order n, out; only its lower triangle (the whole packed storage) is computed. A S is formed
// first (n m^2 multiply-adds), then C(i, j) = sum over k of (A S)(i, k) A(j, k) for j <= i.
// C is written only after S and A have been read completely, so C may be the same object as
// S. The diagonal is computed like every other element (no unit diagonal is imposed).
void prodasap(const PackedSym& S, const ColMat& A, PackedSym& C);

// C = Y X Y (the second operand on both sides). X, Y: packed of order n, in (at least
// n(n+1)/2 stored values each). n: the order. C: packed of order n, out; resized to order n
// when it holds fewer than n(n+1)/2 values, otherwise its first n(n+1)/2 positions are
// written. Y X is formed first, then C(i, j) = sum over k of (Y X)(i, k) Y(k, j), j <= i.
// C is written only at the end, so it may be the same object as X or as Y.
void prodrsr(const PackedSym& X, const PackedSym& Y, Index n, PackedSym& C);

// C = R S as a full n x n matrix (not symmetric in general). R, S: packed of order n, in,
// where n is R.order() (S must have the same order). C: n x n, out, set to zero over its whole
// extent first, then C(i, j) = sum over k of R(i, k) S(k, j), columns j outermost. C is written
// while R and S are read: it must not share storage with them (it cannot, being a ColMat).
void prodrs(const PackedSym& R, const PackedSym& S, ColMat& C);

// C = A S. S: packed of order m, in. A: n x m, in. C: n x m, out, C(i, j) = sum over k of
// A(i, k) S(k, j). Formed in work storage and copied at the end, so C may be the same object
// as A (A is then replaced by A S).
void prodas(const PackedSym& S, const ColMat& A, ColMat& C);

// Returns the new n x m matrix a b', element (i, j) = a(i) b(j), where n = a.size() and
// m = b.size(). (Declared in modmatutil2.h as well; there is one implementation.)
[[nodiscard]] ColMat outerprod(const Vec& a, const Vec& b);

// ---------------------------------------------------------------------------------------------
// Cholesky factorisation of a full matrix
// ---------------------------------------------------------------------------------------------

enum class CholeskiStatus : int {
  kOk = 0,           // A holds L
  kNotPositive = 1,  // a pivot was not positive; A is partly factored (see choleski)
};

// In-place Cholesky factorisation A = L L' of a symmetric positive definite n x n matrix,
// n = A.rows() (A must be square). Reads the input from the upper triangle and the diagonal
// only. Pivot i: s = A(i, j) minus, for k = i-1 down to 1, L(i, k) L(j, k).
// kOk: A holds L on and below the diagonal and zeros above it (n = 0 included).
// kNotPositive: returned at once at the first pivot i whose s is not > 0. Rows 1 .. i-1 are
//   complete (L in and below the diagonal of columns 1 .. i-1, zeros right of the diagonal in
//   rows 1 .. i-1); the trailing block of rows and columns i .. n still holds the input,
//   A(i, i) included.
[[nodiscard]] CholeskiStatus choleski(ColMat& A);

// Which diagonal times_choleski_factor factors: Phi's own, or ones (a correlation matrix whose
// stored diagonal is not read).
enum class PhiDiagonal { kAsStored, kUnit };

// "Cholesky of Phi, then L C": the loadings L C (p x m) of an orthogonal solution that
// reproduces L Phi L', with Phi = C C' (choleski of the m x m matrix Phi, m = Phi.order() =
// L.cols()); out(i, j) = sum over k = j .. m, ascending, of L(i, k) C(k, j). out may be L.
// kNotPositive when Phi is not positive definite; out is then not touched.
[[nodiscard]] CholeskiStatus times_choleski_factor(const ColMat& L,
                                                   const PackedSym& Phi,
                                                   PhiDiagonal diagonal,
                                                   ColMat& out);

// ---------------------------------------------------------------------------------------------
// Sweep (Gauss-Jordan pivot step) of a full square matrix
// ---------------------------------------------------------------------------------------------

enum class SweepStatus : int {
  kOk = 0,          // the matrix was swept
  kSmallPivot = 1,  // |a(p, q)| < 1.0e-12 (absolute): nothing was changed
};

// Sweeps the n x n matrix A (n = A.rows(); A must be square) in place on the pivot (p, q),
// 1 <= p, q <= n, with d = a(p, q) read first. With every right-hand side taken from the
// matrix before the step:
//   pivot (p, q)                 1/d
//   pivot row (p, j), j != q     a(p, j) (1/d)
//   pivot column (i, q), i != p  -((1/d) a(i, q))
//   every other (i, j)           a(i, j) - (a(p, j) a(i, q)) / d
// Sweeping the same pivot twice restores the matrix; sweeping the diagonal pivots 1 .. n once
// each (all passing the test) leaves the inverse. A NaN pivot is not refused.
// Returns kSmallPivot, with A untouched, when |d| < 1.0e-12 (1.0e-12 itself is swept).
// Cost: n^2 operations, in place, no work storage. (sweepns in modmatutil2.h: the same step
// with an explicit order and no test.)
[[nodiscard]] SweepStatus sweep(ColMat& A, Index p, Index q);

// ---------------------------------------------------------------------------------------------
// Householder QR factorisation with column scaling
// ---------------------------------------------------------------------------------------------

// Factors the n x n matrix A (n = A.rows() >= 1, A square) as A = Q R in place, with
// Q = H(1) H(2) ... H(n-1), H(k) = I - u(k) u(k)' / c(k) and u(k) zero above row k.
// On return:
//   A(i, k), i >= k, k < n  entries of u(k) from row k down (computed on the column scaled by
//                           its largest magnitude; c(k) belongs to that scaled vector)
//   A(i, j), i < j          R(i, j)
//   A(n, n)                 R(n, n)
//   c(k), k < n             half the squared length of u(k), >= 1; 0 when step k found a zero
//                           column; c(n) is not written
//   d(k)                    R(k, k); for k < n it has the sign opposite to the pivot at the
//                           start of step k (a zero pivot counts as positive, so d(k) < 0);
//                           0 when step k found a zero column; d(n) = R(n, n) as it comes
// c and d are resized to n when they are shorter. No other sign normalisation takes place.
// Returns true (trouble) exactly when some step k < n met a column that is exactly zero from
// row k down (that step leaves the matrix unchanged), or R(n, n) is exactly 0. A small
// residue never sets it. The decomposition always runs to the end.
// Reference: Householder reflections as in Golub & Van Loan, Matrix Computations, ch. 5.
[[nodiscard]] bool qrdcmp(ColMat& A, Vec& c, Vec& d);

// Householder QR of the n x n matrix A (n = A.rows() >= 1), A unchanged. Runs qrdcmp on a
// copy and forms Q = H(1) ... H(n-1) explicitly; Q: n x n, out, written over its whole extent.
// When R is not null it receives R as a full n x n upper-triangular matrix (zeros below the
// diagonal). Q R = A up to rounding; the columns of Q are not adjusted to make the diagonal of
// R positive; with no zero column det Q = (-1)^(n-1).
// A step whose column was exactly zero contributes the identity in place of its reflection,
// so Q stays orthogonal and finite in every case.
// Returns the flag of qrdcmp (true on a zero column or a zero last pivot).
[[nodiscard]] bool factorqr(const ColMat& A, ColMat& Q, ColMat* R = nullptr);

// ---------------------------------------------------------------------------------------------
// JK (one-sided Jacobi) eigen-solver
// ---------------------------------------------------------------------------------------------

enum class JkeigenStatus : int {
  kOk = 0,             // converged; values non-negative and non-increasing
  kNegative = 1,       // some value is negative; values and vectors sorted (takes precedence)
  kNoConvergence = 2,  // more than 1,000,000 pair steps; order not guaranteed
};

// Eigenvalues and eigenvectors of the symmetric matrix A (packed, order n = A.order(), in,
// unchanged) by one-sided Jacobi orthogonalisation of a full working copy in V. Pairs of
// columns (1,2), (1,3), ..., (n-1,n), (1,2), ... are rotated until n(n-1)/2 consecutive pairs
// are orthogonal within the absolute tolerance |2 x'y| <= 1.0e-12 and in order of length.
// V: n x n, out; column j is the vector of d(j), of unit length unless its length d(j) was at
// most 1.0e-12 (then the short column is returned unscaled); every column has a non-negative
// element sum. d: n values, out: the column lengths, each negated when its vector's quadratic
// form with A is negative. V and d are resized when their shapes differ.
// kOk: d non-negative and non-increasing. kNegative: d and the columns sorted by selection into
// non-increasing signed order (the first largest wins). kNoConvergence: more than 1,000,000
// pair steps; d and V formed the same way but in the order the columns had. Because the
// tolerance is absolute, a matrix with large entries may end with kNoConvergence.
// Two eigenvalues of equal magnitude and opposite sign are not resolved.
[[nodiscard]] JkeigenStatus jkeigen(const PackedSym& A, ColMat& V, Vec& d);

}  // namespace kelm::util
