// The criterion check, extraction and fit stage on a prepared run state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/run_state.h"
#include "driver/stages.h"
#include "extraction/modefa_est.h"
#include "tests/support/report_capture.h"
#include "utilities/modmatutil2.h"

namespace kelm::driver {
namespace {

using util::Index;

// A run state as the data stage leaves it: S from a two-factor model with p variables.
RunState prepared(Index p, std::int32_t m, std::int32_t discfun) {
  RunState st;
  st.kw.NUMFACT = m;
  st.kw.DISCFUN = discfun;
  st.kw.TYPROT = 1;
  st.kw.ROWWT1 = 1;
  st.kw.ROWWT2 = 1;
  st.kw.FNAME = "CF-VARIMAX";
  st.Ncases = 200;
  st.Nvar = static_cast<std::int32_t>(p);
  st.DataType = kDataMatrix;
  for (Index i = 1; i <= p; ++i) st.VarNames.emplace_back("Var" + std::to_string(i));
  st.S.assign(p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j < i; ++j) {
      const bool same = (i % 2) == (j % 2);
      st.S(i, j) = (same ? 0.5 : 0.1) + 0.02 * std::sin(static_cast<double>(3 * i + 7 * j));
    }
    st.S(i, i) = 1.0;
  }
  util::PackedSym sh;
  EXPECT_EQ(util::symsqrts(p, st.S, sh), util::SymsqrtsStatus::kOk);
  st.SMCs.assign(p);
  for (Index i = 1; i <= p; ++i) {
    double inv = 0.0;
    for (Index l = 1; l <= p; ++l) inv += sh(i, l) * sh(i, l);
    st.SMCs(i) = 1.0 - 1.0 / inv;
  }
  st.SDevs.assign(p, 1.0);
  util::ColMat a(p, p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= p; ++j) a(i, j) = st.S(i, j);
  }
  util::Vec d, e;
  util::tred2ev(a, d, e);
  util::tqliev(d, e);
  st.Seig.assign(p);
  for (Index i = 1; i <= p; ++i) st.Seig(i) = d(p + 1 - i);
  st.Psi.assign(p);
  st.Shat.assign(p);
  if (m > 0) {
    st.FacMat.assign(p, m);
    st.PhiMat.assign(m);
  }
  return st;
}

struct StageResult {
  Next next;
  std::vector<std::string> report;
};

StageResult run_stage(RunState& st) {
  testsupport::ReportCapture capture("stage_fit");
  StageResult r;
  r.next = fit_stage(st);
  r.report = capture.lines();
  return r;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct NameCase {
  const char* fname;
  double fpar1;
  const char* fname2;
  double fpar2;
  std::int32_t typrot;
  std::vector<std::string> refusal;  // empty: accepted
};

TEST(FitStageCriterionCheck, NamesAndParameters) {
  const std::vector<std::string> none;
  const std::vector<NameCase> cases = {
      {"CF-VARIMAX", -1.0, "", -1.0, 1, none},
      {"VARIMAX",
       -1.0,
       "",
       -1.0,
       1,
       {" * Error: Invalid rotation criterion!", " *        VARIMAX", " "}},
      {"", -1.0, "", -1.0, 1, {" * Error: Invalid rotation criterion!", " *        ", " "}},
      {"GEOMIN",
       0.01,
       "geomin",
       0.01,
       4,
       {" * Error: Invalid rotation criterion!", " *        geomin", " "}},
      {"CF-QUARTIMAX",
       -1.0,
       "",
       -1.0,
       4,
       {" * Error: Invalid rotation criterion!", " *        ", " "}},
      {"CF-QUARTIMAX", -1.0, "", -1.0, 2, none},
      {"CRAWFER", 0.5, "", -1.0, 1, none},
      {"CRAWFER", 0.0, "CRAWFER", 1.0, 3, none},
      {"CRAWFER",
       -1.0,
       "",
       -1.0,
       1,
       {" * Error: Invalid rotation criterion parameter!", " *        CRAWFER"}},
      {"CRAWFER",
       1.5,
       "",
       -1.0,
       1,
       {" * Error: Invalid rotation criterion parameter!", " *        CRAWFER"}},
      {"GEOMIN",
       -1.0,
       "",
       -1.0,
       2,
       {" * Error: Invalid rotation criterion parameter!", " *        GEOMIN"}},
      {"GEOMIN",
       0.0,
       "CRAWFER",
       -0.5,
       5,
       {" * Error: Invalid rotation criterion parameter!", " *        CRAWFER"}},
      {"INFOMAX", -1.0, "MINENT1", -1.0, 3, none},
  };
  for (const NameCase& c : cases) {
    RunState st = prepared(6, 1, extraction::kMwl);
    st.kw.NOSER = 1;
    st.kw.FNAME = c.fname;
    st.kw.FPAR1 = c.fpar1;
    st.kw.FNAME2 = c.fname2;
    st.kw.FPAR2 = c.fpar2;
    st.kw.TYPROT = c.typrot;
    const StageResult r = run_stage(st);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.next, Next::kGoOn) << c.fname << " " << c.fname2;
      EXPECT_FALSE(st.ErrorFlag);
    } else {
      EXPECT_EQ(r.next, Next::kEndRun) << c.fname << " " << c.fname2;
      EXPECT_TRUE(st.ErrorFlag);
      EXPECT_EQ(r.report, c.refusal) << c.fname << " " << c.fname2;
    }
  }
}

