// The Fisher interval of a correlation: the interval on Fisher's z scale transformed back,
// tanh(atanh(r') -+ z s / (1 - r'^2)), which for any finite correlation and standard error is a
// pair of numbers in [-1, 1], also where the intermediate products overflow (|r| just below 1,
// or a standard error that is huge on the z scale); and the end of a run whose standard errors
// are not finite.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "driver/run_state.h"
#include "driver/stages.h"
#include "tests/dataprep/moddprocess_test_support.h"
#include "tests/support/numeric.h"
#include "tests/support/report_capture.h"

namespace kelm::driver {
namespace {

using testsupport::fmt17;

constexpr double kZ = 1.6448535919189453;

struct IntervalCase {
  const char* label;
  double r;
  double s;
};

// The interval from its definition, with the cap of correlations at or beyond +-1.
void reference(double r, double s, double& lower, double& upper) {
  const double rc = r >= 1.0 ? 0.99 : (r <= -1.0 ? -0.99 : r);
  const double half = kZ * s / (1.0 - rc * rc);
  lower = std::tanh(std::atanh(rc) - half);
  upper = std::tanh(std::atanh(rc) + half);
}

class FisherInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(FisherInterval, IsTheBackTransformedIntervalWithinMinusOneAndOne) {
  const IntervalCase& c = GetParam();
  double lower = 0.0;
  double upper = 0.0;
  fisher_interval(c.r, c.s, lower, upper);
  double lref = 0.0;
  double uref = 0.0;
  reference(c.r, c.s, lref, uref);
  ASSERT_TRUE(std::isfinite(lower) && std::isfinite(upper)) << fmt17(lower) << " " << fmt17(upper);
  EXPECT_GE(lower, -1.0);
  EXPECT_LE(lower, 1.0);
  EXPECT_GE(upper, -1.0);
  EXPECT_LE(upper, 1.0);
  EXPECT_NEAR(lower, lref, 1e-14) << fmt17(lower) << " against " << fmt17(lref);
  EXPECT_NEAR(upper, uref, 1e-14) << fmt17(upper) << " against " << fmt17(uref);
  // The estimate lies inside its interval; a negative standard error turns the interval round.
  const double rc = c.r >= 1.0 ? 0.99 : (c.r <= -1.0 ? -0.99 : c.r);
  if (c.s >= 0.0) {
    EXPECT_LE(lower, rc + 1e-15);
    EXPECT_GE(upper, rc - 1e-15);
  } else {
    EXPECT_GE(lower, rc - 1e-15);
    EXPECT_LE(upper, rc + 1e-15);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    FisherInterval,
    ::testing::Values(IntervalCase{"Zero", 0.0, 0.05},
                      IntervalCase{"Moderate", 0.45, 0.07},
                      IntervalCase{"NegativeModerate", -0.3, 0.1},
                      IntervalCase{"Strong", 0.98, 0.01},
                      IntervalCase{"NegativeStrong", -0.9, 0.04},
                      IntervalCase{"ZeroError", 0.6, 0.0},
                      IntervalCase{"NegativeError", 0.5, -0.1},
                      IntervalCase{"AtOneCapped", 1.0, 0.02},
                      IntervalCase{"BeyondOneCapped", 1.2, 0.02},
                      IntervalCase{"AtMinusOneCapped", -1.0, 0.018},
                      // A Heywood loading: 1 - r^2 of about 4e-15 makes E overflow.
                      IntervalCase{"HeywoodLoading", 0.999999999999998, 0.018},
                      IntervalCase{"NegativeHeywoodLoading", -0.999999999999998, 0.018},
                      IntervalCase{"HeywoodNegativeError", 0.999999999999998, -0.018},
                      IntervalCase{"LargestBelowOne", 0.99999999999999989, 1e-300},
                      IntervalCase{"LargestBelowOneSmallError", 0.99999999999999989, 1e-18},
                      IntervalCase{"HugeError", 0.3, 1e300},
                      IntervalCase{"HugeNegativeError", -0.3, -1e300}),
    [](const ::testing::TestParamInfo<IntervalCase>& tp) { return std::string(tp.param.label); });

// Standard errors that are not finite end the run inside its stage (exit status 1) after the
// boxed heading, before any of them is written; finite ones, and a factor correlation's entry
// of an orthogonal solution (which has none), let the stage go on.
TEST(ErrorsNotANumber, EndTheRunBeforeAnyIsWritten) {
  struct Case {
    const char* label;
    bool oblique;
    double loading_error;
    double correlation_error;
    bool ends;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"finite", true, 0.05, 0.07, false},
      {"a loading's NaN", false, nan, 0.07, true},
      {"a loading's infinity", true, -inf, 0.07, true},
      {"a correlation's NaN", true, 0.05, nan, true},
      {"an orthogonal solution's unused correlation", false, 0.05, nan, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunState st;
    st.SERMat.assign(4, 3, 0.05);
    st.SERMat(3, 2) = c.loading_error;
    st.SERPhi.assign(3, 0.0);
    st.SERPhi(2, 1) = 0.06;
    st.SERPhi(3, 2) = c.correlation_error;
    dataprep::testing::RunFiles files("");
    ASSERT_TRUE(files.ok());
    if (c.ends) {
      EXPECT_EXIT(end_unless_errors_finite(st, c.oblique), ::testing::ExitedWithCode(1), "");
      EXPECT_EQ(files.report_lines(),
                testsupport::box("Standard errors are not a number; KELM has terminated."));
    } else {
      end_unless_errors_finite(st, c.oblique);
      EXPECT_TRUE(files.report_lines().empty());
    }
  }
}

}  // namespace
}  // namespace kelm::driver
