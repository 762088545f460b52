#pragma once

// The state that the derivative module keeps for the whole run: the steps of the numerical
// gradients (epsgrad) and second derivatives (epshess), 0.001 at program start, each replaced
// for all later calls by any step a caller passes.

#include <optional>

namespace kelm::rotderivs {

struct DerivStepState {
  double epsgrad = 0.001;
  double epshess = 0.001;
};

DerivStepState& derivative_step_state();

// Takes the steps that a call passes.
inline void take_steps(std::optional<double> eps1, std::optional<double> eps2) {
  DerivStepState& s = derivative_step_state();
  if (eps1) s.epsgrad = *eps1;
  if (eps2) s.epshess = *eps2;
}

}  // namespace kelm::rotderivs