TEST(FitStageCriterionCheck, NotTriedWithRotationOff) {
  RunState st = prepared(6, 1, extraction::kMwl);
  st.kw.FNAME = "varimax";
  st.kw.NOROT = 1;
  st.kw.NOSER = 1;
  const StageResult r = run_stage(st);
  EXPECT_EQ(r.next, Next::kEndRun);
  EXPECT_FALSE(st.ErrorFlag);
  EXPECT_FALSE(contains(r.report, " * Error: Invalid rotation criterion!"));
}

TEST(FitStage, LoadingMatrixGoesStraightToRotation) {
  RunState st = prepared(6, 2, extraction::kMwl);
  st.DataType = kDataLoadings;
  const StageResult r = run_stage(st);
  EXPECT_EQ(r.next, Next::kGoOn);
  EXPECT_TRUE(r.report.empty());
}

TEST(FitStage, ZeroFactorModel) {
  for (std::int32_t code : {extraction::kMwl, extraction::kOls, extraction::kPace}) {
    RunState st = prepared(6, 0, code);
    st.kw.NOROT = 1;
    st.kw.NOSER = 1;
    const StageResult r = run_stage(st);
    EXPECT_EQ(r.next, Next::kEndRun);
    EXPECT_FALSE(st.ErrorFlag);
    double f = 0.0;
    for (Index i = 1; i <= 6; ++i) {
      const double l = st.Seig(i);
      f += code == extraction::kMwl ? l - std::log(l) - 1.0 : 0.5 * (l - 1.0) * (l - 1.0);
    }
    EXPECT_NEAR(st.fval, f, 1e-13);
    const std::string heading = code == extraction::kMwl   ? " | MWL  Measures of Fit |"
                                : code == extraction::kOls ? " | OLS Adjusted Measures of Fit |"
                                                           : " | PACE Adjusted Measures of Fit |";
    EXPECT_TRUE(contains(r.report, heading)) << code;
    EXPECT_TRUE(contains(r.report, " Degrees of freedom                            :    15"));
    EXPECT_TRUE(contains(r.report, " Effective number of parameters                :     6"));
    EXPECT_TRUE(contains(r.report, " Multiplier for obtaining test statistic       :   199.0"));
    // Three blank lines end the stage.
    ASSERT_GE(r.report.size(), 3u);
    for (std::size_t k = r.report.size() - 3; k < r.report.size(); ++k) {
      EXPECT_EQ(r.report[k], " ");
    }
  }
}

// A zero-factor model of a matrix with an eigenvalue that is not positive has no value for the
// discrepancy functions 1 to 6: the stage refuses it and the run goes on to the common exit as a
// failure (the process is not ended here).
TEST(FitStage, ZeroFactorsRefuseAMatrixThatIsNotPositiveDefinite) {
  for (std::int32_t code = 1; code <= 6; ++code) {
    RunState st = prepared(6, 0, code);
    st.kw.NOROT = 1;
    st.kw.NOSER = 1;
    st.Seig(6) = code % 2 == 0 ? 0.0 : -0.25;
    const StageResult r = run_stage(st);
    EXPECT_EQ(r.next, Next::kEndRun) << code;
    EXPECT_TRUE(st.ErrorFlag) << code;
    ASSERT_FALSE(r.report.empty());
    EXPECT_EQ(r.report.back(), " o=====================================================o") << code;
    EXPECT_TRUE(contains(r.report, " | Sample Correlation Matrix is not Positive Definite! |"));
  }
}

