// Raw-case passes against the definitions: covariances by Welford's updating, univariate and
// multivariate kurtosis, fourth-order moments, asymptotic covariances of correlations.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dataprep/moddprocess.h"
#include "platform/console_hooks.h"
#include "platform/io.h"
#include "platform/process.h"
#include "tests/dataprep/moddprocess_test_support.h"
#include "tests/support/numeric.h"

namespace kelm::dataprep {
namespace {

using testing::RunFiles;
using testsupport::fmt17;
using util::Index;
using util::PackedSym;
using util::Vec;

using Cases = std::vector<std::vector<double>>;

// One case per line, values exactly as held.
std::string body_of(const Cases& cases) {
  std::string text;
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.size(); ++i) text += (i ? " " : "") + fmt17(c[i]);
    text += "\n";
  }
  return text;
}

// ----- Definitions, evaluated in long double by two passes ---------------------------------

struct Reference {
  std::vector<long double> mean;
  std::vector<std::vector<long double>> cov;  // divisor N
  std::vector<std::vector<long double>> dev;  // deviations per case
};

Reference reference(const Cases& x) {
  const std::size_t n = x.size();
  const std::size_t p = x[0].size();
  Reference r;
  r.mean.assign(p, 0.0L);
  for (const auto& c : x)
    for (std::size_t i = 0; i < p; ++i) r.mean[i] += c[i];
  for (auto& m : r.mean) m /= static_cast<long double>(n);
  for (const auto& c : x) {
    std::vector<long double> d(p);
    for (std::size_t i = 0; i < p; ++i) d[i] = static_cast<long double>(c[i]) - r.mean[i];
    r.dev.push_back(d);
  }
  r.cov.assign(p, std::vector<long double>(p, 0.0L));
  for (const auto& d : r.dev)
    for (std::size_t i = 0; i < p; ++i)
      for (std::size_t j = 0; j < p; ++j) r.cov[i][j] += d[i] * d[j];
  for (auto& row : r.cov)
    for (auto& v : row) v /= static_cast<long double>(n);
  return r;
}

long double moment4(
    const Reference& r, std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
  long double s = 0.0L;
  for (const auto& v : r.dev) s += v[a] * v[b] * v[c] * v[d];
  return s / static_cast<long double>(r.dev.size());
}

// Inverse of a small positive definite matrix by Gauss-Jordan elimination.
std::vector<std::vector<long double>> inverse(std::vector<std::vector<long double>> a) {
  const std::size_t p = a.size();
  std::vector<std::vector<long double>> inv(p, std::vector<long double>(p, 0.0L));
  for (std::size_t i = 0; i < p; ++i) inv[i][i] = 1.0L;
  for (std::size_t k = 0; k < p; ++k) {
    const long double piv = a[k][k];
    for (std::size_t j = 0; j < p; ++j) {
      a[k][j] /= piv;
      inv[k][j] /= piv;
    }
    for (std::size_t i = 0; i < p; ++i) {
      if (i == k) continue;
      const long double f = a[i][k];
      for (std::size_t j = 0; j < p; ++j) {
        a[i][j] -= f * a[k][j];
        inv[i][j] -= f * inv[k][j];
      }
    }
  }
  return inv;
}

long double mardia(const Reference& r) {
  const auto inv = inverse(r.cov);
  const std::size_t p = r.cov.size();
  long double s = 0.0L;
  for (const auto& d : r.dev) {
    long double q = 0.0L;
    for (std::size_t i = 0; i < p; ++i)
      for (std::size_t j = 0; j < p; ++j) q += d[i] * inv[i][j] * d[j];
    s += q * q;
  }
  return s / static_cast<long double>(r.dev.size());
}

// Deterministic correlated data: x = offset + scale * (A z), z uniform on (-1, 1) or skewed.
Cases make_data(std::size_t n, std::size_t p, double offset, double scale, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Cases x(n, std::vector<double>(p));
  for (auto& c : x) {
    std::vector<double> z(p);
    for (auto& v : z) v = u(gen);
    z[0] = z[0] * z[0] * z[0];  // a skewed, heavy-tailed first variable
    for (std::size_t i = 0; i < p; ++i) {
      double s = 0.0;
      for (std::size_t k = 0; k <= i; ++k) s += z[k] / static_cast<double>(k + 1);
      c[i] = offset + scale * s;
    }
  }
  return x;
}

// Every value of the cases times factor.
Cases times(Cases x, double factor) {
  for (auto& c : x)
    for (auto& v : c) v *= factor;
  return x;
}

void expect_rel(double actual, long double expected, double rel, const char* what) {
  const double e = static_cast<double>(expected);
  EXPECT_NEAR(actual, e, rel * std::fabs(e) + 1e-300)
      << what << ": actual " << fmt17(actual) << " expected " << fmt17(e);
}

// ----- calcov -------------------------------------------------------------------------------

