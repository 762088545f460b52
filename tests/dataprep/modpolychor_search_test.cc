// The bracketing search and Brent's search with derivatives, on analytic functions, and the stop
// of a search that fails.

#include "dataprep/modpolychor_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "tests/support/files.h"

namespace kelm::dataprep {
namespace {

struct Counted {
  double (*f)(double);
  int calls = 0;
  double operator()(double x) {
    ++calls;
    return f(x);
  }
};

double parabola(double x) { return (x - 2.0) * (x - 2.0) + 1.0; }
double unit_parabola(double x) { return (x - 1.0) * (x - 1.0); }

void expect_bracket(double a, double b, double c, double fa, double fb, double fc) {
  EXPECT_GT((b - a) * (c - b), 0.0) << std::setprecision(17) << a << " " << b << " " << c;
  EXPECT_LE(fb, fa);
  EXPECT_LT(fb, fc);
}

// ---------------------------------------------------------------------------------------------
// mnbrak

struct BracketCase {
  const char* name;
  double (*f)(double);
  double a, b;
  double minimum;
};

class MnbrakAnalytic : public ::testing::TestWithParam<BracketCase> {};

TEST_P(MnbrakAnalytic, BracketsTheMinimum) {
  const BracketCase t = GetParam();
  double a = t.a, b = t.b, c = 0, fa = 0, fb = 0, fc = 0;
  mnbrak_on(t.f, a, b, c, fa, fb, fc);
  expect_bracket(a, b, c, fa, fb, fc);
  EXPECT_EQ(fa, t.f(a));
  EXPECT_EQ(fb, t.f(b));
  EXPECT_EQ(fc, t.f(c));
  EXPECT_GT((t.minimum - std::fmin(a, c)) * (std::fmax(a, c) - t.minimum), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Functions,
    MnbrakAnalytic,
    ::testing::Values(
        BracketCase{"ParabolaFromTheLeft", parabola, 0.0, 0.1, 2.0},
        BracketCase{"ParabolaUphillStartSwaps", parabola, 0.1, 0.0, 2.0},
        BracketCase{"ParabolaFarAway", parabola, -300.0, -299.0, 2.0},
        BracketCase{"Cosine", [](double x) { return std::cos(x); }, 0.5, 0.6, M_PI},
        BracketCase{"Quartic", [](double x) { return std::pow(x + 0.3, 4); }, 0.9, 0.8, -0.3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Equal values at a and b: no swap, the walk goes from a towards b; three evaluations when the
// first c already lies uphill.
TEST(Mnbrak, EqualStartValuesKeepTheOrder) {
  Counted f{unit_parabola};
  double a = 0.0, b = 2.0, c = 0, fa = 0, fb = 0, fc = 0;
  mnbrak_on(f, a, b, c, fa, fb, fc);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 2.0);
  EXPECT_EQ(c, 2.0 + kGold * 2.0);
  EXPECT_EQ(f.calls, 3);
}

// fc equal to fb does not end the walk: the bracket must hold a value strictly above fb.
TEST(Mnbrak, EqualValueAtCGoesOn) {
  const auto f = [](double x) { return x < 1.0 ? 2.0 - x : (x > 5.0 ? 1.0 + (x - 5.0) : 1.0); };
  double a = 0.0, b = 1.0, c = 0, fa = 0, fb = 0, fc = 0;
  mnbrak_on(f, a, b, c, fa, fb, fc);
  expect_bracket(a, b, c, fa, fb, fc);
  EXPECT_NE(c, 1.0 + kGold);
  EXPECT_GT(c, 5.0);
}

// ---------------------------------------------------------------------------------------------
// dbrent

struct MinimumCase {
  const char* name;
  double (*f)(double);
  double (*g)(double);
  double a, b, c;
  double xmin;
};

class DbrentAnalytic : public ::testing::TestWithParam<MinimumCase> {};

TEST_P(DbrentAnalytic, ConvergesToTheMinimum) {
  const MinimumCase t = GetParam();
  const double tol = 1e-8;
  double xmin = 0.0;
  const double fmin = dbrent_on(t.f, t.g, t.a, t.b, t.c, tol, xmin);
  EXPECT_NEAR(xmin, t.xmin, 4 * tol * (1 + std::fabs(t.xmin))) << std::setprecision(17) << xmin;
  // The result is the value at xmin as evaluated during the search.
  EXPECT_EQ(fmin, t.f(xmin));
  // The bracket given the other way round gives the same search.
  double xmin2 = 0.0;
  const double fmin2 = dbrent_on(t.f, t.g, t.c, t.b, t.a, tol, xmin2);
  EXPECT_EQ(xmin2, xmin);
  EXPECT_EQ(fmin2, fmin);
}

INSTANTIATE_TEST_SUITE_P(
    Functions,
    DbrentAnalytic,
    ::testing::Values(MinimumCase{"Parabola",
                                  [](double x) { return (x - 0.3) * (x - 0.3) + 1.0; },
                                  [](double x) { return 2.0 * (x - 0.3); },
                                  0.0,
                                  0.5,
                                  1.0,
                                  0.3},
                      MinimumCase{"Cosine",
                                  [](double x) { return std::cos(x); },
                                  [](double x) { return -std::sin(x); },
                                  2.0,
                                  3.0,
                                  4.5,
                                  M_PI},
                      MinimumCase{"Skewed",
                                  [](double x) { return std::exp(x) - 2.0 * x; },
                                  [](double x) { return std::exp(x) - 2.0; },
                                  -1.0,
                                  0.2,
                                  3.0,
                                  M_LN2},
                      MinimumCase{"LogLikelihoodShape",
                                  [](double x) { return -std::log(1 - x * x) - 0.8 * x; },
                                  [](double x) { return 2 * x / (1 - x * x) - 0.8; },
                                  -0.9,
                                  0.0,
                                  0.95,
                                  0.35078105935821224}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A value of 1e30 beyond a bound only moves an end of the interval: never the answer.
TEST(Dbrent, NeverTakesAPointBeyondTheBound) {
  const auto f = [](double x) { return x > 0.999 ? 1e30 : -x; };
  const auto g = [](double) { return -1.0; };
  double xmin = 0.0;
  const double fmin = dbrent_on(f, g, 0.5, 0.9, 1.2, 1e-8, xmin);
  EXPECT_LE(xmin, 0.999);
  EXPECT_GT(xmin, 0.998);
  EXPECT_LT(fmin, 0.0);
}

// A derivative that is not finite (infinite or not a number) steers no step: where it is not
// finite the search goes on by golden sections of the function values and still reaches the
// minimum. The bracket has the shape that the bracketing search gives a strong negative
// correlation: the start point at -0.44, the far end at -0.999.
struct SlopeCase {
  const char* name;
  double slope;   // the value of the derivative where it is not finite
  double lo, hi;  // the derivative is not finite strictly between lo and hi
};

class DbrentWithoutSlope : public ::testing::TestWithParam<SlopeCase> {};

TEST_P(DbrentWithoutSlope, ReachesTheMinimumByFunctionValues) {
  const SlopeCase t = GetParam();
  const auto f = [](double x) { return (x + 0.81) * (x + 0.81); };
  const auto g = [&t](double x) { return x > t.lo && x < t.hi ? t.slope : 2.0 * (x + 0.81); };
  const double tol = 1e-8;
  double xmin = 0.0;
  const double fmin = dbrent_on(f, g, -0.43, -0.44, -0.999, tol, xmin);
  EXPECT_NEAR(xmin, -0.81, 4 * tol * 1.81) << std::setprecision(17) << xmin;
  EXPECT_EQ(fmin, f(xmin));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Slopes,
    DbrentWithoutSlope,
    ::testing::Values(SlopeCase{"PlusInfinityNearTheStart", kInf, -0.6, 0.0},
                      SlopeCase{"MinusInfinityNearTheStart", -kInf, -0.6, 0.0},
                      SlopeCase{"NotANumberNearTheStart", std::nan(""), -0.6, 0.0},
                      SlopeCase{"PlusInfinityEverywhere", kInf, -2.0, 2.0},
                      SlopeCase{"NotANumberEverywhere", std::nan(""), -2.0, 2.0},
                      SlopeCase{"MinusInfinityAtTheFarEnd", -kInf, -2.0, -0.9}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------------------------
// Failures end the run through nrerror: exit status 1, the stop text on standard error and the
// message on the console.

std::string console_of_death(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void console_to(const std::string& path) {
  if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
}

// With no relative tolerance the interval can never become narrow enough.
void dbrent_without_tolerance(const std::string& console) {
  console_to(console);
  double xmin = 0.0;
  (void)dbrent_on([](double x) { return (x - 0.3) * (x - 0.3); },
                  [](double x) { return 2.0 * (x - 0.3); },
                  0.0,
                  0.5,
                  1.0,
                  0.0,
                  xmin);
}

// A function that falls without bound: the steps grow until the value is -infinity.
void mnbrak_unbounded(const std::string& console) {
  console_to(console);
  double a = 0.0, b = 1.0, c, fa, fb, fc;
  mnbrak_on([](double x) { return -x; }, a, b, c, fa, fb, fc);
}

// A constant function stays finite wherever the walk goes: only the expansion limit ends it.
void mnbrak_flat(const std::string& console) {
  console_to(console);
  double a = 0.0, b = 1.0, c, fa, fb, fc;
  mnbrak_on([](double) { return 1.0; }, a, b, c, fa, fb, fc);
}

struct FailureCase {
  const char* name;
  void (*run)(const std::string&);
  const char* console;
};

class SearchFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SearchFailure, EndsThroughNrerror) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FailureCase t = GetParam();
  // The child of the death test runs the test again and is given the same folder.
  const testsupport::TempDir dir;
  const std::string path = dir.file("console.txt");
  EXPECT_EXIT(t.run(path), ::testing::ExitedWithCode(1), "^program terminated by nrerror\n$");
  EXPECT_NE(console_of_death(path).find(t.console), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Searches,
    SearchFailure,
    ::testing::Values(
        FailureCase{"DbrentIterationLimit",
                    dbrent_without_tolerance,
                    "nrerror: dbrent: exceeded maximum iterations"},
        FailureCase{"MnbrakValueNotFinite", mnbrak_unbounded, "nrerror: mnbrak: no bracket found"},
        FailureCase{"MnbrakExpansionLimit", mnbrak_flat, "nrerror: mnbrak: no bracket found"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kelm::dataprep