// An ERROR heading or line in the measures of fit is made known to the common exit (FitError),
// which fails the run; the stage itself goes on as without it. Zero factors of two variables
// with eigenvalues 1.99 and 0.01 and 101 cases give, under GLSE, the statistic 100 F of about
// 4.8e48 on 1 degree of freedom, whose interval the noncentral inversion does not find (the
// doubles do not resolve its noncentrality finely enough); one case gives the multiplier 0,
// an improper argument.
TEST(FitStage, AnErrorInTheMeasuresOfFitFailsTheRunAtItsEnd) {
  struct ErrorCase {
    Index p;
    std::int32_t ncases;
    std::vector<double> eigenvalues;  // empty: those of the prepared matrix
    std::int32_t discfun;             // DISCFUN
    const char* error;                // the error's line (its start), or null for none
  };
  const ErrorCase cases[] = {
      {6, 200, {}, extraction::kMwl, nullptr},
      {6, 1, {}, extraction::kMwl, " | ERROR: Improper argument for FITIND |"},
      {2, 101, {1.99, 0.01}, extraction::kGlse, "ERROR: Unsatisfactory result in CSNCP: IFAULT ="},
  };
  for (const ErrorCase& c : cases) {
    RunState st = prepared(c.p, 0, c.discfun);
    st.Ncases = c.ncases;
    for (std::size_t i = 0; i < c.eigenvalues.size(); ++i) {
      st.Seig(static_cast<Index>(i) + 1) = c.eigenvalues[i];
    }
    st.kw.NOROT = 1;
    st.kw.NOSER = 1;
    const StageResult r = run_stage(st);
    const std::string what = c.error == nullptr ? "no error" : c.error;
    EXPECT_EQ(r.next, Next::kEndRun) << what;
    EXPECT_FALSE(st.ErrorFlag) << what;
    EXPECT_EQ(st.FitError, c.error != nullptr) << what;
    // The error's line is shown; without an error no line shows one.
    const bool shown = std::any_of(r.report.begin(), r.report.end(), [&](const std::string& l) {
      return c.error != nullptr ? l.starts_with(c.error) : l.find("ERROR") != std::string::npos;
    });
    EXPECT_EQ(shown, c.error != nullptr) << what;
  }
  // With factors and rotation on the run goes on to the rotation stage.
  RunState st = prepared(8, 2, extraction::kMwl);
  st.Ncases = 1;
  EXPECT_EQ(run_stage(st).next, Next::kGoOn);
  EXPECT_TRUE(st.FitError);
  EXPECT_FALSE(st.ErrorFlag);
}

// A positive eigenvalue so small that the zero-factor value of GLSE, sum (x - 1)^2 e^(x - 1) / 2
// over x = 1/lambda, overflows (e^(1/0.001 - 1) is beyond the largest double) has no fit
// measures: the stage ends the run with the extraction's not-a-number heading, and the run goes
// on to the common exit as a failure. The same eigenvalue under MWL gives a finite value.
TEST(FitStage, ZeroFactorDiscrepancyThatIsNotFiniteEndsTheRun) {
  for (std::int32_t code : {extraction::kGlse, extraction::kMwl}) {
    RunState st = prepared(6, 0, code);
    st.kw.NOROT = 1;
    st.kw.NOSER = 1;
    st.Seig(6) = 0.001;
    const StageResult r = run_stage(st);
    EXPECT_EQ(r.next, Next::kEndRun) << code;
    const bool overflow = code == extraction::kGlse;
    EXPECT_EQ(st.ErrorFlag, overflow) << code;
    EXPECT_EQ(contains(r.report, " | Discrepancy function is not a number; KELM has terminated. |"),
              overflow)
        << code;
    EXPECT_EQ(contains(r.report, " Degrees of freedom                            :    15"),
              !overflow)
        << code;
  }
}