// calcov with its covariances brought back to the units of the data, S(i, j) over
// scale(i) scale(j) (exact for these data, whose covariances are far from the ends of the
// range).
void calcov_in_data_units(
    int unit, std::int32_t& n, std::int32_t p, PackedSym& S, Vec& kurt, double& mk) {
  Vec scale;
  calcov(unit, n, p, S, scale, kurt, mk);
  ASSERT_EQ(scale.size(), S.order());
  for (Index i = 1; i <= S.order(); ++i) {
    for (Index j = 1; j <= i; ++j) S(i, j) = S(i, j) / scale(i) / scale(j);
  }
}

struct CalcovCase {
  const char* name;
  std::size_t n, p;
  double offset, scale;
  unsigned seed;
  double tol;  // relative; the rounding of the running means grows with the offset
};

class CalcovDefinitions : public ::testing::TestWithParam<CalcovCase> {};

TEST_P(CalcovDefinitions, CovariancesAndKurtosisMatchTheDefinitions) {
  const CalcovCase& tc = GetParam();
  const Cases x = make_data(tc.n, tc.p, tc.offset, tc.scale, tc.seed);
  RunFiles files(body_of(x));
  ASSERT_TRUE(files.ok());
  std::int32_t n = static_cast<std::int32_t>(tc.n);
  PackedSym S;
  Vec kurt;
  double mk = 0.0;
  calcov_in_data_units(platform::kInputUnit, n, static_cast<std::int32_t>(tc.p), S, kurt, mk);
  EXPECT_EQ(n, static_cast<std::int32_t>(tc.n));
  ASSERT_EQ(S.order(), static_cast<Index>(tc.p));
  ASSERT_EQ(kurt.size(), static_cast<Index>(tc.p));

  const Reference r = reference(x);
  for (std::size_t i = 0; i < tc.p; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      // Welford's updating keeps the relative error of each covariance near N eps even when
      // the offset dwarfs the spread (a sum of squares minus a squared sum would not).
      const long double ref = r.cov[i][j];
      const long double scale = std::sqrt(r.cov[i][i] * r.cov[j][j]);
      EXPECT_NEAR(S(i + 1, j + 1), static_cast<double>(ref), tc.tol * static_cast<double>(scale))
          << "S(" << i + 1 << "," << j + 1 << ")";
    }
    const long double b2 = moment4(r, i, i, i, i) / (r.cov[i][i] * r.cov[i][i]);
    expect_rel(kurt(static_cast<Index>(i + 1)), b2, 10 * tc.tol, "b2");
  }
  expect_rel(mk, mardia(r), 10 * tc.tol, "Mardia b2,p");
}

