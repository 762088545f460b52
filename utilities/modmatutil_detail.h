#pragma once

// Helpers shared by the two kernel modules (modmatutil.cc, modmatutil2.cc); not for use
// outside utilities/.

#include "utilities/matrix.h"

namespace kelm::util::detail {

// Fills the n x n column-major array full (both triangles) with the symmetric matrix held
// row-packed in s.
void unpack_full(const double* s, Index n, double* full);

// The Gauss-Jordan sweep of the leading n x n block of the column-major array a (leading
// dimension ld) on the pivot (p, q), 1-based, with no test of the pivot.
void sweep_full(double* a, Index ld, Index n, Index p, Index q);

}  // namespace kelm::util::detail
