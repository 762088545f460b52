// Cureton-Mulaik constraints: zero at a converged Cureton-Mulaik rotation, a Jacobian that
// agrees with an independent difference of independently formed constraints, the layout and
// the failures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_hooks.h"
#include "rotation/modrotation.h"
#include "rotation/modrotation_testing.h"
#include "rotderivs/modrotcritders.h"
#include "rotderivs/modrotcritders_testing.h"
#include "tests/rotation/rotation_test_util.h"
#include "tests/rotderivs/rotderivs_test_util.h"

namespace kelm::rotderivs {
namespace {

using test::fmt17;
using testsupport::bitwise_equal;
using util::ColMat;
using util::CritName;
using util::Index;
using util::IntMat;
using util::PackedSym;
using util::Vec;

// Function-local static buffer shared by every test in the file, reached through the plain
// function `to_text` that the console sink takes; it outlives each test, so `SetUp` clears it.
std::string& console_text() {
  static std::string text;
  return text;
}

// Appends rather than replaces, so several console messages accumulate and a test can count how
// often one text appears.
void to_text(std::string_view bytes) { console_text().append(bytes); }

// Console output collected (the rotation drivers' progress lines included), steps reset.
class CuretonMulaik : public ::testing::Test {
 protected:
  // The buffer is cleared before the sink is installed, so output from an earlier test can't be
  // mistaken for this one's.
  void SetUp() override {
    console_text().clear();
    platform::set_console_sink(to_text);
    for_tests::reset_derivative_steps();
  }
  // The sink is detached before the console is reset, so nothing written after the test lands in
  // this file's buffer.
  void TearDown() override {
    platform::set_console_sink(nullptr);
    platform::reset_console();
    for_tests::reset_derivative_steps();
  }
};

// `L` holds the rotated loadings back on the original row scale. `phi` stays at identity for
// orthogonal runs. `oblique` decides whether `phi` is handed to the constraint routines.
struct Solution {
  ColMat L;
  PackedSym phi;
  bool oblique = false;
};

// Loadings of 12 variables on 3 factors, turned away from simple structure.
ColMat start_loadings() {
  // Seed 17 builds the 12 x 3 simple structure. Seed 5 then mixes its columns with two sweeps of
  // planar turns over the pairs (1,2), (1,3) and (2,3).
  return rotation::test::turned(rotation::test::simple_structure(12, 3, 17), 5);
}

// The rotation as a run makes it with Cureton-Mulaik weights: the divisors from the row
// weighting of the loadings, the rows divided by them, rotated, multiplied back.
Solution rotate_weighted(
    const ColMat& a, const char* name, double par, bool oblique, const ColMat* t, const IntMat* w) {
  // `rowstand` runs on a throwaway copy only to fill `wts`; the standardised `tmp` itself is never
  // used.
  ColMat tmp = a;
  Vec wts;
  EXPECT_EQ(rotation::rowstand(tmp, util::RowWeighting::kCuretonMulaik, wts), 0);
  // Each row is divided by its own weight. For example, a weight of 2 halves every loading in that
  // row before rotation.
  ColMat b = a;
  for (Index i = 1; i <= a.rows(); ++i) {
    for (Index j = 1; j <= a.cols(); ++j) b(i, j) /= wts(i);
  }
  const std::vector<std::int32_t> colsgn(static_cast<std::size_t>(a.cols()), 0);
  double fval = 0.0;
  int ncyc = 0;
  Solution s;
  s.oblique = oblique;
  // `phi` starts at identity. Only the oblique branch passes it to the rotation, so an orthogonal
  // solution keeps identity.
  s.phi = rotation::test::identity_phi(a.cols());
  // The large cycle limit and the small `eps` let the rotation settle closely enough for the 1e-6
  // check on the constraints further down.
  const rotation::RotationArgs args{.name = name,
                                    .nomin = 0,
                                    .channel = 0,
                                    .fval = fval,
                                    .ncyc = ncyc,
                                    .maxcyc = 20000,
                                    .eps = 1e-10,
                                    .par = par,
                                    .T = t,
                                    .W = w,
                                    .colsgn = colsgn};
  const rotation::RotStatus st =
      oblique ? rotation::oblqrot(b, s.phi, args) : rotation::orthrot(b, args);
  EXPECT_EQ(st, rotation::RotStatus::kSuccess);
  rotation::for_tests::reset_rotation_state();
  // Multiplying back by the same weights undoes the division, so the constraints are evaluated on
  // loadings in the caller's scale.
  s.L = b;
  for (Index i = 1; i <= a.rows(); ++i) {
    for (Index j = 1; j <= a.cols(); ++j) s.L(i, j) *= wts(i);
  }
  return s;
}

// Largest absolute entry, starting from 0. An empty vector therefore gives 0, and {0.3, -0.5}
// gives 0.5.
double largest(const Vec& c) {
  double v = 0.0;
  for (Index k = 1; k <= c.size(); ++k) v = std::fmax(v, std::fabs(c(k)));
  return v;
}

// ---------------------------------------------------------------------------------------------
// An independent form of the constraints: the weights of the rows of L F with F F' = Phi (any
// such F gives the same weights), the criterion's gradient in closed form, Z = Gamma' G.

ColMat lower_factor(const PackedSym& phi) {
  // Choleski factor taken with an assumed unit diagonal: `d` starts at 1.0, so `phi(j,j)` is never
  // read. For m = 2 with `phi(2,1)` = 0.35: f11 = 1, f21 = 0.35, f22 = sqrt(1 - 0.1225) ≈ 0.9367.
  const Index m = phi.order();
  ColMat f(m, m, 0.0);
  for (Index j = 1; j <= m; ++j) {
    double d = 1.0;
    for (Index k = 1; k < j; ++k) d -= f(j, k) * f(j, k);
    f(j, j) = std::sqrt(d);
    for (Index i = j + 1; i <= m; ++i) {
      double s = phi(i, j);
      for (Index k = 1; k < j; ++k) s -= f(i, k) * f(j, k);
      f(i, j) = s / f(j, j);
    }
  }
  return f;
}

Vec independent_constraints(const ColMat& l,
                            const PackedSym* phi,
                            const char* name,
                            double par,
                            const ColMat* t,
                            const IntMat* w) {
  const Index p = l.rows();
  const Index m = l.cols();
  // Since (L F)(L F)' = L Phi L', the rows of L F have the squared lengths of the reproduced
  // matrix's diagonal. This is why any factor of Phi yields the same row weights.
  const ColMat w0_in = phi == nullptr ? l : testsupport::matmul(l, lower_factor(*phi));
  ColMat w0 = w0_in;
  Vec wts;
  EXPECT_EQ(rotation::rowstand(w0, util::RowWeighting::kCuretonMulaik, wts), 0);
  // The weights come from `w0`, but it is `L` itself that is divided by them to form `gamma`.
  ColMat gamma(p, m);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) gamma(i, j) = l(i, j) / wts(i);
  }
  double f = 0.0;
  ColMat g;
  PackedSym h;
  if (t != nullptr) {
    anaders_tar(gamma, *t, *w, f, g, h);
  } else {
    EXPECT_EQ(anaders_reg(name, par, gamma, f, g, h), DerivStatus::kOk);
  }
  // `Z` is m x m. The orthogonal branch keeps its antisymmetric part in the order (2,1), (3,1),
  // (3,2). The oblique branch keeps every off-diagonal (a,b) row by row, giving 6 entries for m =
  // 3.
  const ColMat z = testsupport::matmul_tn(gamma, g);
  Vec c;
  if (phi == nullptr) {
    c.assign(m * (m - 1) / 2);
    Index k = 0;
    for (Index b = 2; b <= m; ++b) {
      for (Index a = 1; a < b; ++a) c(++k) = z(b, a) - z(a, b);
    }
  } else {
    c.assign(m * (m - 1));
    Index k = 0;
    for (Index a = 1; a <= m; ++a) {
      for (Index b = 1; b <= m; ++b) {
        if (b != a) c(++k) = z(a, b) - z(a, a) * (*phi)(a, b);
      }
    }
  }
  return c;
}

