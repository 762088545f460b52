// The delta-theorem Jacobian: the derivatives of the rotated solution checked against the
// invariance of the reproduced correlations (a rotation never changes L Phi L'), the agreement
// of the three- and five-point schemes, the alignment of every perturbed solution, the
// one-factor case, the countdown, the kept step and threshold, and the failure codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console_hooks.h"
#include "rotation/modrotation.h"
#include "rotation/modrotation_testing.h"
#include "rotation/modrotcrit.h"
#include "stderrors/moddeltamthd.h"
#include "stderrors/moddeltamthd_testing.h"
#include "tests/stderrors/moddeltamthd_testdata.h"
#include "tests/support/numeric.h"
#include "tests/support/thread_count.h"
#include "utilities/modmatutil.h"

namespace kelm::stderrors {
namespace {

using testsupport::bitwise_equal;
using testsupport::fmt17;
using testsupport::max_abs;
using testsupport::max_abs_diff;
using util::ColMat;
using util::Index;
using util::PackedSym;

std::string& console_text() {
  static std::string text;
  return text;
}

void capture(std::string_view bytes) { console_text().append(bytes); }

// Each test starts from the kept values of a fresh run, with the console captured.
class Jacobian : public ::testing::Test {
 protected:
  void SetUp() override {
    rotation::for_tests::reset_rotation_state();
    for_tests::reset_delta_state();
    platform::reset_console();
    console_text().clear();
    platform::set_console_sink(capture);
  }
  void TearDown() override {
    platform::set_console_sink(nullptr);
    rotation::for_tests::reset_rotation_state();
    for_tests::reset_delta_state();
  }
};

struct JacRun {
  DeljacStatus status = DeljacStatus::kOk;
  ColMat A;  // base solution
  PackedSym Phi;
  ColMat J;
  double fval = 0.0;
  int cycles = -1;
};

JacRun run_deljac(const ColMat& A0,
                  const char* name,
                  double par,
                  int mode,
                  int typder,
                  std::optional<double> step,
                  std::optional<double> roteps) {
  JacRun r;
  r.A = A0;
  const Index m = A0.cols();
  r.Phi.assign(m);
  for (Index k = 1; k <= m; ++k) r.Phi(k, k) = 1.0;
  r.status = deljac({.FacMat = r.A,
                     .Jac = r.J,
                     .name = util::CritName(name),
                     .RotMode = mode,
                     .TYPDER = typder,
                     .channel = 0,
                     .fval = r.fval,
                     .cycles = r.cycles,
                     .step = step,
                     .roteps = roteps,
                     .par = par,
                     .PhiMat = r.Phi,
                     .T = nullptr,
                     .W = nullptr,
                     .colsgn = {}});
  return r;
}

// The derivative of the solution in column c as a p x m matrix and, for an oblique mode, the
// m x m derivative of the factor correlations.
ColMat loading_derivative(const ColMat& J, Index c, Index p, Index m) {
  ColMat d(p, m);
  for (Index k = 1; k <= m; ++k) {
    for (Index r = 1; r <= p; ++r) d(r, k) = J((k - 1) * p + r, c);
  }
  return d;
}

ColMat correlation_derivative(const ColMat& J, Index c, Index p, Index m) {
  ColMat d(m, m);
  for (Index k = 1; k <= m; ++k) {
    for (Index l = 1; l <= k; ++l) {
      d(k, l) = J(p * m + util::packed_pos(k, l), c);
      d(l, k) = d(k, l);
    }
  }
  return d;
}

// Largest violation over all columns of the differentiated invariance
// A Phi A' = A0 A0':  dA Phi A' + A dPhi A' + A Phi dA' = E A0' + A0 E', E = e_i e_j'.
double invariance_error(const ColMat& A0, const JacRun& r, bool oblique) {
  const Index p = A0.rows();
  const Index m = A0.cols();
  const ColMat phi = testsupport::unpack(r.Phi);
  const ColMat aphi = test::matmul(r.A, phi);
  double worst = 0.0;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const Index c = (j - 1) * p + i;
      const ColMat dA = loading_derivative(r.J, c, p, m);
      const ColMat dPhi = oblique ? correlation_derivative(r.J, c, p, m) : ColMat(m, m, 0.0);
      const ColMat t1 = test::matmul(dA, test::transpose(aphi));
      const ColMat t2 = test::matmul(test::matmul(r.A, dPhi), test::transpose(r.A));
      for (Index u = 1; u <= p; ++u) {
        for (Index v = 1; v <= p; ++v) {
          double lhs = t1(u, v) + t1(v, u) + t2(u, v);
          double rhs = (u == i ? A0(v, j) : 0.0) + (v == i ? A0(u, j) : 0.0);
          worst = std::fmax(worst, std::fabs(lhs - rhs));
        }
      }
    }
  }
  return worst;
}

