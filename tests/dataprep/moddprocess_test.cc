// The data preparation driver: matrix and raw-case branches, standardisation, the unit-diagonal
// skip, eigenvalues and SMCs, the report sections and the refusals.

#include "dataprep/moddprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dataprep/moddprocess_internal.h"
#include "platform/io.h"
#include "platform/process.h"
#include "tests/dataprep/moddprocess_test_support.h"
#include "tests/support/allocation_peak.h"
#include "tests/support/numeric.h"
#include "tests/support/report_capture.h"

namespace kelm::dataprep {
namespace {

using testing::RunFiles;
using testsupport::box;
using testsupport::fmt17;
using util::DataType;
using util::Index;
using util::Label;
using util::PackedSym;
using util::Vec;

constexpr double kUnset = -777.0;  // marks SDevs elements that must stay untouched

util::OptionCodes opt_codes(std::int32_t dispmat, DataType data_type, std::int32_t datadist = 0) {
  return {.dispmat = dispmat,
          .discfun = util::Discrepancy::kMwl,
          .datatype = data_type,
          .datadist = datadist};
}

std::vector<Label> labels(std::int32_t p) {
  std::vector<Label> names;
  for (std::int32_t i = 1; i <= p; ++i) names.emplace_back("X" + std::to_string(i));
  return names;
}

struct Result {
  std::int32_t ncases = 0;
  PackedSym S;
  Vec SMCs, SDevs, Seig;
};

// Runs dprocess on an open RunFiles; SDevs starts at kUnset.
Result run(std::int32_t ncases,
           std::int32_t p,
           const util::OptionCodes& codes,
           PackedSym* acov = nullptr,
           std::int32_t decimals = 3) {
  Result r;
  r.ncases = ncases;
  r.S.assign(p, 0.0);
  r.SMCs.assign(p, 0.0);
  r.SDevs.assign(p, kUnset);
  r.Seig.assign(p, 0.0);
  const auto names = labels(p);
  dprocess({.decimals = decimals,
            .input_unit = platform::kInputUnit,
            .report_unit = platform::kReport,
            .ncases = r.ncases,
            .p = p,
            .VarNames = names,
            .OptCodes = codes,
            .S = r.S,
            .SMCs = r.SMCs,
            .SDevs = r.SDevs,
            .Seig = r.Seig,
            .AcovMat = acov});
  return r;
}

// ----- Matrix input -------------------------------------------------------------------------

TEST(DprocessMatrix, CorrelationMatrixComesBackUnchanged) {
  RunFiles files("1\n0.5 1\n0.25 -0.4 1\n");
  ASSERT_TRUE(files.ok());
  const Result r = run(100, 3, opt_codes(1, DataType::kMatrix));
  const double given[6] = {1, 0.5, 1, 0.25, -0.4, 1};
  for (Index pos = 1; pos <= 6; ++pos) EXPECT_EQ(r.S.at(pos), given[pos - 1]);
  for (Index i = 1; i <= 3; ++i) EXPECT_EQ(r.SDevs(i), 1.0);
}

TEST(DprocessMatrix, CovarianceMatrixBecomesItsCorrelationMatrix) {
  // Standard deviations 2, 3, 4; correlations 0.5, 0.25, -0.125.
  RunFiles files("4\n3 9\n2 -1.5 16\n");
  ASSERT_TRUE(files.ok());
  const Result r = run(100, 3, opt_codes(2, DataType::kMatrix));
  EXPECT_EQ(r.SDevs(1), 2.0);
  EXPECT_EQ(r.SDevs(2), 3.0);
  EXPECT_EQ(r.SDevs(3), 4.0);
  const double corr[6] = {1, 0.5, 1, 0.25, -0.125, 1};
  for (Index pos = 1; pos <= 6; ++pos)
    EXPECT_NEAR(r.S.at(pos), corr[pos - 1], 4e-16) << "position " << pos;
}

TEST(DprocessMatrix, RowsAsFullLinesOrSpreadOverLinesReadTheLowerTriangle) {
  const char* bodies[] = {
      "1 0.5 0.25\n0.5 1 -0.4\n0.25 -0.4 1\n",  // full rows: the rest of each line is ignored
      "1\n0.5\n1\n0.25 -0.4\n1\n",              // a row continued on the next lines
      "1 /\n0.5,1, 9\n0.25 -0.4 1*1.0e0\n",     // "/" after row 1, commas, a repeat count
  };
  for (const char* body : bodies) {
    RunFiles files(body);
    ASSERT_TRUE(files.ok());
    const Result r = run(100, 3, opt_codes(1, DataType::kMatrix));
    const double given[6] = {1, 0.5, 1, 0.25, -0.4, 1};
    for (Index pos = 1; pos <= 6; ++pos) EXPECT_EQ(r.S.at(pos), given[pos - 1]) << body;
  }
}

struct BadMatrix {
  const char* name;
  const char* body;
};

class DprocessMatrixReadFailure : public ::testing::TestWithParam<BadMatrix> {};

TEST_P(DprocessMatrixReadFailure, EndsWithTheErrorHeadingAsTheLastReportLines) {
  RunFiles files(GetParam().body);
  ASSERT_TRUE(files.ok());
  EXPECT_EXIT(
      {
        files.capture_console();
        (void)run(100, 3, opt_codes(1, DataType::kMatrix));
      },
      ::testing::ExitedWithCode(1),
      "");
  EXPECT_EQ(files.report_lines(), box("Error processing data file."));
  EXPECT_EQ(files.console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Bodies,
                         DprocessMatrixReadFailure,
                         ::testing::Values(BadMatrix{"EndInsideLastRow", "1\n0.5 1\n0.25 -0.4\n"},
                                           BadMatrix{"EmptyBody", ""},
                                           BadMatrix{"NotANumber", "1\n0.5 one\n0.25 -0.4 1\n"},
                                           BadMatrix{"SlashEndsARowEarly", "1\n0.5 /\n0.2 0.1 1\n"},
                                           BadMatrix{"TwoCommasLeaveAValue", "1\n0.5,,\n0 0 1\n"}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// The matrix is read row by row straight into S: beside S the reader holds one row of p
// targets and the line being read (here at most 6 characters a value), never a list over the
// whole matrix (24 bytes for each of its p(p+1)/2 elements). A body that ends before the last
// row ends the run at once, having held no more.
struct MatrixBody {
  const char* name;
  Index rows;  // rows given, of the kReadOrder announced
};

class ReadMatrixMemory : public ::testing::TestWithParam<MatrixBody> {};

constexpr Index kReadOrder = 400;

// The ending of the run, thrown by the end hook so that the count can be read after it.
struct Ended {
  int status;
};

TEST_P(ReadMatrixMemory, HoldsOneRowBesideTheMatrix) {
  const MatrixBody& c = GetParam();
  const Index p = kReadOrder;
  auto element = [](Index i, Index j) {
    return i == j ? 1.0 : static_cast<double>((i * 7 + j) % 500) / 1000.0;
  };
  std::string body;
  for (Index i = 1; i <= c.rows; ++i) {
    for (Index j = 1; j <= i; ++j) {
      char value[16];
      std::snprintf(value, sizeof value, " %.3f", element(i, j));
      body += value;
    }
    body += '\n';
  }
  RunFiles files(body);
  ASSERT_TRUE(files.ok());
  PackedSym S(p);  // the run's matrix, made before the count
  int status = -1;
  std::int64_t peak = 0;
  platform::set_end_hook([](int ending) { throw Ended{ending}; });
  {
    testsupport::AllocationPeak count;
    try {
      read_matrix(platform::kInputUnit, platform::kReport, S);
    } catch (const Ended& e) {
      status = e.status;
    }
    peak = count.peak();
  }
  platform::set_end_hook(nullptr);
  EXPECT_LE(peak, 64 * p + 4096) << "bytes held beside a matrix of order " << p;
  if (c.rows < p) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(files.report_lines(), box("Error processing data file."));
  } else {
    EXPECT_EQ(status, -1);
    EXPECT_EQ(files.report_lines(), std::vector<std::string>{});
    for (Index i = 1; i <= p; ++i) {
      for (Index j = 1; j <= i; ++j) ASSERT_EQ(S(i, j), element(i, j)) << i << "," << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies,
                         ReadMatrixMemory,
                         ::testing::Values(MatrixBody{"WholeMatrix", kReadOrder},
                                           MatrixBody{"EndsAfterThreeRows", 3},
                                           MatrixBody{"EndsBeforeTheLastRow", kReadOrder - 1},
                                           MatrixBody{"NoRows", 0}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// ----- Refusal of variances the run cannot use ---------------------------------------------

// The data stage on `body` ends the run with the error heading and " * <reason>" as its whole
// report.
void expect_refusal(const std::string& body,
                    std::int32_t ncases,
                    std::int32_t p,
                    const util::OptionCodes& codes,
                    const std::string& reason,
                    PackedSym* acov = nullptr) {
  RunFiles files(body);
  ASSERT_TRUE(files.ok());
  EXPECT_EXIT((void)run(ncases, p, codes, acov), ::testing::ExitedWithCode(1), "");
  std::vector<std::string> expected = box("Error processing data file.");
  expected.push_back(" * " + reason);
  EXPECT_EQ(files.report_lines(), expected);
}

struct RefusedVariance {
  const char* name;
  DataType data_type;
  std::int32_t ncases;
  std::int32_t dispmat;
  const char* body;
  const char* reason;  // for variable X2
};

constexpr const char* kNotPositive = "Variable X2 has zero or negative variance.";
// Of a matrix given as data (the bounds: DprocessMatrix.VariancesAtTheBoundsAreStandardised).
constexpr const char* kTooSmall = "Variable X2 has a variance too small to standardise.";

class DprocessRefusedVariance : public ::testing::TestWithParam<RefusedVariance> {};

TEST_P(DprocessRefusedVariance, RefusedWithTheVariableNamed) {
  const RefusedVariance& c = GetParam();
  expect_refusal(c.body, c.ncases, 3, opt_codes(c.dispmat, c.data_type), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Data,
    DprocessRefusedVariance,
    ::testing::Values(
        RefusedVariance{
            "MatrixZeroDiagonal", DataType::kMatrix, 0, 2, "1\n0 0\n0.2 0 1\n", kNotPositive},
        RefusedVariance{
            "MatrixNegativeDiagonal", DataType::kMatrix, 0, 2, "1\n0 -2\n0 0 1\n", kNotPositive},
        RefusedVariance{"RawConstantVariable",
                        DataType::kRaw,
                        4,
                        2,
                        "1 5 2\n2 5 1\n3 5 7\n4 5 0\n",
                        kNotPositive},
        // below the relative bound: a covariance of 0.5 would become a correlation of 5e149
        RefusedVariance{"BesideACovariance",
                        DataType::kMatrix,
                        100,
                        1,
                        "1\n0.5 1e-300\n0.4 0.3 1\n",
                        kTooSmall},
        RefusedVariance{
            "BelowTheRelativeBound", DataType::kMatrix, 100, 1, "1\n0 9.9e-31\n0 0 1\n", kTooSmall},
        RefusedVariance{"RelativeToACovariance",
                        DataType::kMatrix,
                        100,
                        1,
                        "1e-120\n1e-100 1e-200\n0 0 1e-120\n",
                        kTooSmall},
        RefusedVariance{"BelowTheAbsoluteBound",
                        DataType::kMatrix,
                        100,
                        1,
                        "1e-300\n0 9e-301\n0 0 1e-300\n",
                        kTooSmall},
        RefusedVariance{
            "Subnormal", DataType::kMatrix, 100, 1, "1e-290\n0 1e-310\n0 0 1e-290\n", kTooSmall}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// Raw values whose squares overflow give an infinite variance: refused the same way.
TEST(DprocessInfiniteVariance, RefusedWithTheVariableNamed) {
  for (const std::int32_t datadist : {0, 2}) {  // the covariance or the fourth-moment pass
    SCOPED_TRACE("DATADIST " + std::to_string(datadist));
    PackedSym acov;
    expect_refusal("1 1e200 2\n2 -1e200 1\n3 3e200 7\n4 0 0\n",
                   4,
                   3,
                   opt_codes(2, DataType::kRaw, datadist),
                   "Variable X2 has infinite variance.",
                   &acov);
  }
}

// Values whose squares overflow need no variance when correlations are analysed: the same
// data as above give, with DISPMAT 1, the correlations of the data divided by 1e200.
TEST(DprocessInfiniteVariance, NotNeededForCorrelations) {
  PackedSym S[2];
  const char* bodies[2] = {"1 1e200 2\n2 -1e200 1\n3 3e200 7\n4 0 0\n",
                           "1 1 2\n2 -1 1\n3 3 7\n4 0 0\n"};
  for (int k = 0; k < 2; ++k) {
    RunFiles files(bodies[k]);
    ASSERT_TRUE(files.ok());
    S[k] = run(4, 3, opt_codes(1, DataType::kRaw)).S;
  }
  for (Index pos = 1; pos <= 6; ++pos)
    EXPECT_NEAR(S[0].at(pos), S[1].at(pos), 4 * std::numeric_limits<double>::epsilon()) << pos;
}

// A variance of a matrix given as data below 1e-300, or below 1e-30 times the largest element
// in magnitude, is too small to standardise; the variances at those bounds are taken, and the
// correlations of a matrix at any scale where they are defined come out as at scale 1.
TEST(DprocessMatrix, VariancesAtTheBoundsAreStandardised) {
  struct Case {
    const char* body;
    double r21;  // the correlation of variables 2 and 1
  };
  const Case cases[] = {
      {"1e-300\n0.5e-300 1e-300\n0 0 1e-300\n", 0.5},  // the absolute bound, all at 1e-300
      {"1e-30\n5e-31 1e-30\n0 0 1\n", 0.5},            // the relative bound, 1e-30 of 1
      {"4e200\n2e200 4e200\n0 0 1e200\n", 0.5},
  };
  for (const Case& c : cases) {
    RunFiles files(c.body);
    ASSERT_TRUE(files.ok());
    const Result r = run(100, 3, opt_codes(1, DataType::kMatrix));
    EXPECT_NEAR(r.S(2, 1), c.r21, 1e-15) << c.body;
    EXPECT_EQ(r.S(3, 3), 1.0) << c.body;
  }
}

// ----- Raw cases ----------------------------------------------------------------------------

// Raw data whose variables have mean 0 and variance 1 with divisor N - 1 (N = 4).
std::string standardised_body() {
  const double a = std::sqrt(3.0) / 2.0;  // values +-a: variance 4 a^2 / 3 = 1
  char buf[200];
  std::snprintf(buf,
                sizeof buf,
                "%.17g %.17g\n%.17g %.17g\n%.17g %.17g\n%.17g %.17g\n",
                a,
                a,
                a,
                -a,
                -a,
                a,
                -a,
                -a);
  return buf;
}

TEST(DprocessRaw, UnitVariancesAnalysedAsCorrelationsAreKeptAsComputed) {
  RunFiles files(standardised_body());
  ASSERT_TRUE(files.ok());
  const Result r = run(4, 2, opt_codes(1, DataType::kRaw));
  EXPECT_EQ(r.ncases, 4);
  for (Index i = 1; i <= 2; ++i) {
    EXPECT_EQ(r.SDevs(i), kUnset) << "SDevs must not be written";
    EXPECT_NEAR(r.S(i, i), 1.0, 1e-15);
  }
  EXPECT_NEAR(r.S(2, 1), 0.0, 1e-15);
}

TEST(DprocessRaw, UnitVariancesAnalysedAsCovariancesAreStandardised) {
  RunFiles files(standardised_body());
  ASSERT_TRUE(files.ok());
  const Result r = run(4, 2, opt_codes(2, DataType::kRaw));
  for (Index i = 1; i <= 2; ++i) EXPECT_NEAR(r.SDevs(i), 1.0, 1e-15);
}

TEST(DprocessRaw, StandardDeviationsUseTheDivisorNMinusOne) {
  // x1 = 1..5, x2 = (0, 2, 1, 5, 2), both analysed with the divisor N - 1 = 4.
  RunFiles files("1 0\n2 2\n3 1\n4 5\n5 2\n");
  ASSERT_TRUE(files.ok());
  const Result r = run(5, 2, opt_codes(1, DataType::kRaw));
  // Deviations x1: -2 -1 0 1 2; x2: -2 0 -1 3 0. Sums: s11 10, s22 14, s21 4 + 0 + 0 + 3 = 7.
  EXPECT_NEAR(r.SDevs(1), std::sqrt(10.0 / 4.0), 1e-15);
  EXPECT_NEAR(r.SDevs(2), std::sqrt(14.0 / 4.0), 1e-15);
  EXPECT_NEAR(r.S(2, 1), 7.0 / std::sqrt(140.0), 1e-15);
  EXPECT_NEAR(r.S(1, 1), 1.0, 4e-16);
  EXPECT_NEAR(r.S(2, 2), 1.0, 4e-16);
}

// The data stage's report (kurtosis, correlations, eigenvalues) of raw data is that of the
// same data at scale 1 whatever their scale, also where the squares of the values leave the
// range of doubles; the standard deviations are those of the values as read: the factor times
// those at scale 1 (exactly for a power of two).
TEST(DprocessRaw, ReportAndStandardDeviationsAtAnyScale) {
  const std::vector<double> base = {1,  2, 0.5, 2, 1, 1.5, 3,   5, 2, 4, 3,
                                    -1, 5, 8,   0, 6, 7,   2.5, 7, 6, 1};
  auto body = [&](double factor) {
    std::string text;
    for (std::size_t k = 0; k < base.size(); ++k)
      text += fmt17(base[k] * factor) + ((k + 1) % 3 == 0 ? "\n" : " ");
    return text;
  };
  std::vector<std::string> report1;
  Result r1;
  {
    RunFiles files(body(1.0));
    ASSERT_TRUE(files.ok());
    r1 = run(7, 3, opt_codes(1, DataType::kRaw));
    report1 = files.report_lines();
  }
  for (const double factor :
       {std::ldexp(1.0, 1000), std::ldexp(1.0, -1000), 1e155, 1e300, 1e-160, 1e-170, 1e-300}) {
    SCOPED_TRACE("factor " + fmt17(factor));
    RunFiles files(body(factor));
    ASSERT_TRUE(files.ok());
    const Result r = run(7, 3, opt_codes(1, DataType::kRaw));
    EXPECT_EQ(files.report_lines(), report1);
    int exponent = 0;
    const bool exact = std::frexp(factor, &exponent) == 0.5;
    for (Index i = 1; i <= 3; ++i) {
      if (exact) {
        EXPECT_EQ(r.SDevs(i), r1.SDevs(i) * factor);
      } else {
        EXPECT_NEAR(r.SDevs(i) / factor, r1.SDevs(i), 1e-14 * r1.SDevs(i));
      }
    }
    for (Index pos = 1; pos <= 6; ++pos) {
      if (exact) {
        EXPECT_EQ(r.S.at(pos), r1.S.at(pos)) << pos;
      } else {
        EXPECT_NEAR(r.S.at(pos), r1.S.at(pos), 1e-14) << pos;
      }
    }
  }
}

// Analysed as covariances, raw data need their variance: beyond the largest double (values
// about 1e155 here) it is refused as infinite, below it the data are analysed.
TEST(DprocessRaw, CovariancesNeedAVarianceInTheRangeOfDoubles) {
  const char* body = "1e155 2e155\n2e155 1e155\n3e155 5e155\n";
  expect_refusal(body, 3, 2, opt_codes(2, DataType::kRaw), "Variable X1 has infinite variance.");
  RunFiles files("1e150 2e150\n2e150 1e150\n3e150 5e150\n");
  ASSERT_TRUE(files.ok());
  const Result r = run(3, 2, opt_codes(2, DataType::kRaw));
  EXPECT_NEAR(r.SDevs(1), 1e150, 1e136);  // deviations -1, 0, 1 (times 1e150), divisor 2
  EXPECT_NEAR(r.SDevs(2), std::sqrt(13.0 / 3.0) * 1e150, 1e136);
}

TEST(DprocessRaw, KurtosisSectionAndWholeReport) {
  RunFiles files("1\n2\n3\n4\n5\n");
  ASSERT_TRUE(files.ok());
  (void)run(5, 1, opt_codes(1, DataType::kRaw));
  // b2 = 1.7, c = 3: excess -1.3, normalised sqrt(5/24)(-1.3) = -0.5934, relative 0.5667.
  std::vector<std::string> expected = box("Multivariate and Univariate Kurtosis Coefficients");
  const std::vector<std::string> rest = {
      "",
      "            Overall Kurtosis =  -1.30",
      "                  Normalized =  -0.59",
      "                    Relative =   0.57",
      "",
      "              Individual Kurtoses    Normalized      Relative",
      "     X1                     -1.30         -0.59          0.57",
      " ",
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  const auto corr = box("Sample Correlation Matrix");
  expected.insert(expected.end(), corr.begin(), corr.end());
  const std::vector<std::string> tail = {
      " ",
      "                     X1",
      "   X1             1.000",
      " ",
      "   Eigenvalues of Sample Correlation Matrix:",
      " ",
      "  0.1000E+01",
      " ",
  };
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(files.report_lines(), expected);
}

// The overall kurtosis values for any number of variables, c = p(p+2) being Mardia's
// coefficient under normality: 8c leaves 4 bytes from p = 16384 on, c itself from p = 46340.
// The normalised excess z satisfies z^2 8c = N excess^2 with the sign of the excess, and the
// relative value r satisfies r c = mkurt.
TEST(DprocessRaw, OverallKurtosisHoldsForManyVariables) {
  const double n = 500.0;
  for (const Index p :
       {Index{1}, Index{6}, Index{16383}, Index{16384}, Index{46340}, Index{100000}}) {
    const double c = static_cast<double>(p) * static_cast<double>(p + 2);  // exact
    for (const double excess : {-0.75, 12.5}) {
      const double mkurt = c + excess;
      SCOPED_TRACE("p " + std::to_string(p) + " mkurt " + fmt17(mkurt));
      const KurtosisSummary k = kurtosis_summary(n, p, mkurt);
      EXPECT_EQ(k.excess, excess);
      ASSERT_TRUE(std::isfinite(k.normalised)) << fmt17(k.normalised);
      EXPECT_EQ(std::signbit(k.normalised), std::signbit(excess));
      const double eps = std::numeric_limits<double>::epsilon();
      EXPECT_NEAR(
          k.normalised * k.normalised * 8.0 * c / n, excess * excess, 8 * eps * excess * excess)
          << fmt17(k.normalised);
      EXPECT_NEAR(k.relative * c, mkurt, 4 * eps * mkurt) << fmt17(k.relative);
    }
  }
}

TEST(DprocessRaw, OneVariableGivesItsOwnEigenvalueAndNoSmc) {
  RunFiles files("1\n2\n3\n4\n5\n");
  ASSERT_TRUE(files.ok());
  const Result r = run(5, 1, opt_codes(2, DataType::kRaw));
  EXPECT_EQ(r.Seig(1), r.S(1, 1));
  EXPECT_NEAR(r.SMCs(1), 0.0, 1e-15);
}

TEST(DprocessRaw, WrongNumberOfCasesEndsOnTheConsoleOnly) {
  RunFiles files("1 2\n3 4\n5 x\n");
  ASSERT_TRUE(files.ok());
  EXPECT_EXIT(
      {
        files.capture_console();
        (void)run(3, 2, opt_codes(1, DataType::kRaw));
      },
      ::testing::ExitedWithCode(1),
      "");
  EXPECT_NE(files.console_text().find("* Error reading raw data; wrong number of cases!"),
            std::string::npos);
  EXPECT_TRUE(files.report_lines().empty());
}

std::string raw_body_4x3() { return "1 2 0.5\n2 1 1.5\n3 5 2\n4 3 -1\n5 8 0\n6 7 2.5\n7 6 1\n"; }

TEST(DprocessRaw, FourthMomentsWithoutTheirArrayTakeTheCovariancePass) {
  std::vector<std::string> reports[2];
  Result results[2];
  const std::int32_t datadist[2] = {1, 2};
  for (int k = 0; k < 2; ++k) {
    RunFiles files(raw_body_4x3());
    ASSERT_TRUE(files.ok());
    results[k] = run(7, 3, opt_codes(2, DataType::kRaw, datadist[k]));
    reports[k] = files.report_lines();
  }
  EXPECT_EQ(reports[0], reports[1]);
  for (Index i = 1; i <= 3; ++i) EXPECT_EQ(results[0].SDevs(i), results[1].SDevs(i));
  for (Index pos = 1; pos <= 6; ++pos) EXPECT_EQ(results[0].S.at(pos), results[1].S.at(pos));
}

TEST(DprocessRaw, FourthMomentBranchGivesTheSameCorrelationsAndFillsTheArray) {
  Result base;
  {
    RunFiles files(raw_body_4x3());
    ASSERT_TRUE(files.ok());
    base = run(7, 3, opt_codes(2, DataType::kRaw, 1));
  }
  RunFiles files(raw_body_4x3());
  ASSERT_TRUE(files.ok());
  PackedSym acov;
  const Result r = run(7, 3, opt_codes(2, DataType::kRaw, 2), &acov);
  for (Index i = 1; i <= 3; ++i) EXPECT_NEAR(r.SDevs(i), base.SDevs(i), 1e-14);
  for (Index pos = 1; pos <= 6; ++pos) EXPECT_NEAR(r.S.at(pos), base.S.at(pos), 1e-14);
  ASSERT_EQ(acov.size(), acov_size(3));

  // The same array from the passes called directly.
  RunFiles again(raw_body_4x3());
  ASSERT_TRUE(again.ok());
  std::int32_t n = 7;
  PackedSym S, direct;
  Vec kurt;
  double mk = 0.0;
  calmom(platform::kInputUnit, n, 3, S, direct, kurt, mk);
  ascovr(3, n, S, direct);
  for (Index pos = 1; pos <= 6; ++pos) EXPECT_EQ(acov.at(pos), direct.at(pos));
}

// ----- Eigenvalues and squared multiple correlations ------------------------------------------

TEST(DprocessEigen, TwoVariables) {
  RunFiles files("1\n0.6 1\n");
  ASSERT_TRUE(files.ok());
  const Result r = run(0, 2, opt_codes(1, DataType::kMatrix));
  EXPECT_NEAR(r.Seig(1), 1.6, 1e-15);
  EXPECT_NEAR(r.Seig(2), 0.4, 1e-15);
  for (Index i = 1; i <= 2; ++i) EXPECT_NEAR(r.SMCs(i), 0.36, 1e-15);
}

// Nearly collinear but of full rank: the smallest eigenvalue, 2^-30, is far above rounding,
// and the SMC stays r^2 below 1 (1 - 1/(R^-1)_ii with (R^-1)_ii = 1 / (1 - r^2)).
TEST(DprocessEigen, NearlyCollinearPairKeepsItsSmcBelowOne) {
  const double r = 1.0 - std::ldexp(1.0, -30);
  RunFiles files("1\n" + fmt17(r) + " 1\n");
  ASSERT_TRUE(files.ok());
  const Result res = run(0, 2, opt_codes(1, DataType::kMatrix));
  EXPECT_NEAR(res.Seig(2), 1.0 - r, 1e-15);
  for (Index i = 1; i <= 2; ++i) {
    EXPECT_LT(res.SMCs(i), 1.0);
    EXPECT_NEAR(res.SMCs(i), r * r, 1e-14) << fmt17(res.SMCs(i));
  }
}

TEST(DprocessEigen, SmcsAreOneMinusTheReciprocalDiagonalOfTheInverse) {
  const double R[3][3] = {{1, 0.5, 0.25}, {0.5, 1, -0.4}, {0.25, -0.4, 1}};
  RunFiles files("1\n0.5 1\n0.25 -0.4 1\n");
  ASSERT_TRUE(files.ok());
  const Result r = run(0, 3, opt_codes(1, DataType::kMatrix));
  // Diagonal of the inverse by cofactors.
  const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                     R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                     R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
  const double inv_diag[3] = {(R[1][1] * R[2][2] - R[1][2] * R[2][1]) / det,
                              (R[0][0] * R[2][2] - R[0][2] * R[2][0]) / det,
                              (R[0][0] * R[1][1] - R[0][1] * R[1][0]) / det};
  for (Index i = 1; i <= 3; ++i)
    EXPECT_NEAR(r.SMCs(i), 1.0 - 1.0 / inv_diag[i - 1], 1e-14) << "SMC " << i;
  // Eigenvalues largest first, summing to the trace, with the determinant as product.
  EXPECT_GE(r.Seig(1), r.Seig(2));
  EXPECT_GE(r.Seig(2), r.Seig(3));
  EXPECT_NEAR(r.Seig(1) + r.Seig(2) + r.Seig(3), 3.0, 1e-14);
  EXPECT_NEAR(r.Seig(1) * r.Seig(2) * r.Seig(3), det, 1e-14);
}

// Correlation matrices with two identical variables, whose decomposition has an eigenvalue of
// exactly 0, and the SMCs of the generalised inverse: 1 for the two identical variables (each
// is the other), and for the others the SMC of the regression on the rest.
struct SingularCase {
  const char* name;
  Index p;
  std::vector<double> lower;  // row-packed
  std::vector<double> smcs;
};

void PrintTo(const SingularCase& c, std::ostream* os) { *os << c.name; }

class SingularSmcTest : public ::testing::TestWithParam<SingularCase> {};

TEST_P(SingularSmcTest, ZeroEigenvalueGivesTheSmcsOfTheGeneralisedInverse) {
  const SingularCase& c = GetParam();
  PackedSym S(c.p);
  for (Index k = 1; k <= S.size(); ++k) S.at(k) = c.lower[static_cast<std::size_t>(k - 1)];
  Vec Seig(c.p);
  Vec SMCs(c.p);
  sample_eigenvalues(S, Seig, &SMCs);
  ASSERT_EQ(Seig(c.p), 0.0);
  for (Index i = 1; i <= c.p; ++i) {
    EXPECT_NEAR(SMCs(i), c.smcs[static_cast<std::size_t>(i - 1)], 1e-12) << "SMC " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    IdenticalVariables,
    SingularSmcTest,
    ::testing::Values(
        // X4 correlates 0.5 with X1 (= X2) and 0 with X3: its SMC is 0.25; X3's is 0.
        SingularCase{"PairWithTwoOthers",
                     4,
                     {1.0, 1.0, 1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.0, 1.0},
                     {1.0, 1.0, 0.0, 0.25}},
        // X3 correlates 0.6 with the pair: 0.36.
        SingularCase{"PairWithOneOther", 3, {1.0, 1.0, 1.0, 0.6, 0.6, 1.0}, {1.0, 1.0, 0.36}},
        // X4 correlates with nothing: 0.
        SingularCase{"PairWithACorrelatedAndAnIndependentOther",
                     4,
                     {1.0, 1.0, 1.0, 0.6, 0.6, 1.0, 0.0, 0.0, 0.0, 1.0},
                     {1.0, 1.0, 0.36, 0.0}},
        // X4 and X5 correlate 0.4 with each other and not with the rest: 0.16.
        SingularCase{"PairBesideAnIndependentPair",
                     5,
                     {1.0, 1.0, 1.0, 0.5, 0.5, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.4, 1.0},
                     {1.0, 1.0, 0.25, 0.16, 0.16}}),
    [](const ::testing::TestParamInfo<SingularCase>& param) { return param.param.name; });

// Raw cases of integers with exact linear dependencies among the variables. Their correlation
// matrix is singular, but its null eigenvalues come out at the rounding level (of either sign)
// rather than at exactly 0. The squared multiple correlations are checked against a regression
// of each variable on the others in exact integer arithmetic: with the centred cross products
// times N, G(i, j) = N sum x_i x_j - sum x_i sum x_j, the residual sum of squares of variable i
// on a linearly independent set B of the others is det G[B + i] / det G[B], and B is grown
// over the other variables, keeping those that leave det G[B] non-zero. A variable in the span
// of the others (residual exactly 0) has the SMC 1.
using IntCases = std::vector<std::vector<long long>>;
__extension__ typedef __int128 Wide;  // a GCC and Clang extension

// Determinant of the square submatrix of G on `idx`, by fraction-free (Bareiss) elimination,
// exact in 128 bits for these small integers.
Wide gram_det(const std::vector<std::vector<long long>>& G, const std::vector<std::size_t>& idx) {
  const std::size_t k = idx.size();
  if (k == 0) return 1;
  std::vector<std::vector<Wide>> a(k, std::vector<Wide>(k));
  for (std::size_t r = 0; r < k; ++r)
    for (std::size_t c = 0; c < k; ++c) a[r][c] = G[idx[r]][idx[c]];
  Wide prev = 1;
  int sign = 1;
  for (std::size_t piv = 0; piv < k; ++piv) {
    if (a[piv][piv] == 0) {
      std::size_t r = piv + 1;
      while (r < k && a[r][piv] == 0) ++r;
      if (r == k) return 0;
      std::swap(a[r], a[piv]);
      sign = -sign;
    }
    for (std::size_t r = piv + 1; r < k; ++r) {
      for (std::size_t c = piv + 1; c < k; ++c)
        a[r][c] = (a[r][c] * a[piv][piv] - a[r][piv] * a[piv][c]) / prev;
    }
    prev = a[piv][piv];
  }
  return sign * a[k - 1][k - 1];
}

std::vector<double> exact_smcs(const IntCases& x) {
  const std::size_t p = x[0].size();
  const auto n = static_cast<long long>(x.size());
  std::vector<std::vector<long long>> G(p, std::vector<long long>(p, 0));
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      long long sij = 0, si = 0, sj = 0;
      for (const auto& c : x) {
        sij += c[i] * c[j];
        si += c[i];
        sj += c[j];
      }
      G[i][j] = n * sij - si * sj;
    }
  }
  std::vector<double> smc(p);
  for (std::size_t i = 0; i < p; ++i) {
    std::vector<std::size_t> B;
    for (std::size_t j = 0; j < p; ++j) {
      if (j == i) continue;
      B.push_back(j);
      if (gram_det(G, B) == 0) B.pop_back();
    }
    const Wide den = gram_det(G, B);
    std::vector<std::size_t> Bi = B;
    Bi.push_back(i);
    const Wide num = gram_det(G, Bi);
    smc[i] = num == 0 ? 1.0
                      : 1.0 - static_cast<double>(static_cast<long double>(num) /
                                                  (static_cast<long double>(den) *
                                                   static_cast<long double>(G[i][i])));
  }
  return smc;
}

struct DependentCase {
  const char* name;
  std::int32_t ncases;
  // The variables of one case from free integers a[0..4] in -5..5.
  std::vector<long long> (*make)(const long long* a);
};

void PrintTo(const DependentCase& c, std::ostream* os) { *os << c.name; }

class RankDeficientSmcTest : public ::testing::TestWithParam<DependentCase> {};

TEST_P(RankDeficientSmcTest, RoundingLevelNullEigenvaluesGiveTheSmcsOfTheRegressions) {
  const DependentCase& c = GetParam();
  bool positive = false;
  bool negative = false;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 gen(seed);
    IntCases x;
    std::string body;
    for (std::int32_t k = 0; k < c.ncases; ++k) {
      long long a[5];
      for (long long& v : a) v = static_cast<long long>(gen() % 11) - 5;
      x.push_back(c.make(a));
      for (const long long v : x.back()) body += std::to_string(v) + " ";
      body += "\n";
    }
    const auto p = static_cast<std::int32_t>(x[0].size());
    bool constant = false;  // a variable without variance is refused, not analysed
    for (std::int32_t i = 0; i < p; ++i) {
      bool same = true;
      for (const auto& row : x) same = same && row[i] == x[0][i];
      constant = constant || same;
    }
    if (constant) continue;
    const std::vector<double> ref = exact_smcs(x);
    RunFiles files(body);
    ASSERT_TRUE(files.ok());
    const Result r = run(c.ncases, p, opt_codes(1, DataType::kRaw));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", smallest eigenvalue " + fmt17(r.Seig(p)));
    ASSERT_LE(std::fabs(r.Seig(p)), 1e-14);
    positive = positive || r.Seig(p) > 0.0;
    negative = negative || r.Seig(p) < 0.0;
    for (Index i = 1; i <= p; ++i) {
      const double e = ref[static_cast<std::size_t>(i - 1)];
      if (e == 1.0) {
        EXPECT_EQ(r.SMCs(i), 1.0) << "SMC " << i << ": " << fmt17(r.SMCs(i));
      } else {
        EXPECT_NEAR(r.SMCs(i), e, 1e-12) << "SMC " << i;
      }
    }
  }
  // The table is meant to reach null eigenvalues that rounding leaves on either side of 0.
  EXPECT_TRUE(positive && negative) << "positive " << positive << ", negative " << negative;
}

INSTANTIATE_TEST_SUITE_P(
    IntegerData,
    RankDeficientSmcTest,
    ::testing::Values(
        // X3 = X1 + X2; X4 is not in their span and keeps the SMC of its regression.
        DependentCase{"SumBesideAFreeVariable",
                      8,
                      [](const long long* a) {
                        return std::vector<long long>{a[0], a[1], a[0] + a[1], a[2]};
                      }},
        // X3 = 3 X1: X2 and X4 keep their regressions.
        DependentCase{"MultipleOfAnother",
                      8,
                      [](const long long* a) {
                        return std::vector<long long>{a[0], a[1], 3 * a[0], a[2]};
                      }},
        // X3 = X1 - 2 X2 and X5 = X4 + X1: two null directions.
        DependentCase{
            "TwoDependencies",
            8,
            [](const long long* a) {
              return std::vector<long long>{a[0], a[1], a[0] - 2 * a[1], a[2], a[2] + a[0]};
            }},
        // X4 = X1 + X2 + X3, X5 free.
        DependentCase{"SumOfThree",
                      9,
                      [](const long long* a) {
                        return std::vector<long long>{a[0], a[1], a[2], a[0] + a[1] + a[2], a[3]};
                      }},
        // Five cases of six variables: rank at most 4, every variable in the span of the rest.
        DependentCase{
            "FewerCasesThanVariables",
            5,
            [](const long long* a) {
              return std::vector<long long>{a[0], a[1], a[2], a[3], a[4], a[0] * 2 - a[3]};
            }}),
    [](const ::testing::TestParamInfo<DependentCase>& param) { return param.param.name; });

// Two cases of three variables: the three variables are multiples of one another (an SMC of 1
// each), and the correlation matrix's two null eigenvalues come out as 2.6e-16 and -3.6e-17.
TEST(DprocessEigen, TwoCasesGiveTheSmcOneForEveryVariable) {
  RunFiles files(
      "10.46622077057734 -4.8733161360862738 -3.2239398237241006\n"
      "8.9221358387355494 -5.259851292614103 0.52046834983139267\n");
  ASSERT_TRUE(files.ok());
  const Result r = run(2, 3, opt_codes(1, DataType::kRaw));
  EXPECT_NEAR(r.Seig(1), 3.0, 1e-14);
  EXPECT_GT(r.Seig(2), 0.0);
  EXPECT_LT(r.Seig(3), 0.0);
  for (Index i = 1; i <= 3; ++i)
    EXPECT_EQ(r.SMCs(i), 1.0) << "SMC " << i << ": " << fmt17(r.SMCs(i));
}

// A 12 x 12 correlation matrix r_ij = 0.3 (i != j): eigenvalues 1 + 11 (0.3) = 4.3 and 0.7.
std::string equicorrelation_body(int p) {
  std::string body;
  for (int i = 1; i <= p; ++i) {
    for (int j = 1; j < i; ++j) body += "0.3 ";
    body += "1\n";
  }
  return body;
}

TEST(DprocessEigen, TwelveVariablesGiveTwoEigenvalueLines) {
  RunFiles files(equicorrelation_body(12));
  ASSERT_TRUE(files.ok());
  const Result r = run(0, 12, opt_codes(1, DataType::kMatrix));
  EXPECT_NEAR(r.Seig(1), 4.3, 1e-14);
  for (Index i = 2; i <= 12; ++i) EXPECT_NEAR(r.Seig(i), 0.7, 1e-14);
  const auto lines = files.report_lines();
  ASSERT_GE(lines.size(), 5u);
  const std::string seven = "  0.7000E+00";
  std::string ten = "  0.4300E+01";
  for (int k = 0; k < 9; ++k) ten += seven;
  const std::vector<std::string> tail = {
      "   Eigenvalues of Sample Correlation Matrix:", " ", ten, seven + seven, " "};
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), tail);
}

}  // namespace
}  // namespace kelm::dataprep
