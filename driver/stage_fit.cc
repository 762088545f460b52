// Criterion check, extraction and fit: the rotation criterion names are tried once, the
// factor model is fitted (or the zero-factor model evaluated), Shat is formed and the fit
// measures written; a run without rotation ends here.

#include "driver/stages.h"

namespace kelm::driver {

// Not built yet: the run ends here through the common exit as a success.
Next fit_stage(RunState& st) {
  (void)st;
  return Next::kEndRun;
}

}  // namespace kelm::driver