// 3-point differences of the independent constraints at step 1e-5.
ColMat independent_jacobian(
    const Solution& s, const char* name, double par, const ColMat* t, const IntMat* w) {
  // Central differences have an h^2 truncation error, about 1e-10 here.
  const double h = 1e-5;
  ColMat l = s.L;
  PackedSym phi = s.phi;
  // `ph` points at the local copy, so changes that `column` makes to `phi(a,b)` are seen by
  // `independent_constraints`.
  const PackedSym* ph = s.oblique ? &phi : nullptr;
  const Index n = l.size();
  const Index m = l.cols();
  // Loadings come first, then the lower correlations. For 12 x 3 oblique that is 36 + 3 = 39
  // columns, the width checked in the Choleski failure test.
  const Index ncol = s.oblique ? n + m * (m - 1) / 2 : n;
  const Vec c0 = independent_constraints(l, ph, name, par, t, w);
  ColMat d(c0.size(), ncol, 0.0);
  // `x` is a reference into `l` or `phi`, and it is restored to `keep` exactly. Each column
  // therefore differences around the unchanged point.
  auto column = [&](double& x, Index col) {
    const double keep = x;
    x = keep + h;
    const Vec cp = independent_constraints(l, ph, name, par, t, w);
    x = keep - h;
    const Vec cm = independent_constraints(l, ph, name, par, t, w);
    x = keep;
    for (Index k = 1; k <= c0.size(); ++k) d(k, col) = (cp(k) - cm(k)) / (2 * h);
  };
  // Columns follow the storage order of `l.data()`, so column k perturbs the k-th stored loading.
  for (Index k = 1; k <= n; ++k) column(l.data()[k - 1], k);
  if (s.oblique) {
    Index col = n;
    // Correlations are visited row by row below the diagonal: (2,1), (3,1), (3,2).
    for (Index a = 2; a <= m; ++a) {
      for (Index b = 1; b < a; ++b) column(phi(a, b), ++col);
    }
  }
  return d;
}

