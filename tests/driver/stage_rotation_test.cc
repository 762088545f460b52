// The rotation stage on a prepared run state: set-up and row weights, the starts and their
// solutions, the chained rotation, the solution table and its frequencies.

#include "driver/stage_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_state.h"
#include "driver/stages.h"
#include "platform/clock.h"
#include "platform/console_hooks.h"
#include "platform/listio.h"
#include "platform/parallel.h"
#include "platform/parallel_testing.h"
#include "rotation/modrotation.h"
#include "rotation/modrotation_testing.h"
#include "rotation/modrotcrit.h"
#include "tests/dataprep/moddprocess_test_support.h"
#include "tests/driver/failing_allocation.h"
#include "tests/rotation/rotation_test_util.h"
#include "tests/support/numeric.h"
#include "tests/support/report_capture.h"
#include "tests/support/thread_count.h"

namespace kelm::driver {
namespace {

using dataprep::testing::RunFiles;
using rotation::test::max_abs_diff;
using rotation::test::reproduced;
using testsupport::box;
using testsupport::fmt17;
using util::ColMat;
using util::Index;

// Unrotated loadings of simple structure turned away from it.
ColMat unrotated(Index p, Index m, std::uint64_t seed) {
  return rotation::test::turned(rotation::test::simple_structure(p, m, seed), seed + 1);
}

// A run state as the fit stage leaves it for a loading matrix given as data, with the option
// checks' replacements of unset codes and standard errors off.
RunState prepared(const ColMat& loadings) {
  RunState st;
  const Index p = loadings.rows();
  const Index m = loadings.cols();
  st.Nvar = static_cast<std::int32_t>(p);
  st.Ncases = 100;
  st.DataType = kDataLoadings;
  st.PRNGSeed = 12345;
  st.kw.NUMFACT = static_cast<std::int32_t>(m);
  st.kw.TYPROT = 1;
  st.kw.ROWWT1 = 1;
  st.kw.ROWWT2 = 1;
  st.kw.FNAME = "CF-VARIMAX";
  st.kw.NOSER = 1;
  for (Index i = 1; i <= p; ++i) st.VarNames.emplace_back("V" + std::to_string(i));
  for (Index j = 1; j <= m; ++j) st.FacNames.emplace_back("Fac" + std::to_string(j));
  st.SMCs.assign(p);
  st.PhiMat.assign(m);
  st.FacMat = loadings;
  return st;
}

struct StageRun {
  Next next;
  std::vector<std::string> report;
};

StageRun run_stage(RunState& st) {
  RunFiles files("");
  EXPECT_TRUE(files.ok());
  StageRun r;
  r.next = rotation_stage(st);
  r.report = files.report_lines();
  return r;
}

std::ptrdiff_t count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return count(lines, line) > 0;
}

// Index of the first line from `from` on that equals `line`, or -1.
std::ptrdiff_t find(const std::vector<std::string>& lines,
                    const std::string& line,
                    std::ptrdiff_t from = 0) {
  const auto it = std::find(lines.begin() + from, lines.end(), line);
  return it == lines.end() ? -1 : it - lines.begin();
}

bool has_head(const std::vector<std::string>& lines, const std::string& text) {
  return contains(lines, " | " + text + " |");
}

double crit_of(const util::CritName& name,
               const ColMat& a,
               double par,
               const ColMat* t = nullptr,
               const util::IntMat* w = nullptr) {
  return rotation::critval(*rotation::find_criterion(name), a, par, t, w);
}

// Rows of A divided by the divisors w (the loadings a weighted rotation works on).
ColMat weighted_rows(const ColMat& a, const util::Vec& w) {
  ColMat b = a;
  for (Index i = 1; i <= a.rows(); ++i) {
    for (Index j = 1; j <= a.cols(); ++j) b(i, j) = a(i, j) * (1.0 / w(i));
  }
  return b;
}

// Two columns whose second is nearly twice the first: an oblique step of factor 1 towards
// factor 2 lowers geomin all along its grid, so under NOMIN 1 no local minimum is found.
ColMat collinear_pair() {
  const ColMat l = rotation::test::simple_structure(8, 2, 121);
  ColMat a(8, 2);
  for (Index i = 1; i <= 8; ++i) {
    a(i, 1) = 0.5 + 0.05 * l(i, 1);
    a(i, 2) = 2.0 * a(i, 1) + 0.02 * l(i, 2);
  }
  return a;
}

// ---------------------------------------------------------------------------------------------
// Set-up

TEST(RotationSetUp, KaiserAndCuretonMulaikDivisorsOfTheUnrotatedLoadings) {
  const ColMat l = unrotated(8, 2, 11);
  RunState st = prepared(l);
  const StageRun r = run_stage(st);

  // Kaiser divisors: the row lengths.
  for (Index i = 1; i <= 8; ++i) {
    const double len = std::sqrt(l(i, 1) * l(i, 1) + l(i, 2) * l(i, 2));
    EXPECT_NEAR(st.KaiserWts(i), len, 1e-15) << i;
  }
  // Cureton-Mulaik divisors: the row length over the row's weight, from the angle of the row
  // with the first principal axis of the loadings (the eigenvector of L'L of the largest
  // eigenvalue); with two factors the reference angle is 45 degrees.
  double a11 = 0.0, a12 = 0.0, a22 = 0.0;
  for (Index i = 1; i <= 8; ++i) {
    a11 += l(i, 1) * l(i, 1);
    a12 += l(i, 1) * l(i, 2);
    a22 += l(i, 2) * l(i, 2);
  }
  const double phi = 0.5 * std::atan2(2.0 * a12, a11 - a22);
  const double h = 1.5707963705062866;
  const double theta0 = std::acos(1.0 / std::sqrt(2.0));
  for (Index i = 1; i <= 8; ++i) {
    const double len = st.KaiserWts(i);
    const double x = std::fabs((std::cos(phi) * l(i, 1) + std::sin(phi) * l(i, 2)) / len);
    const double a = std::acos(std::min(1.0, x));
    const double t =
        x >= 1.0 / std::sqrt(2.0) ? (theta0 - a) * h / theta0 : (a - theta0) * h / (h - theta0);
    const double wt = std::cos(t) * std::cos(t) + 0.001;
    EXPECT_NEAR(st.RowWts(i), len / wt, 1e-7 * len / wt) << i;
  }

  // The table: the title, then the heading, the two lines, the rows of the three weights.
  ASSERT_GE(r.report.size(), 20u);
  EXPECT_EQ(r.report[0], " ********************");
  EXPECT_EQ(r.report[1], " * Rotation Details *");
  EXPECT_EQ(r.report[3], " ");
  const std::vector<std::string> h3 = box("Row Weights (Not Necessarily Used!)");
  EXPECT_EQ(std::vector<std::string>(r.report.begin() + 4, r.report.begin() + 7), h3);
  EXPECT_EQ(r.report[8], "  Kaiser weights, Cureton-Mulaik weights, and");
  EXPECT_EQ(r.report[9], "  their products (final Cureton-Mulaik weights)");
  EXPECT_EQ(r.report[10], " ");
  for (Index i = 1; i <= 8; ++i) {
    const std::string& row = r.report[static_cast<std::size_t>(10 + i)];
    ASSERT_EQ(row.size(), 47u) << row;
    EXPECT_EQ(row.substr(0, 11), "   V" + std::to_string(i) + std::string(6, ' '));
    const double kaiser = std::stod(row.substr(11, 12));
    const double cm = std::stod(row.substr(23, 12));
    const double product = std::stod(row.substr(35, 12));
    EXPECT_NEAR(kaiser, 1.0 / st.KaiserWts(i), 0.0005) << row;
    EXPECT_NEAR(cm, st.KaiserWts(i) / st.RowWts(i), 0.0005) << row;
    EXPECT_NEAR(product, 1.0 / st.RowWts(i), 0.0005) << row;
  }
  EXPECT_EQ(r.report[19], " ");
  // UnrotMat leaves the stage holding the unrotated loadings; SERMat and SERPhi have their
  // sizes.
  EXPECT_EQ(max_abs_diff(st.UnrotMat, l), 0.0);
  EXPECT_EQ(st.SERMat.rows(), 8);
  EXPECT_EQ(st.SERMat.cols(), 2);
  EXPECT_EQ(st.SERPhi.order(), 2);
}

// Unrotated loadings turned to principal axes: a principal-axes sweep of them makes its
// m(m-1)/2 pair steps and turns nothing.
ColMat principal_axes(Index p, Index m, std::uint64_t seed) {
  ColMat l = unrotated(p, m, seed);
  EXPECT_EQ(rotation::rotprinco(l), 0);
  return l;
}

// A principal-axes sweep that reaches its step limit (lowered by the test hook) leaves no
// Cureton-Mulaik weights: the set-up's table, or a chained rotation's weights of the first
// solution, end the run with "* Error computing Curma weights" on the console and in the
// report, instead of showing or using weights of loadings the sweep did not turn.
TEST(RotationSetUp, CuretonMulaikWeightsWithoutPrincipalAxesEndTheRun) {
  struct Case {
    const char* label;
    ColMat loadings;
    long limit;
    std::int32_t typrot;
  };
  const Case cases[] = {
      // The table's sweep of loadings away from principal axes.
      {"table", unrotated(8, 3, 13), 1, 1},
      // The table's sweep turns nothing, the second rotation's of the first solution does.
      {"second rotation", principal_axes(8, 3, 15), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunState st = prepared(c.loadings);
    st.kw.TYPROT = c.typrot;
    st.kw.FNAME2 = "CF-VARIMAX";
    st.kw.ROWWT2 = 3;
    std::string console;
    static std::string* sink = nullptr;
    sink = &console;
    platform::set_console_sink([](std::string_view bytes) { sink->append(bytes); });
    rotation::for_tests::set_principal_axes_step_limit(c.limit);
    const StageRun r = run_stage(st);
    rotation::for_tests::reset_rotation_state();
    platform::set_console_sink(nullptr);
    EXPECT_EQ(r.next, Next::kEndRun);
    EXPECT_TRUE(st.ErrorFlag);
    ASSERT_GE(r.report.size(), 2u);
    EXPECT_EQ(r.report[r.report.size() - 2], " * Error computing Curma weights");
    EXPECT_EQ(r.report.back(), " ");
    EXPECT_NE(console.find("* Error computing Curma weights"), std::string::npos) << console;
    // The table is written only from weights of principal axes; the second case shows its
    // first solution before the failure.
    EXPECT_EQ(has_head(r.report, "Row Weights (Not Necessarily Used!)"), c.typrot == 3);
    EXPECT_EQ(has_head(r.report, "CF-VARIMAX Rotated Factor Matrix"), c.typrot == 3);
  }
}

TEST(RotationSetUp, OneFactorHasNoRowWeightTable) {
  ColMat l(5, 1);
  for (Index i = 1; i <= 5; ++i) l(i, 1) = 0.3 + 0.1 * static_cast<double>(i);
  RunState st = prepared(l);
  const StageRun r = run_stage(st);
  ASSERT_GE(r.report.size(), 5u);
  EXPECT_EQ(r.report[1], " * Rotation Details *");
  EXPECT_EQ(r.report[3], " ");
  EXPECT_EQ(r.report[5], " | CF-VARIMAX Rotated Factor Matrix |");
  EXPECT_FALSE(has_head(r.report, "Row Weights (Not Necessarily Used!)"));
  // The Cureton-Mulaik divisors of one factor are 1: no weighting can be undefined.
  for (Index i = 1; i <= 5; ++i) EXPECT_EQ(st.RowWts(i), 1.0);
}

TEST(RotationSetUp, IterationChannelFromIterinfo) {
  struct Case {
    std::int32_t iterinfo;
    std::int32_t channel;
  };
  for (const Case c : {Case{1, 9}, Case{0, 0}, Case{2, 0}, Case{-1, 0}}) {
    RunState st = prepared(unrotated(6, 2, 21));
    st.kw.ITERINFO = c.iterinfo;
    const StageRun r = run_stage(st);
    EXPECT_EQ(st.IterChannel, c.channel) << c.iterinfo;
    EXPECT_EQ(st.kw.ITERINFO, c.iterinfo);  // the keyword keeps its value
    EXPECT_EQ(has_head(r.report, "Iteration Information"), c.channel != 0) << c.iterinfo;
    // With the channel the rotation's iteration table follows the heading.
    EXPECT_EQ(contains(r.report, "       Switched to Minimum Bracketing Procedure..."),
              c.channel != 0)
        << c.iterinfo;
  }
}

TEST(RotationSetUp, SeedZeroTakesTheClockCount) {
  for (const std::int32_t starts : {0, 1}) {
    RunState st = prepared(unrotated(6, 2, 31));
    st.PRNGSeed = 0;
    st.kw.RNDSTARTS = starts;
    const StageRun r = run_stage(st);
    if (starts == 0) {
      EXPECT_EQ(st.PRNGSeed, platform::clock_count());
    } else {
      EXPECT_EQ(st.StartSeed, platform::clock_count());
      EXPECT_TRUE(has_head(r.report, "PRNG Seed:  " + std::to_string(platform::clock_count())));
    }
  }
}

TEST(RotationSetUp, RandomStartsRefusedFromADegenerateSeed) {
  const std::int32_t mask = 123459876;
  const std::int32_t modulus = 2147483647;
  for (const std::int32_t seed : {mask, mask ^ modulus, mask ^ -modulus}) {
    RunState st = prepared(unrotated(6, 2, 41));
    st.PRNGSeed = seed;
    st.kw.RNDSTARTS = 3;
    const StageRun r = run_stage(st);
    EXPECT_EQ(r.next, Next::kEndRun);
    EXPECT_TRUE(st.ErrorFlag);
    ASSERT_GE(r.report.size(), 2u);
    const std::vector<std::string> tail(r.report.end() - 2, r.report.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{" * Error: Invalid PRNG seed for random starts!",
                                        " *        " + std::to_string(seed)}));
    EXPECT_FALSE(has_head(r.report, "CF-VARIMAX Rotated Factor Matrix"));

    // Without random starts the seed is not used and the run goes on.
    RunState one = prepared(unrotated(6, 2, 41));
    one.PRNGSeed = seed;
    const StageRun r1 = run_stage(one);
    EXPECT_FALSE(one.ErrorFlag);
    EXPECT_TRUE(has_head(r1.report, "CF-VARIMAX Rotated Factor Matrix"));
  }
}

// ---------------------------------------------------------------------------------------------
// Starts and solutions

struct TypeCase {
  std::int32_t typrot;
  const char* fname;
  double fpar1;
  const char* fname2;
  double fpar2;
  std::int32_t rowwt1;
  std::int32_t rowwt2;
};

class RotationTypes : public ::testing::TestWithParam<TypeCase> {};

// Every rotation type keeps L Phi L' of the unrotated loadings; the last rotation decides
// whether Phi stays the identity. The criterion value kept is the criterion of the returned
// loadings, evaluated in full (on the weighted rows when the last rotation was weighted).
TEST_P(RotationTypes, KeepTheReproducedCorrelations) {
  const TypeCase& c = GetParam();
  const ColMat l = unrotated(12, 3, 51);
  RunState st = prepared(l);
  st.kw.TYPROT = c.typrot;
  st.kw.FNAME = c.fname;
  st.kw.FPAR1 = c.fpar1;
  st.kw.FNAME2 = c.fname2;
  st.kw.FPAR2 = c.fpar2;
  st.kw.ROWWT1 = c.rowwt1;
  st.kw.ROWWT2 = c.rowwt2;
  const StageRun r = run_stage(st);
  EXPECT_EQ(r.next, Next::kEndRun);
  EXPECT_FALSE(st.ErrorFlag);
  EXPECT_EQ(st.RotStatus, 0);

  const bool last_oblique = c.typrot == 2 || c.typrot == 4 || c.typrot == 5;
  const ColMat before = reproduced(l);
  const ColMat after = last_oblique ? reproduced(st.FacMat, &st.PhiMat) : reproduced(st.FacMat);
  EXPECT_LT(max_abs_diff(before, after), 1e-10);
  if (!last_oblique) {
    for (Index i = 1; i <= 3; ++i) {
      for (Index j = 1; j <= i; ++j) EXPECT_EQ(st.PhiMat(i, j), i == j ? 1.0 : 0.0);
    }
  }

  const bool chained = c.typrot >= 3;
  const util::CritName last = chained ? c.fname2 : c.fname;
  const double par = chained ? c.fpar2 : c.fpar1;
  const std::int32_t rowwt = chained ? c.rowwt2 : c.rowwt1;
  if (rowwt == 1) {
    EXPECT_EQ(st.fval, crit_of(last, st.FacMat, par)) << fmt17(st.fval);
  } else if (!chained) {
    const double f = crit_of(last, weighted_rows(st.FacMat, st.RowWts), par);
    EXPECT_NEAR(st.fval, f, 1e-12 * std::fabs(f)) << fmt17(st.fval) << " " << fmt17(f);
  }

  const std::string first_head = std::string(c.fname) + " Rotated Factor Matrix";
  EXPECT_EQ(count(r.report, " | " + first_head + " |"), 1);
  if (chained) {
    const std::string second_head = std::string(c.fname2) + " Rotated Factor Matrix";
    const std::ptrdiff_t a = find(r.report, " | " + first_head + " |");
    const std::ptrdiff_t b = find(r.report, " | " + second_head + " |", a + 1);
    EXPECT_GT(b, a);
  }
  // Every solution is followed by its factor correlations.
  EXPECT_EQ(count(r.report, " | Factor Correlations |"), chained ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    All,
    RotationTypes,
    ::testing::Values(TypeCase{1, "CF-VARIMAX", -1.0, "", -1.0, 1, 1},
                      TypeCase{2, "GEOMIN", 0.01, "", -1.0, 1, 1},
                      TypeCase{1, "CF-QUARTIMAX", -1.0, "GEOMIN", 0.01, 2, 1},
                      TypeCase{2, "INFOMAX", -1.0, "", -1.0, 3, 1},
                      TypeCase{3, "CF-VARIMAX", -1.0, "MINENT1", -1.0, 1, 1},
                      TypeCase{4, "CF-VARIMAX", -1.0, "GEOMIN", 0.01, 1, 1},
                      TypeCase{5, "GEOMIN", 0.01, "CRAWFER", 0.2, 2, 3},
                      TypeCase{4, "CF-EQUAMAX", -1.0, "CF-PARSIMAX", -1.0, 3, 2},
                      TypeCase{5, "GEOMIN", 0.01, "CF-QUARTIMAX", -1.0, 1, 3}));

TEST(RotationStarts, WhereTheStageGoesAfterTheStarts) {
  struct Case {
    std::int32_t rndstarts;
    std::int32_t noser;
    Next next;
    bool frequencies;
  };
  const Case cases[] = {
      {0, 0, Next::kGoOn, false},
      {1, 0, Next::kGoOn, false},
      {-2, 0, Next::kGoOn, false},
      {0, 1, Next::kEndRun, false},
      {1, 1, Next::kEndRun, false},
      {3, 0, Next::kEndRun, true},
      {3, 1, Next::kEndRun, true},
  };
  for (const Case& c : cases) {
    RunState st = prepared(unrotated(6, 2, 61));
    st.kw.RNDSTARTS = c.rndstarts;
    st.kw.NOSER = c.noser;
    const StageRun r = run_stage(st);
    EXPECT_EQ(r.next, c.next) << c.rndstarts << " " << c.noser;
    EXPECT_FALSE(st.ErrorFlag);
    EXPECT_EQ(has_head(r.report, "Solution Frequencies"), c.frequencies) << c.rndstarts;
    // Only random starts name their start and seed.
    EXPECT_EQ(contains(r.report, " | PRNG Seed:  12345 |"), c.rndstarts > 0) << c.rndstarts;
  }
}

TEST(RotationStarts, RandomStartsAreReproducibleAndCounted) {
  const ColMat l = unrotated(12, 3, 71);
  std::vector<std::string> first;
  for (int run = 0; run < 2; ++run) {
    RunState st = prepared(l);
    st.kw.TYPROT = 2;
    st.kw.FNAME = "GEOMIN";
    st.kw.FPAR1 = 0.01;
    st.kw.RNDSTARTS = 6;
    st.PRNGSeed = 777;
    const StageRun r = run_stage(st);
    EXPECT_NE(st.PRNGSeed, 777);
    std::int32_t total = 0;
    for (const SolutionSlot& s : st.SolutionTable) total += s.count;
    EXPECT_LE(total, 6);
    // The first start begins from the data file's seed and is always a new solution.
    const std::ptrdiff_t seed_line = find(r.report, " | PRNG Seed:  777 |");
    ASSERT_GE(seed_line, 4);
    EXPECT_EQ(r.report[static_cast<std::size_t>(seed_line - 4)].substr(0, 26),
              " | Rotation:   1, Cycles: ");
    // Each printed start is a distinct solution.
    std::ptrdiff_t printed = 0;
    for (const std::string& s : r.report) printed += s.rfind(" | Rotation:", 0) == 0;
    std::ptrdiff_t distinct = 0;
    for (const SolutionSlot& s : st.SolutionTable) distinct += s.count > 0;
    EXPECT_EQ(printed, distinct);
    if (run == 0) {
      first = r.report;
    } else {
      EXPECT_EQ(r.report, first);
    }
  }
}

TEST(RotationStarts, ChainFollowsOnlyNewSolutions) {
  // All starts of a well-conditioned varimax reach one solution: one chained rotation.
  RunState st = prepared(unrotated(12, 3, 81));
  st.kw.TYPROT = 4;
  st.kw.FNAME2 = "GEOMIN";
  st.kw.FPAR2 = 0.01;
  st.kw.RNDSTARTS = 4;
  const StageRun r = run_stage(st);
  ASSERT_EQ(st.SolutionTable[0].count, 4);
  EXPECT_EQ(count(r.report, " | CF-VARIMAX Rotated Factor Matrix |"), 1);
  EXPECT_EQ(count(r.report, " | GEOMIN Rotated Factor Matrix |"), 1);
}

TEST(RotationStarts, ChainKeepsTheFirstRotationsRowDivisors) {
  // Kaiser weights for the first rotation, Cureton-Mulaik for the second: every start's first
  // rotation is weighted by the row lengths of the unrotated loadings.
  const ColMat l = unrotated(10, 2, 91);
  RunState st = prepared(l);
  st.kw.TYPROT = 3;
  st.kw.FNAME2 = "CF-QUARTIMAX";
  st.kw.ROWWT1 = 2;
  st.kw.ROWWT2 = 3;
  st.kw.RNDSTARTS = 3;
  const StageRun r = run_stage(st);
  for (Index i = 1; i <= 10; ++i) EXPECT_EQ(st.RowWts(i), st.KaiserWts(i)) << i;
  EXPECT_EQ(count(r.report, " | CF-QUARTIMAX Rotated Factor Matrix |"), 1);

  // The same first rotations without the chain reach the same first-rotation values.
  RunState plain = prepared(l);
  plain.kw.ROWWT1 = 2;
  plain.kw.NOMIN = 1;
  plain.kw.RNDSTARTS = 3;
  (void)run_stage(plain);
  for (std::size_t k = 0; k < st.SolutionTable.size(); ++k) {
    EXPECT_EQ(st.SolutionTable[k].count, plain.SolutionTable[k].count) << k;
    EXPECT_EQ(st.SolutionTable[k].value, plain.SolutionTable[k].value) << k;
  }
}

TEST(RotationStarts, NoLocalMinimumIsShownButNotRecordedNorChained) {
  const ColMat l = collinear_pair();
  RunState st = prepared(l);
  st.kw.TYPROT = 5;
  st.kw.FNAME = "GEOMIN";
  st.kw.FPAR1 = 0.01;
  st.kw.FNAME2 = "CF-QUARTIMAX";
  st.kw.NOMIN = 1;
  const StageRun r = run_stage(st);
  EXPECT_EQ(st.RotStatus, 2);
  EXPECT_FALSE(st.ErrorFlag);
  EXPECT_TRUE(contains(r.report, " * Rotation: local minimum not found!"));
  EXPECT_EQ(count(r.report, " | GEOMIN Rotated Factor Matrix |"), 1);
  EXPECT_FALSE(has_head(r.report, "CF-QUARTIMAX Rotated Factor Matrix"));
  for (const SolutionSlot& s : st.SolutionTable) EXPECT_EQ(s.count, 0);
  // The value shown is that of the loadings as the rotation left them.
  EXPECT_EQ(st.fval, crit_of("GEOMIN", st.FacMat, 0.01));
  const std::string line = " GEOMIN Criterion: " + platform::list_real(st.fval);
  EXPECT_TRUE(contains(r.report, line)) << line;
  // Still a valid oblique transformation of the unrotated loadings.
  EXPECT_LT(max_abs_diff(reproduced(l), reproduced(st.FacMat, &st.PhiMat)), 1e-10);
}

// The minimisation rule that each start's first rotation runs with. It starts as the keyword
// NOMIN gives it; the first chained rotation runs with 1 and leaves it at 1, so the first
// rotations of every later start take the local minimum nearest to no rotation too. Seen from
// outside: with nearly collinear columns, oblique geomin under rule 1 finds no local minimum
// for some random starts (the report names them), under rule 0 it always finds one.
struct NominCase {
  const char* name;
  std::int32_t typrot;
  std::int32_t nomin;
  std::int32_t later_starts_rule;  // the rule of starts 2 and on
};

void PrintTo(const NominCase& c, std::ostream* os) { *os << c.name; }

class LaterStartsRule : public ::testing::TestWithParam<NominCase> {};

TEST_P(LaterStartsRule, FirstRotationsFollowTheRuleInForce) {
  const NominCase& c = GetParam();
  rotation::for_tests::reset_rotation_state();
  const ColMat l = collinear_pair();
  const std::int32_t seed = 12345;
  const int starts = 3;

  // Each start's loadings, turned as the stage turns them, rotated here by the driver under
  // both rules: the starts that stall under a rule.
  std::vector<std::vector<bool>> stalls(2, std::vector<bool>(starts + 1, false));
  std::int32_t s = seed;
  for (int k = 1; k <= starts; ++k) {
    ColMat a = l;
    rotation::rnddelta(a, s);
    for (int rule : {0, 1}) {
      ColMat b = a;
      util::PackedSym phi(2);
      set_identity(phi);
      double f = 0.0;
      int ncyc = 0;
      const rotation::RotStatus status = rotation::oblqrot(b,
                                                           phi,
                                                           {.name = "GEOMIN",
                                                            .nomin = rule,
                                                            .channel = 0,
                                                            .fval = f,
                                                            .ncyc = ncyc,
                                                            .eps = 1.0e-6,
                                                            .par = 0.01});
      stalls[static_cast<std::size_t>(rule)][static_cast<std::size_t>(k)] =
          status == rotation::RotStatus::kNoLocalMin;
    }
  }
  // The case only tells the rules apart if they stall on different later starts.
  ASSERT_FALSE(stalls[0][1] || stalls[0][2] || stalls[0][3]);
  ASSERT_TRUE(stalls[1][2] || stalls[1][3]);

  RunState st = prepared(l);
  st.PRNGSeed = seed;
  st.kw.RNDSTARTS = starts;
  st.kw.TYPROT = c.typrot;
  st.kw.FNAME = "GEOMIN";
  st.kw.FPAR1 = 0.01;
  st.kw.FNAME2 = c.typrot >= 3 ? "CF-QUARTIMAX" : "";
  st.kw.NOMIN = c.nomin;
  const StageRun r = run_stage(st);
  rotation::for_tests::reset_rotation_state();
  EXPECT_FALSE(st.ErrorFlag);
  // The rule in force is the run's own; the keyword keeps the value given.
  EXPECT_EQ(st.NoMin, c.later_starts_rule);
  EXPECT_EQ(st.kw.NOMIN, c.nomin);

  // A start that stalls is always shown: its message comes right before its heading box.
  const std::string message = " * Rotation: local minimum not found!";
  for (int k = 1; k <= starts; ++k) {
    const int rule = k == 1 ? (c.nomin != 0 ? 1 : 0) : c.later_starts_rule;
    const bool stalled = stalls[static_cast<std::size_t>(rule)][static_cast<std::size_t>(k)];
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, " | Rotation:%4d, Cycles:", k);
    const auto head = std::find_if(r.report.begin(), r.report.end(), [&](const std::string& x) {
      return x.rfind(prefix, 0) == 0;
    });
    if (!stalled && head == r.report.end()) continue;  // a value met before is not shown
    ASSERT_NE(head, r.report.end()) << "start " << k << " is not shown";
    ASSERT_GE(head - r.report.begin(), 2);
    EXPECT_EQ(*(head - 2) == message, stalled) << "start " << k << " under rule " << rule;
  }
  // Under NOMIN 0 the first start ends normally with a new value, so the chain follows it at
  // once and sets the rule for the later starts.
  if (c.typrot >= 3 && c.nomin == 0) {
    EXPECT_TRUE(has_head(r.report, "CF-QUARTIMAX Rotated Factor Matrix"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         LaterStartsRule,
                         ::testing::Values(NominCase{"Oblique_Nomin0", 2, 0, 0},
                                           NominCase{"Oblique_Nomin1", 2, 1, 1},
                                           NominCase{"Chained_Nomin0", 5, 0, 1},
                                           NominCase{"Chained_Nomin1", 5, 1, 1}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Starts rotated side by side: the report, the console and what the stage leaves in the run
// state are those of the starts one after another, for every number of threads. The cases
// cover the iteration table in the report, the chain that changes the rule of the later
// starts, weighted rotations, starts that stall, and more starts than one batch holds.
struct ThreadsCase {
  const char* name;
  bool collinear;  // the nearly collinear pair in place of 12 x 3 loadings
  std::int32_t typrot;
  const char* fname;
  double fpar1;
  const char* fname2;
  std::int32_t rowwt1;
  std::int32_t rowwt2;
  std::int32_t nomin;
  std::int32_t iterinfo;
  std::int32_t rndstarts;
  bool stalls;  // some start finds no local minimum
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

// What a run of the stage shows and leaves.
struct StageOutcome {
  std::vector<std::string> report;
  std::string console;
  RunState st;
  bool no_memory = false;     // the stage let std::bad_alloc out
  std::uint64_t refused = 0;  // requests refused to the threads beside the calling one
};

std::string& console_bytes() {
  static std::string bytes;
  return bytes;
}

// refused_beside_at: each thread beside the calling one is refused its request number k
// (test::refuse_beside), as when the threads beside it hold the memory.
StageOutcome run_with_threads(const ThreadsCase& c,
                              int threads,
                              std::uint64_t refused_beside_at = 0) {
  rotation::for_tests::reset_rotation_state();
  StageOutcome out;
  out.st = prepared(c.collinear ? collinear_pair() : unrotated(12, 3, 131));
  RunState& st = out.st;
  st.kw.TYPROT = c.typrot;
  st.kw.FNAME = c.fname;
  st.kw.FPAR1 = c.fpar1;
  st.kw.FNAME2 = c.fname2;
  st.kw.FPAR2 = 0.01;
  st.kw.ROWWT1 = c.rowwt1;
  st.kw.ROWWT2 = c.rowwt2;
  st.kw.NOMIN = c.nomin;
  st.kw.ITERINFO = c.iterinfo;
  st.kw.RNDSTARTS = c.rndstarts;
  const int before = platform::thread_count();
  platform::set_thread_count(threads);
  console_bytes().clear();
  platform::reset_console();
  platform::set_console_sink([](std::string_view b) { console_bytes().append(b); });
  test::refuse_beside(refused_beside_at);
  try {
    out.report = run_stage(st).report;
  } catch (const std::bad_alloc&) {
    out.no_memory = true;
  }
  out.refused = test::refused_beside();
  test::refuse_beside(0);
  platform::set_console_sink(nullptr);
  platform::reset_console();
  platform::set_thread_count(before);
  out.console = console_bytes();
  rotation::for_tests::reset_rotation_state();
  return out;
}

class StartsSideBySide : public ::testing::TestWithParam<ThreadsCase> {};

// 40 threads rotate up to 160 starts in a batch, the others 64. The runs on four threads with
// memory refused to the threads beside the calling one (at their first request, or later in
// their work) run the refused rotations again alone.
TEST_P(StartsSideBySide, SameReportConsoleAndStateForEveryThreadCount) {
  const ThreadsCase& c = GetParam();
  const StageOutcome one = run_with_threads(c, 1);
  ASSERT_NE(one.console.find("* Done"), std::string::npos);
  // What the case is there for.
  EXPECT_EQ(contains(one.report, " * Rotation: local minimum not found!"), c.stalls);
  if (c.typrot >= 3) {
    EXPECT_EQ(one.st.NoMin, 1);
  }
  struct Run {
    int threads;
    std::uint64_t refused_at;
  };
  std::uint64_t refused = 0;
  const testsupport::HelperTakesATask helper_takes;
  for (const Run run : {Run{2, 0}, Run{8, 0}, Run{40, 0}, Run{4, 1}, Run{4, 3}, Run{4, 25}}) {
    const int threads = run.threads;
    SCOPED_TRACE(run.refused_at);
    const StageOutcome many = run_with_threads(c, threads, run.refused_at);
    refused += many.refused;
    EXPECT_FALSE(many.no_memory) << threads << " threads";
    EXPECT_EQ(many.report, one.report) << threads << " threads";
    EXPECT_EQ(many.console, one.console) << threads << " threads";
    const RunState& a = one.st;
    const RunState& b = many.st;
    EXPECT_EQ(max_abs_diff(b.FacMat, a.FacMat), 0.0) << threads;
    EXPECT_EQ(b.PhiMat.size(), a.PhiMat.size());
    for (Index k = 1; k <= a.PhiMat.size() && k <= b.PhiMat.size(); ++k) {
      EXPECT_EQ(b.PhiMat.at(k), a.PhiMat.at(k)) << threads << " " << k;
    }
    EXPECT_EQ(fmt17(b.fval), fmt17(a.fval)) << threads;
    EXPECT_EQ(b.cycles, a.cycles) << threads;
    EXPECT_EQ(b.RotStatus, a.RotStatus) << threads;
    EXPECT_EQ(b.PRNGSeed, a.PRNGSeed) << threads;
    EXPECT_EQ(b.StartSeed, a.StartSeed) << threads;
    EXPECT_EQ(b.NoMin, a.NoMin) << threads;
    for (std::size_t k = 0; k < a.SolutionTable.size(); ++k) {
      EXPECT_EQ(b.SolutionTable[k].count, a.SolutionTable[k].count) << threads << " " << k;
      EXPECT_EQ(fmt17(b.SolutionTable[k].value), fmt17(a.SolutionTable[k].value)) << k;
    }
  }
  // Some rotation was refused its memory beside others (with several starts and threads).
  const testsupport::ThreadCount four(4);
  if (c.rndstarts > 1 && platform::thread_count() > 1) {
    EXPECT_GT(refused, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    StartsSideBySide,
    ::testing::Values(
        ThreadsCase{
            "ObliqueGeominIterationTable", false, 2, "GEOMIN", 0.01, "", 1, 1, 0, 1, 9, false},
        ThreadsCase{
            "ChainChangesTheRule", false, 5, "GEOMIN", 0.01, "CF-QUARTIMAX", 1, 1, 0, 1, 7, false},
        ThreadsCase{
            "ChainWithRowWeights", false, 4, "CF-VARIMAX", -1.0, "GEOMIN", 2, 3, 0, 0, 6, false},
        ThreadsCase{"StallingStarts", true, 5, "GEOMIN", 0.01, "CF-QUARTIMAX", 1, 1, 1, 0, 8, true},
        ThreadsCase{
            "MoreStartsThanABatch", false, 1, "CF-VARIMAX", -1.0, "", 2, 1, 0, 0, 150, false},
        ThreadsCase{"NoRandomStart", false, 2, "GEOMIN", 0.01, "", 1, 1, 0, 1, 0, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A batch gives every thread that the batch before ran on four starts to take, but no more
// starts than for 256 threads however many there were (OMP_NUM_THREADS=100000 would otherwise
// keep 400000 starts in memory at once, and the largest counts would overflow the product).
TEST(RotationStarts, ABatchGrowsWithTheThreadsGivenUpToABound) {
  const std::size_t at_256 = starts_per_batch(256);
  EXPECT_LE(at_256, 1024u);
  EXPECT_EQ(starts_per_batch(1), 64u);
  for (const std::size_t threads : {std::size_t{1},
                                    std::size_t{2},
                                    std::size_t{16},
                                    std::size_t{64},
                                    std::size_t{255},
                                    std::size_t{256},
                                    std::size_t{257},
                                    std::size_t{100000},
                                    std::size_t{2147483647},
                                    SIZE_MAX}) {
    SCOPED_TRACE(threads);
    const std::size_t batch = starts_per_batch(threads);
    EXPECT_GE(batch, std::size_t{64});
    EXPECT_GE(batch, std::min<std::size_t>(4 * std::min<std::size_t>(threads, 256), at_256));
    EXPECT_LE(batch, at_256);
  }
}

// The stage sizes every batch by the threads that the batch before ran on, as the side-by-side
// run returns them: with 64 threads asked for and 31 given beside the calling thread, the first
// batch holds 64 starts, the later ones four for each of the 32 threads, 128. Each batch runs its
// first rotations side by side, then its (here empty) chained second rotations. A stage that
// forgot the team would keep to 64 starts a batch; one that sized its first batch by the threads
// asked for would start with 256.
TEST(RotationStarts, BatchesAreSizedByTheThreadsTheBatchBeforeRanOn) {
  {
    const testsupport::ThreadCount many(64);
    if (platform::thread_count() < 64) GTEST_SKIP() << "a build without OpenMP";
  }
  const ThreadsCase c{"Batches", false, 1, "CF-VARIMAX", -1.0, "", 1, 1, 0, 0, 300, false};
  std::vector<std::size_t> counts;
  platform::for_tests::set_helper_limit(31);
  platform::for_tests::record_task_counts(&counts);
  const StageOutcome out = run_with_threads(c, 64);
  platform::for_tests::record_task_counts(nullptr);
  platform::for_tests::set_helper_limit(-1);
  EXPECT_FALSE(out.no_memory);
  EXPECT_EQ(counts, (std::vector<std::size_t>{64, 64, 128, 128, 108, 108}));
}

TEST(RotationStarts, MaximumCyclesReportedAndRecorded) {
  // A cycle limit passed to the orthogonal driver stays in force for the stage's rotations,
  // which pass none.
  ColMat scratch = unrotated(4, 2, 100);
  double f = 0.0;
  int ncyc = 0;
  (void)rotation::orthrot(scratch,
                          {.name = "CF-VARIMAX",
                           .nomin = 0,
                           .channel = 0,
                           .fval = f,
                           .ncyc = ncyc,
                           .maxcyc = 2,
                           .par = -1.0});
  RunState st = prepared(unrotated(8, 2, 101));
  const StageRun r = run_stage(st);
  rotation::for_tests::reset_rotation_state();
  EXPECT_EQ(st.RotStatus, 1);
  EXPECT_EQ(st.cycles, 2);
  EXPECT_TRUE(contains(r.report, " * Rotation: Maximum iterations reached!"));
  EXPECT_EQ(st.SolutionTable[0].count, 1);
  EXPECT_TRUE(has_head(r.report, "CF-VARIMAX Rotated Factor Matrix"));
}

TEST(RotationStarts, TargetLinesWithAndWithoutSpecifiedElements) {
  const ColMat l = unrotated(6, 2, 111);
  for (const bool any : {true, false}) {
    RunState st = prepared(l);
    st.kw.FNAME = "TARGET";
    st.TarMat.assign(6, 2, 9.0);
    st.MaskMat.assign(6, 2, 0);
    st.ColSgn.assign(2, 0);
    if (any) {
      for (const Index i : {4, 5, 6}) {
        st.TarMat(i, 1) = 0.0;
        st.MaskMat(i, 1) = 1;
      }
      for (const Index i : {1, 2}) {
        st.TarMat(i, 2) = 0.0;
        st.MaskMat(i, 2) = 1;
      }
    }
    const StageRun r = run_stage(st);
    EXPECT_TRUE(contains(r.report, "                       Fac1              Fac2  "));
    const double f = crit_of("TARGET", st.FacMat, -1.0, &st.TarMat, &st.MaskMat);
    EXPECT_EQ(st.fval, f);
    if (any) {
      char rms[16];
      std::snprintf(rms, sizeof rms, "%8.3f", std::sqrt(f / 5.0));
      EXPECT_TRUE(contains(r.report, std::string("RMS deviation from target:") + rms));
      EXPECT_TRUE(contains(r.report, " Number of specified elements: 5"));
    } else {
      EXPECT_EQ(f, 0.0);
      EXPECT_TRUE(contains(r.report, "RMS deviation from target:    n.a."));
      EXPECT_TRUE(contains(r.report, " Number of specified elements: 0"));
    }
  }
}

TEST(RotationStarts, OrderMatrixGoesToEveryRotationButIsNotPrinted) {
  // USEORDMAT 1: the columns follow the order matrix (factor 1 marked on the rows of the
  // second column's variables), the solution is printed without the target.
  const ColMat l = rotation::test::simple_structure(8, 2, 131);
  RunState st = prepared(l);
  st.kw.USEORDMAT = 1;
  st.TarMat.assign(8, 2, 9.0);
  st.MaskMat.assign(8, 2, 0);
  st.ColSgn.assign(2, 0);
  for (Index i = 1; i <= 8; ++i) {
    const Index j = i % 2 == 0 ? 1 : 2;  // even rows load factor 2 of l: ordered first
    st.TarMat(i, 3 - j) = 0.0;
    st.MaskMat(i, 3 - j) = 1;
  }
  const StageRun r = run_stage(st);
  EXPECT_FALSE(contains(r.report, "                       Fac1              Fac2  "));
  for (Index i = 2; i <= 8; i += 2) EXPECT_GT(std::fabs(st.FacMat(i, 1)), 0.5) << i;
  for (Index i = 1; i <= 8; i += 2) EXPECT_GT(std::fabs(st.FacMat(i, 2)), 0.5) << i;
}

// ---------------------------------------------------------------------------------------------
// Solution table and frequencies

struct MatchCase {
  double stored;
  double f;
  bool match;
};

TEST(SolutionTable, MatchingIsRelativeAboveOneAndAbsoluteBelow) {
  const double tol = 1e-5;
  const MatchCase cases[] = {
      {0.5, 0.5 + 0.9e-5, true},
      {0.5, 0.5 + 1.1e-5, false},
      {0.0, 0.9e-5, true},
      {1000.0, 1000.0 + 0.009, true},
      {1000.0, 1000.0 + 0.011, false},
      {2.0, 2.0 - 1.9e-5, true},
      {2.0, 2.0 - 2.1e-5, false},
      {-0.5, -0.5 + 0.9e-5, true},
      {-0.5, -0.5, true},
      {-3.0, -0.5, false},
  };
  for (const MatchCase& c : cases) {
    RunState st;
    EXPECT_TRUE(record_solution(st, c.stored, tol));
    EXPECT_EQ(record_solution(st, c.f, tol), !c.match) << c.stored << " " << c.f;
    EXPECT_EQ(st.SolutionTable[0].count, c.match ? 2 : 1);
    EXPECT_EQ(st.SolutionTable[0].value, c.stored);
    EXPECT_EQ(st.SolutionTable[1].count, c.match ? 0 : 1);
  }
}

TEST(SolutionTable, ASlotIsEmptyOnlyByItsCount) {
  // A negative value is recorded like any other and matched by the next start.
  RunState st;
  EXPECT_TRUE(record_solution(st, -0.25, 1e-5));
  EXPECT_FALSE(record_solution(st, -0.25, 1e-5));
  EXPECT_EQ(st.SolutionTable[0].count, 2);
  EXPECT_EQ(st.SolutionTable[1].count, 0);
}

TEST(SolutionTable, TenSlotsThenOther) {
  RunState st;
  st.kw.RNDSTARTS = 14;
  for (int k = 1; k <= 12; ++k) {
    EXPECT_EQ(record_solution(st, 0.1 * k, 1e-5), k <= 10) << k;
  }
  EXPECT_FALSE(record_solution(st, 0.1, 1e-5));  // the first value met again
  EXPECT_FALSE(record_solution(st, 0.1 * 12, 1e-5));
  EXPECT_EQ(st.SolutionTable[0].count, 2);
  for (std::size_t k = 1; k < 10; ++k) EXPECT_EQ(st.SolutionTable[k].count, 1);

  RunFiles files("");
  ASSERT_TRUE(files.ok());
  write_solution_frequencies(st);
  std::vector<std::string> expected = box("Solution Frequencies");
  expected.push_back("      Criterion  Freq");
  expected.push_back("  0.100000E+00     2");
  for (int k = 2; k <= 10; ++k) {
    char line[32];
    std::snprintf(line, sizeof line, "  0.%d00000E+%02d     1", k % 10 == 0 ? 1 : k, k / 10);
    expected.push_back(line);
  }
  expected.push_back("         Other     3");
  expected.push_back(" ");
  EXPECT_EQ(files.report_lines(), expected);
}

// Starts after the ten slots are taken: a value lower than every value reported before (the
// slots' and those of earlier such starts), beyond the matching tolerance, is reported as a
// new solution; a value that matches the lowest, or lies above it, is not. None of them is
// recorded: they all count among "Other".
struct LowerAfterFullTable {
  const char* what;
  std::vector<double> after;  // the values of the starts after the ten that fill the table
  std::vector<bool> shown;
};

TEST(SolutionTable, ALowerValueAfterTheTableIsFullIsReported) {
  const double tol = 1e-5;
  // The ten slots, the lowest (0.40) in the middle.
  const std::vector<double> ten = {0.55, 0.47, 0.62, 0.40, 0.91, 0.44, 0.73, 12.0, 0.58, 0.49};
  const LowerAfterFullTable cases[] = {
      {"new lowest", {0.39}, {true}},
      {"between the lowest and the others", {0.42}, {false}},
      {"higher than every slot", {15.0}, {false}},
      {"lowest twice, the second matching the first",
       {0.30, 0.30 - 0.9e-5, 0.30 + 0.5e-5},
       {true, false, false}},
      {"lowest, then between it and the slots, then lower still",
       {0.30, 0.35, 0.30 - 1.1e-5, 0.1},
       {true, false, true, true}},
      {"negative values are lower", {-0.5, -0.5 + 0.9e-5, -2.0}, {true, false, true}},
  };
  for (const LowerAfterFullTable& c : cases) {
    RunState st;
    st.kw.RNDSTARTS = static_cast<std::int32_t>(ten.size() + c.after.size());
    for (double f : ten) ASSERT_TRUE(record_solution(st, f, tol)) << c.what;
    ASSERT_EQ(c.after.size(), c.shown.size()) << c.what;
    for (std::size_t k = 0; k < c.after.size(); ++k) {
      EXPECT_EQ(record_solution(st, c.after[k], tol), c.shown[k]) << c.what << " " << k;
    }
    // The table is as the ten left it, and every later start is an "Other".
    for (std::size_t k = 0; k < ten.size(); ++k) {
      EXPECT_EQ(st.SolutionTable[k].value, ten[k]) << c.what << " " << k;
      EXPECT_EQ(st.SolutionTable[k].count, 1) << c.what << " " << k;
    }
    RunFiles files("");
    ASSERT_TRUE(files.ok());
    write_solution_frequencies(st);
    const std::vector<std::string> lines = files.report_lines();
    ASSERT_GE(lines.size(), 2u);
    char other[32];
    std::snprintf(other, sizeof other, "         Other%6zu", c.after.size());
    EXPECT_EQ(lines[lines.size() - 2], other) << c.what;
  }
}

TEST(SolutionTable, NoOtherLineWhenEveryStartIsCounted) {
  RunState st;
  st.kw.RNDSTARTS = 3;
  st.SolutionTable[0] = {12.5, 2};
  st.SolutionTable[1] = {0.0031, 1};
  RunFiles files("");
  ASSERT_TRUE(files.ok());
  write_solution_frequencies(st);
  std::vector<std::string> expected = box("Solution Frequencies");
  expected.insert(expected.end(),
                  {"      Criterion  Freq", "  0.125000E+02     2", "  0.310000E-02     1", " "});
  EXPECT_EQ(files.report_lines(), expected);
}

}  // namespace
}  // namespace kelm::driver
