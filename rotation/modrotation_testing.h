#pragma once

// For tests only: the state that the rotation drivers keep between calls (each driver's cycle
// limit and convergence threshold, replaced by any value a caller passes), and a hook that
// puts it back to its start-of-run values so that tests do not depend on their order.

namespace kelm::rotation::for_tests {

struct DriverLimits {
  int maxcyc;
  double eps;
};

DriverLimits orthrot_limits();
DriverLimits oblqrot_limits();

// Restores 5000 cycles and 5e-05 for both drivers.
void reset_rotation_state();

}  // namespace kelm::rotation::for_tests