// ---------------------------------------------------------------------------------------------

struct ConvergedCase {
  const char* label;
  const char* name;
  double par;
  bool oblique;
  bool target;
};

class ConvergedRotation : public CuretonMulaik,
                          public ::testing::WithParamInterface<ConvergedCase> {};

TEST_P(ConvergedRotation, ConstraintsVanishAndTheJacobianAgrees) {
  const ConvergedCase& cc = GetParam();
  const ColMat a = start_loadings();
  ColMat t;
  IntMat w;
  if (cc.target) {
    // Zero targets for the small loadings of the simple structure, one "1" per column.
    t.assign(a.rows(), a.cols(), 9.0);
    w.assign(a.rows(), a.cols(), 0);
    for (Index i = 1; i <= a.rows(); ++i) {
      for (Index j = 1; j <= a.cols(); ++j) {
        if (j != (i - 1) % a.cols() + 1) {
          t(i, j) = 0.0;
          w(i, j) = 1;
        }
      }
    }
  }
  const ColMat* tp = cc.target ? &t : nullptr;
  const IntMat* wp = cc.target ? &w : nullptr;
  const Solution s = rotate_weighted(a, cc.name, cc.par, cc.oblique, tp, wp);
  const PackedSym* ph = cc.oblique ? &s.phi : nullptr;

  // Far from zero before the rotation, about zero after it.
  Vec c_start;
  // The start constraints use the same `phi` as the solution, so the drop measures the rotation of
  // the loadings alone.
  ASSERT_EQ(getcons_cm(2, c_start, a, cc.name, cc.par, ph == nullptr ? nullptr : &s.phi, tp, wp),
            CmStatus::kOk);
  Vec c;
  ASSERT_EQ(getcons_cm(2, c, s.L, cc.name, cc.par, ph, tp, wp), CmStatus::kOk);
  const Index m = a.cols();
  // For m = 3 this expects 6 oblique constraints or 3 orthogonal ones.
  EXPECT_EQ(c.size(), cc.oblique ? m * (m - 1) : m * (m - 1) / 2);
  // The rotation stops when its steps are below its threshold; the constraints are then
  // small to the accuracy that leaves.
  EXPECT_GT(largest(c_start), 1e-2);
  EXPECT_LT(largest(c), 1e-6) << fmt17(largest(c));
  EXPECT_LT(largest(c), 1e-5 * largest(c_start));
  // The independent form agrees within the truncation error of the 5-point gradient.
  EXPECT_TRUE(
      testsupport::all_near(c, independent_constraints(s.L, ph, cc.name, cc.par, tp, wp), 1e-8));

  ColMat d;
  double cmax = -2.0;
  // `cmax` is preset to -2 so that an unwritten value would fail the exact comparison with
  // `largest(c)` below.
  ASSERT_EQ(evalders_cm(2, cc.name, cc.par, s.L, d, cmax, ph, std::nullopt, tp, wp), CmStatus::kOk);
  EXPECT_EQ(cmax, largest(c));
  const ColMat ref = independent_jacobian(s, cc.name, cc.par, tp, wp);
  ASSERT_EQ(d.rows(), ref.rows());
  ASSERT_EQ(d.cols(), ref.cols());
  // The tolerance is relative to the reference's largest entry, but never tighter than 1e-6
  // absolute.
  const double scale = std::fmax(1.0, test::max_abs(ref));
  EXPECT_TRUE(testsupport::all_near(d, ref, 1e-6 * scale));
  // 3 points: h^2 truncation.
  ColMat d3;
  ASSERT_EQ(evalders_cm(1, cc.name, cc.par, s.L, d3, cmax, ph, std::nullopt, tp, wp),
            CmStatus::kOk);
  EXPECT_TRUE(testsupport::all_near(d3, ref, 1e-3 * scale));
  // This shows that typder 1 really takes a different path from typder 2, not merely a near-equal
  // one.
  EXPECT_FALSE(bitwise_equal(d3, d));
}

