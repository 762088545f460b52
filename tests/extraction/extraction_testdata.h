#pragma once

// Correlation matrices for the extraction tests, built from known factor models, and the name
// of a discrepancy code as the tests' case names carry it.

#include <cmath>
#include <string>

#include "extraction/modefa_est.h"
#include "utilities/matrix.h"

namespace kelm::extraction::testdata {

// Loadings of a p x m model with well separated factors: variable i loads mainly on factor
// (i - 1) % m + 1, with smaller cross-loadings.
inline util::ColMat model_loadings(util::Index p, util::Index m) {
  util::ColMat L(p, m);
  for (util::Index i = 1; i <= p; ++i) {
    for (util::Index k = 1; k <= m; ++k) {
      const bool main = (i - 1) % m + 1 == k;
      L(i, k) = main ? 0.55 + 0.3 * std::fabs(std::sin(1.7 * static_cast<double>(i)))
                     : 0.12 * std::cos(static_cast<double>(i * k));
    }
  }
  return L;
}

// The correlation matrix L L' + Psi of the model (unit diagonal), with `noise` times a fixed
// pattern added off the diagonal so that the model does not fit exactly.
inline util::PackedSym model_correlations(const util::ColMat& L, double noise) {
  const util::Index p = L.rows();
  util::PackedSym S(p);
  for (util::Index i = 1; i <= p; ++i) {
    for (util::Index j = 1; j < i; ++j) {
      double s = 0.0;
      for (util::Index k = 1; k <= L.cols(); ++k) s += L(i, k) * L(j, k);
      S(i, j) = s + noise * std::sin(static_cast<double>(3 * i + 7 * j));
    }
    S(i, i) = 1.0;
  }
  return S;
}

// Unique variances 1 - row sums of squares of L.
inline util::Vec model_uniquenesses(const util::ColMat& L) {
  util::Vec psi(L.rows());
  for (util::Index i = 1; i <= L.rows(); ++i) {
    double s = 0.0;
    for (util::Index k = 1; k <= L.cols(); ++k) s += L(i, k) * L(i, k);
    psi(i) = 1.0 - s;
  }
  return psi;
}

// The name of a discrepancy code without its padding ("MWL", "TGLS"), for case names.
inline std::string code_name(int code) {
  std::string name(discfun_name(code));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace kelm::extraction::testdata