struct ModeCase {
  const char* label;
  int mode;
  const char* criterion;
  double par;
};

class JacobianByMode : public Jacobian, public ::testing::WithParamInterface<ModeCase> {};

// The base solution as the rotation itself gives it: the unrotated loadings weighted, rotated
// with nomin 0 and the threshold, and unweighted.
JacRun direct_rotation(const ColMat& A0, const char* name, double par, int mode, double eps) {
  JacRun r;
  r.A = A0;
  const Index m = A0.cols();
  r.Phi.assign(m);
  for (Index k = 1; k <= m; ++k) r.Phi(k, k) = 1.0;
  util::Vec w;
  if (mode > 2) {
    (void)rotation::rowstand(
        r.A, mode > 4 ? util::RowWeighting::kCuretonMulaik : util::RowWeighting::kKaiser, w);
  }
  const rotation::RotationArgs args{.name = name,
                                    .nomin = 0,
                                    .channel = 0,
                                    .fval = r.fval,
                                    .ncyc = r.cycles,
                                    .eps = eps,
                                    .par = par};
  const rotation::RotStatus st =
      mode % 2 == 0 ? rotation::oblqrot(r.A, r.Phi, args) : rotation::orthrot(r.A, args);
  EXPECT_EQ(st, rotation::RotStatus::kSuccess);
  if (mode > 2) {
    for (Index k = 1; k <= m; ++k) {
      for (Index i = 1; i <= A0.rows(); ++i) r.A(i, k) *= w(i);
    }
  }
  return r;
}

