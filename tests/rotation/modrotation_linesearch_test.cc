#include "rotation/modrotation_linesearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tests/rotation/rotation_test_util.h"

namespace kelm::rotation {
namespace {

using testsupport::fmt17;

// A function of one real with an evaluation counter.
struct Counted {
  std::function<double(double)> fn;
  int calls = 0;
  double operator()(double x, int& status) {
    ++calls;
    status = 0;
    return fn(x);
  }
};

struct AnalyticCase {
  const char* name;
  std::function<double(double)> fn;
  double ax;
  double bx;
  double xmin;  // the local minimum the search must find from (ax, bx)
};

class AnalyticLineSearch : public ::testing::TestWithParam<AnalyticCase> {};

// Bracketing from two points, then Brent's search, finds the minimiser to within the stopping
// width tol (|x| + 1) (times a small factor for the parabola's last step).
TEST_P(AnalyticLineSearch, BracketThenBrentFindTheMinimum) {
  const AnalyticCase& c = GetParam();
  Counted f{c.fn};
  double ax = c.ax;
  double bx = c.bx;
  double cx = 0.0;
  double fb = 0.0;
  ASSERT_TRUE(rotbrack(ax, bx, cx, fb, f)) << c.name;
  // A bracket: bx strictly between ax and cx, f(bx) below f(cx) and not above f(ax).
  EXPECT_GT((bx - ax) * (cx - bx), 0.0) << fmt17(ax) << " " << fmt17(bx) << " " << fmt17(cx);
  int st = 0;
  EXPECT_EQ(fb, f(bx, st));
  EXPECT_LT(fb, f(cx, st));
  EXPECT_LE(fb, f(ax, st));

  for (double tol : {0.0005, 1e-6}) {
    double x = bx;
    double fx = fb;
    double t = tol;
    int iters = 0;
    ASSERT_EQ(rotbrent(t, ax, x, cx, fx, iters, f), 0) << c.name;
    EXPECT_EQ(t, tol);
    EXPECT_GE(iters, 1);
    EXPECT_NEAR(x, c.xmin, 4.0 * tol * (std::fabs(c.xmin) + 1.0)) << c.name << " tol " << tol;
    EXPECT_EQ(fx, c.fn(x));
    EXPECT_LE(fx, fb);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Functions,
    AnalyticLineSearch,
    ::testing::Values(
        AnalyticCase{
            "Parabola", [](double x) { return (x - 0.3) * (x - 0.3) + 1.0; }, 0.0, 0.1, 0.3},
        AnalyticCase{
            "ParabolaUphillStart", [](double x) { return (x - 0.3) * (x - 0.3); }, 2.0, 3.0, 0.3},
        AnalyticCase{"Quartic",
                     [](double x) { return std::pow(x + 2.0, 4) - x; },
                     0.0,
                     0.5,
                     -2.0 + std::cbrt(0.25)},
        AnalyticCase{"Cosine", [](double x) { return std::cos(x); }, 2.0, 2.5, M_PI},
        AnalyticCase{"FarMinimum",
                     [](double x) { return std::log(1.0 + (x - 40.0) * (x - 40.0)); },
                     0.0,
                     0.05,
                     40.0},
        AnalyticCase{
            "NegativeValues", [](double x) { return -std::exp(-x * x); }, -1.0, -0.9, 0.0}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(Rotbrack, UphillStartExchangesThePoints) {
  Counted f{[](double x) { return (x - 0.3) * (x - 0.3); }};
  double ax = 1.0;
  double bx = 2.0;  // f(bx) > f(ax): the search runs from 2 through 1 downhill
  double cx = 0.0;
  double fb = 0.0;
  ASSERT_TRUE(rotbrack(ax, bx, cx, fb, f));
  EXPECT_LT(cx, bx);
  EXPECT_LT(bx, ax);
}

TEST(Rotbrack, DefaultExpansionGrowsByTheGoldenRatio) {
  // A linear function falls for ever: the bracket's first trial point is bx + 1.618034 (bx -
  // ax), and the search gives up instead of looping.
  std::vector<double> xs;
  auto f = [&xs](double x, int& status) {
    status = 0;
    xs.push_back(x);
    return -x;
  };
  double ax = 0.0;
  double bx = 1.0;
  double cx = 0.0;
  double fb = 0.0;
  EXPECT_FALSE(rotbrack(ax, bx, cx, fb, f));
  ASSERT_GE(xs.size(), 3u);
  EXPECT_EQ(xs[2], 1.0 + kBrackGold * 1.0);
}

TEST(Rotbrack, FlatOrUndefinedFunctionsGiveNoBracket) {
  double ax = 0.0;
  double bx = 0.05;
  double cx = 0.0;
  double fb = 0.0;
  Counted flat{[](double) { return 2.0; }};
  EXPECT_FALSE(rotbrack(ax, bx, cx, fb, flat));
  EXPECT_LE(flat.calls, 2 * kBrackMaxRounds + 4);

  ax = 0.0;
  bx = 0.05;
  Counted nan{[](double) { return std::numeric_limits<double>::quiet_NaN(); }};
  EXPECT_FALSE(rotbrack(ax, bx, cx, fb, nan));
  EXPECT_EQ(nan.calls, 3);
}

TEST(Rotbrent, MiddlePointAlreadyConvergedMakesNoEvaluation) {
  Counted f{[](double x) { return x * x; }};
  double tol = 0.01;
  double bx = 0.0;
  double fb = 0.0;
  int iters = 0;
  // Width 0.02 around 0 is within 2 tol1 - 0.5 (b - a) = 0.02 - 0.01.
  ASSERT_EQ(rotbrent(tol, -0.01, bx, 0.01, fb, iters, f), 0);
  EXPECT_EQ(iters, 1);
  EXPECT_EQ(f.calls, 0);
  EXPECT_EQ(bx, 0.0);
}

TEST(Rotbrent, ZeroToleranceIsRaisedAndWrittenBack) {
  Counted f{[](double x) { return (x - 0.01) * (x - 0.01); }};
  double tol = 0.0;
  double bx = 0.0;
  double fb = 0.01 * 0.01;
  int iters = 0;
  ASSERT_EQ(rotbrent(tol, -0.1, bx, 0.1, fb, iters, f), 0);
  EXPECT_EQ(tol, kBrentMinTol);
  EXPECT_NEAR(bx, 0.01, 4.0 * kBrentMinTol);
  EXPECT_EQ(iters, f.calls + 1);
}

TEST(Rotbrent, StoppingWidthScalesWithTheStep) {
  // Near 0 the search stops when the bracket is about 4 tol wide; near 1 about twice that.
  for (double centre : {0.0, 1.0}) {
    Counted f{[centre](double x) { return (x - centre) * (x - centre); }};
    double tol = 1e-3;
    double bx = centre + 0.2;
    double fb = (bx - centre) * (bx - centre);
    int iters = 0;
    ASSERT_EQ(rotbrent(tol, centre - 0.5, bx, centre + 0.5, fb, iters, f), 0);
    EXPECT_NEAR(bx, centre, 4.0 * tol * (std::fabs(centre) + 1.0)) << centre;
  }
}

TEST(Shft, FollowsTheStatedOrderWithAliasedArguments) {
  double x = 1.0;
  double y = 2.0;
  shft(x, y, x, 5.0);  // x = y; y = x (now 2); x = 5
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(y, 2.0);
  double a = 1.0;
  double b = 2.0;
  swap(a, b);
  EXPECT_EQ(a, 2.0);
  EXPECT_EQ(b, 1.0);
}

// A failed evaluation stops the search at once: status 2, the iteration of that evaluation,
// and the bracket's middle point and value as they came in. The evaluation fails here from the
// third call on, after two valid ones that the search keeps going by.
TEST(Rotbrent, FailedEvaluationStopsTheSearch) {
  int calls = 0;
  auto f = [&calls](double x, int& status) {
    ++calls;
    status = calls >= 3 ? 1 : 0;
    return (x - 0.7) * (x - 0.7);
  };
  double tol = 1e-3;
  double bx = 0.1;
  double fb = 0.36;
  int iters = 0;
  EXPECT_EQ(rotbrent(tol, 0.0, bx, 1.0, fb, iters, f), 2);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(iters, 3);
  EXPECT_EQ(bx, 0.1);
  EXPECT_EQ(fb, 0.36);
}

}  // namespace
}  // namespace kelm::rotation
