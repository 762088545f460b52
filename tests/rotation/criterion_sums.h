#pragma once

// For the tests of the evaluation after changed elements: the size of the sums that a
// criterion value is formed from, the unit of its rounding.

#include <cmath>

#include "rotation/modrotcrit.h"
#include "utilities/matrix.h"

namespace kelm::rotation::test {

// The size of the sums whose rounding the two evaluations differ by: the three sums of the
// Crawford-Ferguson family, the terms of geomin and of the target (all >= 0), and for the
// entropy criteria the value with the logarithm of the total, which every sum is scaled by.
inline double sum_size(Criterion crit, const util::ColMat& a, double value) {
  const util::Index p = a.rows();
  const util::Index m = a.cols();
  if (is_crawford_ferguson(crit)) {
    double f1 = 0.0, f2 = 0.0, f3 = 0.0;
    for (util::Index i = 1; i <= p; ++i) {
      double r = 0.0;
      for (util::Index j = 1; j <= m; ++j) r += a(i, j) * a(i, j);
      f1 += r * r;
    }
    for (util::Index j = 1; j <= m; ++j) {
      double c = 0.0;
      for (util::Index i = 1; i <= p; ++i) {
        c += a(i, j) * a(i, j);
        f3 += std::pow(a(i, j), 4);
      }
      f2 += c * c;
    }
    return f1 + f2 + f3;
  }
  if (crit == Criterion::kMinent1 || crit == Criterion::kInfomax) {
    double t = 0.0;
    for (util::Index k = 0; k < a.size(); ++k) t += a.data()[k] * a.data()[k];
    return (1.0 + std::fabs(value)) *
           (1.0 + std::fabs(std::log(t)) + std::log(static_cast<double>(m)));
  }
  return std::fabs(value);
}

}  // namespace kelm::rotation::test
