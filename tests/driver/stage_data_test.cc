// The data stage: a loading matrix given as data becomes FacMat, Shat and Psi; the data file is
// closed; zero factors turn rotation and standard errors off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_state.h"
#include "driver/stages.h"
#include "platform/io.h"
#include "tests/dataprep/moddprocess_test_support.h"

namespace kelm::driver {
namespace {

using dataprep::testing::RunFiles;
using util::Index;

RunState loading_state(std::int32_t p, std::int32_t m) {
  RunState st;
  st.Nvar = p;
  st.Ncases = 100;
  st.DataType = kDataLoadings;
  st.kw.NUMFACT = m;
  for (std::int32_t i = 1; i <= p; ++i) st.VarNames.emplace_back("V" + std::to_string(i));
  st.S.assign(p);
  st.Shat.assign(p);
  st.Psi.assign(p);
  st.SMCs.assign(p);
  st.SDevs.assign(p);
  st.Seig.assign(p);
  st.FacMat.assign(p, m);
  st.PhiMat.assign(m);
  return st;
}

TEST(DataStageLoadings, RowsOverSeveralLinesGiveTheReproducedCorrelations) {
  // Row 1 continues on the next line, whose extra value is ignored; row 2 uses a comma.
  RunFiles files("0.8\n 0.6 9.5\n0.5,0.5\n0 1 7\nNOT READ\n");
  ASSERT_TRUE(files.ok());
  RunState st = loading_state(3, 2);
  EXPECT_EQ(data_stage(st), Next::kGoOn);
  const double L[3][2] = {{0.8, 0.6}, {0.5, 0.5}, {0.0, 1.0}};
  for (Index i = 1; i <= 3; ++i)
    for (Index k = 1; k <= 2; ++k) EXPECT_EQ(st.FacMat(i, k), L[i - 1][k - 1]);
  for (Index i = 1; i <= 3; ++i) {
    EXPECT_EQ(st.Shat(i, i), 1.0);
    for (Index j = 1; j < i; ++j) {
      const double expected = L[i - 1][0] * L[j - 1][0] + L[i - 1][1] * L[j - 1][1];
      EXPECT_DOUBLE_EQ(st.Shat(i, j), expected) << i << "," << j;
    }
  }
  EXPECT_NEAR(st.Psi(1), 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(st.Psi(2), 0.5);
  EXPECT_EQ(st.Psi(3), 0.0);
  EXPECT_FALSE(platform::is_open(platform::kInputUnit));
  // Nothing of its own in the report: the three blank lines that follow every data stage.
  EXPECT_EQ(files.report_lines(), (std::vector<std::string>{" ", " ", " "}));
}

// A row that cannot be read ends the run after the data-file heading; so does a loading
// beyond 1e30 in magnitude (whose squares and products would overflow), with a line naming its
// variable, even when a later row could not be read.
TEST(DataStageLoadings, AnUnusableRowEndsTheRunWithTheDataFileHeading) {
  const std::vector<std::string> heading = {" o=============================o",
                                            " | Error processing data file. |",
                                            " o=============================o"};
  const std::string too_large = " * Variable V2 has a loading above 1E+30 in magnitude.";
  const struct {
    const char* body;
    bool beyond_bound;
  } cases[] = {{"0.8 0.6\n0.5 x\n0 1\n", false},
               {"0.8 0.6\n0.5 0.5\n", false},
               {"0.8 0.6\n0.5 /\n0 1\n", false},
               {"0.8 0.6\n2e30 0.5\nx 1\n", true},
               {"0.8 0.6\n0.5 -1e160\n0 1\n", true},
               {"0.8 0.6\n1e300 1e300\n1e300 1e300\n", true}};
  for (const auto& c : cases) {
    RunFiles files(c.body);
    ASSERT_TRUE(files.ok());
    EXPECT_EXIT(
        {
          RunState st = loading_state(3, 2);
          (void)data_stage(st);
        },
        ::testing::ExitedWithCode(1),
        "");
    std::vector<std::string> want = heading;
    if (c.beyond_bound) want.push_back(too_large);
    EXPECT_EQ(files.report_lines(), want) << c.body;
  }
}

// Loadings up to 1e30 in magnitude are taken, tiny ones too.
TEST(DataStageLoadings, LoadingsUpToTheBoundAreTaken) {
  RunFiles files("1e30 -1e30\n1e-300 0\n0 1\n");
  ASSERT_TRUE(files.ok());
  RunState st = loading_state(3, 2);
  EXPECT_EQ(data_stage(st), Next::kGoOn);
  EXPECT_EQ(st.FacMat(1, 1), 1e30);
  EXPECT_EQ(st.FacMat(1, 2), -1e30);
  EXPECT_EQ(st.FacMat(2, 1), 1e-300);
}

struct ZeroFactorCase {
  std::int32_t numfact, norot, noser;
  bool notes;
};

TEST(DataStageZeroFactors, NotesOnlyWhenRotationOrStandardErrorsWereOn) {
  const ZeroFactorCase table[] = {
      {0, 0, 0, true}, {0, 1, 0, true}, {0, 0, 1, true}, {0, 1, 1, false}, {2, 0, 0, false}};
  for (const ZeroFactorCase& c : table) {
    RunFiles files("1\n0.5 1\n");
    ASSERT_TRUE(files.ok());
    RunState st;
    st.Nvar = 2;
    st.Ncases = 50;
    st.DataType = kDataMatrix;
    st.kw.NUMFACT = c.numfact;
    st.kw.NOROT = c.norot;
    st.kw.NOSER = c.noser;
    st.VarNames = {util::Label("A"), util::Label("B")};
    st.S.assign(2);
    st.SMCs.assign(2);
    st.SDevs.assign(2);
    st.Seig.assign(2);
    EXPECT_EQ(data_stage(st), Next::kGoOn);
    EXPECT_NEAR(st.Seig(1), 1.5, 1e-15);
    const auto lines = files.report_lines();
    ASSERT_GE(lines.size(), 4u);
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    if (c.notes) {
      EXPECT_EQ(tail,
                (std::vector<std::string>{" ",
                                          " * Zero factors specified:",
                                          " * Rotation and standard errors unavailable!",
                                          " "}));
      EXPECT_EQ(st.kw.NOROT, 1);
      EXPECT_EQ(st.kw.NOSER, 1);
    } else {
      EXPECT_EQ(tail, (std::vector<std::string>{" ", " ", " ", " "}));
      EXPECT_EQ(st.kw.NOROT, c.norot);
      EXPECT_EQ(st.kw.NOSER, c.noser);
    }
  }
}

}  // namespace
}  // namespace kelm::driver