// Each case's label becomes the suffix of its test name through the lambda.
INSTANTIATE_TEST_SUITE_P(
    Rotations,
    ConvergedRotation,
    ::testing::Values(ConvergedCase{"OrthogonalVarimax", "CF-VARIMAX", -1.0, false, false},
                      ConvergedCase{"OrthogonalGeomin", "GEOMIN", 0.01, false, false},
                      ConvergedCase{"ObliqueGeomin", "GEOMIN", 0.01, true, false},
                      ConvergedCase{"ObliqueQuartimax", "CF-QUARTIMAX", -1.0, true, false},
                      ConvergedCase{"OrthogonalTarget", "TARGET", -1.0, false, true},
                      ConvergedCase{"ObliqueTarget", "TARGET", -1.0, true, true}),
    [](const auto& tp) { return std::string(tp.param.label); });

TEST_F(CuretonMulaik, OneFactorHasNoConstraints) {
  const ColMat a = test::from_rows({{0.7}, {0.5}, {-0.3}});
  ColMat d;
  double cmax = -2.0;
  // With one factor there are no constraints: zero rows, one column per loading (3), and `cmax` 0.
  ASSERT_EQ(evalders_cm(2, "CF-VARIMAX", -1.0, a, d, cmax, nullptr), CmStatus::kOk);
  EXPECT_EQ(cmax, 0.0);
  EXPECT_EQ(d.rows(), 0);
  EXPECT_EQ(d.cols(), 3);
}

TEST_F(CuretonMulaik, MethodCodes) {
  const ColMat a = start_loadings();
  ColMat d5;
  ColMat other;
  double cmax = 0.0;
  ASSERT_EQ(evalders_cm(2, "CF-VARIMAX", -1.0, a, d5, cmax, nullptr), CmStatus::kOk);
  // 0 and negative codes are 5-point too.
  for (const int typder : {0, -1}) {
    // Bitwise equality with the typder 2 result shows that 0 and -1 take the same 5-point path.
    ASSERT_EQ(evalders_cm(typder, "CF-VARIMAX", -1.0, a, other, cmax, nullptr), CmStatus::kOk);
    EXPECT_TRUE(bitwise_equal(other, d5)) << typder;
  }
  // 3 and 4 are refused before anything is done: cmax -1, D as it was.
  for (const int typder : {3, 4}) {
    // `d` is prefilled with 7.0 in a 2 x 2 shape, so any resize or write would be visible in the
    // comparison.
    ColMat d(2, 2, 7.0);
    const ColMat before = d;
    EXPECT_EQ(evalders_cm(typder, "CF-VARIMAX", -1.0, a, d, cmax, nullptr),
              CmStatus::kMethodUnavailable);
    EXPECT_EQ(cmax, -1.0);
    EXPECT_TRUE(bitwise_equal(d, before));
  }
}

TEST_F(CuretonMulaik, TwoFactorsOrthogonalAndOblique) {
  const ColMat a = test::from_rows({{0.8, 0.2}, {0.7, -0.1}, {0.3, 0.6}, {0.1, 0.75}});
  Vec c;
  ASSERT_EQ(getcons_cm(2, c, a, "CF-VARIMAX", -1.0, nullptr), CmStatus::kOk);
  // Two factors orthogonal give 2·1/2 = 1 constraint; oblique gives 2·1 = 2.
  ASSERT_EQ(c.size(), 1);
  EXPECT_NEAR(
      c(1), independent_constraints(a, nullptr, "CF-VARIMAX", -1.0, nullptr, nullptr)(1), 1e-10);
  PackedSym phi = rotation::test::identity_phi(2);
  phi(2, 1) = 0.35;
  ASSERT_EQ(getcons_cm(1, c, a, "GEOMIN", 0.01, &phi), CmStatus::kOk);
  ASSERT_EQ(c.size(), 2);
  const Vec ref = independent_constraints(a, &phi, "GEOMIN", 0.01, nullptr, nullptr);
  EXPECT_TRUE(testsupport::all_near(c, ref, 1e-4));  // the 3-point gradient's h^2 error
  ASSERT_EQ(getcons_cm(2, c, a, "GEOMIN", 0.01, &phi), CmStatus::kOk);
  EXPECT_TRUE(testsupport::all_near(c, ref, 1e-8));
  ColMat d;
  double cmax = 0.0;
  ASSERT_EQ(evalders_cm(2, "GEOMIN", 0.01, a, d, cmax, &phi), CmStatus::kOk);
  EXPECT_EQ(d.rows(), 2);
  EXPECT_EQ(d.cols(), 9);  // 8 loadings and the one correlation
}

