// Standard errors after rotation and the one-at-a-time 90% confidence intervals.

#include "driver/stages.h"

namespace kelm::driver {

// Not built yet: the run ends here through the common exit as a success.
Next intervals_stage(RunState& st) {
  (void)st;
  return Next::kEndRun;
}

}  // namespace kelm::driver
