#pragma once

// For tests only: the state that the rotation drivers keep between calls (each driver's cycle
// limit and convergence threshold, replaced by any value a caller passes), the step limit of
// the principal-axes sweep, and a hook that puts them back to their start-of-run values so
// that tests do not depend on their order.

namespace kelm::rotation::for_tests {

struct DriverLimits {
  int maxcyc;
  double eps;
};

DriverLimits orthrot_limits();
DriverLimits oblqrot_limits();

// The step limit of the principal-axes sweep (rotprinco), 100000 pair steps, replaced for the
// rest of the process, so that a test can make a sweep stop at it.
void set_principal_axes_step_limit(long steps);

// Restores 5000 cycles and 5e-05 for both drivers, and the sweep's step limit.
void reset_rotation_state();

}  // namespace kelm::rotation::for_tests
