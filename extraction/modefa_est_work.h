#pragma once

// Work routines shared by the source files of the extraction module (not used elsewhere).

#include "utilities/matrix.h"

namespace kelm::extraction::work {

// The full symmetric p x p matrix of a packed one.
util::ColMat full_from_packed(const util::PackedSym& S);

// A = Sh diag(Psi) Sh, lower triangle and diagonal only (Sh full and symmetric).
void swain_matrix(const util::ColMat& Sh, const util::Vec& Psi, util::ColMat& A);

// A = S - diag(Psi) as a full symmetric matrix.
void ols_matrix(const util::PackedSym& S, const util::Vec& Psi, util::ColMat& A);

// Ut = Sh U (Sh p x p, U p x n).
void multiply(const util::ColMat& Sh, const util::ColMat& U, util::ColMat& Ut);

// N = sum over k = k1 .. k2 of w(k) v_k v_k' (v_k column k of V), lower triangle only; the
// strict upper triangle is zero.
void weighted_outer(
    const util::ColMat& V, util::Index k1, util::Index k2, const util::Vec& w, util::ColMat& N);

// Eigenvalues of the symmetric matrix A (lower triangle read) in ascending order; with
// `vectors` A is replaced by the matching eigenvectors, otherwise A is destroyed.
void eigen(util::ColMat& A, util::Vec& d, bool vectors);

// True when the smallest eigenvalue of S is not above 0 or is within rounding of 0 relative
// to the largest (at most p * machine epsilon times it): S^-1/2 would be meaningless.
bool numerically_singular(const util::PackedSym& S);

}  // namespace kelm::extraction::work
