// The option checks of "Details of Analysis" on a prepared run state: the range of the step of
// the numerical derivatives.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "driver/run_state.h"
#include "driver/stages.h"
#include "tests/driver/matrix_header_state.h"
#include "tests/support/report_capture.h"

namespace kelm::driver {
namespace {

// A run state as the data-file header leaves it: a correlation matrix of six variables, two
// factors, rotation and standard errors on.
RunState prepared() {
  RunState st = test::after_matrix_header(200, 6);
  st.kw.NUMFACT = 2;
  st.kw.FNAME = "GEOMIN";
  return st;
}

// DEREPS from 1e-6 to 0.01, both included, wherever numerical derivatives are formed (by either
// method); outside it the step is lost in rounding or is no derivative step, and the run is
// refused with the value. Where no numerical derivatives are formed the value is not checked.
TEST(DetailsChecks, DerivativeStepWithinItsRange) {
  struct StepCase {
    double dereps;
    std::int32_t typder;
    std::int32_t sermeth;
    std::int32_t noser;
    bool refused;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const StepCase cases[] = {
      {1.0e-3, 1, 1, 0, false},
      {1.0e-6, 1, 1, 0, false},
      {1.0e-2, 2, 1, 0, false},
      {1.0e-6, 2, 2, 0, false},
      {1.0e-2, 1, 2, 0, false},
      {9.9e-7, 1, 1, 0, true},
      {1.0e-20, 1, 2, 0, true},
      {0.0100001, 2, 1, 0, true},
      {1.0e9, 1, 1, 0, true},
      {1.0e9, 2, 2, 0, true},
      {0.0, 1, 1, 0, true},
      {-1.0e-3, 1, 1, 0, true},
      {nan, 1, 1, 0, true},
      {1.0e-20, 3, 1, 0, false},
      {1.0e9, 4, 1, 0, false},
      {1.0e-20, 1, 1, 1, false},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE("DEREPS " + std::to_string(c.dereps) + ", TYPDER " + std::to_string(c.typder) +
                 ", SERMETH " + std::to_string(c.sermeth) + ", NOSER " + std::to_string(c.noser));
    RunState st = prepared();
    st.kw.DEREPS = c.dereps;
    st.kw.TYPDER = c.typder;
    st.kw.SERMETH = c.sermeth;
    st.kw.NOSER = c.noser;
    testsupport::ReportCapture capture("details_step");
    const Next next = details_and_checks(st);
    const std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(next, c.refused ? Next::kEndRun : Next::kGoOn);
    EXPECT_EQ(st.ErrorFlag, c.refused);
    ASSERT_GE(lines.size(), 2u);
    if (c.refused) {
      EXPECT_EQ(lines[lines.size() - 2], " * Error: Invalid option value!");
      EXPECT_EQ(lines.back().rfind(" *        DEREPS ", 0), 0u) << lines.back();
    }
  }
}

}  // namespace
}  // namespace kelm::driver
