#pragma once

// The stages of one run, in the order in which a run meets them. Each stage takes the run state
// and says whether the run goes on to the next stage or ends at the common exit; the state's
// ErrorFlag then tells success (false) from failure (true). A stage that fails sets ErrorFlag
// itself, after writing its message.
//
//   start_up            console heading, command line, file names, report and command file
//   read_command_file   keyword lines up to STOP
//   write_report_head   banner, date and time, title box
//   read_data_header    sizes, data type, seed, names, target or order matrix
//   details_and_checks  "Details of Analysis", option adjustments and refusals, arrays
//   data_stage          the body of the data file: S (or the given loadings), zero factors
//   fit_stage           criterion names, extraction, Shat, fit; ends a run without rotation
//   rotation_stage      rotation set-up, starts, solutions, chained rotation, frequencies;
//                       with the delta theorem chosen the set-up goes on with delta_stage
//   delta_stage         delta-theorem standard errors: refusals, covariances of the canonical
//                       solution, the rotation through its Jacobian, CovRot, SERMat, SERPhi
//   stderrors_stage     bordered information matrix or delta theorem standard errors
//   intervals_stage     standard errors after rotation and confidence intervals
//
// common_exit closes every run that the driver ends itself and returns the exit status.

#include <cstdint>

#include "driver/run_state.h"
#include "utilities/codes.h"

namespace kelm::driver {

enum class Next {
  kGoOn,    // continue with the next stage
  kEndRun,  // go to the common exit (ErrorFlag tells success or failure)
};

[[nodiscard]] Next start_up(RunState& st, int argc, const char* const* argv);
[[nodiscard]] Next read_command_file(RunState& st);

[[nodiscard]] Next write_report_head(RunState& st);
[[nodiscard]] Next read_data_header(RunState& st);
[[nodiscard]] Next details_and_checks(RunState& st);
[[nodiscard]] Next data_stage(RunState& st);
[[nodiscard]] Next fit_stage(RunState& st);
[[nodiscard]] Next rotation_stage(RunState& st);
[[nodiscard]] Next delta_stage(RunState& st);
[[nodiscard]] Next stderrors_stage(RunState& st);

// True when the delta-theorem stage takes the place of the rotation starts and of the bordered
// standard errors: SERMETH 2 with RNDSTARTS exactly 0.
[[nodiscard]] bool delta_theorem_chosen(const Keywords& kw);
[[nodiscard]] Next intervals_stage(RunState& st);

// The 90% interval of a correlation r (a factor correlation, or a loading of an orthogonal
// solution) with standard error s, on Fisher's z scale with the delta-method standard error
// s / (1 - r^2), transformed back: tanh(atanh(r') -+ z s / (1 - r'^2)), r' = r capped to
// +-0.99 at or beyond +-1, z = 1.6448535919189453. Formed as ((A/E - 1) / (A/E + 1),
// (A E - 1) / (A E + 1)) with A = (1 + r') / (1 - r') and E = exp(2 z s / (1 - r'^2)); a
// product or quotient that overflows gives its limit 1. For finite r and s both limits lie in
// [-1, 1]; a negative s gives lower above upper.
void fisher_interval(double r, double s, double& lower, double& upper);

// Ends the run inside its stage, after the boxed heading "Standard errors are not a number; KELM
// has terminated." in the report (exit status 1, no common exit), when a standard error of the
// loadings (SERMat) or, when `oblique`, of a factor correlation (SERPhi below the diagonal) is
// not finite; returns otherwise.
void end_unless_errors_finite(const RunState& st, bool oblique);

// The row-weight code as every stage hands it on (util::row_weighting): below 2 acts as 1
// (none), above 3 as 3 (Cureton-Mulaik).
[[nodiscard]] inline std::int32_t row_weight_code(std::int32_t rowwt) {
  return util::code_of(util::row_weighting(rowwt));
}

// Shat = L L' off the diagonal, 1 on it: the correlations that the p x m loadings L reproduce
// (Shat of order p; sums over k = 1..m in order).
void reproduced_correlations(const util::ColMat& L, util::PackedSym& Shat);

// True when the last rotation of the chosen type is oblique: TYPROT 2 (oblique), 4
// (orthogonal+oblique) or 5 (oblique+oblique).
[[nodiscard]] inline bool last_rotation_oblique(const Keywords& kw) {
  return util::last_rotation_oblique(util::rotation_type(kw.TYPROT));
}

// Closing notes after a failure, release of the arrays, the closing heading and the report's
// close, then the pause unless the switch was given. FitError sets ErrorFlag first. Returns
// the exit status of the run: platform::kExitSuccess, or platform::kExitFailed when ErrorFlag
// is set.
[[nodiscard]] int common_exit(RunState& st);

// Sets ErrorFlag and ends the run: `return fail(st);` in a stage.
inline Next fail(RunState& st) {
  st.ErrorFlag = true;
  return Next::kEndRun;
}

}  // namespace kelm::driver