TEST_P(JacobianByMode, DerivativesKeepTheReproducedMatrixAndSchemesAgree) {
  const ModeCase& mc = GetParam();
  const bool oblique = mc.mode % 2 == 0;
  const Index p = 9, m = 3;
  const test::Solution s = test::random_solution(p, m, 101);
  const JacRun r3 = run_deljac(s.L, mc.criterion, mc.par, mc.mode, 1, 0.001, 1e-10);
  ASSERT_EQ(r3.status, DeljacStatus::kOk);
  const JacRun r5 = run_deljac(s.L, mc.criterion, mc.par, mc.mode, 2, 0.001, 1e-10);
  ASSERT_EQ(r5.status, DeljacStatus::kOk);
  const JacRun r3wide = run_deljac(s.L, mc.criterion, mc.par, mc.mode, 1, 0.002, 1e-10);
  ASSERT_EQ(r3wide.status, DeljacStatus::kOk);

  ASSERT_EQ(r3.J.rows(), oblique ? p * m + 6 : p * m);
  ASSERT_EQ(r3.J.cols(), p * m);

  // The base solution is the rotation of the unrotated loadings: the same as the rotation
  // driver gives, and with the same reproduced matrix.
  const JacRun direct = direct_rotation(s.L, mc.criterion, mc.par, mc.mode, 1e-10);
  EXPECT_TRUE(bitwise_equal(r3.A, direct.A));
  EXPECT_TRUE(bitwise_equal(r3.Phi, direct.Phi));
  EXPECT_EQ(r3.fval, direct.fval);
  EXPECT_GT(r3.cycles, direct.cycles);
  EXPECT_GT(r5.cycles, r3.cycles);

  // Differentiated invariance: the five-point scheme is exact to rounding and rotation
  // accuracy; the three-point error is the h^2 truncation, four times larger at 2h.
  const double e3 = invariance_error(s.L, r3, oblique);
  const double e3wide = invariance_error(s.L, r3wide, oblique);
  const double e5 = invariance_error(s.L, r5, oblique);
  EXPECT_LT(e5, 1e-6) << fmt17(e5);
  EXPECT_LT(e3, 1e-3) << fmt17(e3);
  EXPECT_NEAR(e3wide / e3, 4.0, 0.3) << fmt17(e3) << " " << fmt17(e3wide);

  // The two schemes agree to the three-point truncation error.
  EXPECT_LT(max_abs_diff(r3.J, r5.J), 2e-3);
  EXPECT_LT(max_abs(r5.J), 5.0);

  // Every perturbed oblique solution keeps the unit diagonal of its start exactly.
  if (oblique) {
    for (Index k = 1; k <= m; ++k) {
      for (Index c = 1; c <= p * m; ++c) {
        EXPECT_EQ(r3.J(p * m + util::packed_pos(k, k), c), 0.0);
        EXPECT_EQ(r5.J(p * m + util::packed_pos(k, k), c), 0.0);
      }
    }
  }
}