INSTANTIATE_TEST_SUITE_P(Data,
                         CalcovDefinitions,
                         ::testing::Values(CalcovCase{"OneVariable", 40, 1, 0.0, 1.0, 1, 1e-12},
                                           CalcovCase{"TwoVariables", 25, 2, 3.0, 2.0, 2, 1e-12},
                                           CalcovCase{"ThreeVariables", 60, 3, -5.0, 0.5, 3, 1e-12},
                                           CalcovCase{"FiveVariables", 200, 5, 10.0, 3.0, 4, 1e-12},
                                           CalcovCase{"LargeOffset", 500, 3, 1.0e8, 1.0, 5, 1e-6}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(Calcov, KnownValuesOfSmallData) {
  struct Known {
    const char* body;
    std::int32_t n, p;
    std::vector<double> cov;  // packed, divisor N
    std::vector<double> b2;
    double mardia;
    double tol;
  };
  const std::vector<Known> table = {
      // 1..5: m2 = 2, m4 = 34/5, b2 = 1.7; with one variable b2,p = b2.
      {"1\n2\n3\n4\n5\n", 5, 1, {2.0}, {1.7}, 1.7, 1e-14},
      // The corners of a square: S = I, every q = 2, b2,p = 4.
      {"1 1\n-1 1\n1 -1\n-1 -1\n", 4, 2, {1.0, 0.0, 1.0}, {1.0, 1.0}, 4.0, 1e-14},
      // Values about 1e9 + 10 with deviations -6, -3, 3, 6: variance 22.5, m4 = 688.5,
      // b2 = 1.36. A sum of squares minus a squared sum would lose every digit here.
      {"1000000004\n1000000007\n1000000013\n1000000016\n", 4, 1, {22.5}, {1.36}, 1.36, 1e-6},
  };
  for (const Known& k : table) {
    RunFiles files(k.body);
    ASSERT_TRUE(files.ok());
    std::int32_t n = k.n;
    PackedSym S;
    Vec kurt;
    double mk = -1.0;
    calcov_in_data_units(platform::kInputUnit, n, k.p, S, kurt, mk);
    for (Index pos = 1; pos <= S.size(); ++pos)
      EXPECT_NEAR(S.at(pos), k.cov[static_cast<std::size_t>(pos - 1)], 10 * k.tol) << k.body;
    for (Index i = 1; i <= k.p; ++i)
      EXPECT_NEAR(kurt(i), k.b2[static_cast<std::size_t>(i - 1)], 10 * k.tol) << k.body;
    EXPECT_NEAR(mk, k.mardia, 10 * k.tol) << k.body;
  }
}

TEST(Calcov, FreeFormatCasesAndPositionAfterTheLastCase) {
  // A case over two lines, a line with a value too many, an empty line, a repeat count, and a
  // case after the announced ones that must stay unread.
  RunFiles files("1 2\n 3\n4, 5 6 99\n\n7 2*8\n10 11 12\nNEXT LINE\n");
  ASSERT_TRUE(files.ok());
  std::int32_t n = 3;
  PackedSym S;
  Vec kurt;
  double mk = 0.0;
  calcov_in_data_units(platform::kInputUnit, n, 3, S, kurt, mk);
  // Cases (1,2,3), (4,5,6), (7,8,8): means 4, 5, 17/3.
  EXPECT_NEAR(S(1, 1), 6.0, 1e-14);
  EXPECT_NEAR(S(2, 1), 6.0, 1e-14);
  EXPECT_NEAR(S(3, 1), 5.0, 1e-14);
  EXPECT_NEAR(S(3, 3), 38.0 / 9.0, 1e-14);
  std::string line;
  ASSERT_EQ(platform::read_record(platform::kInputUnit, line), 0);
  EXPECT_EQ(line, "10 11 12");
}

TEST(Calcov, SingularCovariancesGiveTheGeneralisedInverse) {
  // Two identical variables: the second pivot of the factor is zero, its direction adds
  // nothing, and b2,p equals the first variable's b2.
  RunFiles files("1 1\n2 2\n3 3\n4 4\n5 5\n");
  ASSERT_TRUE(files.ok());
  std::int32_t n = 5;
  PackedSym S;
  Vec kurt;
  double mk = 0.0;
  calcov_in_data_units(platform::kInputUnit, n, 2, S, kurt, mk);
  EXPECT_DOUBLE_EQ(S(2, 1), 2.0);
  EXPECT_NEAR(kurt(1), 1.7, 1e-14);
  EXPECT_NEAR(kurt(2), 1.7, 1e-14);
  EXPECT_NEAR(mk, 1.7, 1e-12);
}

TEST(Calcov, OneCaseGivesZeroCovariances) {
  RunFiles files("3 4\n");
  ASSERT_TRUE(files.ok());
  std::int32_t n = 1;
  PackedSym S;
  Vec kurt;
  double mk = -1.0;
  calcov_in_data_units(platform::kInputUnit, n, 2, S, kurt, mk);
  for (Index pos = 1; pos <= S.size(); ++pos) EXPECT_EQ(S.at(pos), 0.0);
  EXPECT_TRUE(std::isnan(kurt(1)));
  EXPECT_EQ(mk, 0.0);
}

// Runs a pass on the open data file (for death tests).
void run_calcov(std::int32_t announced, std::int32_t p) {
  std::int32_t n = announced;
  PackedSym S;
  Vec kurt;
  double mk = 0.0;
  calcov_in_data_units(platform::kInputUnit, n, p, S, kurt, mk);
}

void run_calmom(std::int32_t announced, std::int32_t p) {
  std::int32_t n = announced;
  PackedSym S;
  PackedSym acov;
  Vec kurt;
  double mk = 0.0;
  calmom(platform::kInputUnit, n, p, S, acov, kurt, mk);
}

struct BadBody {
  const char* name;
  const char* body;
  std::int32_t announced;
};

class CalcovWrongNumberOfCases : public ::testing::TestWithParam<BadBody> {};

TEST_P(CalcovWrongNumberOfCases, EndsWithTheConsoleMessage) {
  const BadBody& b = GetParam();
  RunFiles files(b.body);
  ASSERT_TRUE(files.ok());
  EXPECT_EXIT(
      {
        files.capture_console();
        run_calcov(b.announced, 2);
      },
      ::testing::ExitedWithCode(1),
      "");
  EXPECT_NE(files.console_text().find("* Error reading raw data; wrong number of cases!"),
            std::string::npos)
      << files.console_text();
  EXPECT_TRUE(files.report_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Bodies,
                         CalcovWrongNumberOfCases,
                         ::testing::Values(BadBody{"OneCaseShort", "1 2\n3 4\n", 3},
                                           BadBody{"CaseCutByEndOfFile", "1 2\n3 4\n5\n", 3},
                                           BadBody{"LetterAmongValues", "1 2\n3 x\n5 6\n", 3},
                                           BadBody{"SlashBeforeLastValue", "1 2\n3 /\n5 6\n", 3},
                                           BadBody{"TwoCommasLeaveAValue", "1 2\n3,,\n5 6\n", 3},
                                           BadBody{"NoAnnouncedCount", "1 2\n3 4\n", 0},
                                           BadBody{"NoCaseAtAll", "", 0}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// ----- calmom -------------------------------------------------------------------------------

class CalmomLayout : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CalmomLayout, EveryElementHoldsTheFourthMomentOfItsIndices) {
  const std::size_t p = GetParam();
  const Cases x = make_data(30, p, 2.0, 1.5, 11 + static_cast<unsigned>(p));
  RunFiles files(body_of(x));
  ASSERT_TRUE(files.ok());
  std::int32_t n = 30;
  PackedSym S;
  PackedSym acov;
  Vec kurt;
  double mk = 0.0;
  calmom(platform::kInputUnit, n, static_cast<std::int32_t>(p), S, acov, kurt, mk);
  const Index P = static_cast<Index>(p * (p + 1) / 2);
  ASSERT_EQ(acov.order(), P);
  ASSERT_EQ(acov.size(), acov_size(static_cast<Index>(p)));

  const Reference r = reference(x);
  // Walk the packed positions 1, 2, 3, ... and name each element's four variable indices.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // pair index -> (i, j), 0-based
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j <= i; ++j) pairs.emplace_back(i, j);
  Index pos = 0;
  for (Index a = 1; a <= P; ++a) {
    for (Index b = 1; b <= a; ++b) {
      ++pos;
      const auto [i, j] = pairs[static_cast<std::size_t>(a - 1)];
      const auto [k, l] = pairs[static_cast<std::size_t>(b - 1)];
      const long double m = moment4(r, i, j, k, l);
      const double scale = static_cast<double>(
          std::sqrt(std::sqrt(r.cov[i][i] * r.cov[j][j] * r.cov[k][k] * r.cov[l][l])));
      EXPECT_NEAR(acov.at(pos), static_cast<double>(m), 1e-12 * scale * scale)
          << "position " << pos << " m_" << i + 1 << j + 1 << k + 1 << l + 1;
    }
  }
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j <= i; ++j)
      EXPECT_NEAR(S(i + 1, j + 1),
                  static_cast<double>(r.cov[i][j]),
                  1e-13 * static_cast<double>(std::sqrt(r.cov[i][i] * r.cov[j][j])));
    expect_rel(kurt(static_cast<Index>(i + 1)),
               moment4(r, i, i, i, i) / (r.cov[i][i] * r.cov[i][i]),
               1e-11,
               "b2");
  }
  expect_rel(mk, mardia(r), 1e-10, "Mardia b2,p");
}

INSTANTIATE_TEST_SUITE_P(Orders, CalmomLayout, ::testing::Values(1, 2, 3, 4));

TEST(Calmom, TwoVariablesInTheStatedOrder) {
  // Cases (0,0), (1,2), (2,1), (5,1): means (2,1); deviations (-2,-1), (-1,1), (0,0), (3,0).
  RunFiles files("0 0\n1 2\n2 1\n5 1\n");
  ASSERT_TRUE(files.ok());
  std::int32_t n = 4;
  PackedSym S;
  PackedSym acov;
  Vec kurt;
  double mk = 0.0;
  calmom(platform::kInputUnit, n, 2, S, acov, kurt, mk);
  ASSERT_EQ(acov.size(), 6);
  // m_1111, m_2111, m_2121, m_2211, m_2221, m_2222.
  const double expected[6] = {(16 + 1 + 81) / 4.0,
                              (8 - 1) / 4.0,
                              (4 + 1) / 4.0,
                              (4 + 1) / 4.0,
                              (2 - 1) / 4.0,
                              (1 + 1) / 4.0};
  for (Index pos = 1; pos <= 6; ++pos)
    EXPECT_DOUBLE_EQ(acov.at(pos), expected[pos - 1]) << "position " << pos;
  EXPECT_DOUBLE_EQ(S(1, 1), 14.0 / 4.0);
  EXPECT_DOUBLE_EQ(S(2, 1), 1.0 / 4.0);
  EXPECT_DOUBLE_EQ(S(2, 2), 2.0 / 4.0);
  EXPECT_DOUBLE_EQ(kurt(1), 24.5 / (3.5 * 3.5));
  EXPECT_DOUBLE_EQ(kurt(2), 0.5 / 0.25);
}

TEST(Calmom, AgreesWithTheCovariancePass) {
  const Cases x = make_data(80, 4, -1.0, 2.0, 21);
  std::int32_t n1 = 80;
  std::int32_t n2 = 80;
  PackedSym S1, S2, acov;
  Vec k1, k2;
  double m1 = 0.0, m2 = 0.0;
  {
    RunFiles files(body_of(x));
    ASSERT_TRUE(files.ok());
    calcov_in_data_units(platform::kInputUnit, n1, 4, S1, k1, m1);
  }
  {
    RunFiles files(body_of(x));
    ASSERT_TRUE(files.ok());
    calmom(platform::kInputUnit, n2, 4, S2, acov, k2, m2);
  }
  for (Index pos = 1; pos <= S1.size(); ++pos) EXPECT_NEAR(S1.at(pos), S2.at(pos), 1e-13);
  for (Index i = 1; i <= 4; ++i) EXPECT_NEAR(k1(i), k2(i), 1e-12 * k1(i));
  EXPECT_NEAR(m1, m2, 1e-12 * m1);
}

// ----- Data of extreme scale -----------------------------------------------------------------

// Raw data multiplied by a factor far from 1, whose fourth powers overflow (1e80) or underflow
// (1e-100): the univariate kurtosis coefficients are free of scale, so they are finite and
// those of the definition; a power-of-two factor scales every operation exactly and leaves them,
// bit for bit, as they are for the data unscaled.
struct ScaleCase {
  const char* name;
  bool moments;  // calmom instead of calcov
  double factor;
  bool exact;  // the factor is a power of two
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class KurtosisScaleTest : public ::testing::TestWithParam<ScaleCase> {};

void raw_pass(bool moments, const Cases& x, Vec& kurt, double& mk) {
  RunFiles files(body_of(x));
  ASSERT_TRUE(files.ok());
  std::int32_t n = static_cast<std::int32_t>(x.size());
  const auto p = static_cast<std::int32_t>(x[0].size());
  PackedSym S;
  PackedSym acov;
  if (moments) {
    calmom(platform::kInputUnit, n, p, S, acov, kurt, mk);
  } else {
    calcov_in_data_units(platform::kInputUnit, n, p, S, kurt, mk);
  }
}

TEST_P(KurtosisScaleTest, CoefficientsAreFreeOfTheScale) {
  const ScaleCase& tc = GetParam();
  const Cases x = make_data(60, 3, 2.0, 1.0, 31);
  const Cases scaled = times(x, tc.factor);
  Vec k0, k1;
  double m0 = 0.0, m1 = 0.0;
  raw_pass(tc.moments, x, k0, m0);
  raw_pass(tc.moments, scaled, k1, m1);
  const Reference r = reference(scaled);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto ii = static_cast<Index>(i + 1);
    ASSERT_TRUE(std::isfinite(k1(ii))) << "b2 of variable " << ii << ": " << fmt17(k1(ii));
    expect_rel(k1(ii), moment4(r, i, i, i, i) / (r.cov[i][i] * r.cov[i][i]), 1e-12, "b2");
    if (tc.exact) {
      EXPECT_EQ(k1(ii), k0(ii)) << fmt17(k1(ii)) << " " << fmt17(k0(ii));
    }
  }
  // The moment pass forms Mardia's coefficient from the fourth moments themselves, which are
  // out of range at these scales; the covariance pass forms it from distances.
  if (!tc.moments) expect_rel(m1, mardia(r), 1e-11, "Mardia b2,p");
}

INSTANTIATE_TEST_SUITE_P(
    BothPasses,
    KurtosisScaleTest,
    ::testing::Values(ScaleCase{"CovariancePassTimes1e80", false, 1e80, false},
                      ScaleCase{"CovariancePassTimes1eMinus100", false, 1e-100, false},
                      ScaleCase{"CovariancePassTimesTwoTo266", false, std::ldexp(1.0, 266), true},
                      ScaleCase{
                          "CovariancePassTimesTwoToMinus332", false, std::ldexp(1.0, -332), true},
                      ScaleCase{"MomentPassTimes1e80", true, 1e80, false},
                      ScaleCase{"MomentPassTimes1eMinus100", true, 1e-100, false},
                      ScaleCase{"MomentPassTimesTwoToMinus332", true, std::ldexp(1.0, -332), true}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// The covariance pass on the same data at scales whose squares overflow (1e155 and beyond) or
// underflow (1e-160 and beyond) as doubles, down to values that are themselves subnormal
// (1e-310). The pass works in units of each variable's largest magnitude, so the correlations
// formed from its S are those of the values as held, to the pass's own accuracy at scale 1.
// A power-of-two factor scales every value and operation exactly: S, the correlations and the
// kurtosis are then, bit for bit, those at scale 1, and the scales are those at scale 1 over
// the factor. Any other factor rounds each value: y = x f (1 + d), |d| <= u = eps / 2, or an
// absolute 2^-1075 below the normal range. A perturbation e of a variable moves its unit
// centred vector by at most 2 |e| / |a|, |a| the norm of its centred values and |e| at most
// u |x| + sqrt(N) 2^-1075 / f, and a correlation, the inner product of two unit vectors, by at
// most the sum of those moves (to first order): the bound below on the change from scale 1.
// A factor below zero makes every value of the data negative (they are all above zero at scale
// 1) and changes no correlation: the scale of a variable comes from its largest magnitude,
// whatever the sign of its values.
struct CovScaleCase {
  const char* name;
  double factor;
  bool exact;  // the factor is a power of two
};

void PrintTo(const CovScaleCase& c, std::ostream* os) { *os << c.name; }

class CovarianceScaleTest : public ::testing::TestWithParam<CovScaleCase> {};

struct ScaledPass {
  PackedSym S;
  Vec scale, kurt;
  double mk = 0.0;
};

ScaledPass scaled_pass(const Cases& x) {
  ScaledPass r;
  RunFiles files(body_of(x));
  EXPECT_TRUE(files.ok());
  std::int32_t n = static_cast<std::int32_t>(x.size());
  calcov(
      platform::kInputUnit, n, static_cast<std::int32_t>(x[0].size()), r.S, r.scale, r.kurt, r.mk);
  return r;
}

// The correlation of variables i and j as the data stage forms it from S.
double correlation(const PackedSym& S, Index i, Index j) {
  return S(i, j) / (std::sqrt(S(i, i)) * std::sqrt(S(j, j)));
}

TEST_P(CovarianceScaleTest, CorrelationsAreFreeOfTheScale) {
  const CovScaleCase& tc = GetParam();
  const Cases x = make_data(60, 3, 2.0, 1.0, 31);
  const Cases scaled = times(x, tc.factor);
  const ScaledPass a = scaled_pass(x);
  const ScaledPass b = scaled_pass(scaled);
  const Reference r0 = reference(x);
  const Reference r1 = reference(scaled);
  const double eps = std::numeric_limits<double>::epsilon();
  const long double n = 60.0L;

  // Each variable's rounding move 2 |e| / |a| (long double: the squares of these values are
  // out of the range of doubles).
  std::vector<double> move(3);
  for (std::size_t i = 0; i < 3; ++i) {
    const long double norm_x = std::sqrt(n * (r0.mean[i] * r0.mean[i] + r0.cov[i][i]));
    const long double norm_a = std::sqrt(n * r0.cov[i][i]);
    const long double e =
        0.5L * eps * norm_x + std::sqrt(n) * std::ldexp(1.0L, -1075) / std::fabs(tc.factor);
    move[i] = static_cast<double>(2.0L * e / norm_a);
  }

  for (Index i = 1; i <= 3; ++i) {
    int e = 0;
    ASSERT_EQ(std::frexp(b.scale(i), &e), 0.5) << "not a power of two: " << fmt17(b.scale(i));
    ASSERT_TRUE(b.S(i, i) > 0.0 && std::isfinite(b.S(i, i))) << fmt17(b.S(i, i));
    ASSERT_TRUE(std::isfinite(b.kurt(i))) << fmt17(b.kurt(i));
    if (tc.exact) {
      EXPECT_EQ(b.scale(i), a.scale(i) / tc.factor);
      EXPECT_EQ(b.kurt(i), a.kurt(i));
    }
    for (Index j = 1; j <= i; ++j) {
      const auto ii = static_cast<std::size_t>(i - 1);
      const auto jj = static_cast<std::size_t>(j - 1);
      const double rho = correlation(b.S, i, j);
      const long double ref = r1.cov[ii][jj] / std::sqrt(r1.cov[ii][ii] * r1.cov[jj][jj]);
      SCOPED_TRACE("r(" + std::to_string(i) + "," + std::to_string(j) + ") " + fmt17(rho));
      // The accuracy of the pass at any scale: that of the values as held.
      EXPECT_NEAR(rho, static_cast<double>(ref), 8 * eps);
      if (tc.exact) {
        EXPECT_EQ(b.S(i, j), a.S(i, j));
        EXPECT_EQ(rho, correlation(a.S, i, j));
      } else {
        EXPECT_NEAR(rho, correlation(a.S, i, j), move[ii] + move[jj] + 8 * eps);
      }
    }
  }
  if (tc.exact) {
    EXPECT_EQ(b.mk, a.mk);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Factors,
    CovarianceScaleTest,
    ::testing::Values(CovScaleCase{"One", 1.0, true},
                      CovScaleCase{"TwoTo1020", std::ldexp(1.0, 1020), true},
                      CovScaleCase{"TwoTo600", std::ldexp(1.0, 600), true},
                      CovScaleCase{"TwoToMinus600", std::ldexp(1.0, -600), true},
                      CovScaleCase{"TwoToMinus1015", std::ldexp(1.0, -1015), true},
                      CovScaleCase{"Times1e155", 1e155, false},
                      CovScaleCase{"Times1e300", 1e300, false},
                      CovScaleCase{"Times1eMinus160", 1e-160, false},
                      CovScaleCase{"Times1eMinus170", 1e-170, false},
                      CovScaleCase{"Times1eMinus300", 1e-300, false},
                      CovScaleCase{"Times1eMinus310Subnormal", 1e-310, false},
                      CovScaleCase{"TimesMinus1e200AllNegative", -1e200, false}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

// A variable of zeros keeps the scale 1 and a zero variance (refused by the data stage); one of
// values near the largest double has finite scaled covariances.
TEST(Calcov, ScalesOfZerosAndOfTheLargestValues) {
  const double big = std::numeric_limits<double>::max();
  RunFiles files("0 " + fmt17(big) + "\n0 " + fmt17(-big) + "\n0 " + fmt17(big / 2) + "\n");
  ASSERT_TRUE(files.ok());
  std::int32_t n = 3;
  PackedSym S;
  Vec scale, kurt;
  double mk = 0.0;
  calcov(platform::kInputUnit, n, 2, S, scale, kurt, mk);
  EXPECT_EQ(scale(1), 1.0);
  EXPECT_EQ(S(1, 1), 0.0);
  EXPECT_EQ(scale(2), std::ldexp(1.0, -1023));
  // Scaled values 2 - 2^-52 times (1, -1, 1/2): mean 1/6 of that, variance (37/36) of its
  // square... computed exactly below from the scaled values themselves.
  const long double y = std::ldexp(static_cast<long double>(big), -1023);
  const long double m = y / 6.0L;
  const long double v =
      ((y - m) * (y - m) + (-y - m) * (-y - m) + (y / 2 - m) * (y / 2 - m)) / 3.0L;
  EXPECT_NEAR(S(2, 2),
              static_cast<double>(v),
              4 * std::numeric_limits<double>::epsilon() * static_cast<double>(v));
  EXPECT_TRUE(std::isfinite(kurt(2)));
}

TEST(Calmom, SingularCovariancesUseTheGeneralisedInverse) {
  RunFiles files("1 1\n2 2\n3 3\n4 4\n5 5\n");
  ASSERT_TRUE(files.ok());
  std::int32_t n = 5;
  PackedSym S, acov;
  Vec kurt;
  double mk = 0.0;
  calmom(platform::kInputUnit, n, 2, S, acov, kurt, mk);
  EXPECT_NEAR(mk, 1.7, 1e-12);
}

TEST(Calmom, WrongNumberOfCasesEndsTheRun) {
  // With an announced count of 0 only exactly 9,999,999 cases would pass.
  const BadBody table[] = {{"OneCaseShort", "1 2\n3 4\n", 3},
                           {"SlashBeforeLastValue", "1 2\n3 /\n5 6\n", 3},
                           {"NoAnnouncedCount", "1 2\n3 4\n5 6\n7 8\n", 0}};
  for (const BadBody& b : table) {
    const char* body = b.body;
    const std::int32_t announced = b.announced;
    RunFiles files(body);
    ASSERT_TRUE(files.ok());
    EXPECT_EXIT(
        {
          files.capture_console();
          run_calmom(announced, 2);
        },
        ::testing::ExitedWithCode(1),
        "");
    EXPECT_NE(files.console_text().find("* Error reading raw data; wrong number of cases!"),
              std::string::npos)
        << body;
  }
}

// A body that holds fewer cases than announced ends both passes before anything of order p^2
// is written: the covariances (and the fourth moments) keep what they held, so that a header
// that announces far more than the file holds costs no memory for them. The ending is thrown
// by the end hook so that the arrays can be read after it.
struct RunEnded {
  int status;
};

TEST(RawCases, WrongNumberOfCasesEndsBeforeTheMatricesAreWritten) {
  const BadBody table[] = {{"OneCaseShort", "1 2\n3 4\n", 3},
                           {"CaseCutByEndOfFile", "1 2\n3 4\n5\n", 3},
                           {"NoCaseAtAll", "", 0}};
  static std::string console;
  platform::set_console_sink([](std::string_view bytes) { console += bytes; });
  platform::set_end_hook([](int status) { throw RunEnded{status}; });
  for (const bool moments : {false, true}) {
    for (const BadBody& b : table) {
      SCOPED_TRACE(std::string(moments ? "calmom " : "calcov ") + b.name);
      console.clear();
      RunFiles files(b.body);
      ASSERT_TRUE(files.ok());
      std::int32_t n = b.announced;
      PackedSym S(2, 7.0);
      PackedSym acov(3, 7.0);
      Vec scale;
      Vec kurt;
      double mk = 0.0;
      int status = -1;
      try {
        if (moments) {
          calmom(platform::kInputUnit, n, 2, S, acov, kurt, mk);
        } else {
          calcov(platform::kInputUnit, n, 2, S, scale, kurt, mk);
        }
      } catch (const RunEnded& e) {
        status = e.status;
      }
      EXPECT_EQ(status, 1);
      EXPECT_NE(console.find("* Error reading raw data; wrong number of cases!"), std::string::npos)
          << console;
      for (Index k = 1; k <= S.size(); ++k) EXPECT_EQ(S.at(k), 7.0) << "S at " << k;
      for (Index k = 1; k <= acov.size(); ++k) EXPECT_EQ(acov.at(k), 7.0) << "moments at " << k;
    }
  }
  platform::set_end_hook(nullptr);
  platform::set_console_sink(nullptr);
  platform::reset_console();
}

// ----- ascovr -------------------------------------------------------------------------------

// gamma(ij, kl) of the definition, from the raw data in long double.
long double gamma_def(
    const Reference& r, std::size_t n, std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
  const long double c = (static_cast<long double>(n) - 1.0L) / static_cast<long double>(n);
  auto sd = [&](std::size_t a) { return std::sqrt(r.cov[a][a]); };
  auto rho = [&](std::size_t a, std::size_t b, std::size_t e, std::size_t f) {
    return c * moment4(r, a, b, e, f) / (sd(a) * sd(b) * sd(e) * sd(f));
  };
  const long double rij = r.cov[i][j] / (sd(i) * sd(j));
  const long double rkl = r.cov[k][l] / (sd(k) * sd(l));
  return rho(i, j, k, l) +
         0.25L * rij * rkl *
             (rho(i, i, k, k) + rho(i, i, l, l) + rho(j, j, k, k) + rho(j, j, l, l)) -
         0.5L * rij * (rho(i, i, k, l) + rho(j, j, k, l)) -
         0.5L * rkl * (rho(i, j, k, k) + rho(i, j, l, l));
}

struct AscovrRun {
  PackedSym S;
  PackedSym acov;
};

AscovrRun run_ascovr(const Cases& x) {
  AscovrRun out;
  RunFiles files(body_of(x));
  std::int32_t n = static_cast<std::int32_t>(x.size());
  Vec kurt;
  double mk = 0.0;
  calmom(
      platform::kInputUnit, n, static_cast<std::int32_t>(x[0].size()), out.S, out.acov, kurt, mk);
  ascovr(static_cast<std::int32_t>(x[0].size()), n, out.S, out.acov);
  return out;
}

class AscovrDefinition : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AscovrDefinition, CompactedCovariancesOfTheOffDiagonalCorrelations) {
  const std::size_t p = GetParam();
  const std::size_t n = 50;
  const Cases x = make_data(n, p, 1.0, 2.0, 31 + static_cast<unsigned>(p));
  const AscovrRun run = run_ascovr(x);
  const Reference r = reference(x);

  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      const long double rij = r.cov[i][j] / std::sqrt(r.cov[i][i] * r.cov[j][j]);
      EXPECT_NEAR(run.S(i + 1, j + 1), static_cast<double>(rij), 1e-13);
    }
  }
  if (p == 1) {
    const long double c = (n - 1.0L) / n;
    EXPECT_NEAR(run.acov.at(1),
                static_cast<double>(c * moment4(r, 0, 0, 0, 0) / (r.cov[0][0] * r.cov[0][0])),
                1e-12);
    return;
  }
  // Off-diagonal pairs in the order (2,1), (3,1), (3,2), (4,1), ...
  std::vector<std::pair<std::size_t, std::size_t>> off;
  for (std::size_t i = 1; i < p; ++i)
    for (std::size_t j = 0; j < i; ++j) off.emplace_back(i, j);
  Index pos = 0;
  for (std::size_t a = 0; a < off.size(); ++a) {
    for (std::size_t b = 0; b <= a; ++b) {
      ++pos;
      const long double g =
          gamma_def(r, n, off[a].first, off[a].second, off[b].first, off[b].second);
      EXPECT_NEAR(run.acov.at(pos), static_cast<double>(g), 1e-11)
          << "rank pair (" << a + 1 << "," << b + 1 << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, AscovrDefinition, ::testing::Values(1, 2, 3, 4));

TEST(Ascovr, TwoVariablesFollowTheClosedForm) {
  const Cases x = make_data(40, 2, 0.0, 1.0, 41);
  const AscovrRun run = run_ascovr(x);
  const Reference ref = reference(x);
  const long double n = 40.0L;
  const long double c = (n - 1.0L) / n;
  const long double s1 = std::sqrt(ref.cov[0][0]);
  const long double s2 = std::sqrt(ref.cov[1][1]);
  auto rho = [&](int a, int b) {  // moment with a indices 1 and b indices 2, standardised
    std::size_t idx[4];
    int k = 0;
    for (int t = 0; t < a; ++t) idx[k++] = 0;
    for (int t = 0; t < b; ++t) idx[k++] = 1;
    return moment4(ref, idx[0], idx[1], idx[2], idx[3]) /
           (std::pow(s1, static_cast<long double>(a)) * std::pow(s2, static_cast<long double>(b)));
  };
  const long double r = ref.cov[1][0] / (s1 * s2);
  const long double g =
      c * (rho(2, 2) + 0.25L * r * r * (rho(4, 0) + 2.0L * rho(2, 2) + rho(0, 4)) -
           r * (rho(3, 1) + rho(1, 3)));
  EXPECT_NEAR(run.acov.at(1), static_cast<double>(g), 1e-12);
}

TEST(Ascovr, InvariantUnderPositiveRescalingOfAVariable) {
  Cases x = make_data(60, 3, 0.5, 1.0, 51);
  const AscovrRun base = run_ascovr(x);
  for (auto& c : x) c[1] *= 37.5;
  const AscovrRun scaled = run_ascovr(x);
  for (Index pos = 1; pos <= base.S.size(); ++pos)
    EXPECT_NEAR(base.S.at(pos), scaled.S.at(pos), 1e-13);
  for (Index pos = 1; pos <= 6; ++pos) EXPECT_NEAR(base.acov.at(pos), scaled.acov.at(pos), 1e-12);
}

TEST(Ascovr, NormalDataGiveNearlyTheNormalTheoryVariance) {
  // For bivariate normal data the variance of r is close to (1 - r^2)^2 (times (N-1)/N).
  std::mt19937_64 gen(61);
  std::normal_distribution<double> z;
  const double rho = 0.6;
  Cases x(20000, std::vector<double>(2));
  for (auto& c : x) {
    const double a = z(gen);
    const double b = z(gen);
    c[0] = a;
    c[1] = rho * a + std::sqrt(1.0 - rho * rho) * b;
  }
  const AscovrRun run = run_ascovr(x);
  const double r = run.S(2, 1);
  EXPECT_NEAR(run.acov.at(1), (1.0 - r * r) * (1.0 - r * r), 0.05);
}

}  // namespace
}  // namespace kelm::dataprep
