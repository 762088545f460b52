// The report lines of the fit measures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction/modfitind.h"
#include "tests/support/report_capture.h"

namespace kelm::extraction {
namespace {

using testsupport::ReportCapture;

// The arguments are the sample discrepancy 0.3, multiplier 150, 26 degrees of freedom, 29
// parameters, 55 moments and close-fit RMSEA 0.05. The statistic is 0.3 × 150 = 45, so Fo = (45 −
// 26)/150 = 0.127 and RMSEA = sqrt(0.127/26) = 0.070.
TEST(Fitind, WorkedExampleOfTenVariablesAndTwoFactors) {
  ReportCapture cap("fitind_example");
  double conf = 0.90;
  EXPECT_EQ(fitind(platform::kReport, 0.3, 150.0, 26.0, 29.0, 55.0, conf, 0.05), FitindStatus::kOk);
  // Each ECVI figure is the matching Fo figure plus (26 + 2·29)/150 = 0.56, so 0.028 gives 0.588
  // and 0.278 gives 0.838. The saturated ECVI is 2·55/150 = 0.733.
  const std::vector<std::string> expected = {
      " Sample discrepancy function value             : 0.30000000",
      " ",
      " Population discrepancy function value, Fo      ",
      "         Bias adjusted point estimate         : 0.127",
      "       90 percent confidence interval         : ( 0.028; 0.278)",
      " ",
      " Root mean square error of approximation, RMSEA = SQRT(Fo/DF)",
      "                       Point estimate         : 0.070",
      "       90 percent confidence interval         : ( 0.033; 0.103)",
      " ",
      " Expected cross-validation index                ",
      "        Point estimate (modified AIC)         : 0.687",
      "       90 percent confidence interval         : ( 0.588; 0.838)",
      "  ECVI (modified AIC) for the saturated model : 0.733",
      " ",
      " Chi-square test statistic                     :      45.000",
      " ",
      " Exceedance Probabilities                        ",
      "  Perfect fit (Ho: RMSEA = 0.0)               : 0.012",
      "  Close fit (Ho: RMSEA <= 0.05)               : 0.163",
      " ",
      " Multiplier for obtaining test statistic       :   150.0",
      " Degrees of freedom                            :    26",
      " Effective number of parameters                :    29",
      " ",
  };
  EXPECT_EQ(cap.lines(), expected);
  // The level is passed by reference and written back rounded; 0.90 is already a whole percent, so
  // it is unchanged.
  EXPECT_DOUBLE_EQ(conf, 0.9);
}

// With zero degrees of freedom, no Fo, RMSEA, ECVI, test statistic or probability block is
// written, only the value and the counts.
TEST(Fitind, SaturatedModelWritesOnlyTheValueAndTheCounts) {
  ReportCapture cap("fitind_saturated");
  double conf = 0.904;
  EXPECT_EQ(fitind(platform::kReport, 0.25, 99.0, 0.0, 10.0, 10.0, conf, 0.05), FitindStatus::kOk);
  const std::vector<std::string> expected = {
      " Sample discrepancy function value             : 0.25000000",
      " ",
      " Multiplier for obtaining test statistic       :    99.0",
      " Degrees of freedom                            :     0",
      " Effective number of parameters                :    10",
      " ",
  };
  EXPECT_EQ(cap.lines(), expected);
  EXPECT_EQ(conf, 0.904);  // not rounded when the interval block is not written
}

// The heading is the whole output, and the status tells the caller of it.
TEST(Fitind, ImproperArgumentsGiveOnlyTheErrorHeading) {
  // On improper arguments, these three heading lines are the only output.
  const std::vector<std::string> heading = {
      " o=====================================o",
      " | ERROR: Improper argument for FITIND |",
      " o=====================================o",
  };
  struct Args {
    double nprime, df, q, pstar, conf;
  };
  // Each row breaks one rule. Degrees of freedom plus parameters must equal the 55 moments, the
  // level must lie in 0..1, the multiplier must be positive, and neither count may be negative.
  const Args cases[] = {
      {150, 26, 28, 55, 0.9},   // moments do not add up
      {150, 26, 29, 55, 1.2},   // level above 1
      {150, 26, 29, 55, -0.1},  // level below 0
      {0, 26, 29, 55, 0.9},     // multiplier not positive
      {150, -2, 57, 55, 0.9},   // negative degrees of freedom
      {150, 56, -1, 55, 0.9},   // negative parameters
  };
  for (const Args& a : cases) {
    ReportCapture cap("fitind_improper");
    double conf = a.conf;
    EXPECT_EQ(fitind(platform::kReport, 0.3, a.nprime, a.df, a.q, a.pstar, conf, 0.05),
              FitindStatus::kImproperArguments);
    EXPECT_EQ(cap.lines(), heading);
    // An improper call leaves the level as it was given.
    EXPECT_EQ(conf, a.conf);
  }
}

TEST(Fitind, LevelIsRoundedToAWholePercentAtMost99) {
  // Levels are rounded to a whole percent and capped at 0.99, so both 0.995 and 1.0 become 0.99,
  // and 0.904 becomes 0.90.
  for (const auto& [in, out] : std::vector<std::pair<double, double>>{
           {0.90, 0.90}, {0.995, 0.99}, {1.0, 0.99}, {0.904, 0.90}}) {
    ReportCapture cap("fitind_level");
    double conf = in;
    (void)fitind(platform::kReport, 0.3, 150.0, 26.0, 29.0, 55.0, conf, 0.05);
    EXPECT_DOUBLE_EQ(conf, out) << in;
  }
}

// The statistic 0.1 × 150 = 15 is below the 26 degrees of freedom, so the bias-adjusted Fo, (15 −
// 26)/150, is negative and is written as 0. The RMSEA taken from it is also 0.
TEST(Fitind, SmallDiscrepancyGivesZeroFoAndRmsea) {
  ReportCapture cap("fitind_small");
  double conf = 0.9;
  EXPECT_EQ(fitind(platform::kReport, 0.1, 150.0, 26.0, 29.0, 55.0, conf, 0.05), FitindStatus::kOk);
  const auto lines = cap.lines();
  // Index 3 holds the Fo point estimate and index 7 the RMSEA point estimate, as in the worked
  // example.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[3], "         Bias adjusted point estimate         : 0.000");
  EXPECT_EQ(lines[7], "                       Point estimate         : 0.000");
  // The lower limit of a well-fitting model is exactly 0.
  EXPECT_EQ(lines[4].substr(0, 56), "       90 percent confidence interval         : ( 0.000;");
}

// A discrepancy of 150 does not fit its eleven-character field, so the field is filled with
// asterisks.
TEST(Fitind, LargeValuesOverflowTheirFields) {
  ReportCapture cap("fitind_large");
  double conf = 0.9;
  (void)fitind(platform::kReport, 150.0, 10.0, 26.0, 29.0, 55.0, conf, 0.05);
  const auto lines = cap.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], " Sample discrepancy function value             :***********");
}

