#include "rotation/modrotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/io.h"
#include "rotation/modrotation_testing.h"
#include "rotation/modrotcrit.h"
#include "tests/platform/test_files.h"
#include "tests/rotation/harman24.h"
#include "tests/rotation/rotation_test_util.h"
#include "tests/support/files.h"
#include "utilities/modmatutil.h"

namespace kelm::rotation {
namespace {

using test::max_abs_diff;
using test::reproduced;
using testsupport::fmt17;
using util::ColMat;
using util::CritName;
using util::Index;
using util::IntMat;
using util::PackedSym;

// Every test starts from the drivers' start-of-run limits.
class Rotation : public ::testing::Test {
 protected:
  void SetUp() override { for_tests::reset_rotation_state(); }
  void TearDown() override { for_tests::reset_rotation_state(); }
};

struct Outcome {
  RotStatus status;
  double fval = -99.0;
  int ncyc = -99;
};

// One rotation of a by the named criterion: oblique together with phi when it is given.
Outcome run_rotation(ColMat& a,
                     PackedSym* phi,
                     const char* name,
                     double par,
                     const ColMat* t,
                     const IntMat* w,
                     int nomin,
                     std::optional<double> eps,
                     std::optional<int> maxcyc,
                     int channel) {
  Outcome o{};
  const std::vector<std::int32_t> colsgn(static_cast<std::size_t>(a.cols()), 0);
  const RotationArgs args{.name = name,
                          .nomin = nomin,
                          .channel = channel,
                          .fval = o.fval,
                          .ncyc = o.ncyc,
                          .maxcyc = maxcyc,
                          .eps = eps,
                          .par = par,
                          .T = t,
                          .W = w,
                          .colsgn = colsgn};
  o.status = phi == nullptr ? orthrot(a, args) : oblqrot(a, *phi, args);
  return o;
}

Outcome run_orth(ColMat& a,
                 const char* name,
                 double par,
                 const ColMat* t = nullptr,
                 const IntMat* w = nullptr,
                 int nomin = 0,
                 std::optional<double> eps = 1e-8,
                 std::optional<int> maxcyc = std::nullopt,
                 int channel = 0) {
  return run_rotation(a, nullptr, name, par, t, w, nomin, eps, maxcyc, channel);
}

Outcome run_obl(ColMat& a,
                PackedSym& phi,
                const char* name,
                double par,
                const ColMat* t = nullptr,
                const IntMat* w = nullptr,
                int nomin = 0,
                std::optional<double> eps = 1e-8,
                std::optional<int> maxcyc = std::nullopt,
                int channel = 0) {
  return run_rotation(a, &phi, name, par, t, w, nomin, eps, maxcyc, channel);
}

// A partial target for simple-structure loadings: the small loadings specified as 0, the
// large ones unspecified.
void partial_target(const ColMat& l, ColMat& t, IntMat& w) {
  t.assign(l.rows(), l.cols(), 9.0);
  w.assign(l.rows(), l.cols(), 0);
  for (Index i = 1; i <= l.rows(); ++i) {
    for (Index j = 1; j <= l.cols(); ++j) {
      if (std::fabs(l(i, j)) < 0.3) {
        t(i, j) = 0.0;
        w(i, j) = 1;
      }
    }
  }
}

struct DriverCase {
  const char* name;
  double par;
  bool oblique;
};

class EveryCriterion : public Rotation, public ::testing::WithParamInterface<DriverCase> {};

// Every rotation keeps the reproduced matrix (and so the communalities); orthogonal ones turn
// the loadings by an orthogonal matrix; the columns end ordered and reflected; the returned
// value is the criterion of the returned loadings and a local minimum along every planar step.
TEST_P(EveryCriterion, KeepsTheModelAndEndsAtAMinimum) {
  const DriverCase& c = GetParam();
  const ColMat l = test::simple_structure(12, 3, 101);
  const ColMat a0 = test::turned(l, 102);
  ColMat t;
  IntMat w;
  partial_target(l, t, w);
  const bool target = std::string(c.name) == "TARGET";
  ColMat a = a0;
  PackedSym phi = test::identity_phi(3);
  const Outcome o = c.oblique ? run_obl(a, phi, c.name, c.par, target ? &t : nullptr, &w)
                              : run_orth(a, c.name, c.par, target ? &t : nullptr, &w);
  ASSERT_EQ(o.status, RotStatus::kSuccess) << c.name;
  EXPECT_GE(o.ncyc, 3);
  EXPECT_LT(max_abs_diff(reproduced(a0), reproduced(a, c.oblique ? &phi : nullptr)), 1e-10);
  if (c.oblique) {
    for (Index i = 1; i <= 3; ++i) EXPECT_EQ(phi(i, i), 1.0);
  } else {
    EXPECT_LT(test::orthogonality_error(test::solve_transform(a0, a)), 1e-10);
  }
  const double v = critval(*find_criterion(c.name), a, c.par, &t, &w);
  EXPECT_NEAR(o.fval, v, 1e-12 * std::fmax(1.0, std::fabs(v)))
      << fmt17(o.fval) << " vs " << fmt17(v);
  if (!target) {
    double prev = 1e300;
    for (Index j = 1; j <= 3; ++j) {
      double ss = 0.0;
      double sum = 0.0;
      for (Index i = 1; i <= 12; ++i) {
        ss += a(i, j) * a(i, j);
        sum += a(i, j);
      }
      EXPECT_LE(ss, prev);
      EXPECT_GE(sum, 0.0);
      prev = ss;
    }
  }
  // No small planar step of any pair lowers the criterion noticeably.
  for (Index i = 1; i <= 3; ++i) {
    for (Index j = 1; j <= 3; ++j) {
      if (i == j || (!c.oblique && j < i)) continue;
      for (double step : {-1e-3, 1e-3}) {
        int status = 0;
        const double f =
            rotgetfval(step, c.name, a, i, j, status, c.par, c.oblique ? &phi : nullptr, &t, &w);
        ASSERT_EQ(status, 0);
        EXPECT_GT(f - v, -1e-9 * std::fmax(1.0, std::fabs(v)))
            << c.name << " pair " << i << "," << j << " step " << step;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers,
                         EveryCriterion,
                         ::testing::Values(DriverCase{"CF-VARIMAX", -1.0, false},
                                           DriverCase{"CF-QUARTIMAX", -1.0, false},
                                           DriverCase{"CF-EQUAMAX", -1.0, false},
                                           DriverCase{"CF-PARSIMAX", -1.0, false},
                                           DriverCase{"CF-FACPARSIM", -1.0, true},
                                           DriverCase{"CRAWFER", 0.2, false},
                                           DriverCase{"CRAWFER", 0.2, true},
                                           DriverCase{"MINENT1", -1.0, false},
                                           DriverCase{"INFOMAX", -1.0, false},
                                           DriverCase{"INFOMAX", -1.0, true},
                                           DriverCase{"GEOMIN", 0.01, false},
                                           DriverCase{"GEOMIN", 0.01, true},
                                           DriverCase{"TARGET", -1.0, false},
                                           DriverCase{"TARGET", -1.0, true}),
                         [](const auto& tp) {
                           std::string n = std::string(tp.param.name) +
                                           (tp.param.oblique ? "_Oblique" : "_Orthogonal");
                           for (char& ch : n) {
                             if (ch == '-') ch = '_';
                           }
                           return n;
                         });

TEST_F(Rotation, FullTargetRecoversTheReferenceSolution) {
  const ColMat l = test::simple_structure(10, 3, 111);
  ColMat t = l;
  IntMat w(10, 3, 1);
  // Orthogonal: the target turned by an orthogonal matrix.
  ColMat a = test::turned(l, 112);
  const Outcome o = run_orth(a, "TARGET", -1.0, &t, &w);
  ASSERT_EQ(o.status, RotStatus::kSuccess);
  EXPECT_LT(max_abs_diff(a, l), 1e-6);
  EXPECT_LT(o.fval, 1e-11);
  // Oblique: A = L M with unit-length rows of M is reached as L with Phi = M M'.
  ColMat mm(3, 3);
  test::Uniform u(113);
  for (Index i = 1; i <= 3; ++i) {
    double len = 0.0;
    for (Index j = 1; j <= 3; ++j) {
      mm(i, j) = (i == j ? 1.0 : 0.0) + u.in(-0.3, 0.3);
      len += mm(i, j) * mm(i, j);
    }
    for (Index j = 1; j <= 3; ++j) mm(i, j) /= std::sqrt(len);
  }
  ColMat b(10, 3, 0.0);
  for (Index i = 1; i <= 10; ++i) {
    for (Index j = 1; j <= 3; ++j) {
      for (Index k = 1; k <= 3; ++k) b(i, j) += l(i, k) * mm(k, j);
    }
  }
  PackedSym phi = test::identity_phi(3);
  const Outcome ob = run_obl(b, phi, "TARGET", -1.0, &t, &w);
  ASSERT_EQ(ob.status, RotStatus::kSuccess);
  EXPECT_LT(max_abs_diff(b, l), 1e-5);
  for (Index i = 1; i <= 3; ++i) {
    for (Index j = 1; j < i; ++j) {
      double x = 0.0;
      for (Index k = 1; k <= 3; ++k) x += mm(i, k) * mm(j, k);
      EXPECT_NEAR(phi(i, j), x, 1e-5);
    }
  }
}

// Two columns whose second is nearly twice the first: an oblique step of factor 1 towards
// factor 2 lowers geomin all along the grid, so there is no local minimum on it.
ColMat collinear_pair() {
  const ColMat l = test::simple_structure(8, 2, 121);
  ColMat a(8, 2);
  for (Index i = 1; i <= 8; ++i) {
    a(i, 1) = 0.5 + 0.05 * l(i, 1);
    a(i, 2) = 2.0 * a(i, 1) + 0.02 * l(i, 2);
  }
  return a;
}

TEST_F(Rotation, NoLocalMinimumNearNoRotation) {
  const ColMat a0 = collinear_pair();
  ColMat a = a0;
  PackedSym phi = test::identity_phi(2);
  const Outcome o = run_obl(a, phi, "GEOMIN", 0.01, nullptr, nullptr, 1);
  EXPECT_EQ(o.status, RotStatus::kNoLocalMin);
  // The first pair of the first cycle: nothing was rotated; the value reported is that of the
  // loadings as returned, with no cycle done.
  EXPECT_EQ(max_abs_diff(a, a0), 0.0);
  EXPECT_EQ(o.ncyc, 0);
  EXPECT_EQ(o.fval, geomin(a0, 0.01));
  // The same pair under nomin 0 is bracketed from the lower end and rotates normally.
  ColMat b = a0;
  PackedSym phib = test::identity_phi(2);
  const Outcome ob = run_obl(b, phib, "GEOMIN", 0.01);
  EXPECT_EQ(ob.status, RotStatus::kSuccess);
  EXPECT_LT(ob.fval, geomin(a0, 0.01));
  EXPECT_LT(max_abs_diff(reproduced(a0), reproduced(b, &phib)), 1e-10);
}

// A target without a specified element is flat on the grid: every grid point is a local
// minimum, though none a strict one. Under nomin 1 the nearest of them to no rotation is taken
// and the rotation ends as usual.
TEST_F(Rotation, FlatGridHasALocalMinimumNearNoRotation) {
  ColMat a = test::turned(test::simple_structure(6, 2, 123), 124);
  const ColMat t(6, 2, 0.0);
  const IntMat w(6, 2, 0);
  PackedSym phi = test::identity_phi(2);
  const Outcome o = run_obl(a, phi, "TARGET", -1.0, &t, &w, 1);
  EXPECT_EQ(o.status, RotStatus::kSuccess);
}

// Two equally deep minima of the oblique grid, symmetric about no rotation. The target holds
// column 1 only, as r a1 with r = sqrt(1.25): moving factor 1 towards factor 2 by d turns column
// 1 into sqrt(1 + d^2) a1, which meets the target exactly at d = -0.5 and at d = +0.5. The grid
// points near -0.5 and +0.5 both give 1 + d^2 = 1.25 exactly, so both are grid minima of value
// 0. The later one, the positive step, is taken: column 2 becomes a2 - 0.5 a1 and the factors
// correlate +0.5 / sqrt(1.25); the earlier one would give a2 + 0.5 a1 and a negative correlation.
TEST_F(Rotation, EquallyDeepGridMinimaTakeTheLaterOne) {
  const Index p = 4;
  ColMat a(p, 2, 0.0);
  a(1, 1) = 0.8;
  a(2, 1) = 0.6;
  a(3, 2) = 0.7;
  a(4, 2) = 0.5;
  const double r = std::sqrt(1.25);
  ColMat t(p, 2, 9.0);
  IntMat w(p, 2, 0);
  for (Index i = 1; i <= p; ++i) {
    t(i, 1) = r * a(i, 1);
    w(i, 1) = 1;
  }

  // The oblique grid as the driver forms it: -1.1, then repeated addition of 0.1. Points 7 and
  // 17 (indices 6 and 16) lie near -0.5 and +0.5; both are strict minima of equal value.
  std::vector<double> grid(23);
  grid[0] = -1.1;
  for (std::size_t k = 1; k < grid.size(); ++k) grid[k] = grid[k - 1] + 0.1;
  const PackedSym identity = test::identity_phi(2);
  auto f = [&](std::size_t k) {
    int status = -1;
    const double v = rotgetfval(grid[k], "TARGET", a, 1, 2, status, -1.0, &identity, &t, &w);
    EXPECT_EQ(status, 0) << k;
    return v;
  };
  ASSERT_LT(grid[6], 0.0);
  ASSERT_GT(grid[16], 0.0);
  ASSERT_EQ(f(6), f(16)) << fmt17(f(6)) << " " << fmt17(f(16));
  for (std::size_t k : {5u, 7u, 15u, 17u}) ASSERT_GT(f(k), f(6)) << k;

  ColMat b = a;
  PackedSym phi = test::identity_phi(2);
  const Outcome o = run_obl(b, phi, "TARGET", -1.0, &t, &w);
  ASSERT_EQ(o.status, RotStatus::kSuccess);
  EXPECT_NEAR(phi(2, 1), 0.5 / r, 1e-6) << fmt17(phi(2, 1));
  for (Index i = 1; i <= p; ++i) {
    EXPECT_NEAR(b(i, 1), t(i, 1), 1e-6) << i << " " << fmt17(b(i, 1));
    EXPECT_NEAR(b(i, 2), a(i, 2) - 0.5 * a(i, 1), 1e-6) << i << " " << fmt17(b(i, 2));
  }
  EXPECT_LT(max_abs_diff(reproduced(a), reproduced(b, &phi)), 1e-12);
}

TEST_F(Rotation, PassedLimitsStayForLaterCallsOfTheSameDriver) {
  const ColMat a0 = test::turned(test::simple_structure(9, 3, 131), 132);
  ColMat a = a0;
  Outcome o = run_orth(a, "CF-VARIMAX", -1.0, nullptr, nullptr, 0, 1e-7, 1);
  EXPECT_EQ(o.status, RotStatus::kMaxCycles);
  EXPECT_EQ(o.ncyc, 1);
  EXPECT_EQ(for_tests::orthrot_limits().maxcyc, 1);
  EXPECT_EQ(for_tests::orthrot_limits().eps, 1e-7);
  EXPECT_EQ(for_tests::oblqrot_limits().maxcyc, 5000);
  EXPECT_EQ(for_tests::oblqrot_limits().eps, 5e-05);
  a = a0;
  o = run_orth(a, "CF-VARIMAX", -1.0, nullptr, nullptr, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(o.status, RotStatus::kMaxCycles);
  EXPECT_EQ(o.ncyc, 1);
  // The loadings of a run stopped at the limit are still ordered.
  double prev = 1e300;
  for (Index j = 1; j <= 3; ++j) {
    double ss = 0.0;
    for (Index i = 1; i <= 9; ++i) ss += a(i, j) * a(i, j);
    EXPECT_LE(ss, prev);
    prev = ss;
  }
  for_tests::reset_rotation_state();
  EXPECT_EQ(for_tests::orthrot_limits().maxcyc, 5000);
  EXPECT_EQ(for_tests::orthrot_limits().eps, 5e-05);
}

// Limits kept without rotating hold for the driver's later calls that pass none, and only
// for that driver.
TEST_F(Rotation, KeptLimitsHoldForLaterCallsThatPassNone) {
  keep_driver_limits(true, 2, 1e-3);
  keep_driver_limits(true, std::nullopt, std::nullopt);
  EXPECT_EQ(for_tests::oblqrot_limits().maxcyc, 2);
  EXPECT_EQ(for_tests::oblqrot_limits().eps, 1e-3);
  EXPECT_EQ(for_tests::orthrot_limits().maxcyc, 5000);
  EXPECT_EQ(for_tests::orthrot_limits().eps, 5e-05);
  keep_driver_limits(false, std::nullopt, 1e-8);
  EXPECT_EQ(for_tests::orthrot_limits().maxcyc, 5000);
  EXPECT_EQ(for_tests::orthrot_limits().eps, 1e-8);

  ColMat a = test::turned(test::simple_structure(9, 3, 131), 132);
  PackedSym phi = test::identity_phi(3);
  const Outcome o =
      run_obl(a, phi, "GEOMIN", 0.01, nullptr, nullptr, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(o.status, RotStatus::kMaxCycles);
  EXPECT_EQ(o.ncyc, 2);
}

TEST_F(Rotation, OneFactorMakesThreeCyclesAndReportsTheCriterion) {
  ColMat a(4, 1);
  a(1, 1) = -0.6;
  a(2, 1) = -0.5;
  a(3, 1) = 0.2;
  a(4, 1) = -0.7;
  const double v = geomin(a, 0.01);
  const Outcome o = run_orth(a, "GEOMIN", 0.01);
  EXPECT_EQ(o.status, RotStatus::kSuccess);
  EXPECT_EQ(o.ncyc, 3);
  EXPECT_EQ(o.fval, v);
  EXPECT_EQ(a(1, 1), 0.6);  // reflected: its sum was negative
  ColMat b(3, 1, -0.4);
  PackedSym phi = test::identity_phi(1);
  const Outcome ob = run_obl(b, phi, "CF-VARIMAX", -1.0);
  EXPECT_EQ(ob.ncyc, 3);
  EXPECT_EQ(ob.fval, crawfer(b, 1.0 / 3.0));
  EXPECT_EQ(b(1, 1), 0.4);
}

TEST_F(Rotation, PairWithoutSpecifiedTargetsTakesNoStep) {
  // Only column 1 has specified targets: the criterion does not change along pair (2,3),
  // whose bracketing gives up; the rotation ends all the same.
  const ColMat l = test::simple_structure(9, 3, 141);
  ColMat t(9, 3, 9.0);
  IntMat w(9, 3, 0);
  for (Index i = 1; i <= 9; ++i) {
    if (std::fabs(l(i, 1)) < 0.3) {
      t(i, 1) = 0.0;
      w(i, 1) = 1;
    }
  }
  const ColMat a0 = test::turned(l, 142);
  for (bool oblique : {false, true}) {
    ColMat a = a0;
    PackedSym phi = test::identity_phi(3);
    const Outcome o =
        oblique ? run_obl(a, phi, "TARGET", -1.0, &t, &w) : run_orth(a, "TARGET", -1.0, &t, &w);
    EXPECT_EQ(o.status, RotStatus::kSuccess) << oblique;
    EXPECT_LT(o.fval, ssdtarget(a0, t, w));
    EXPECT_LT(max_abs_diff(reproduced(a0), reproduced(a, oblique ? &phi : nullptr)), 1e-10);
  }
}

TEST_F(Rotation, TwoFactorOrderMatrixAlignsOnceAtTheEnd) {
  // An order matrix with a "+" in row 2 of column 2 and zero targets elsewhere: after the
  // rotation the columns follow it and A(2,2) is not negative.
  const ColMat l = test::simple_structure(6, 2, 151);
  ColMat t(6, 2, 9.0);
  IntMat w(6, 2, 0);
  for (Index i = 1; i <= 6; ++i) {
    const Index small = (i - 1) % 2 == 0 ? 2 : 1;
    t(i, small) = 0.0;
    w(i, small) = 1;
  }
  const std::vector<std::int32_t> colsgn = {0, 2};
  ColMat a = test::turned(l, 152);
  double fval = 0.0;
  int ncyc = 0;
  const RotStatus st = orthrot(a,
                               {.name = "CF-VARIMAX",
                                .nomin = 0,
                                .channel = 0,
                                .fval = fval,
                                .ncyc = ncyc,
                                .eps = 1e-8,
                                .par = -1.0,
                                .T = &t,
                                .W = &w,
                                .colsgn = colsgn});
  ASSERT_EQ(st, RotStatus::kSuccess);
  EXPECT_GE(a(2, 2), 0.0);
  EXPECT_GT(std::fabs(a(1, 1)), std::fabs(a(1, 2)));
  EXPECT_GT(std::fabs(a(2, 2)), std::fabs(a(2, 1)));
}

// Principal-axis loadings of Harman's 24 tests (iterated communalities).
ColMat harman24_loadings(Index m) {
  const Index n = test::kHarman24Order;
  PackedSym r(n);
  for (Index k = 1; k <= r.size(); ++k) r.at(k) = test::kHarman24[k - 1];
  util::Vec h(n, 1.0);
  ColMat l(n, m);
  for (int iter = 0; iter < 100; ++iter) {
    PackedSym rh = r;
    for (Index i = 1; i <= n; ++i) rh(i, i) = h(i);
    ColMat v;
    util::Vec d;
    static_cast<void>(util::jkeigen(rh, v, d));
    for (Index j = 1; j <= m; ++j) {
      for (Index i = 1; i <= n; ++i) l(i, j) = v(i, j) * std::sqrt(d(j));
    }
    for (Index i = 1; i <= n; ++i) {
      double s = 0.0;
      for (Index j = 1; j <= m; ++j) s += l(i, j) * l(i, j);
      h(i) = s;
    }
  }
  return l;
}

// Geomin (epsilon 0.01) with five factors of Harman's 24 tests has two local minima under
// orthogonal rotation: random orthogonal starts reach both, most of them the smaller one; the
// same seed reproduces every start.
TEST_F(Rotation, RandomStartsFindSeveralGeominMinima) {
  const ColMat l0 = harman24_loadings(5);
  const double roteps = 1e-6;
  const int nstarts = 30;
  std::vector<double> values;
  std::vector<int> counts;
  std::vector<double> first_run;
  for (int pass = 0; pass < 2; ++pass) {
    std::int32_t seed = 20091;
    for (int start = 0; start < nstarts; ++start) {
      ColMat a = l0;
      rnddelta(a, seed);
      const ColMat a_start = a;
      const Outcome o = run_orth(a, "GEOMIN", 0.01, nullptr, nullptr, 0, roteps);
      ASSERT_EQ(o.status, RotStatus::kSuccess);
      ASSERT_LT(max_abs_diff(reproduced(l0), reproduced(a)), 1e-10);
      ASSERT_LT(test::orthogonality_error(test::solve_transform(a_start, a)), 1e-10);
      if (pass == 1) {
        EXPECT_EQ(o.fval, first_run[static_cast<std::size_t>(start)]) << start;
        continue;
      }
      first_run.push_back(o.fval);
      bool found = false;
      for (std::size_t k = 0; k < values.size() && !found; ++k) {
        const double c = values[k];
        if (std::fabs(o.fval - c) / std::fmax(std::fmax(c, o.fval), 1.0) < 10 * roteps) {
          ++counts[k];
          found = true;
        }
      }
      if (!found) {
        values.push_back(o.fval);
        counts.push_back(1);
      }
    }
  }
  ASSERT_EQ(values.size(), 2u) << fmt17(values[0]);
  EXPECT_EQ(counts[0] + counts[1], nstarts);
  const std::size_t smaller = values[0] < values[1] ? 0 : 1;
  EXPECT_GT(counts[smaller], counts[1 - smaller]);
  EXPECT_GT(values[1 - smaller] - values[smaller], 0.01);
}

// The iteration table and its layout, read back from a report file.
class IterationTable : public Rotation {
 protected:
  void SetUp() override {
    Rotation::SetUp();
    path_ = dir_.file("table.out");
    std::string name = path_;
    ASSERT_EQ(platform::open_output(platform::kReport, name), 0);
  }
  void TearDown() override {
    platform::close_unit(platform::kReport);
    Rotation::TearDown();
  }
  std::vector<std::string> lines() {
    platform::close_unit(platform::kReport);
    // Every line ends with CR LF.
    return testsupport::crlf_lines(testsupport::read_bytes(path_));
  }
  testsupport::TempDir dir_;
  std::string path_;
};

const std::string kDashes = " " + std::string(66, '-');
const std::string kHead = " Cycle          FunVal        MinDelta        MaxDelta  BMin  BMax";

TEST_F(IterationTable, OneFactorRowsShowTheSentinels) {
  ColMat a(2, 1);
  a(1, 1) = 0.5;
  a(2, 1) = 0.25;
  // CF-QUARTIMAX of one column is 0.
  const Outcome o =
      run_orth(a, "CF-QUARTIMAX", -1.0, nullptr, nullptr, 0, 1e-6, std::nullopt, platform::kReport);
  ASSERT_EQ(o.status, RotStatus::kSuccess);
  const std::string row_tail = "****************  0.000000000000******     0";
  const std::vector<std::string> expected = {
      kDashes,
      kHead,
      kDashes,
      "     1  0.000000000000" + row_tail,
      "     2  0.000000000000" + row_tail,
      kDashes,
      "       Switched to Minimum Bracketing Procedure...",
      kDashes,
      "     3  0.000000000000" + row_tail,
      kDashes,
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(IterationTable, CycleLimitInPhaseOneStillWritesTheSwitchAndClosingLines) {
  ColMat a = test::turned(test::simple_structure(6, 2, 161), 162);
  const Outcome o =
      run_orth(a, "CF-VARIMAX", -1.0, nullptr, nullptr, 0, 1e-6, 1, platform::kReport);
  EXPECT_EQ(o.status, RotStatus::kMaxCycles);
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], kDashes);
  EXPECT_EQ(got[1], kHead);
  EXPECT_EQ(got[3].size(), 66u);
  EXPECT_EQ(got[3].substr(0, 6), "     1");
  EXPECT_EQ(got[5], "       Switched to Minimum Bracketing Procedure...");
  EXPECT_EQ(got[7], kDashes);
}

TEST_F(IterationTable, NoLocalMinimumLeavesTheTableOpen) {
  ColMat a = collinear_pair();
  PackedSym phi = test::identity_phi(2);
  const Outcome o =
      run_obl(a, phi, "GEOMIN", 0.01, nullptr, nullptr, 1, 1e-6, std::nullopt, platform::kReport);
  EXPECT_EQ(o.status, RotStatus::kNoLocalMin);
  const std::vector<std::string> expected = {kDashes, kHead, kDashes};
  EXPECT_EQ(lines(), expected);
}

// Rotations that have no solution stop with a status of their own and write no message (the
// caller reports it and ends the run); the loadings stay as far as the rotation got.
class RotationFailure : public Rotation {
 protected:
  void expect_no_message() const { EXPECT_EQ(console_.text().find("Error"), std::string::npos); }

 private:
  kelm::testing::ConsoleCapture console_;
};

TEST_F(RotationFailure, UnknownCriterionLeavesTheLoadingsUnchanged) {
  ColMat a = test::simple_structure(4, 2, 171);
  const ColMat before = a;
  const Outcome o = run_orth(a, "VARIMAX", -1.0);
  EXPECT_EQ(o.status, RotStatus::kEvaluationFailed);
  EXPECT_TRUE(rotation_failed(o.status));
  EXPECT_EQ(o.ncyc, 0);
  EXPECT_EQ(max_abs_diff(a, before), 0.0);
  expect_no_message();
}

// Factor correlations that are not correlations make some oblique grid steps impossible
// (1 + 2 d phi + d^2 <= 0 for phi = 1.05 and d near -1): the grid's evaluation fails.
TEST_F(RotationFailure, ImpossibleObliqueGridStepIsAFailedEvaluation) {
  ColMat a = test::simple_structure(4, 2, 172);
  PackedSym phi = test::identity_phi(2);
  phi(2, 1) = 1.05;
  const ColMat before = a;
  const Outcome o = run_obl(a, phi, "GEOMIN", 0.01);
  EXPECT_EQ(o.status, RotStatus::kEvaluationFailed);
  EXPECT_EQ(o.ncyc, 0);
  EXPECT_EQ(max_abs_diff(a, before), 0.0);  // the first pair's grid failed: no step taken
  expect_no_message();
}

// Every row (1, 0): the oblique criterion falls as factor 2 turns towards factor 1, so the
// steps drive the factors together until a step becomes impossible inside a line search.
TEST_F(RotationFailure, FactorsDrivenTogetherEndInAFailedEvaluation) {
  for (const char* name : {"CF-VARIMAX", "GEOMIN"}) {
    ColMat a(6, 2, 0.0);
    for (Index i = 1; i <= 6; ++i) a(i, 1) = 1.0;
    PackedSym phi = test::identity_phi(2);
    const Outcome o = run_obl(a, phi, name, 0.01);
    EXPECT_EQ(o.status, RotStatus::kEvaluationFailed) << name;
    expect_no_message();
  }
}

// A criterion value that is not finite at the start (squares of 1e300 overflow) stops the
// rotation before its first cycle, orthogonal or oblique, with that value.
TEST_F(RotationFailure, CriterionThatIsNotFiniteStopsBeforeTheFirstCycle) {
  for (const bool oblique : {false, true}) {
    ColMat a(6, 2, 1e300);
    const ColMat before = a;
    PackedSym phi = test::identity_phi(2);
    const Outcome o =
        oblique ? run_obl(a, phi, "CF-VARIMAX", -1.0) : run_orth(a, "CF-VARIMAX", -1.0);
    EXPECT_EQ(o.status, RotStatus::kNotANumber) << oblique;
    EXPECT_FALSE(std::isfinite(o.fval)) << oblique;
    EXPECT_EQ(o.ncyc, 0) << oblique;
    EXPECT_EQ(a(1, 1), before(1, 1)) << oblique;
  }
  expect_no_message();
}

}  // namespace
}  // namespace kelm::rotation
