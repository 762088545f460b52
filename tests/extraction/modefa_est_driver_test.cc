// The extraction driver: its report sections, its endings, and the discrepancy value it hands on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "extraction/modefa_est.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/process.h"
#include "tests/extraction/extraction_testdata.h"
#include "tests/support/report_capture.h"
#include "utilities/modmatutil2.h"

namespace kelm::extraction {
namespace {

using testsupport::box;
using testsupport::ReportCapture;
using testsupport::TempDir;
using util::ColMat;
using util::Index;
using util::Label;
using util::PackedSym;
using util::Vec;

std::vector<Label> labels(Index p) {
  std::vector<Label> v;
  for (Index i = 1; i <= p; ++i) v.emplace_back("Var" + std::to_string(i));
  return v;
}

// The option codes of an extraction: DISPMAT, DISCFUN, the data type and DATADIST.
util::OptionCodes codes(int dispmat,
                        int discfun,
                        util::DataType datatype = util::DataType::kMatrix,
                        int datadist = 0) {
  return {.dispmat = dispmat,
          .discfun = util::discrepancy(discfun),
          .datatype = datatype,
          .datadist = datadist};
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One extraction run on S with the given codes; SMCs from S^-1 when S is positive definite.
struct ExtractionRun {
  PackedSym S;
  int code = kMwl;
  int m = 2;
  int iterinfo = 0;
  int maxiter = 100;
  util::DataType datatype = util::DataType::kMatrix;
  int datadist = 0;
  int dispmat = 1;
  Vec sdevs;  // the standard deviations of the covariance metric; empty: all 1

  ColMat facmat;
  Vec psi;
  double F = -123.0;

  void go(int unit) {
    const Index p = S.order();
    Vec smcs(p, 0.3);
    PackedSym sh;
    if (util::symsqrts(p, S, sh) == util::SymsqrtsStatus::kOk) {
      for (Index i = 1; i <= p; ++i) {
        double inv = 0.0;
        for (Index l = 1; l <= p; ++l) inv += sh(i, l) * sh(i, l);
        smcs(i) = 1.0 - 1.0 / inv;
      }
    }
    const util::OptionCodes opt = codes(dispmat, code, datatype, datadist);
    facmat.assign(p, m);
    const auto names = labels(p);
    efa_est({.numdp = 3,
             .unit = unit,
             .iterinfo = iterinfo,
             .OptCodes = opt,
             .maxiter = maxiter,
             .tol = 1.0e-6,
             .S = S,
             .SMCs = smcs,
             .FacMat = facmat,
             .Psi = psi,
             .F = F,
             .VarNames = names,
             .SDevs = sdevs.size() == 0 ? Vec(p, 1.0) : sdevs});
  }
};

PackedSym model(Index p, Index m, double noise) {
  return testdata::model_correlations(testdata::model_loadings(p, m), noise);
}

// An indefinite matrix: three variables whose correlations cannot occur together.
PackedSym indefinite() {
  PackedSym S(4);
  for (Index i = 1; i <= 4; ++i) S(i, i) = 1.0;
  S(2, 1) = 0.9;
  S(3, 1) = -0.9;
  S(3, 2) = 0.9;
  S(4, 1) = 0.3;
  S(4, 2) = 0.2;
  S(4, 3) = 0.1;
  return S;
}

// An exactly singular matrix: variable 5 is the standardised sum of variables 1 and 2.
PackedSym singular() {
  PackedSym S = model(5, 1, 0.0);
  const double r = S(2, 1);
  const double c = std::sqrt(2.0 + 2.0 * r);
  for (Index j = 3; j <= 4; ++j) S(5, j) = (S(j, 1) + S(j, 2)) / c;
  S(5, 1) = (1.0 + r) / c;
  S(5, 2) = (1.0 + r) / c;
  return S;
}

// Runs `run` in a child process that must end with the failure status; returns its report.
std::vector<std::string> run_to_ending(ExtractionRun run, const std::string& tag) {
  const TempDir dir;
  const std::string path = dir.file(tag + ".out");
  EXPECT_EXIT(
      {
        std::string name = path;
        if (platform::open_output(platform::kReport, name) != 0) std::abort();
        run.go(platform::kReport);
        platform::end_process(platform::kExitSuccess);  // not reached
      },
      ::testing::ExitedWithCode(platform::kExitFailed),
      "");
  return ReportCapture::read_lines(path);
}

TEST(EfaEstDeathTest, TooManyFactorsForPace) {
  ExtractionRun run;
  run.S = model(6, 1, 0.02);
  run.code = kPace;
  run.m = 3;
  EXPECT_EQ(run_to_ending(run, "pace"), box("Too many factors for PACE estimation!"));
}

TEST(EfaEstDeathTest, MatrixThatIsNotPositiveDefinite) {
  const std::vector<std::string> ending =
      box("Sample Correlation Matrix is not Positive Definite!");
  for (int code : {kTgls, kMwl, kDiv, kPace}) {
    for (const PackedSym& S : {indefinite(), singular()}) {
      ExtractionRun run;
      run.S = S;
      run.code = code;
      run.m = 1;
      const auto lines = run_to_ending(run, "notpd");
      ASSERT_GE(lines.size(), 3u);
      EXPECT_TRUE(std::equal(ending.begin(), ending.end(), lines.end() - 3)) << code;
    }
  }
}

TEST(EfaEstDeathTest, IterationLimit) {
  ExtractionRun run;
  run.S = model(8, 2, 0.03);
  run.maxiter = 0;
  run.iterinfo = 1;
  const auto lines = run_to_ending(run, "limit");
  const auto ending = box("Iteration limit reached; KELM has terminated.");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(std::equal(ending.begin(), ending.end(), lines.end() - 3));
  // Row 0 of the table came before the ending.
  EXPECT_EQ(lines[lines.size() - 4].substr(0, 5), "    0");
}

// An extraction from start values of which one is not a number (squared multiple
// correlations of 0/0 would give them), with the iteration table asked for.
void run_from_nan_start(int code, const std::string& path) {
  std::string name = path;
  if (platform::open_output(platform::kReport, name) != 0) std::abort();
  const PackedSym S = model(6, 1, 0.02);
  Vec smcs(6, 0.3);
  smcs(2) = std::nan("");
  const util::OptionCodes opt = codes(1, code);
  ColMat facmat(6, 1);
  Vec psi;
  double F = 0.0;
  const auto names = labels(6);
  efa_est({.numdp = 3,
           .unit = platform::kReport,
           .iterinfo = 1,
           .OptCodes = opt,
           .maxiter = 100,
           .tol = 1.0e-6,
           .S = S,
           .SMCs = smcs,
           .FacMat = facmat,
           .Psi = psi,
           .F = F,
           .VarNames = names,
           .SDevs = Vec(6, 1.0)});
}

// The iteration has nothing to go by: it says so and fails, and writes no value of its own.
TEST(EfaEstDeathTest, DiscrepancyFunctionThatIsNotANumber) {
  const TempDir dir;
  const std::string path = dir.file("nan.out");
  for (int code : {kMwl, kOls}) {
    EXPECT_EXIT(
        {
          run_from_nan_start(code, path);
          platform::end_process(platform::kExitSuccess);  // not reached
        },
        ::testing::ExitedWithCode(platform::kExitFailed),
        "");
    const auto lines = ReportCapture::read_lines(path);
    std::remove(path.c_str());
    const auto ending = box("Discrepancy function is not a number; KELM has terminated.");
    ASSERT_GE(lines.size(), 3u) << code;
    EXPECT_TRUE(std::equal(ending.begin(), ending.end(), lines.end() - 3)) << code;
    // The SMC as given is the only NaN printed: nothing is derived from it.
    int nan_lines = 0;
    for (const std::string& line : lines) nan_lines += line.find("NaN") != std::string::npos;
    EXPECT_EQ(nan_lines, 1) << code;
  }
}

TEST(EfaEst, PaceAcceptsSevenVariablesWithThreeFactors) {
  ExtractionRun run;
  run.S = model(7, 3, 0.02);
  run.code = kPace;
  run.m = 3;
  run.iterinfo = 1;  // PACE has no iteration table
  ReportCapture cap("pace7");
  run.go(platform::kReport);
  const auto lines = cap.lines();
  for (const auto& l : lines) EXPECT_EQ(l.find("Iteration"), std::string::npos) << l;
  EXPECT_TRUE(contains(lines, " | PACE Unrotated Factor Loadings |"));
}

TEST(EfaEst, PaceHandsOnTheOlsValueAtItsEstimates) {
  ExtractionRun run;
  run.S = model(9, 2, 0.03);
  run.code = kPace;
  run.dispmat = 3;  // no rescaling, so Psi comes back as estimated
  ReportCapture cap("pace_value");
  run.go(platform::kReport);
  Vec uniq;
  uniqueva(2, run.S, uniq);
  for (Index i = 1; i <= 9; ++i) EXPECT_EQ(run.psi(i), uniq(i));
  EXPECT_NEAR(run.F, hessgrad(2, kOls, kValueOnly, run.S, uniq, PackedSym(9), nullptr), 1e-15);
}

TEST(EfaEst, AdjustedSectionForOlsAndPace) {
  for (int code : {kOls, kPace}) {
    ExtractionRun run;
    run.S = model(9, 2, 0.03);
    run.code = code;
    run.datadist = 1;
    ReportCapture cap("adjusted");
    run.go(platform::kReport);
    const auto lines = cap.lines();
    const std::string title =
        code == kOls ? "OLS Adjusted Measures of Fit" : "PACE Adjusted Measures of Fit";
    const auto it = std::find(lines.begin(), lines.end(), " | " + title + " |");
    ASSERT_NE(it, lines.end()) << code;
    ASSERT_GE(lines.end() - it, 5);
    const std::string& f1 = *(it + 3);
    const std::string& f2 = *(it + 4);
    EXPECT_EQ(f1.substr(0, 48), std::string(44, ' ') + "F1 :");
    EXPECT_EQ(f2.substr(0, 48), std::string(44, ' ') + "F2 :");
    EXPECT_EQ(f1.size(), 59u);
    EXPECT_NEAR(run.F, std::stod(f1.substr(48)) + std::stod(f2.substr(48)), 1e-8);
  }
}

TEST(EfaEst, OlsRunsOnAMatrixThatIsNotPositiveDefinite) {
  ExtractionRun run;
  run.S = indefinite();
  run.code = kOls;
  run.m = 1;
  run.datadist = 1;
  ReportCapture cap("ols_notpd");
  run.go(platform::kReport);
  const auto lines = cap.lines();
  EXPECT_TRUE(contains(lines, " | OLS Discrepancy Function |"));
  EXPECT_TRUE(contains(lines,
                       " * Adjusted discrepancy unavailable: the correlation matrix is not "
                       "positive definite."));
  for (const auto& l : lines) EXPECT_EQ(l.find("F1 :"), std::string::npos);
  // The OLS value stays: the line of the OLS section shows it.
  const auto it = std::find(lines.begin(), lines.end(), " | OLS Discrepancy Function |");
  ASSERT_GE(lines.end() - it, 4);
  EXPECT_NEAR(std::stod((it + 3)->substr(32)), run.F, 1e-8);
  EXPECT_GT(run.F, 0.0);
}

TEST(EfaEst, PolychoricInputHasNoSmcColumnAndStartsAtOneHalf) {
  ExtractionRun run;
  run.S = model(8, 2, 0.03);
  run.datatype = util::DataType::kOrdinal;
  run.datadist = 1;
  run.code = kOls;
  ReportCapture cap("polychoric");
  run.go(platform::kReport);
  const auto lines = cap.lines();
  EXPECT_EQ(lines[1], " | Noniterative Unique Variances, and Communalities |");
  EXPECT_EQ(lines[5], "   Variable       Variance         Communality");
  EXPECT_EQ(lines[6], "   --------       --------         -----------");
  EXPECT_EQ(lines[7].size(), 42u);
  EXPECT_TRUE(contains(lines, " Note: starting values for unique variances have been set to 0.5"));
  for (const auto& l : lines) EXPECT_EQ(l.find("Adjusted"), std::string::npos);
}

TEST(EfaEst, IterationHeadingCarriesTheNumberOfFactors) {
  for (const auto& [m, text] : std::vector<std::pair<int, std::string>>{
           {3, "Iteration Details for  3 Factors"}, {12, "Iteration Details for 12 Factors"}}) {
    ExtractionRun run;
    run.S = model(30, m, 0.01);
    run.m = m;
    run.code = kGls;
    run.iterinfo = -1;
    ReportCapture cap("iterhead");
    run.go(platform::kReport);
    EXPECT_TRUE(contains(cap.lines(), " | " + text + " |")) << m;
  }
}

TEST(EfaEst, SmcStartValues) {
  // Start (1 - SMC)(1 - m/2p): the first row of the iteration table is the value there.
  ExtractionRun run;
  run.S = model(10, 2, 0.03);
  run.iterinfo = 1;
  ReportCapture cap("start");
  run.go(platform::kReport);
  const auto lines = cap.lines();
  const auto it = std::find(lines.begin(), lines.end(), " | Iteration Details for  2 Factors |");
  ASSERT_GE(lines.end() - it, 10);
  PackedSym sh;
  ASSERT_EQ(util::symsqrts(10, run.S, sh), util::SymsqrtsStatus::kOk);
  Vec start(10);
  for (Index i = 1; i <= 10; ++i) {
    double inv = 0.0;
    for (Index l = 1; l <= 10; ++l) inv += sh(i, l) * sh(i, l);
    start(i) = (1.0 / inv) * 0.9;
  }
  const double f0 = hessgrad(2, kMwl, kValueOnly, run.S, start, sh, nullptr);
  EXPECT_NEAR(std::stod((it + 8)->substr(5, 20)), f0, 1e-12);
}

TEST(EfaEstDeathTest, AsManyFactorsAsVariablesLeavesNothingToIterate) {
  // With m >= p the discrepancy is 0 everywhere and no unique variance is ever free, so the
  // iteration cannot converge and ends at its limit.
  ExtractionRun run;
  run.S = model(4, 1, 0.02);
  run.m = 4;
  run.maxiter = 3;
  const auto lines = run_to_ending(run, "mp");
  const auto ending = box("Iteration limit reached; KELM has terminated.");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(std::equal(ending.begin(), ending.end(), lines.end() - 3));
}

TEST(Pfmatrix, FactorsBeyondTheNumberOfVariablesKeepZeroLoadings) {
  const Index p = 4;
  const PackedSym S = model(p, 1, 0.02);
  PackedSym sh;
  ASSERT_EQ(util::symsqrts(p, S, sh), util::SymsqrtsStatus::kOk);
  for (int code : {kMwl, kOls}) {
    PackedSym shalfi = sh;
    Vec psi(p, 0.4);
    ColMat L(p, 5);
    const util::OptionCodes opt = codes(1, code);
    ReportCapture cap("beyond");
    pfmatrix(3, platform::kReport, labels(p), opt, S, psi, shalfi, Vec(p, 1.0), L);
    for (Index k = 1; k <= L.size(); ++k) EXPECT_TRUE(std::isfinite(L.data()[k - 1])) << code;
    for (Index i = 1; i <= p; ++i) EXPECT_EQ(L(i, 5), 0.0) << code;
  }
}

TEST(Pfmatrix, NoNanFromSquareRootsOfNegativeValues) {
  // Unique variances far above the communalities leave 1 - g < 0 for the factor eigenvalues.
  const Index p = 6;
  const PackedSym S = model(p, 1, 0.02);
  PackedSym sh;
  ASSERT_EQ(util::symsqrts(p, S, sh), util::SymsqrtsStatus::kOk);
  Vec psi(p, 1.5);
  ColMat L(p, 2);
  const util::OptionCodes opt = codes(1, kMwl);
  ReportCapture cap("nonan");
  pfmatrix(3, platform::kReport, labels(p), opt, S, psi, sh, Vec(p, 1.0), L);
  for (Index k = 1; k <= L.size(); ++k) EXPECT_FALSE(std::isnan(L.data()[k - 1]));
  for (Index i = 1; i <= p; ++i) EXPECT_FALSE(std::isnan(psi(i)));
  for (const auto& l : cap.lines()) EXPECT_EQ(l.find("NaN"), std::string::npos) << l;
}

class PfmatrixRescaleTest : public ::testing::TestWithParam<int> {};

TEST_P(PfmatrixRescaleTest, FirstVariableOutsideTheWindowTreatsEveryVariable) {
  const int code = GetParam();
  const Index p = 8;
  const ColMat L0 = testdata::model_loadings(p, 2);
  const PackedSym S = testdata::model_correlations(L0, 0.0);
  PackedSym sh;
  ASSERT_EQ(util::symsqrts(p, S, sh), util::SymsqrtsStatus::kOk);
  Vec psi = testdata::model_uniquenesses(L0);
  psi(1) += 0.05;
  ColMat L(p, 2);
  const util::OptionCodes opt = codes(1, code);
  ReportCapture cap("rescale");
  pfmatrix(3, platform::kReport, labels(p), opt, S, psi, sh, Vec(p, 1.0), L);
  for (Index i = 1; i <= p; ++i) {
    double h = 0.0;
    for (Index k = 1; k <= 2; ++k) h += L(i, k) * L(i, k);
    EXPECT_NEAR(h + psi(i), 1.0, 1e-14) << i;
  }
  const auto lines = cap.lines();
  EXPECT_TRUE(contains(lines,
                       code == kPace
                           ? "Note: Non-iterative unique variances have been replaced to ensure "
                             "that the reproduced correlation matrix has unit diagonal elements"
                           : "Note: Estimates have been rescaled to ensure that the reproduced "
                             "correlation matrix has unit diagonal elements"));
}

INSTANTIATE_TEST_SUITE_P(Codes, PfmatrixRescaleTest, ::testing::Values(kMwl, kPace));

TEST(Pfmatrix, InsideTheWindowNothingChanges) {
  const Index p = 8;
  const ColMat L0 = testdata::model_loadings(p, 2);
  const PackedSym S = testdata::model_correlations(L0, 0.0);
  PackedSym sh;
  ASSERT_EQ(util::symsqrts(p, S, sh), util::SymsqrtsStatus::kOk);
  Vec psi = testdata::model_uniquenesses(L0);
  const Vec before = psi;
  ColMat L(p, 2);
  const util::OptionCodes opt = codes(1, kMwl);
  ReportCapture cap("window");
  pfmatrix(3, platform::kReport, labels(p), opt, S, psi, sh, Vec(p, 1.0), L);
  for (Index i = 1; i <= p; ++i) EXPECT_EQ(psi(i), before(i));
  for (const auto& l : cap.lines()) EXPECT_EQ(l.find("Note:"), std::string::npos) << l;
}

// A unique variance counts as on the boundary when its magnitude is below 1e-7: variable 2 sits
// at 0, and variable 1 is on the boundary or not as its value says. 5e-7 lies between 1e-7 and
// 1e-6, so a looser bound shows up as a second boundary variable.
TEST(Pfmatrix, BoundaryWarning) {
  const Index p = 6;
  ColMat L0 = testdata::model_loadings(p, 1);
  L0(1, 1) = 1.0;
  L0(2, 1) = 1.0;
  const PackedSym S = testdata::model_correlations(L0, 0.0);
  for (const auto& [first, count] : std::vector<std::pair<double, int>>{
           {-5.0e-8, 2}, {9.0e-8, 2}, {5.0e-7, 1}, {-5.0e-7, 1}, {-0.01, 1}}) {
    Vec psi = testdata::model_uniquenesses(L0);
    psi(1) = first;
    psi(2) = 0.0;
    ColMat L(p, 1);
    const util::OptionCodes opt = codes(3, kOls);
    PackedSym unused(p);
    ReportCapture cap("boundary");
    pfmatrix(3, platform::kReport, labels(p), opt, S, psi, unused, Vec(p, 1.0), L);
    const auto lines = cap.lines();
    const std::string warning =
        " * WARNING:  " + std::to_string(count) + " Unique Variance(s) on Boundary";
    const auto it = std::find(lines.begin(), lines.end(), warning);
    ASSERT_NE(it, lines.end()) << "no line \"" << warning << "\" with Psi(1) = " << first;
    if (count >= 2) {
      EXPECT_EQ(*(it + 1), "   * With 2 or more unique variances on the boundary,");
      EXPECT_EQ(*(it + 2), "   * note that the solution may not be unique.");
      EXPECT_EQ(*(it + 3), " ");
    } else {
      EXPECT_EQ(*(it + 1), " ");
    }
  }
}

// The boundary count of a covariance matrix (DISPMAT 2) is that of the correlations that were
// fitted, in whatever units: one factor with loadings 0.9, 0.8, 0.7 and 0.6 fits exactly with
// unique variances of 19% to 64% of each variance, none on the boundary; with the first loading
// 1.05 (a Heywood variable: its unique variance would be 1 - 1.05^2 < 0) the first ends at its
// bound 0, the others well inside.
struct BoundaryUnitsCase {
  const char* name;
  double first_loading;
  int count;  // unique variances on the boundary
};

void PrintTo(const BoundaryUnitsCase& c, std::ostream* os) {
  *os << c.name << " (first loading " << c.first_loading << ", count " << c.count << ")";
}

class BoundaryCountUnitsTest : public ::testing::TestWithParam<std::tuple<BoundaryUnitsCase, int>> {
};

std::string boundary_units_name(
    const ::testing::TestParamInfo<std::tuple<BoundaryUnitsCase, int>>& param) {
  const int exponent = std::get<1>(param.param);
  return std::string(std::get<0>(param.param).name) + "Variance1e" + (exponent < 0 ? "Minus" : "") +
         std::to_string(std::abs(exponent));
}

// The report's boundary warning: none for a count of 0, else its line alone (a count of 1 has
// no remark on two or more).
void expect_boundary_warning(const std::vector<std::string>& lines, int count) {
  std::string warnings;
  int found = 0;
  for (const auto& l : lines) {
    if (l.find("WARNING") != std::string::npos || l.find("boundary") != std::string::npos) {
      warnings += l + "\n";
      ++found;
    }
  }
  if (count == 0) {
    EXPECT_EQ(found, 0) << warnings;
  } else {
    EXPECT_EQ(warnings,
              " * WARNING:  " + std::to_string(count) + " Unique Variance(s) on Boundary\n");
  }
}

TEST_P(BoundaryCountUnitsTest, CountsInTheCorrelationMetric) {
  const auto& [c, exponent] = GetParam();
  const double variance = std::pow(10.0, exponent);
  ColMat L0(4, 1);
  L0(1, 1) = c.first_loading;
  L0(2, 1) = 0.8;
  L0(3, 1) = 0.7;
  L0(4, 1) = 0.6;
  ExtractionRun run;
  run.S = testdata::model_correlations(L0, 0.0);
  run.m = 1;
  run.dispmat = 2;
  run.sdevs = Vec(4, std::sqrt(variance));
  ReportCapture cap("boundary_units");
  run.go(platform::kReport);
  const auto lines = cap.lines();
  // The unique variances come back in the units of the covariances. As shares of each variance
  // they are those of the model, 1 - loading^2; with the Heywood variable at its bound 0 the
  // factor is that variable, and the others have 1 - (their correlation with it)^2.
  for (Index i = 1; i <= 4; ++i) {
    const double share = run.psi(i) / variance;
    if (c.count == 0) {
      EXPECT_NEAR(share, 1.0 - L0(i, 1) * L0(i, 1), 1e-5) << i;
    } else if (i == 1) {
      EXPECT_LT(std::fabs(share), 1e-7) << std::setprecision(17) << run.psi(i);
    } else {
      EXPECT_NEAR(share, 1.0 - run.S(i, 1) * run.S(i, 1), 1e-5) << i;
    }
  }
  expect_boundary_warning(lines, c.count);
  if (c.count == 0) return;
  // A unique variance just above its bound 0, 5e-8 of its variance, is on the boundary as
  // well, in any units (in the units of the data it is up to 500 here).
  PackedSym sh;
  ASSERT_EQ(util::symsqrts(4, run.S, sh), util::SymsqrtsStatus::kOk);
  Vec psi(4);
  psi(1) = 5.0e-8;
  for (Index i = 2; i <= 4; ++i) psi(i) = 1.0 - run.S(i, 1) * run.S(i, 1);
  ColMat L(4, 1);
  ReportCapture cap2("boundary_units_near");
  pfmatrix(3, platform::kReport, labels(4), codes(2, kMwl), run.S, psi, sh, run.sdevs, L);
  expect_boundary_warning(cap2.lines(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Units,
    BoundaryCountUnitsTest,
    ::testing::Combine(::testing::Values(BoundaryUnitsCase{"ExactOneFactor", 0.9, 0},
                                         BoundaryUnitsCase{"OneHeywoodVariable", 1.05, 1}),
                       ::testing::Values(-10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10)),
    boundary_units_name);

TEST(Pfmatrix, CovarianceMetric) {
  const Index p = 6;
  const ColMat L0 = testdata::model_loadings(p, 1);
  const PackedSym S = testdata::model_correlations(L0, 0.0);
  Vec psi = testdata::model_uniquenesses(L0);
  ColMat L(p, 1);
  Vec sdevs(p);
  for (Index i = 1; i <= p; ++i) sdevs(i) = 1.0 + 0.5 * static_cast<double>(i);
  const util::OptionCodes opt = codes(2, kOls);
  PackedSym unused(p);
  ReportCapture cap("covariance");
  pfmatrix(3, platform::kReport, labels(p), opt, S, psi, unused, sdevs, L);
  const Vec truth = testdata::model_uniquenesses(L0);
  for (Index i = 1; i <= p; ++i) {
    EXPECT_NEAR(L(i, 1), sdevs(i) * L0(i, 1), 1e-10);
    EXPECT_NEAR(psi(i), sdevs(i) * sdevs(i) * truth(i), 1e-12);
  }
  const auto lines = cap.lines();
  // The communality column shows the common variance, the sum of squared loadings.
  const auto row = std::find_if(
      lines.begin(), lines.end(), [](const std::string& l) { return l.rfind(" Var3 ", 0) == 0; });
  ASSERT_NE(row, lines.end());
  EXPECT_EQ(row->substr(39, 8), platform::fmt_f(8, 3, L(3, 1) * L(3, 1)));
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("Scaled"), std::string::npos);
    EXPECT_EQ(l.find("Residual"), std::string::npos);
    EXPECT_EQ(l.find("Note:"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelm::extraction