// The perturbed rotations run side by side: on every number of threads the Jacobian, the base
// solution, the cycles and the console are those of one thread, bit for bit. 24 x 3 loadings
// give 72 columns a pass, which one thread rotates one after another, two threads in two
// batches of 36, and three and eight threads in one batch (with rotations left over for some
// threads).
TEST_P(JacobianByMode, EveryNumberOfThreadsGivesTheResultsOfOne) {
  const ModeCase& mc = GetParam();
  const test::Solution s = test::random_solution(24, 3, 191);
  for (const int typder : {1, 2}) {
    SCOPED_TRACE(typder);
    JacRun one;
    std::string one_console;
    {
      const testsupport::ThreadCount threads(1);
      platform::reset_console();
      console_text().clear();
      one = run_deljac(s.L, mc.criterion, mc.par, mc.mode, typder, 0.001, 1e-8);
      one_console = console_text();
    }
    ASSERT_EQ(one.status, DeljacStatus::kOk);
    for (const int n : {2, 3, 8}) {
      SCOPED_TRACE(n);
      const testsupport::ThreadCount threads(n);
      platform::reset_console();
      console_text().clear();
      const JacRun r = run_deljac(s.L, mc.criterion, mc.par, mc.mode, typder, 0.001, 1e-8);
      ASSERT_EQ(r.status, DeljacStatus::kOk);
      EXPECT_TRUE(bitwise_equal(r.J, one.J));
      EXPECT_TRUE(bitwise_equal(r.A, one.A));
      EXPECT_TRUE(bitwise_equal(r.Phi, one.Phi));
      EXPECT_EQ(r.fval, one.fval);
      EXPECT_EQ(r.cycles, one.cycles);
      EXPECT_EQ(console_text(), one_console);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    JacobianByMode,
    ::testing::Values(ModeCase{"OrthogonalVarimax", 1, "CF-VARIMAX", -1.0},
                      ModeCase{"ObliqueGeomin", 2, "GEOMIN", 0.01},
                      ModeCase{"KaiserOrthogonal", 3, "CF-VARIMAX", -1.0},
                      ModeCase{"KaiserOblique", 4, "CF-QUARTIMAX", -1.0},
                      ModeCase{"CuretonMulaikOrthogonal", 5, "CF-VARIMAX", -1.0},
                      ModeCase{"CuretonMulaikOblique", 6, "GEOMIN", 0.01}),
    [](const ::testing::TestParamInfo<ModeCase>& tp) { return std::string(tp.param.label); });

// Two factors, orthogonal: the rotated solution is (A0 + tE) T R(phi*(t)) with phi* the
// minimiser of g(phi, t) = f((A0 + tE) T R(phi)), so by the implicit function theorem its
// derivative is E T + A Rdot phi', phi' = -g_phi_t / g_phi_phi. The derivatives of g come from
// differences of the criterion itself, independently of the rotation driver.
double varimax_after(const ColMat& A0, const ColMat& T, Index i, Index j, double t, double phi) {
  ColMat B = A0;
  B(i, j) += t;
  B = test::matmul(B, T);
  const double c = std::cos(phi);
  const double sn = std::sin(phi);
  for (Index r = 1; r <= B.rows(); ++r) {
    const double x = B(r, 1);
    const double y = B(r, 2);
    B(r, 1) = c * x - sn * y;
    B(r, 2) = sn * x + c * y;
  }
  return rotation::crawfer(B, 1.0 / static_cast<double>(B.rows()));
}

void expect_implicit_derivative(const ColMat& A0, const JacRun& r) {
  const Index p = A0.rows();
  const ColMat T = test::matmul(test::inverse(test::matmul(test::transpose(A0), A0)),
                                test::matmul(test::transpose(A0), r.A));
  const double d = 1e-4;
  double worst = 0.0;
  for (Index j = 1; j <= 2; ++j) {
    for (Index i = 1; i <= p; ++i) {
      auto g = [&](double t, double phi) { return varimax_after(A0, T, i, j, t, phi); };
      const double gpp = (g(0, d) - 2.0 * g(0, 0) + g(0, -d)) / (d * d);
      const double gpt = (g(d, d) - g(d, -d) - g(-d, d) + g(-d, -d)) / (4.0 * d * d);
      const double phidot = -gpt / gpp;
      const Index c = (j - 1) * p + i;
      for (Index k = 1; k <= 2; ++k) {
        for (Index row = 1; row <= p; ++row) {
          // E T + A Rdot phi': Rdot turns column 1 into -column 2 and column 2 into column 1.
          double want = row == i ? T(j, k) : 0.0;
          want += (k == 1 ? -r.A(row, 2) : r.A(row, 1)) * phidot;
          worst = std::fmax(worst, std::fabs(r.J((k - 1) * p + row, c) - want));
        }
      }
    }
  }
  EXPECT_LT(worst, 1e-5) << fmt17(worst);
}

TEST_F(Jacobian, TwoFactorVarimaxMatchesTheImplicitDerivative) {
  const test::Solution s = test::random_solution(8, 2, 111);
  const JacRun r = run_deljac(s.L, "CF-VARIMAX", -1.0, 1, 2, std::nullopt, 1e-10);
  ASSERT_EQ(r.status, DeljacStatus::kOk);
  expect_implicit_derivative(s.L, r);
}

// Two factors whose rotated columns have the same sum of squares: the rotation's own column
// order follows the sign of each displacement, so without the alignment with the base solution
// half of the differences would be taken across two different factors.
TEST_F(Jacobian, PerturbedSolutionsAreAlignedWithTheBase) {
  const double main[3] = {0.8, 0.7, 0.6};
  ColMat simple(6, 2, 0.0);
  for (Index i = 1; i <= 3; ++i) {
    simple(i, 1) = main[i - 1];
    simple(i + 3, 2) = main[i - 1];
  }
  ColMat A0(6, 2);
  const double c = std::cos(0.5), sn = std::sin(0.5);
  for (Index i = 1; i <= 6; ++i) {
    A0(i, 1) = c * simple(i, 1) + sn * simple(i, 2);
    A0(i, 2) = -sn * simple(i, 1) + c * simple(i, 2);
  }
  const JacRun r = run_deljac(A0, "CF-VARIMAX", -1.0, 1, 1, std::nullopt, 1e-10);
  ASSERT_EQ(r.status, DeljacStatus::kOk);

  // The case does exercise the alignment: for the first loading, one of the displacements
  // comes out of the rotation with its columns exchanged.
  const ColMat T = test::matmul(test::inverse(test::matmul(test::transpose(A0), A0)),
                                test::matmul(test::transpose(A0), r.A));
  int exchanged = 0;
  for (const double d : {0.001, -0.001}) {
    ColMat start = A0;
    start(1, 1) += d;
    start = test::matmul(start, T);
    double fv = 0.0;
    int nc = 0;
    ASSERT_EQ(rotation::orthrot(start,
                                {.name = "CF-VARIMAX",
                                 .nomin = 0,
                                 .channel = 0,
                                 .fval = fv,
                                 .ncyc = nc,
                                 .eps = 1e-10,
                                 .par = -1.0}),
              rotation::RotStatus::kSuccess);
    ColMat aligned = start;
    (void)rotation::sortord(aligned, r.A, nullptr);
    if (max_abs_diff(aligned, start) > 0.1) ++exchanged;
  }
  EXPECT_EQ(exchanged, 1);

  EXPECT_LT(max_abs(r.J), 2.0);
  expect_implicit_derivative(A0, r);
}

// One factor: the rotation is the identity, the Jacobian is the identity to rounding, and the
// delta-theorem standard errors are those of the canonical loadings, which equal the square
// roots of the inverse information (the bordered method without constraints).
TEST_F(Jacobian, OneFactorGivesTheStandardErrorsOfTheInverseInformation) {
  const Index p = 6;
  const std::int32_t n = 301;
  const test::Solution s = test::random_solution(p, 1, 121);
  PackedSym cov;
  ColMat cpsi;
  ASSERT_EQ(covfmml(n, s.L, s.Psi, s.S, cov, cpsi), CovfmmlStatus::kOk);
  const ColMat info_inverse = test::canonical_loading_covariance(s);
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const JacRun r = run_deljac(s.L, "CF-VARIMAX", -1.0, mode, 1, std::nullopt, std::nullopt);
    ASSERT_EQ(r.status, DeljacStatus::kOk);
    ASSERT_EQ(r.J.rows(), mode == 1 ? p : p + 1);
    for (Index c = 1; c <= p; ++c) {
      for (Index row = 1; row <= p; ++row) {
        EXPECT_NEAR(r.J(row, c), row == c ? 1.0 : 0.0, 1e-12);
      }
      if (mode == 2) {
        EXPECT_EQ(r.J(p + 1, c), 0.0);
      }
    }
    PackedSym covrot;
    util::prodasap(cov, r.J, covrot);
    for (Index i = 1; i <= p; ++i) {
      const double want = std::sqrt(info_inverse(i, i) / (n - 1.0));
      EXPECT_NEAR(signed_root(covrot(i, i)), want, 1e-9 * want) << i;
    }
  }
}

// The countdown: the header shows the rotations still to run, base included; every perturbed
// rotation rewrites the line with one less, down to 1.
TEST_F(Jacobian, CountdownShowsTheRotationsStillToRun) {
  const test::Solution s = test::random_solution(3, 2, 131);
  for (const int typder : {1, 2}) {
    SCOPED_TRACE(typder);
    console_text().clear();
    const JacRun r = run_deljac(s.L, "CF-VARIMAX", -1.0, 1, typder, std::nullopt, std::nullopt);
    ASSERT_EQ(r.status, DeljacStatus::kOk);
    platform::reset_console();
    std::vector<std::string> lines;
    std::string cur;
    for (const char ch : console_text() + "\n") {
      if (ch == '\n' || ch == '\r') {
        if (cur.find('/') != std::string::npos) lines.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(ch);
      }
    }
    const int total = typder == 1 ? 12 : 24;
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(total + 1));
    for (int k = 0; k <= total; ++k) {
      char want[64];
      std::snprintf(want, sizeof want, "%36s/%6d", "", total + 1 - k);
      EXPECT_EQ(lines[static_cast<std::size_t>(k)], want) << k;
    }
    // The header begins the console (nothing was pending); every later count rewrites it.
    const std::string& text = console_text();
    std::size_t pos = text.find('/');
    ASSERT_EQ(pos, 36u);
    while ((pos = text.find('/', pos + 1)) != std::string::npos) {
      ASSERT_GE(pos, 37u);
      EXPECT_EQ(text[pos - 37], '\r');
    }
  }
}

