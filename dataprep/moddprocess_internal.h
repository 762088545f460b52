#pragma once

// Helpers shared by the files of moddprocess (not used outside data preparation).

#include <cstddef>
#include <span>
#include <vector>

#include "platform/assert.h"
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

// Free-format reads of reals into consecutive storage, one read at a time, through a row of
// at most `capacity` targets that each read points anew at its storage: what the reader holds
// is of the order of one read, whatever the storage it fills. A read succeeds only when it
// assigns every value: the end of the file, a value that is not a number, and a record that
// ends early ("/", or ",," leaving a value unchanged) are all failures.
class CaseReader {
 public:
  explicit CaseReader(std::size_t capacity) : targets_(capacity) {}

  // Reads n <= capacity values into values[0] .. values[n - 1].
  [[nodiscard]] bool read(int unit, double* values, std::size_t n) {
    KELM_ASSERT(n <= targets_.size());
    for (std::size_t k = 0; k < n; ++k) targets_[k] = platform::ListTarget::of(values[k]);
    const platform::ListResult r =
        platform::read_list(unit, std::span<const platform::ListTarget>(targets_.data(), n));
    return r.status == 0 && r.assigned == static_cast<int>(n);
  }

 private:
  std::vector<platform::ListTarget> targets_;
};

// The lower triangle of a covariance or correlation matrix into S (of order p, its order on
// entry), row i one read of i values straight into row i of S; beside S it holds one row of p
// targets. A row that cannot be read in full ends the run with the report heading "Error
// processing data file.", having written only the rows before it.
void read_matrix(int input_unit, int report_unit, util::PackedSym& S);

}  // namespace kelm::dataprep