TEST_F(CuretonMulaik, StoredDiagonalOfThePhiVectorIsIgnored) {
  const ColMat a = start_loadings();
  PackedSym phi = rotation::test::identity_phi(3);
  phi(2, 1) = 0.2;
  phi(3, 1) = -0.1;
  phi(3, 2) = 0.3;
  PackedSym odd = phi;
  // Only the stored diagonal differs. Identical `cmax` values and bitwise-equal Jacobians show the
  // diagonal is never read.
  for (Index i = 1; i <= 3; ++i) odd(i, i) = 5.0;
  ColMat d1;
  ColMat d2;
  double c1 = 0.0;
  double c2 = 0.0;
  ASSERT_EQ(evalders_cm(1, "CF-QUARTIMAX", -1.0, a, d1, c1, &phi), CmStatus::kOk);
  ASSERT_EQ(evalders_cm(1, "CF-QUARTIMAX", -1.0, a, d2, c2, &odd), CmStatus::kOk);
  EXPECT_EQ(c1, c2);
  EXPECT_TRUE(bitwise_equal(d1, d2));
  // The arguments are never changed.
  EXPECT_EQ(odd(1, 1), 5.0);
  EXPECT_EQ(odd(3, 2), 0.3);
}

TEST_F(CuretonMulaik, FactorCorrelationsThatAreNotPositiveDefinite) {
  const ColMat a = start_loadings();
  PackedSym phi = rotation::test::identity_phi(3);
  // The determinant is 1 - 3(0.81) + 2(0.9)(0.9)(-0.9) = -2.888, so no Choleski factor exists.
  phi(2, 1) = 0.9;
  phi(3, 1) = 0.9;
  phi(3, 2) = -0.9;
  // `c` starts with the wrong size (4) and nonzero values, so the checks show it is resized to 6
  // and zeroed on failure.
  Vec c(4, 3.0);
  EXPECT_EQ(getcons_cm(2, c, a, "GEOMIN", 0.01, &phi), CmStatus::kCholeskiFailed);
  ASSERT_EQ(c.size(), 6);
  EXPECT_EQ(largest(c), 0.0);
  EXPECT_NE(console_text().find("* Error computing Choleski(Phi)"), std::string::npos);

  console_text().clear();
  // `d` starts as 1 x 1 with 4.0. On failure it must become 6 x 39 and all zero.
  ColMat d(1, 1, 4.0);
  double cmax = 0.0;
  EXPECT_EQ(evalders_cm(2, "GEOMIN", 0.01, a, d, cmax, &phi), CmStatus::kCholeskiFailed);
  EXPECT_EQ(cmax, -1.0);
  EXPECT_EQ(d.rows(), 6);
  EXPECT_EQ(d.cols(), 39);
  EXPECT_EQ(test::max_abs(d), 0.0);
  // One message for the failed evaluation that stopped the work.
  const std::string& text = console_text();
  const std::size_t first = text.find("* Error computing Choleski(Phi)");
  ASSERT_NE(first, std::string::npos);
  // Searching again from `first + 1` confirms that only one message was written.
  EXPECT_EQ(text.find("* Error computing Choleski(Phi)", first + 1), std::string::npos);
}

TEST_F(CuretonMulaik, AFailureWhileDifferencingStopsTheJacobian) {
  // Positive definite at the point, but not once the correlation (2,1) is moved by +h.
  const ColMat a = test::from_rows({{0.8, 0.2}, {0.7, -0.1}, {0.3, 0.6}, {0.1, 0.75}});
  PackedSym phi = rotation::test::identity_phi(2);
  // The correlation is 0.9995, 5e-4 below 1. The check at 542 shows the point itself factors, so
  // the failure at 545 comes from a differenced evaluation whose step carries the correlation past
  // 1.
  phi(2, 1) = 1.0 - 0.5e-3;
  Vec c;
  ASSERT_EQ(getcons_cm(1, c, a, "CF-VARIMAX", -1.0, &phi), CmStatus::kOk);
  ColMat d;
  double cmax = 0.0;
  EXPECT_EQ(evalders_cm(1, "CF-VARIMAX", -1.0, a, d, cmax, &phi), CmStatus::kCholeskiFailed);
  EXPECT_EQ(cmax, -1.0);
  EXPECT_EQ(test::max_abs(d), 0.0);
}

}  // namespace
}  // namespace kelm::rotderivs
