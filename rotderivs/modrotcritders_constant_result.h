#pragma once

// The result of a derivative routine that has nothing to differentiate: a fixed value with a
// zero gradient and zero second derivatives, shaped for the loadings A.

#include "utilities/matrix.h"

namespace kelm::rotderivs {

inline void constant_result(
    const util::ColMat& A, double value, double& f, util::ColMat& grad, util::PackedSym& hess) {
  f = value;
  grad.assign(A.rows(), A.cols(), 0.0);
  hess.assign(A.size(), 0.0);
}

// What a method that cannot give the derivatives returns: f = -1.0 with zero derivatives.
inline void unavailable_result(const util::ColMat& A,
                               double& f,
                               util::ColMat& grad,
                               util::PackedSym& hess) {
  constant_result(A, -1.0, f, grad, hess);
}

}  // namespace kelm::rotderivs