TEST(FitStage, ExtractionFormsShatAndWritesTheFit) {
  RunState st = prepared(8, 2, extraction::kMwl);
  st.kw.NOSER = 1;
  const StageResult r = run_stage(st);
  EXPECT_EQ(r.next, Next::kGoOn);
  ASSERT_GE(r.report.size(), 4u);
  EXPECT_EQ(r.report[0], " ***************************************");
  EXPECT_EQ(r.report[1], " * Exploratory Factor Analysis Details *");
  EXPECT_EQ(r.report[3], " ");
  EXPECT_TRUE(contains(r.report, " | MWL  Measures of Fit |"));
  EXPECT_TRUE(contains(r.report, " Degrees of freedom                            :    13"));
  for (Index i = 1; i <= 8; ++i) {
    EXPECT_EQ(st.Shat(i, i), 1.0);
    for (Index j = 1; j < i; ++j) {
      EXPECT_NEAR(st.Shat(i, j),
                  st.FacMat(i, 1) * st.FacMat(j, 1) + st.FacMat(i, 2) * st.FacMat(j, 2),
                  1e-15);
    }
  }
  EXPECT_GT(st.fval, 0.0);
}

TEST(FitStage, OlsWithFactorsHasNoHeadingFromTheDriver) {
  RunState st = prepared(8, 2, extraction::kOls);
  st.kw.NOSER = 1;
  const StageResult r = run_stage(st);
  EXPECT_FALSE(contains(r.report, " | OLS Adjusted Measures of Fit |"));
  EXPECT_TRUE(contains(r.report, " | OLS Discrepancy Function |"));
  EXPECT_TRUE(contains(r.report, " Degrees of freedom                            :    13"));
}

TEST(FitStage, PolychoricInputHasNoFitMeasures) {
  RunState st = prepared(8, 2, extraction::kOls);
  st.DataType = kDataOrdinal;
  st.kw.NOSER = 1;
  st.kw.NOROT = 1;
  const StageResult r = run_stage(st);
  EXPECT_EQ(r.next, Next::kEndRun);
  EXPECT_FALSE(st.ErrorFlag);
  for (const auto& l : r.report) EXPECT_EQ(l.find("Degrees of freedom"), std::string::npos);
}

// Ordinal data are fitted by OLS whatever DISCFUN says: the option checks set the keyword, and
// the extraction receives it, with the data type, through the option codes.
TEST(FitStage, OrdinalDataAreFittedByOlsAfterTheOptionChecks) {
  for (const std::int32_t discfun : {extraction::kMwl, extraction::kGls, extraction::kPace}) {
    RunState st = prepared(8, 2, discfun);
    st.DataType = kDataOrdinal;
    st.data_name = "data.dat";
    RunState checked = st;
    {
      testsupport::ReportCapture capture("stage_fit_details");
      ASSERT_EQ(details_and_checks(checked), Next::kGoOn);
    }
    EXPECT_EQ(checked.option_codes().discfun, util::Discrepancy::kOls);
    EXPECT_EQ(checked.option_codes().datatype, util::DataType::kOrdinal);
    EXPECT_EQ(checked.kw.NOSER, 1);
    st.kw = checked.kw;  // the keywords as the checks leave them, the arrays as prepared
    st.kw.NOROT = 1;
    const StageResult r = run_stage(st);
    EXPECT_EQ(r.next, Next::kEndRun);
    EXPECT_FALSE(st.ErrorFlag);
    EXPECT_TRUE(contains(r.report, " | OLS Discrepancy Function |"));
    EXPECT_TRUE(contains(r.report, " | Noniterative Unique Variances, and Communalities |"));
    EXPECT_TRUE(
        contains(r.report, " Note: starting values for unique variances have been set to 0.5"));
  }
}

TEST(FitStage, RotationOffWithStandardErrorsRequestedFails) {
  RunState st = prepared(8, 2, extraction::kMwl);
  st.kw.NOROT = 1;
  const StageResult r = run_stage(st);
  EXPECT_EQ(r.next, Next::kEndRun);
  EXPECT_TRUE(st.ErrorFlag);
  ASSERT_GE(r.report.size(), 2u);
  EXPECT_EQ(r.report[r.report.size() - 2], " * Error: Rotation is off; standard errors have");
  EXPECT_EQ(r.report.back(), " *        automatically been turned off!");
}

}  // namespace
}  // namespace kelm::driver
