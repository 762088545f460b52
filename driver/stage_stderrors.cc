// Standard errors of the rotated solution, by the bordered information matrix or by the
// delta theorem.

#include "driver/stages.h"

namespace kelm::driver {

// Not built yet: the run ends here through the common exit as a success.
Next stderrors_stage(RunState& st) {
  (void)st;
  return Next::kEndRun;
}

}  // namespace kelm::driver