// The step and the threshold stay in force for later calls that do not pass them.
TEST_F(Jacobian, StepAndThresholdAreKeptBetweenCalls) {
  EXPECT_EQ(for_tests::jacobian_settings().step, 0.001);
  EXPECT_EQ(for_tests::jacobian_settings().roteps, 1.0e-6);
  const test::Solution s = test::random_solution(5, 2, 141);
  const JacRun defaults = run_deljac(s.L, "CF-VARIMAX", -1.0, 1, 1, std::nullopt, std::nullopt);
  const JacRun given = run_deljac(s.L, "CF-VARIMAX", -1.0, 1, 1, 0.001, 1.0e-6);
  EXPECT_TRUE(bitwise_equal(given.J, defaults.J));

  const JacRun set = run_deljac(s.L, "CF-VARIMAX", -1.0, 1, 1, 0.01, 1.0e-9);
  EXPECT_EQ(for_tests::jacobian_settings().step, 0.01);
  EXPECT_EQ(for_tests::jacobian_settings().roteps, 1.0e-9);
  const JacRun kept = run_deljac(s.L, "CF-VARIMAX", -1.0, 1, 1, std::nullopt, std::nullopt);
  EXPECT_TRUE(bitwise_equal(kept.J, set.J));
  EXPECT_FALSE(bitwise_equal(kept.J, defaults.J));
}

