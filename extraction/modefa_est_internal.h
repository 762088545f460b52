#pragma once

// Work routines shared by the source files of the extraction module (used elsewhere only by
// its tests and its benchmark).

#include <vector>

#include "utilities/matrix.h"

namespace kelm::extraction::work {

// The full symmetric p x p matrix of a packed one.
util::ColMat full_from_packed(const util::PackedSym& S);

// A = Sh diag(Psi) Sh (Sh full and symmetric): A(i, j) = sum over l ascending of
// Sh(i, l) (Psi(l) Sh(j, l)). The lower triangle and the diagonal are written; the strict
// upper triangle is left undefined (the eigen-solvers do not read it).
void swain_matrix(const util::ColMat& Sh, const util::Vec& Psi, util::ColMat& A);

// A = S - diag(Psi) as a full symmetric matrix.
void ols_matrix(const util::PackedSym& S, const util::Vec& Psi, util::ColMat& A);

// Eigenvalues of the symmetric matrix A (lower triangle read) in ascending order; with
// `vectors` A is replaced by the matching eigenvectors, otherwise A is destroyed.
void eigen(util::ColMat& A, util::Vec& d, bool vectors);

// True when the smallest eigenvalue of S is not above 0 or is within rounding of 0 relative
// to the largest (at most p * machine epsilon times it): S^-1/2 would be meaningless.
bool numerically_singular(const util::PackedSym& S);

// Blocked product out = A B over a block of rows and columns, every element a sum from +0 in
// ascending order of k, term by term as a plain loop forms it:
// out[q ldo + r] = sum over k = kb .. ke-1 of a[k lda + r] * B(k, q), for r0 <= r < r1 and
// q0 <= q < q1 (0-based). A is column-major with leading dimension lda. B has nb columns and
// is given with every element twice, row by row: B(k, q) at bp[2 (k nb + q)] and at the next
// position. Cost: (r1 - r0)(q1 - q0)(ke - kb) multiply-adds, in tiles of four rows.
struct ProductPairedArgs {
  const double* a;  // A, column-major
  util::Index lda;  // leading dimension of A
  util::Index r0;   // rows r0 <= r < r1
  util::Index r1;
  const double* bp;  // B with every element twice, row by row
  util::Index nb;    // columns of B
  util::Index q0;    // columns q0 <= q < q1
  util::Index q1;
  util::Index kb;  // terms kb <= k < ke
  util::Index ke;
  double* out;      // column-major
  util::Index ldo;  // leading dimension of out
};

void product_paired(const ProductPairedArgs& args);

// The work of evaluating one discrepancy function again and again at different unique
// variances of one problem (the Newton iteration): the arrays are kept between calls, S^-1/2
// is unpacked once, and what an evaluation leaves is reused by the next one where it is the
// same computation on the same values (bit for bit the same results as computing afresh).
class Evaluator {
 public:
  // S^-1/2 as a full matrix, unpacked on first use from the ShalfI handed to the first call.
  const util::ColMat& shalf(const util::PackedSym& ShalfI);

  // The matrix of the code at Psi (S^-1/2 Psi S^-1/2 for codes 1 .. 6, S - Psi for code 7),
  // tridiagonalised by tred2_reduce into `reduced`, with the reduction's d and e. Reused when
  // the last reduction was made at the same Psi (the same bits) and is still held.
  void reduce(bool swain,
              const util::PackedSym& S,
              const util::PackedSym& ShalfI,
              const util::Vec& Psi);

  // Eigenvalues only (ascending) of the matrix reduced last, into lam.
  void values(util::Vec& lam);

  // Eigenvalues (ascending) into lam and eigenvectors into vectors(), completing the last
  // reduction; the reduction is used up.
  void values_and_vectors(util::Vec& lam);

  util::ColMat& vectors() { return reduced_; }

  // Eigenvectors on the scale of Psi: S^-1/2 times the eigenvectors (codes 1 .. 6), or the
  // eigenvectors themselves (code 7), into ut(); ut_psi() remembers the Psi they belong to.
  void scale_vectors(bool swain, const util::PackedSym& ShalfI, const util::Vec& Psi);
  const util::ColMat& ut() const { return ut_; }
  bool ut_at(const util::Vec& Psi) const;

  // What the second derivatives of the last hessgrad_gradient still need (complete_hessian).
  bool pending = false;
  int pending_m = 0;
  int pending_code = 0;
  util::Vec pending_lam;
  util::Vec pending_guarded;
  util::Vec pending_alpha;

  // Scratch arrays for the derivatives.
  std::vector<double> paired;  // a matrix with every element twice (product_paired)
  std::vector<double> prod;    // the block of a product
  std::vector<double> weights;
  std::vector<double> column;

 private:
  util::ColMat sh_;
  bool have_sh_ = false;
  util::ColMat reduced_;  // the reduced matrix, then the eigenvectors
  util::Vec d_;           // tred2_reduce's working values
  util::Vec e_;           // the sub-diagonal of the reduction
  util::Vec e_work_;
  util::Vec reduced_psi_;
  bool holds_reduction_ = false;
  util::ColMat ut_;
  util::Vec ut_psi_;
  bool have_ut_ = false;
  std::vector<double> bp_;  // diag(Psi) S^-1/2 or the eigenvectors, paired
};

// hessgrad (modefa_est.h) with the work of `ev`, which must serve one problem (one S and
// S^-1/2) only.
double hessgrad(int m,
                int code,
                int mode,
                const util::PackedSym& S,
                const util::Vec& Psi,
                const util::PackedSym& ShalfI,
                util::PackedSym* HessG,
                util::Vec* eig,
                Evaluator& ev);

// hessgrad with kWithDerivatives in two steps, for a caller that may not need the second
// derivatives at every point: hessgrad_gradient gives the value and fills HessG (order p+1)
// with the gradient row and a zero second-derivative block; complete_hessian, called before
// `ev` serves any other evaluation, adds the second derivatives. Together they give exactly,
// bit for bit, what hessgrad gives.
double hessgrad_gradient(int m,
                         int code,
                         const util::PackedSym& S,
                         const util::Vec& Psi,
                         const util::PackedSym& ShalfI,
                         util::PackedSym& HessG,
                         Evaluator& ev);
void complete_hessian(util::PackedSym& HessG, Evaluator& ev);

// info (packed, order p = U.rows()) = P o P, P = sum over j = first .. first+count-1 of
// u_j u_j' (u_j column j of U): the squared elements of the projector onto those columns.
// count 0 gives zeros. Uses the scratch arrays of `ev`.
void squared_projector(
    const util::ColMat& U, util::Index first, util::Index count, double* info, Evaluator& ev);

// imatswain (modefa_est.h) at Psi for the S^-1/2 that `ev` serves; reuses the scaled
// eigenvectors of the last evaluation with derivatives when they belong to the same Psi.
void imatswain(int m,
               const util::PackedSym& S,
               const util::PackedSym& ShalfI,
               const util::Vec& Psi,
               double* info,
               Evaluator& ev);

}  // namespace kelm::extraction::work
