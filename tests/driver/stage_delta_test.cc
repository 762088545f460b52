// The delta-theorem stage on a prepared run state: when it is chosen, the rotation mode formed
// from the keywords, standard errors of a loading matrix given as data that do not depend on
// the orientation the loadings come in, and the end of a Jacobian with a column of zeros.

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
#include "platform/console_hooks.h"
#include "platform/parallel.h"
#include "rotation/modrotation_testing.h"
#include "stderrors/moddeltamthd.h"
#include "stderrors/moddeltamthd_testing.h"
#include "tests/dataprep/moddprocess_test_support.h"
#include "tests/driver/failing_allocation.h"
#include "tests/driver/matrix_header_state.h"
#include "tests/stderrors/moddeltamthd_testdata.h"
#include "tests/support/numeric.h"
#include "tests/support/thread_count.h"

namespace kelm::driver {
namespace {

using dataprep::testing::RunFiles;
using testsupport::bitwise_equal;
using testsupport::max_abs_diff;
using util::ColMat;
using util::Index;

// A run state as the fit stage leaves it for a loading matrix given as data, with the delta
// theorem chosen.
RunState prepared(const stderrors::test::Solution& s) {
  RunState st;
  const Index p = s.L.rows();
  const Index m = s.L.cols();
  st.Nvar = static_cast<std::int32_t>(p);
  st.Ncases = 200;
  st.DataType = kDataLoadings;
  st.PRNGSeed = 12345;
  st.kw.NUMFACT = static_cast<std::int32_t>(m);
  st.kw.TYPROT = 1;
  st.kw.ROWWT1 = 1;
  st.kw.ROWWT2 = 1;
  st.kw.FNAME = "CF-VARIMAX";
  st.kw.SERMETH = 2;
  st.kw.TYPDER = 2;
  for (Index i = 1; i <= p; ++i) st.VarNames.emplace_back("V" + std::to_string(i));
  for (Index j = 1; j <= m; ++j) st.FacNames.emplace_back("Fac" + std::to_string(j));
  st.SMCs.assign(p);
  st.PhiMat.assign(m);
  st.FacMat = s.L;
  st.Psi = s.Psi;
  st.Shat = s.S;
  return st;
}

class DeltaStage : public ::testing::Test {
 protected:
  void SetUp() override {
    rotation::for_tests::reset_rotation_state();
    stderrors::for_tests::reset_delta_state();
    platform::set_console_sink([](std::string_view) {});
  }
  void TearDown() override {
    platform::set_console_sink(nullptr);
    rotation::for_tests::reset_rotation_state();
    stderrors::for_tests::reset_delta_state();
  }

