// The memory checks of the two standard-error stages: with the budget lowered to just below
// what the method needs the stage writes "not enough memory" under its title and the run ends
// as a failure; with exactly what it needs the stage goes on. Also through whole runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/run_state.h"
#include "driver/run_state_testing.h"
#include "driver/stages.h"
#include "platform/console_hooks.h"
#include "platform/parallel.h"
#include "rotation/modrotation_testing.h"
#include "stderrors/modcserrors.h"
#include "stderrors/moddeltamthd.h"
#include "stderrors/moddeltamthd_testing.h"
#include "tests/dataprep/moddprocess_test_support.h"
#include "tests/stderrors/moddeltamthd_testdata.h"
#include "tests/support/files.h"

namespace kelm::driver {
namespace {

using dataprep::testing::RunFiles;
using testsupport::crlf_lines;
using testsupport::LastLine;
using testsupport::read_bytes;
using testsupport::TempDir;
using util::Index;

// Matched against whole report lines, so the leading space is part of the text.
constexpr const char* kNoMemory = " * Error: Not enough memory for this problem!";

// Each test starts and ends with the array budget, the rotation state and the delta state reset,
// so a lowered budget or state left by one case never reaches the next. While a test runs, console
// output is swallowed.
class MemoryCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    for_tests::reset_array_budget();
    rotation::for_tests::reset_rotation_state();
    stderrors::for_tests::reset_delta_state();
    platform::set_console_sink([](std::string_view) {});
  }
  void TearDown() override {
    // Drops the discarding sink installed by SetUp.
    platform::set_console_sink(nullptr);
    for_tests::reset_array_budget();
    rotation::for_tests::reset_rotation_state();
    stderrors::for_tests::reset_delta_state();
  }
};

// A run state as the rotation stage leaves it: rotated loadings, factor correlations, the
// standard-error arrays.
RunState rotated(const stderrors::test::Solution& s, std::int32_t typrot) {
  // The fields the two stages read are filled directly, with no extraction or rotation run. Ncases
  // is fixed at 200 whatever the solution.
  RunState st;
  const Index p = s.L.rows();
  const Index m = s.L.cols();
  st.Nvar = static_cast<std::int32_t>(p);
  st.Ncases = 200;
  st.DataType = kDataLoadings;
  st.kw.NUMFACT = static_cast<std::int32_t>(m);
  st.kw.TYPROT = typrot;
  st.kw.ROWWT1 = 1;
  st.kw.ROWWT2 = 1;
  st.kw.FNAME = "GEOMIN";
  st.kw.FPAR1 = 0.01;
  for (Index i = 1; i <= p; ++i) st.VarNames.emplace_back("V" + std::to_string(i));
  for (Index j = 1; j <= m; ++j) st.FacNames.emplace_back("Fac" + std::to_string(j));
  st.FacMat = s.L;
  st.Psi = s.Psi;
  st.Shat = s.S;
  st.SMCs.assign(p);
  // PhiMat starts as the m x m identity (zeros, then a diagonal of ones), so the factors begin
  // uncorrelated even when TYPROT is 2.
  st.PhiMat.assign(m, 0.0);
  for (Index k = 1; k <= m; ++k) st.PhiMat(k, k) = 1.0;
  // Empty p x m and m-sized result arrays for the stage to fill.
  st.SERMat.assign(p, m);
  st.SERPhi.assign(m);
  return st;
}

// An exact whole-line match, not a substring search.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l == text) return true;
  }
  return false;
}

struct BorderedCase {
  std::int32_t typrot, discfun, rowwt, typder;
};