// Codes outside the table: a mode's parity decides the rotation, its size the weighting (above
// 6 acting as Cureton-Mulaik), and any derivative code but 1 gives the five-point scheme.
TEST_F(Jacobian, ModesAndSchemesOutsideTheTableActAsTheirNeighbours) {
  const test::Solution s = test::random_solution(6, 2, 151);
  struct Same {
    int mode, typder, as_mode, as_typder;
  };
  const Same cases[] = {{0, 1, 2, 1},
                        {-1, 1, 1, 1},
                        {-2, 1, 2, 1},
                        {7, 1, 5, 1},
                        {8, 1, 6, 1},
                        {1, 0, 1, 2},
                        {1, 3, 1, 2},
                        {2, 4, 2, 2},
                        {1, -1, 1, 2}};
  for (const Same& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.typder));
    const JacRun a = run_deljac(s.L, "CF-VARIMAX", -1.0, c.mode, c.typder, 0.001, 1e-6);
    const JacRun b = run_deljac(s.L, "CF-VARIMAX", -1.0, c.as_mode, c.as_typder, 0.001, 1e-6);
    ASSERT_EQ(a.status, DeljacStatus::kOk);
    EXPECT_TRUE(bitwise_equal(a.J, b.J));
    EXPECT_TRUE(bitwise_equal(a.A, b.A));
    EXPECT_EQ(a.cycles, b.cycles);
  }
}