  // The rotation stage, which hands over to the delta-theorem stage after its set-up.
  static Next run(RunState& st) {
    RunFiles files("");
    EXPECT_TRUE(files.ok());
    return rotation_stage(st);
  }
};

// A loading matrix given as data may be in any orientation; the standard errors and the
// rotated solution are those of the canonical orientation.
TEST_F(DeltaStage, GivenLoadingsInAnyOrientationGiveTheSameStandardErrors) {
  const stderrors::test::Solution s = stderrors::test::random_solution(8, 2, 301);
  // Rotations converged far beyond the default threshold: at the default, canonical
  // orientations that differ in their last bits end the perturbed rotations a cycle apart, and
  // the standard errors differ by about 1e-5. Converged, they agree to about 1e-6 (the line
  // searches' accuracy); without the turn to the canonical orientation they differ by 1e-3.
  constexpr double kRotEps = 1.0e-10;
  RunState canonical = prepared(s);
  canonical.kw.ROTEPS = kRotEps;
  ASSERT_EQ(run(canonical), Next::kGoOn);
  ASSERT_FALSE(canonical.ErrorFlag);

  stderrors::test::Solution turned = s;
  const double c = std::cos(0.6), sn = std::sin(0.6);
  for (Index i = 1; i <= 8; ++i) {
    turned.L(i, 1) = c * s.L(i, 1) + sn * s.L(i, 2);
    turned.L(i, 2) = -sn * s.L(i, 1) + c * s.L(i, 2);
  }
  RunState other = prepared(turned);
  other.kw.ROTEPS = kRotEps;
  ASSERT_EQ(run(other), Next::kGoOn);

  EXPECT_LT(max_abs_diff(other.FacMat, canonical.FacMat), 1e-8);
  EXPECT_LT(max_abs_diff(other.SERMat, canonical.SERMat), 1e-5);
  for (Index k = 0; k < canonical.SERMat.size(); ++k) EXPECT_GT(canonical.SERMat.data()[k], 0.0);
}

// RotMode = 2(w - 1) + k from ROWWT1 read as the rotation reads it and TYPROT: the stage's
// rotated solution and Jacobian are those of deljac with that mode.
TEST_F(DeltaStage, RotationModeFollowsTheRowWeightsAndTheRotationType) {
  const stderrors::test::Solution s = stderrors::test::random_solution(6, 2, 311);
  struct Case {
    std::int32_t rowwt, typrot;
    int mode;
  };
  const Case cases[] = {{1, 1, 1},
                        {1, 2, 2},
                        {2, 1, 3},
                        {2, 2, 4},
                        {3, 1, 5},
                        {3, 2, 6},
                        {4, 2, 6},
                        {-1, 2, 2},
                        {0, 1, 1}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(std::to_string(cs.rowwt) + " " + std::to_string(cs.typrot));
    RunState st = prepared(s);
    st.DataType = kDataMatrix;  // loadings as the extraction leaves them, used as they are
    st.kw.ROWWT1 = cs.rowwt;
    st.kw.TYPROT = cs.typrot;
    st.kw.TYPDER = 1;
    ASSERT_EQ(run(st), Next::kGoOn);

    ColMat A = s.L;
    ColMat J;
    util::PackedSym phi(2);
    phi(1, 1) = phi(2, 2) = 1.0;
    double fval = 0.0;
    int cycles = 0;
    ASSERT_EQ(stderrors::deljac({.FacMat = A,
                                 .Jac = J,
                                 .name = "CF-VARIMAX",
                                 .RotMode = cs.mode,
                                 .TYPDER = 1,
                                 .channel = 0,
                                 .fval = fval,
                                 .cycles = cycles,
                                 .step = 0.001,
                                 .roteps = 1.0e-6,
                                 .par = -1.0,
                                 .PhiMat = phi,
                                 .T = nullptr,
                                 .W = nullptr,
                                 .colsgn = {}}),
              stderrors::DeljacStatus::kOk);
    EXPECT_TRUE(bitwise_equal(st.FacMat, A));
    EXPECT_TRUE(bitwise_equal(st.Jac, J));
    EXPECT_EQ(st.cycles, cycles);
  }
}

// The perturbed rotations of the Jacobian run side by side; a rotation refused its memory by
// the threads beside it (at the first request of a thread, or later in its work) runs again
// alone, so that the stage leaves the solution, the Jacobian, the standard errors and the
// console of one thread, bit for bit.
TEST_F(DeltaStage, RotationsRefusedMemoryBesideOthersGiveTheResultsOfOneThread) {
  const stderrors::test::Solution s = stderrors::test::random_solution(10, 3, 341);
  static std::string console;
  struct Outcome {
    RunState st;
    std::string console;
    bool no_memory = false;
    std::uint64_t refused = 0;
  };
  auto run_on = [&](int threads, std::uint64_t refused_at) {
    Outcome o;
    o.st = prepared(s);
    o.st.kw.TYPROT = 2;
    o.st.kw.FNAME = "GEOMIN";
    o.st.kw.FPAR1 = 0.01;
    o.st.kw.ROWWT1 = 2;
    stderrors::for_tests::reset_delta_state();
    rotation::for_tests::reset_rotation_state();
    const testsupport::ThreadCount count(threads);
    console.clear();
    platform::reset_console();
    platform::set_console_sink([](std::string_view b) { console.append(b); });
    test::refuse_beside(refused_at);
    try {
      EXPECT_EQ(run(o.st), Next::kGoOn);
    } catch (const std::bad_alloc&) {
      o.no_memory = true;
    }
    o.refused = test::refused_beside();
    test::refuse_beside(0);
    platform::set_console_sink([](std::string_view) {});
    o.console = console;
    return o;
  };
  const Outcome one = run_on(1, 0);
  ASSERT_FALSE(one.st.ErrorFlag);
  std::uint64_t refused = 0;
  const testsupport::HelperTakesATask helper_takes;
  for (const std::uint64_t k : {1, 2, 9, 40}) {
    SCOPED_TRACE(k);
    const Outcome many = run_on(4, k);
    refused += many.refused;
    ASSERT_FALSE(many.no_memory);
    EXPECT_TRUE(bitwise_equal(many.st.FacMat, one.st.FacMat));
    EXPECT_TRUE(bitwise_equal(many.st.Jac, one.st.Jac));
    EXPECT_TRUE(bitwise_equal(many.st.SERMat, one.st.SERMat));
    EXPECT_EQ(many.st.cycles, one.st.cycles);
    EXPECT_EQ(many.console, one.console);
  }
  const testsupport::ThreadCount four(4);
  if (platform::thread_count() > 1) {
    EXPECT_GT(refused, 0u);
  }
}

// The delta theorem takes the place of the rotation starts and of the bordered standard errors
// only with SERMETH 2 and RNDSTARTS exactly 0: a negative RNDSTARTS rotates once from the
// unrotated loadings, as 0 does, but with the bordered method. The "Details of Analysis" name
// the method that the stages then use.
TEST_F(DeltaStage, ChosenOnlyWithSermeth2AndRndstartsZero) {
  const stderrors::test::Solution s = stderrors::test::random_solution(6, 2, 331);
  for (const std::int32_t sermeth : {1, 2}) {
    for (const std::int32_t rndstarts : {-1, 0, 1, 2}) {
      SCOPED_TRACE("SERMETH " + std::to_string(sermeth) + ", RNDSTARTS " +
                   std::to_string(rndstarts));
      const bool delta = sermeth == 2 && rndstarts == 0;

      RunState details = test::after_matrix_header(200, 6);
      details.kw.NUMFACT = 2;
      details.kw.FNAME = "CF-VARIMAX";
      details.kw.SERMETH = sermeth;
      details.kw.RNDSTARTS = rndstarts;
      EXPECT_EQ(delta_theorem_chosen(details.kw), delta);
      std::vector<std::string> lines;
      {
        RunFiles files("");
        ASSERT_TRUE(files.ok());
        ASSERT_EQ(details_and_checks(details), Next::kGoOn);
        lines = files.report_lines();
      }
      const std::string method = rndstarts > 1 ? " * More than one random start:"
                                 : delta       ? " Std Errors using       : Delta theorem"
                                         : " Std Errors using       : Bordered information matrix";
      EXPECT_NE(std::find(lines.begin(), lines.end(), method), lines.end()) << method;

      RunState st = prepared(s);
      st.kw.SERMETH = sermeth;
      st.kw.RNDSTARTS = rndstarts;
      std::vector<std::string> report;
      {
        RunFiles files("");
        ASSERT_TRUE(files.ok());
        const Next next = rotation_stage(st);
        ASSERT_FALSE(st.ErrorFlag);
        // More than one start ends the run with the solution frequencies.
        EXPECT_EQ(next, rndstarts > 1 ? Next::kEndRun : Next::kGoOn);
        if (next == Next::kGoOn) {
          EXPECT_EQ(stderrors_stage(st), Next::kGoOn);
        }
        report = files.report_lines();
      }
      auto has = [&](const std::string& heading) {
        return std::find(report.begin(), report.end(), heading) != report.end();
      };
      EXPECT_EQ(has(" | Standard Errors for Uniquenesses |"), delta);
      EXPECT_EQ(has(" | Bordered Information Matrix Diagnostics |"), !delta && rndstarts <= 1);
    }
  }
}

// A principal-axes sweep that reaches its step limit (lowered by the test hook, so that
// loadings already on principal axes pass it and the row-weight table with them) ends the stage
// with its message, and the run fails: Cureton-Mulaik weights of displaced loadings (the
// Jacobian's message and the reason), or the turn of a loading matrix given as data to the
// canonical orientation, whose rows scaled by the unique variances are not on principal axes
// (the covariances' message: there is no canonical solution to carry through the Jacobian).
TEST_F(DeltaStage, ASweepAtItsStepLimitEndsTheStage) {
  struct Case {
    const char* label;
    std::int32_t data_type;
    std::int32_t rowwt;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"weights",
       kDataMatrix,
       3,
       " * Computation of Jacobian failed!",
       " * Error computing Curma weights"},
      {"canonical orientation",
       kDataLoadings,
       1,
       " * Computation of covariance matrix of",
       " * maximum likelihood factor loadings failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    stderrors::test::Solution s = stderrors::test::random_solution(8, 3, 351);
    ASSERT_EQ(rotation::rotprinco(s.L), 0);
    RunState st = prepared(s);
    st.DataType = c.data_type;
    st.kw.ROWWT1 = c.rowwt;
    rotation::for_tests::set_principal_axes_step_limit(3);
    RunFiles files("");
    ASSERT_TRUE(files.ok());
    const Next next = rotation_stage(st);
    const std::vector<std::string> report = files.report_lines();
    rotation::for_tests::reset_rotation_state();
    EXPECT_EQ(next, Next::kEndRun);
    EXPECT_TRUE(st.ErrorFlag);
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(report[report.size() - 2], c.first);
    EXPECT_EQ(report.back(), c.second);
  }
}

// A step lost beside the loadings leaves Jacobian columns zero, and standard errors through
// them would be silently 0: the stage ends with its message and the run fails. (The option
// checks refuse such a DEREPS; the stage does not rely on them.)
TEST_F(DeltaStage, AJacobianColumnOfZerosEndsTheStage) {
  const stderrors::test::Solution s = stderrors::test::random_solution(6, 2, 341);
  for (const double step : {1.0e-20, 1.0e-3}) {
    SCOPED_TRACE(step);
    RunState st = prepared(s);
    st.DataType = kDataMatrix;
    st.kw.TYPDER = 1;
    st.kw.DEREPS = step;
    RunFiles files("");
    ASSERT_TRUE(files.ok());
    const Next next = rotation_stage(st);
    const std::vector<std::string> report = files.report_lines();
    const bool lost = step < 1.0e-6;
    EXPECT_EQ(next, lost ? Next::kEndRun : Next::kGoOn);
    EXPECT_EQ(st.ErrorFlag, lost);
    ASSERT_GE(report.size(), 2u);
    if (lost) {
      EXPECT_EQ(report[report.size() - 2], " * Computation of Jacobian failed!");
      EXPECT_EQ(report.back(), " * Perturbation size lost beside the loadings!");
    } else {
      for (Index k = 0; k < st.SERMat.size(); ++k) EXPECT_GT(st.SERMat.data()[k], 0.0);
    }
  }
}

}  // namespace
}  // namespace kelm::driver