TEST_F(MemoryCheck, BorderedStageRefusesJustBelowWhatTheMethodNeeds) {
  const stderrors::test::Solution s = stderrors::test::random_solution(10, 3, 707);
  // Each case is TYPROT, DISCFUN, ROWWT, TYPDER. For {2, 7, 1, 1}, DISCFUN 7 selects kLeastSquares
  // and TYPROT 2 selects kOblique; any other DISCFUN gives kNormalTheory, and any other TYPROT
  // gives kOrthogonal.
  const BorderedCase cases[] = {{1, 2, 1, 1}, {2, 2, 2, 4}, {2, 7, 1, 1}, {1, 7, 3, 2}};
  for (const BorderedCase& c : cases) {
    SCOPED_TRACE("TYPROT " + std::to_string(c.typrot) + " DISCFUN " + std::to_string(c.discfun) +
                 " ROWWT " + std::to_string(c.rowwt) + " TYPDER " + std::to_string(c.typder));
    const int infokind = c.discfun == 7 ? stderrors::kLeastSquares : stderrors::kNormalTheory;
    const int rotkind = c.typrot == 2 ? stderrors::kOblique : stderrors::kOrthogonal;
    // Computed for the same 10 x 3 shape as the solution above, so it is the amount the stage
    // checks against.
    const std::int64_t need =
        stderrors::cserrors_bytes(10, 3, infokind, rotkind, c.rowwt, c.typder);
    ASSERT_GT(need, 0);
    // One byte short must refuse and the exact amount must go on, which pins the check to budget
    // >= need.
    for (const std::int64_t budget : {need - 1, need}) {
      // A fresh set of run files for each budget, so report_lines holds only this call's output.
      RunFiles files("");
      ASSERT_TRUE(files.ok());
      RunState st = rotated(s, c.typrot);
      st.kw.DISCFUN = c.discfun;
      st.kw.ROWWT1 = c.rowwt;
      st.kw.TYPDER = c.typder;
      for_tests::set_array_budget(budget);
      const Next next = stderrors_stage(st);
      const std::vector<std::string> lines = files.report_lines();
      if (budget < need) {
        EXPECT_EQ(next, Next::kEndRun);
        EXPECT_TRUE(st.ErrorFlag);
        // The stage's title, an empty line and the message: nothing of the method.
        ASSERT_GE(lines.size(), 5u);
        // From the end, the lines are the title, one line not checked here, a single-space line,
        // and then the message.
        EXPECT_EQ(lines[lines.size() - 4], " * Standard Errors Details *");
        EXPECT_EQ(lines[lines.size() - 2], " ");
        EXPECT_EQ(lines.back(), kNoMemory);
        // The missing timing line shows that the method itself never ran.
        EXPECT_FALSE(contains(lines, "Elapsed Seconds:      0"));
      } else {
        EXPECT_EQ(next, Next::kGoOn);
        EXPECT_FALSE(st.ErrorFlag);
        EXPECT_FALSE(contains(lines, kNoMemory));
        EXPECT_TRUE(contains(lines, "Elapsed Seconds:      0"));
      }
    }
  }
}

TEST_F(MemoryCheck, DeltaStageRefusesJustBelowWhatTheMethodNeeds) {
  const stderrors::test::Solution s = stderrors::test::random_solution(8, 2, 709);
  for (const std::int32_t typrot : {1, 2}) {
    SCOPED_TRACE("TYPROT " + std::to_string(typrot));
    // The third argument is 2 for an oblique rotation and 1 for an orthogonal one.
    const std::int64_t need = stderrors::deltamthd_bytes(8, 2, typrot == 2 ? 2 : 1);
    ASSERT_GT(need, 0);
    for (const std::int64_t budget : {need - 1, need}) {
      RunFiles files("");
      ASSERT_TRUE(files.ok());
      RunState st = rotated(s, typrot);
      st.kw.FNAME = "CF-VARIMAX";
      st.kw.SERMETH = 2;
      for_tests::set_array_budget(budget);
      const Next next = delta_stage(st);
      const std::vector<std::string> lines = files.report_lines();
      if (budget < need) {
        EXPECT_EQ(next, Next::kEndRun);
        EXPECT_TRUE(st.ErrorFlag);
        // Unlike the bordered stage, this refusal writes no title of its own: the message is the
        // only line. CovCanon stays empty.
        EXPECT_EQ(lines, std::vector<std::string>{kNoMemory});
        EXPECT_TRUE(st.CovCanon.empty());
      } else {
        EXPECT_EQ(next, Next::kGoOn);
        EXPECT_FALSE(st.ErrorFlag);
        EXPECT_FALSE(contains(lines, kNoMemory));
      }
    }
  }
}

// A whole run of a p x m loading matrix given as data, in a scratch folder, with the budget
// lowered to `budget`: its exit status must be `status`; gives the report and the console
// transcript.
struct WholeRun {
  std::vector<std::string> report;
  std::string console;
};

