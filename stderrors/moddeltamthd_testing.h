#pragma once

// For tests only: the values that the delta-theorem Jacobian keeps between calls (its step h
// and the convergence threshold of its rotations, replaced by any value a caller passes), and a
// hook that puts them back to their start-of-run values so that tests do not depend on their
// order.

namespace kelm::stderrors::for_tests {

struct JacobianSettings {
  double step;
  double roteps;
};

JacobianSettings jacobian_settings();

// Restores h = 0.001 and the rotation threshold 1.0e-6.
void reset_delta_state();

}  // namespace kelm::stderrors::for_tests