TEST(Fitind, FailedIntervalLeavesEveryDependentLimitAtMinusOne) {
  // A statistic of 1e38 on 2 degrees of freedom is beyond what the search for the
  // noncentrality resolves in doubles (its steps cannot meet the stopping test); the status
  // tells the caller of the error line.
  ReportCapture cap("fitind_failed_interval");
  double conf = 0.9;
  EXPECT_EQ(fitind(platform::kReport, 1.0e36, 100.0, 2.0, 1.0, 3.0, conf, 0.05),
            FitindStatus::kIntervalFailed);
  const auto lines = cap.lines();
  // The output is the worked example's 25 lines plus the error line, which appears at index 2,
  // after the first blank line and before the Fo heading.
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[2], "ERROR: Unsatisfactory result in CSNCP: IFAULT = 2");
  EXPECT_EQ(lines[5], "       90 percent confidence interval         : (-1.000;-1.000)");
  EXPECT_EQ(lines[9], "       90 percent confidence interval         : (-1.000;-1.000)");
  // The ECVI point estimate overflows its six-character field.
  EXPECT_EQ(lines[12], "        Point estimate (modified AIC)         :******");
  EXPECT_EQ(lines[13], "       90 percent confidence interval         : (-1.000;-1.000)");
  // The saturated ECVI, 2·3/100 = 0.060, does not depend on the interval, so it is still written.
  EXPECT_EQ(lines[14], "  ECVI (modified AIC) for the saturated model : 0.060");
}

// A coverage of 1.5 lies outside 0..1, so both limits are set to −1 and a single error line is
// written.
TEST(Confid, ImproperLevelWritesItsErrorLine) {
  ReportCapture cap("confid_level");
  double lo = 0.0;
  double hi = 0.0;
  EXPECT_NE(confid(platform::kReport, 0.3, 26.0, 150.0, 1.5, lo, hi), 0);
  EXPECT_EQ(lo, -1.0);
  EXPECT_EQ(hi, -1.0);
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR: Improper coverage probability for CONFID =  1.5    ");
}

// The statistic is 0.5 × 199 = 99.5 on 8 degrees of freedom. The limits are the noncentralities
// 127.457 and 62.996 found at targets 0.05 and 0.95, each divided by 199. Nothing is written when
// the call succeeds.
TEST(Confid, LimitsBracketThePointEstimate) {
  ReportCapture cap("confid_limits");
  double lo = 0.0;
  double hi = 0.0;
  ASSERT_EQ(confid(platform::kReport, 0.5, 8.0, 199.0, 0.9, lo, hi), 0);
  EXPECT_NEAR(hi, 127.457 / 199.0, 1e-5);
  EXPECT_NEAR(lo, 62.996 / 199.0, 1e-5);
  EXPECT_TRUE(cap.lines().empty());
}

}  // namespace
}  // namespace kelm::extraction
