#pragma once

// Helpers shared by the files of moddprocess (not used outside data preparation).

#include <cstddef>
#include <span>
#include <vector>

#include "platform/listio.h"
#include "utilities/matrix.h"

namespace kelm::dataprep {

// The overall values of the kurtosis section of raw cases, from Mardia's coefficient mkurt of
// N cases of p variables, with c = p(p+2) its expected value under normality: the excess
// mkurt - c, the normalised excess sqrt(N / (8c)) (mkurt - c) and the relative value mkurt / c.
// p >= 1.
struct KurtosisSummary {
  double excess;
  double normalised;
  double relative;
};
[[nodiscard]] KurtosisSummary kurtosis_summary(double n, util::Index p, double mkurt);

// One free-format read of a fixed number of reals into consecutive storage. A read succeeds
// only when it assigns every value: the end of the file, a value that is not a number, and a
// record that ends early ("/", or ",," leaving a value unchanged) are all failures.
class CaseReader {
 public:
  CaseReader(double* values, std::size_t n) : targets_(n) {
    for (std::size_t k = 0; k < n; ++k) targets_[k] = platform::ListTarget::of(values[k]);
  }

  // Reads n values into positions first .. first + n - 1 (0-based) of the storage.
  [[nodiscard]] bool read(int unit, std::size_t first, std::size_t n) const {
    const platform::ListResult r = platform::read_list(
        unit, std::span<const platform::ListTarget>(targets_.data() + first, n));
    return r.status == 0 && r.assigned == static_cast<int>(n);
  }
  // Reads every value.
  [[nodiscard]] bool read(int unit) const { return read(unit, 0, targets_.size()); }

 private:
  std::vector<platform::ListTarget> targets_;
};

}  // namespace kelm::dataprep