// A base rotation that reaches the cycle limit ends the routine at once: its status, the
// Jacobian untouched, cycles not set.
TEST_F(Jacobian, FailedBaseRotationReturnsItsStatus) {
  const test::Solution s = test::random_solution(6, 2, 161);
  ColMat dummy = s.L;
  double fv = 0.0;
  int nc = 0;
  (void)rotation::orthrot(dummy,
                          {.name = "CF-VARIMAX",
                           .nomin = 0,
                           .channel = 0,
                           .fval = fv,
                           .ncyc = nc,
                           .maxcyc = 1,
                           .par = -1.0});
  ColMat A = s.L;
  ColMat J(3, 3, 7.0);
  PackedSym phi(2);
  int cycles = -1;
  const DeljacStatus st = deljac({.FacMat = A,
                                  .Jac = J,
                                  .name = "CF-VARIMAX",
                                  .RotMode = 1,
                                  .TYPDER = 1,
                                  .channel = 0,
                                  .fval = fv,
                                  .cycles = cycles,
                                  .step = std::nullopt,
                                  .roteps = std::nullopt,
                                  .par = -1.0,
                                  .PhiMat = phi,
                                  .T = nullptr,
                                  .W = nullptr,
                                  .colsgn = {}});
  EXPECT_EQ(st, DeljacStatus::kMaxCycles);
  EXPECT_EQ(cycles, -1);
  EXPECT_EQ(J.rows(), 3);
  EXPECT_EQ(J(1, 1), 7.0);
}

// A perturbed rotation that reaches the cycle limit: the loadings are already rotated, so the
// base rotation converges in its first cycle, while a displaced start needs more.
TEST_F(Jacobian, FailedPerturbedRotationReturnsItsStatus) {
  const test::Solution s = test::random_solution(6, 2, 171);
  const JacRun rotated = direct_rotation(s.L, "CF-VARIMAX", -1.0, 1, 1e-6);
  ColMat again = rotated.A;
  double base_fval = 0.0;
  int base_cycles = 0;
  ASSERT_EQ(rotation::orthrot(again,
                              {.name = "CF-VARIMAX",
                               .nomin = 0,
                               .channel = 0,
                               .fval = base_fval,
                               .ncyc = base_cycles,
                               .eps = 1e-6,
                               .par = -1.0}),
            rotation::RotStatus::kSuccess);
  double fv = 0.0;
  int nc = 0;
  (void)rotation::orthrot(again,
                          {.name = "CF-VARIMAX",
                           .nomin = 0,
                           .channel = 0,
                           .fval = fv,
                           .ncyc = nc,
                           .maxcyc = base_cycles + 1,
                           .eps = 1e-6,
                           .par = -1.0});
  console_text().clear();
  const JacRun r = run_deljac(rotated.A, "CF-VARIMAX", -1.0, 1, 1, std::nullopt, std::nullopt);
  EXPECT_EQ(r.status, DeljacStatus::kMaxCycles);
  EXPECT_EQ(r.cycles, base_cycles);
  EXPECT_EQ(r.fval, base_fval);
  // Header and the first perturbed rotation's count only.
  EXPECT_EQ(std::count(console_text().begin(), console_text().end(), '/'), 2);
}

// Perturbed rotations that reach the cycle limit after others have completed: on every number
// of threads the first of them in column order is reported, with the cycles of the rotations
// before it and the countdown up to it, as on one thread. The loadings are already rotated, so
// that the base rotation converges at once while displaced starts need cycles of their own;
// the limit is the smallest one under which some perturbed rotations complete before one fails.
TEST_F(Jacobian, FailedPerturbedRotationIsTakenInColumnOrder) {
  const test::Solution s = test::random_solution(16, 3, 175);
  const JacRun rotated = direct_rotation(s.L, "CF-VARIMAX", -1.0, 1, 1e-8);
  auto run_with_limit = [&](int limit, int threads, std::string& console) {
    const testsupport::ThreadCount count(threads);
    rotation::keep_driver_limits(false, limit, std::nullopt);
    platform::reset_console();
    console_text().clear();
    JacRun r = run_deljac(rotated.A, "CF-VARIMAX", -1.0, 1, 1, 0.05, 1e-8);
    console = console_text();
    return r;
  };
  int limit = 0;
  JacRun one;
  std::string one_console;
  for (int k = 2; k <= 60 && limit == 0; ++k) {
    one = run_with_limit(k, 1, one_console);
    const auto counts = std::count(one_console.begin(), one_console.end(), '/');
    if (one.status == DeljacStatus::kMaxCycles && counts > 3) limit = k;
  }
  ASSERT_NE(limit, 0) << "no limit lets some perturbed rotations complete before one fails";
  ASSERT_LT(std::count(one_console.begin(), one_console.end(), '/'), 2 * 48 + 1);
  for (const int n : {2, 3, 8}) {
    SCOPED_TRACE(n);
    std::string console;
    const JacRun r = run_with_limit(limit, n, console);
    EXPECT_EQ(r.status, DeljacStatus::kMaxCycles);
    EXPECT_EQ(r.cycles, one.cycles);
    EXPECT_EQ(r.fval, one.fval);
    EXPECT_EQ(console, one_console);
  }
}

