#pragma once

// Dense matrix kernels, part two: the tridiagonal eigen-solvers (Householder reduction and QL
// with implicit shifts), the inverse symmetric square root, the square-root (Cholesky)
// factorisation of row-packed matrices and its companions, the explicit-order and packed
// sweeps, and the packed matrix-vector kernels with explicit sizes.
//
// Conventions (as in modmatutil.h):
// - Full matrices are ColMat (column-major, 1-based); symmetric matrices are PackedSym
//   (row-packed lower triangle, element (i, j), i >= j, at i(i-1)/2 + j). A packed
//   upper-triangular factor U keeps its element (i, j), i <= j, at j(j-1)/2 + i, the position
//   of (j, i) in a row-packed lower triangle, so it is held in a PackedSym as well; walking its
//   positions visits U column by column, each column from row 1 down to the diagonal.
// - Where a routine takes an explicit order n, only the first n(n+1)/2 packed positions (or
//   the leading n entries) of its operands are used; the arrays may be larger. An output that
//   is too small is resized (its old contents are then lost).
// - Sums start from zero and add their terms in ascending order of the summation index unless
//   a contract says otherwise.
// - Sizes and packed positions are 64-bit. Nothing is kept between calls; work arrays are
//   created on entry and released before return. Only tri writes a message or ends the
//   process (for an order below 1).

#include <cstdint>
#include <vector>

#include "utilities/matrix.h"

