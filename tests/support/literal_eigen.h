#pragma once

// Plain transcriptions of the tridiagonal eigen-solvers, step by step and in place, without
// the loop reorganisations of the library kernels (symmetric working block, interleaved sums,
// deferred rotations). The tests use them to check that the library kernels give the same
// values bit for bit, since the order of every operation fixes the signs of the vectors.

#include "utilities/matrix.h"

namespace kelm::testsupport {

// Householder reduction with accumulation; reads the lower triangle of a.
void literal_tred2(util::ColMat& a, util::Vec& d, util::Vec& e);
// The reduction alone (no accumulation, column i not written).
void literal_tred2ev(util::ColMat& a, util::Vec& d, util::Vec& e);
// QL with implicit shifts and the ascending selection sort; z may be null.
void literal_tqli(util::Vec& d, util::Vec& e, util::ColMat* z);

}  // namespace kelm::testsupport
