#pragma once

// Helpers shared by the derivative tests: fixed loadings and targets, results of one call, and
// comparisons of whole results in units of their scale.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rotderivs/modrotcritders.h"
#include "tests/support/numeric.h"
#include "utilities/matrix.h"

namespace kelm::rotderivs::test {

using testsupport::all_near;
using testsupport::fmt17;
using testsupport::max_abs;
using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;

inline ColMat from_rows(const std::vector<std::vector<double>>& rows) {
  ColMat a(static_cast<Index>(rows.size()), static_cast<Index>(rows[0].size()));
  for (Index i = 1; i <= a.rows(); ++i) {
    for (Index j = 1; j <= a.cols(); ++j) {
      a(i, j) = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
    }
  }
  return a;
}

// 6 x 3 loadings without zeros or tiny values, no two rows alike.
inline ColMat table_loadings() {
  return from_rows({{0.78, 0.21, -0.13},
                    {0.64, 0.33, 0.18},
                    {0.12, 0.81, 0.26},
                    {-0.17, 0.69, 0.31},
                    {0.24, 0.15, 0.72},
                    {0.36, -0.28, 0.58}});
}

// A target for them: half of the elements specified (mask 1), the rest unspecified (code 9).
inline void table_target(ColMat& t, IntMat& w) {
  t.assign(6, 3, 9.0);
  w.assign(6, 3, 0);
  const int specified[][2] = {
      {1, 2}, {1, 3}, {2, 3}, {3, 1}, {4, 1}, {4, 3}, {5, 1}, {5, 2}, {6, 2}};
  for (const auto& s : specified) {
    t(s[0], s[1]) = 0.0;
    w(s[0], s[1]) = 1;
  }
  t(1, 1) = 0.8;
  w(1, 1) = 1;
}

struct Result {
  DerivStatus status = DerivStatus::kOk;
  double f = 0.0;
  ColMat grad;
  PackedSym hess;
};

// Largest absolute element of a packed matrix.
inline double max_abs(const PackedSym& h) {
  double v = 0.0;
  for (Index k = 1; k <= h.size(); ++k) v = std::fmax(v, std::fabs(h.at(k)));
  return v;
}

// True when every element of the packed matrix is finite.
inline bool all_finite(const PackedSym& h) {
  for (Index k = 1; k <= h.size(); ++k) {
    if (!std::isfinite(h.at(k))) return false;
  }
  return true;
}

}  // namespace kelm::rotderivs::test
