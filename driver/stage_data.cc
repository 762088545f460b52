// The data stage: the body of the data file becomes the correlation matrix S (or, for a
// loading matrix given as data, FacMat with Shat and Psi); the data file is closed; zero factors
// turn rotation and standard errors off.

#include "driver/stages.h"

namespace kelm::driver {

// Not built yet: the run ends here through the common exit as a success.
Next data_stage(RunState& st) {
  (void)st;
  return Next::kEndRun;
}

}  // namespace kelm::driver