namespace kelm::util {

// ---------------------------------------------------------------------------------------------
// Tridiagonal eigen-solvers
// ---------------------------------------------------------------------------------------------

// Householder reduction of the symmetric n x n matrix A (n = A.rows(), A square) to the
// tridiagonal T = Q' A Q, accumulating Q. Only the lower triangle and the diagonal of A are
// read; its strict upper triangle may hold anything. On return A holds Q, d(i) = T(i, i) and
// e(i) = T(i, i-1) for i = 2 .. n with e(1) = 0. d and e are resized to n when their sizes
// differ. n = 1 gives d(1) = A(1, 1), e(1) = 0, A = (1); n = 2 makes no reflection (Q = I).
// Always followed by tqli on the same three arrays.
// Reference: Householder tridiagonalisation, Wilkinson & Reinsch, Handbook for Automatic
// Computation II (procedure tred2), rows reduced from the last to the second.
void tred2(ColMat& A, Vec& d, Vec& e);

// tred2 in two steps, for a caller that needs the eigenvalues of a matrix before it knows
// whether it needs its eigenvectors. tred2_reduce(A, d, e): the reduction of tred2 (A read as
// for tred2; both triangles are overwritten); afterwards the diagonal of A is the diagonal of
// T and e is as tred2 returns it (so A(i, i) and e passed to tqliev give the eigenvalues that
// tred2ev + tqliev give), and d holds working values. tred2_accumulate(A, d, e), on A, d and
// e as tred2_reduce left them, forms Q and completes d: tred2_reduce then tred2_accumulate
// return exactly, bit for bit, what tred2 returns. Neither allocates more than 2n reals.
void tred2_reduce(ColMat& A, Vec& d, Vec& e);
void tred2_accumulate(ColMat& A, Vec& d, Vec& e);

// QL iteration with implicit shifts on the tridiagonal matrix held in d and e as tred2 returns
// them (e(i) = T(i, i-1)). n = d.size(). On return d holds the eigenvalues in ascending order,
// e is destroyed, and Z (n x n, in and out) has been multiplied from the right by every plane
// rotation, its columns permuted with d: given Q from tred2, column k of Z is the unit
// eigenvector of A for d(k); given the identity, the eigenvectors of T. Column signs are left
// as the rotations make them. The ascending sort is a selection that moves a value only when a
// later one is strictly smaller, so equal values keep their first-found place.
// An off-diagonal element is negligible when adding it to |d(m)| + |d(m+1)| changes nothing
// (no tolerance constant). The iteration is meant for finite input; as a guard against input
// that never converges (infinities), one eigenvalue is given up after 100,000 sweeps (never
// reached by finite input), and the iteration goes on with the next one.
void tqli(Vec& d, Vec& e, ColMat& Z);

// The reduction of tred2 without accumulation (eigenvalues only). A: n x n, in, its lower
// triangle and diagonal overwritten with intermediate values (the same values tred2 leaves
// there before its accumulation); the strict upper triangle is not touched. d, e: out as for
// tred2. Always followed by tqliev.
void tred2ev(ColMat& A, Vec& d, Vec& e);

// tqli without vectors: d becomes the eigenvalues of the tridiagonal (d, e) in ascending order
// (the same values, bit for bit, as tqli gives); e is destroyed. n = d.size().
void tqliev(Vec& d, Vec& e);

// sqrt(a^2 + b^2) without overflow or underflow of the squares: with x = |a|, y = |b|,
// x sqrt(1 + (y/x)^2) when x > y, 0 when both are 0, else y sqrt(1 + (x/y)^2).
[[nodiscard]] double pythag(double a, double b);

// Reverses x(1 .. n) in place: x(i) takes the old x(n + 1 - i). n = 0 does nothing.
// Used to turn ascending eigenvalues into descending ones.
void orderatd(Vec& x, Index n);

// Reverses the order of the first n columns of V in place: column j takes the old column
// n + 1 - j (whole columns of V.rows() elements). Matches orderatd on the eigenvalues.
void orderevs(ColMat& V, Index n);

// ---------------------------------------------------------------------------------------------
// Inverse symmetric square root
// ---------------------------------------------------------------------------------------------

enum class SymsqrtsStatus : int {
  kOk = 0,                   // R = S^(-1/2)
  kNotPositiveDefinite = 1,  // some eigenvalue of S is <= 0; R not written
};

// R = S^(-1/2) = sum over l of (1/sqrt(lambda(l))) u(l) u(l)', summed in ascending order of
// the eigenvalues lambda(l) from tred2 + tqli, so that R S R = I and R R = inverse of S.
// n: the order. S: packed of order n, in, unchanged. R: packed of order n, out, written only
// on success (resized first when too small); R may be the same object as S.
// Returns kNotPositiveDefinite when any eigenvalue is negative or exactly 0 (R untouched).
// A tiny positive eigenvalue passes: there is no relative test.
[[nodiscard]] SymsqrtsStatus symsqrts(Index n, const PackedSym& S, PackedSym& R);

// ---------------------------------------------------------------------------------------------
// Square-root factorisation of row-packed matrices and its companions
// ---------------------------------------------------------------------------------------------

// Square-root factorisation A = U'U of a positive semi-definite matrix (Healy, Applied
// Statistics algorithm AS 6, with a relative tolerance eps = 1.0e-6). A: packed, order n, in.
// U: packed upper-triangular, out (resized when too small); U may be the same object as A.
// Element (r, c), r <= c, column by column: w = A(r, c) minus, for t = 1 .. r-1, U(t, r) U(t, c).
// Off the diagonal U(r, c) = w / U(r, r), or 0 when U(r, r) = 0. A diagonal residual w is a
// pivot when w > |eps A(c, c)|: U(c, c) = sqrt(w), logdet += ln w; otherwise U(c, c) = 0
// (the row of U right of it is then 0 too), logdet = -1.0e100 (later pivots still add their
// logarithms) and nullity += 1.
// The matrix is found not positive semi-definite when a diagonal residual is below
// -|eps A(c, c)| or an off-diagonal residual with |w| > |eps A(r, c)| meets a zero pivot; the
// nullity is then negated (so it is negative). ratio: the smallest w / max(|A(c, c)|, eps),
// starting from 1.0e100 (negative when a diagonal residual was negative).
// With every pivot accepted, nullity = 0 and logdet = ln det A.
// n < 1 writes " * SUBROUTINE TRI . N =" and n in a 4-column field to the console and ends the
// run as failed (platform::end_process).
void tri(const PackedSym& A, Index n, PackedSym& U, double& logdet, int& nullity, double& ratio);

// V = U^(-1) for a packed upper-triangular U of order n. Column i: w = 1/U(i, i), or 0 when
// U(i, i) = 0; V(j, i) = (0 - sum over k = j .. i-1 of U(k, i) V(j, k)) w for j < i; V(i, i) = w.
// A zero pivot gives a zero row and column i in V. V: out (resized when too small); V may be
// the same object as U.
void trin(const PackedSym& U, Index n, PackedSym& V);

// y = U'x for a packed upper-triangular U of order n: y(j) = sum over i <= j of U(i, j) x(i),
// adding, for i = 1 .. n with x(i) != 0, x(i) U(i, j) to y(j), j = i .. n (a zero x(i)
// contributes nothing, even against a non-finite U(i, j)); then x is overwritten with y.
// x, y: n values (y resized when too small); y must be a different array from x.
void tmpyx(const PackedSym& U, Index n, Vec& x, Vec& y);
void tmpyx(const PackedSym& U, Index n, double* x, double* y);

// C = (U'U)^(-1) from a factor U of order n >= 0 (as tri returns it): the second phase of
// Healy's inversion (Applied Statistics algorithm AS 7). Rows i = n .. 1 of the result:
// C(i, j) = (delta(i, j)/U(i, i) - sum over k = n .. i+1 of U(i, k) C(k, j)) / U(i, i),
// for j = n .. i. A zero pivot U(i, i) gives a zero row and column i (a generalised inverse).
// C: packed (row-packed lower triangle of the symmetric result), out (resized when too small);
// C may be the same object as U.
void insft(const PackedSym& U, Index n, PackedSym& C);

// Forward substitution U'X = B for ncol right-hand sides: X(i, q) = (B(i, q) - sum over
// j < i of U(j, i) X(j, q)) / U(i, i), or 0 when U(i, i) = 0, rows i = 1 .. n in order.
// B, X: stored column by column with leading dimension ld >= n (normally B.rows()); only the
// first n rows of the first ncol columns are used. X may be the same object as B; a separate
// X is resized to ld x ncol when it holds fewer than ld * ncol values.
void forsol(const PackedSym& U, Index n, const ColMat& B, Index ncol, Index ld, ColMat& X);
void forsol(const PackedSym& U, Index n, const double* B, Index ncol, Index ld, double* X);

// ---------------------------------------------------------------------------------------------
// Sweeps with an explicit order
// ---------------------------------------------------------------------------------------------

// The sweep of modmatutil's sweep on the pivot (p, q) of the leading n x n block of A (A has
// at least n rows and n columns; its leading dimension is A.rows()), with no test of the
// pivot and no status: an exactly zero pivot completes with infinite or NaN elements.
void sweepns(ColMat& A, Index n, Index p, Index q);

// Symmetric sweep on the diagonal pivot k (1 .. n) of a packed matrix S of order n with its
// sweep sign vector: signs[r-1] is the sign (+1 or -1) of row r; element (c, r) above the
// diagonal of the represented matrix is signs[r-1] signs[c-1] times the stored element (r, c).
// Set every sign to +1 before the first sweep of a symmetric matrix. With d = S(k, k) and v the
// represented matrix before the step: every stored (i, j), i, j != k, becomes
// S(i, j) - v(k, j) (v(i, k) / d); row k left of the diagonal is multiplied by 1/d; column k
// below it becomes -((1/d) S(i, k)); the pivot becomes 1/d; signs[k-1] is negated.
// The result represents the full-matrix sweep on (k, k); sweeping k again restores row and
// column k and the sign; sweeping every pivot once from all +1 leaves the inverse in the
// stored triangle (all signs -1). No pivot test: a zero pivot gives infinite or NaN elements.
// Cost: about n^2 operations on the n(n+1)/2 stored elements, in place (one n-vector of work).
void sweeps(PackedSym& S, std::vector<std::int32_t>& signs, Index n, Index k);

// ---------------------------------------------------------------------------------------------
// Packed matrix-vector kernels with explicit sizes
// ---------------------------------------------------------------------------------------------
// A value "counts as zero" below unless it compares greater or less than 0, so a NaN counts
// as zero; the skips this allows save work and never change a finite result.

// d(i) = (A S A')(i, i) = sum over j, then k, of (S(k, j) A(i, k)) A(i, j). A: n rows (its
// leading dimension) and m columns, column by column; S: packed of order m; d: n values, out
// (resized when too small).
void diagasap(const ColMat& A, Index n, Index m, const PackedSym& S, Vec& d);

// y = S x for packed S of order n: y = 0, then for each i whose x(i) does not count as zero,
// x(i) S(i, j) is added to y(j), j = 1 .. n (a skipped x(i) contributes nothing, even against
// an infinite S(i, j)). y must be a different array from x (resized when too small).
void smpyx(const PackedSym& S, Index n, const Vec& x, Vec& y);
void smpyx(const PackedSym& S, Index n, const double* x, double* y);

// y(j) = sum over i of S(i, j)^2 x(i), the diagonal included, with the order and skips of
// smpyx.
void s2mpyx(const PackedSym& S, Index n, const Vec& x, Vec& y);
void s2mpyx(const PackedSym& S, Index n, const double* x, double* y);

// d(i) = sum over j != i of (b(j) a(i) + a(j) b(i)) S(i, j): the diagonal of S is never used.
// Rows with a(i), b(i) both counting as zero, and terms with a(j), b(j) both zero or S(i, j)
// zero, are skipped. d must be a different array from a and b (resized when too small).
void diabpbas(const Vec& a, const Vec& b, const PackedSym& S, Index n, Vec& d);
void diabpbas(const double* a, const double* b, const PackedSym& S, Index n, double* d);

// d(i) = sum over k, then j, j != k, of ((b(j) a(k) + a(j) b(k)) S(i, j)) S(i, k); j or k may
// equal i. Terms with a(k), b(k) or a(j), b(j) both zero, or S(i, k) or S(i, j) zero, are
// skipped. d must be a different array from a and b (resized when too small).
void dsabpbas(const Vec& a, const Vec& b, const PackedSym& S, Index n, Vec& d);
void dsabpbas(const double* a, const double* b, const PackedSym& S, Index n, double* d);

// The outer product a b' as a new a.size() x b.size() matrix (the same function as in
// modmatutil.h).
[[nodiscard]] ColMat outerprod(const Vec& a, const Vec& b);

}  // namespace kelm::util