// A base rotation that has no solution is reported by its own status (not by a code of the
// Jacobian's) and writes no message: loadings of rank 1, every row (1, 0), drive the oblique
// factors together until a step is impossible; loadings of 1e300 have a criterion value that
// is not finite. Nothing of the Jacobian is formed.
TEST_F(Jacobian, BaseRotationWithoutSolutionReturnsTheRotationsFailure) {
  ColMat rank_one(6, 2, 0.0);
  for (Index i = 1; i <= 6; ++i) rank_one(i, 1) = 1.0;
  struct Case {
    const char* what;
    ColMat A0;
    int mode;
    DeljacStatus expected;
  };
  const Case cases[] = {
      {"rank one, oblique", rank_one, 2, DeljacStatus::kEvaluationFailed},
      {"1e300, orthogonal", ColMat(6, 2, 1e300), 1, DeljacStatus::kNotANumber},
      {"1e300, oblique", ColMat(6, 2, 1e300), 2, DeljacStatus::kNotANumber},
  };
  for (const Case& c : cases) {
    console_text().clear();
    const JacRun r = run_deljac(c.A0, "CF-VARIMAX", -1.0, c.mode, 1, std::nullopt, std::nullopt);
    EXPECT_EQ(r.status, c.expected) << c.what;
    EXPECT_EQ(r.cycles, -1) << c.what;
    EXPECT_EQ(r.J.size(), 0) << c.what;
    EXPECT_EQ(console_text().find("Error"), std::string::npos) << c.what;
  }
}

// The base transformation needs the inverse of A0'A0: a column of zero loadings makes a pivot
// vanish, and the routine reports it instead of going on with a partial inverse.
TEST_F(Jacobian, SingularTransformationIsReported) {
  ColMat A0 = test::random_solution(6, 2, 181).L;
  for (Index i = 1; i <= 6; ++i) A0(i, 2) = 0.0;
  const JacRun r = run_deljac(A0, "CF-VARIMAX", -1.0, 1, 1, std::nullopt, std::nullopt);
  EXPECT_EQ(r.status, DeljacStatus::kSingularTransform);
}

// The statuses that stand for a rotation without a solution give back the rotation's own, so
// that the delta stage reports them as the rotation stage does; the others give no failure.
TEST(FailedRotation, GivesTheRotationStatusBehindTheJacobianStatus) {
  using rotation::RotStatus;
  const std::pair<DeljacStatus, RotStatus> cases[] = {
      {DeljacStatus::kOk, RotStatus::kSuccess},
      {DeljacStatus::kMaxCycles, RotStatus::kSuccess},
      {DeljacStatus::kNoLocalMin, RotStatus::kSuccess},
      {DeljacStatus::kSingularTransform, RotStatus::kSuccess},
      {DeljacStatus::kEvaluationFailed, RotStatus::kEvaluationFailed},
      {DeljacStatus::kObliqueStepFailed, RotStatus::kObliqueStepFailed},
      {DeljacStatus::kNotANumber, RotStatus::kNotANumber},
  };
  for (const auto& [jacobian, expected] : cases) {
    EXPECT_EQ(failed_rotation(jacobian), expected) << static_cast<int>(jacobian);
  }
}

}  // namespace
}  // namespace kelm::stderrors
