// The rotation stage: set-up and row-weight table, the starts with their solutions and the
// chained rotation, and the solution frequencies of several random starts.

#include "driver/stages.h"

namespace kelm::driver {

// Not built yet: the run ends here through the common exit as a success.
Next rotation_stage(RunState& st) {
  (void)st;
  return Next::kEndRun;
}

}  // namespace kelm::driver
