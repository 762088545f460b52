#pragma once

// For tests only: the two difference steps that the derivative module keeps between calls
// (replaced by any step a caller passes), and a hook that puts them back to their start-of-run
// values so that tests do not depend on their order.

namespace kelm::rotderivs::for_tests {

struct DerivSteps {
  double epsgrad;
  double epshess;
};

DerivSteps derivative_steps();

// Restores 0.001 for both steps.
void reset_derivative_steps();

}  // namespace kelm::rotderivs::for_tests