// The data file starts with "100 p", then fixed header lines, then p rows of m loadings.
WholeRun whole_run(
    const std::string& command_file, Index p, Index m, std::int64_t budget, int status) {
  const TempDir dir;
  {
    std::ofstream cmd(dir.path() / "job.cmd", std::ios::binary);
    cmd << command_file;
    std::ofstream data(dir.path() / "data.dat", std::ios::binary);
    data << "100 " << p << "\n3\n12345\n0\n0\n0\n";
    for (Index i = 1; i <= p; ++i) {
      for (Index j = 1; j <= m; ++j) {
        const double main = 0.55 + 0.02 * static_cast<double>(i % 7);
        const double cross = 0.01 * static_cast<double>((i * j) % 9) - 0.04;
        // Each variable's main loading sits in column (i - 1) % m + 1, and the other columns get
        // small cross loadings. For i = 1 and m = 3, column 1 gets 0.55 + 0.02 * 1 = 0.57, column
        // 2 gets 0.01 * 2 - 0.04 = -0.02, and column 3 gets -0.01.
        data << ' ' << (j == (i - 1) % m + 1 ? main : cross);
      }
      data << '\n';
    }
  }
  const auto body = [&] {
    // Exit codes 97 and 98 mark a failed chdir and a return from run; neither matches the status
    // the caller expects.
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(97);
    // The child's standard output goes to console.txt, which the parent reads back once the child
    // has ended.
    const int fd = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
    platform::set_console_sink(nullptr);
    // One thread: a forked child cannot use the thread team that earlier tests of the parent
    // started, and the delta theorem's rotations would wait for it for ever.
    platform::set_thread_count(1);
    for_tests::set_array_budget(budget);
    const char* argv[] = {"kelm", "-n", "job.cmd", "out.txt"};
    (void)run(4, argv);
    std::_Exit(98);  // run ends the process
  };
  // EXPECT_EXIT runs body in a child process and checks only its exit code, ignoring stderr. The
  // files it leaves in the folder are read afterwards.
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(status), "");
  WholeRun out;
  out.report = crlf_lines(read_bytes(dir.path() / "out.txt"), LastLine::kMayLackCrLf);
  out.console = read_bytes(dir.path() / "console.txt");
  return out;
}

// The last lines of a report that ends with the message under the stage's title.
void expect_refused_after(const std::vector<std::string>& report, const std::string& title) {
  // The message must be fourth from last, followed by the three-line closing frame. The title may
  // appear anywhere.
  ASSERT_GE(report.size(), 8u);
  const std::size_t n = report.size();
  EXPECT_EQ(report[n - 4], kNoMemory);
  EXPECT_EQ(report[n - 3], " o================o");
  EXPECT_EQ(report[n - 2], " | KELM Completed |");
  EXPECT_EQ(report[n - 1], " o================o");
  EXPECT_TRUE(contains(report, title));
}

TEST_F(MemoryCheck, WholeRunEndsAsAFailureWhenTheBorderedMethodDoesNotFit) {
  const std::string cmd =
      "TITLE Memory\r\nDATAFILE data.dat\r\nNUMFACT 3\r\nFNAME CF-VARIMAX\r\nSTOP\r\n";
  // The command file sets only NUMFACT and FNAME, and the need is taken for normal theory, an
  // orthogonal rotation, ROWWT 1 and TYPDER 1 on the 12 x 3 data. A refused run must exit with 1
  // and one that fits with 0.
  const std::int64_t need =
      stderrors::cserrors_bytes(12, 3, stderrors::kNormalTheory, stderrors::kOrthogonal, 1, 1);
  const WholeRun refused = whole_run(cmd, 12, 3, need - 1, 1);
  expect_refused_after(refused.report, " * Standard Errors Details *");
  EXPECT_FALSE(contains(refused.report, "Elapsed Seconds:      0"));
  EXPECT_NE(refused.console.find("* KELM has encountered one or more errors."), std::string::npos)
      << refused.console;

  const WholeRun fits = whole_run(cmd, 12, 3, need, 0);
  EXPECT_FALSE(contains(fits.report, kNoMemory));
  EXPECT_TRUE(contains(fits.report, " | One-At-A-Time 90% Confidence Intervals |"));
}

TEST_F(MemoryCheck, WholeRunEndsAsAFailureWhenTheDeltaMethodDoesNotFit) {
  const std::string cmd =
      "TITLE Memory\r\nDATAFILE data.dat\r\nNUMFACT 3\r\nFNAME CF-VARIMAX\r\nSERMETH 2\r\n"
      "STOP\r\n";
  const std::int64_t need = stderrors::deltamthd_bytes(12, 3, 1);
  const WholeRun refused = whole_run(cmd, 12, 3, need - 1, 1);
  // The delta stage writes no title, so the last title before its message is the rotation stage's.
  expect_refused_after(refused.report, " * Rotation Details *");
  // The refusal comes before any standard errors, so the uniqueness section is never written.
  EXPECT_FALSE(contains(refused.report, " | Standard Errors for Uniquenesses |"));

  const WholeRun fits = whole_run(cmd, 12, 3, need, 0);
  EXPECT_FALSE(contains(fits.report, kNoMemory));
  EXPECT_TRUE(contains(fits.report, " | One-At-A-Time 90% Confidence Intervals |"));
}

}  // namespace
}  // namespace kelm::driver
