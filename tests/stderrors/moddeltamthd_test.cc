// Covariances of the canonical solution: checked against the bordered inverse of the
// normal-theory information matrix of the same model, formed here from explicit derivative
// matrices, and against the invariances and failure codes of the routine.

#include "stderrors/moddeltamthd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/stderrors/moddeltamthd_testdata.h"
#include "tests/support/numeric.h"

namespace kelm::stderrors {
namespace {

using testsupport::all_near;
using testsupport::bitwise_equal;
using testsupport::fmt17;
using testsupport::max_abs;
using testsupport::unpack;
using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

constexpr std::int32_t kCases = 201;

struct Shape {
  const char* name;
  Index p;
  Index m;
  std::uint64_t seed;
};

class CanonicalCovariance : public ::testing::TestWithParam<Shape> {};

// CovCanon (N - 1) is the constrained inverse of the information about the standardised
// loadings with free scales; CovPsi (N - 1) that of the unique variances of the covariance
// model. With one factor there is no constraint: the plain inverse.
TEST_P(CanonicalCovariance, EqualsBorderedInverseOfTheInformation) {
  const Shape& shape = GetParam();
  const test::Solution s = test::random_solution(shape.p, shape.m, shape.seed);
  PackedSym cov;
  ColMat cpsi;
  ASSERT_EQ(covfmml(kCases, s.L, s.Psi, s.S, cov, cpsi), CovfmmlStatus::kOk);
  ASSERT_EQ(cov.order(), shape.p * shape.m);

  const ColMat want = test::canonical_loading_covariance(s);
  const ColMat got = test::full_scaled(cov, kCases - 1.0);
  EXPECT_TRUE(all_near(got, want, 1e-9 * max_abs(want)));

  const ColMat want_psi = test::uniqueness_covariance(s);
  ColMat got_psi = cpsi;
  for (Index k = 0; k < got_psi.size(); ++k) got_psi.data()[k] *= kCases - 1.0;
  EXPECT_TRUE(all_near(got_psi, want_psi, 1e-9 * max_abs(want_psi)));
}

INSTANTIATE_TEST_SUITE_P(Shapes,
                         CanonicalCovariance,
                         ::testing::Values(Shape{"p5m1", 5, 1, 11},
                                           Shape{"p7m2", 7, 2, 12},
                                           Shape{"p9m3", 9, 3, 13},
                                           Shape{"p12m4", 12, 4, 14}),
                         [](const ::testing::TestParamInfo<Shape>& tp) {
                           return std::string(tp.param.name);
                         });

TEST(Covfmml, VariancesArePositiveAndCovPsiSymmetric) {
  const test::Solution s = test::random_solution(10, 3, 21);
  PackedSym cov;
  ColMat cpsi;
  ASSERT_EQ(covfmml(kCases, s.L, s.Psi, s.S, cov, cpsi), CovfmmlStatus::kOk);
  for (Index a = 1; a <= cov.order(); ++a) EXPECT_GT(cov(a, a), 0.0) << a;
  for (Index k = 1; k <= 10; ++k) {
    EXPECT_GT(cpsi(k, k), 0.0);
    for (Index l = 1; l < k; ++l) EXPECT_NEAR(cpsi(k, l), cpsi(l, k), 1e-12 * cpsi(k, k));
  }
}

// Both outputs are proportional to 1/(N - 1).
TEST(Covfmml, ScalesWithTheReciprocalOfNMinusOne) {
  const test::Solution s = test::random_solution(8, 2, 31);
  PackedSym c1, c2;
  ColMat p1, p2;
  ASSERT_EQ(covfmml(101, s.L, s.Psi, s.S, c1, p1), CovfmmlStatus::kOk);
  ASSERT_EQ(covfmml(201, s.L, s.Psi, s.S, c2, p2), CovfmmlStatus::kOk);
  for (Index k = 1; k <= c1.size(); ++k) {
    EXPECT_NEAR(c2.at(k), 0.5 * c1.at(k), 1e-15 * std::fabs(c1.at(k)) + 1e-300) << k;
  }
  for (Index k = 0; k < p1.size(); ++k) {
    EXPECT_NEAR(p2.data()[k], 0.5 * p1.data()[k], 1e-15 * std::fabs(p1.data()[k])) << k;
  }
}

// Reflecting one column of the loadings reverses the covariances between its loadings and
// those of the other columns and changes nothing else; CovPsi does not depend on the loadings
// at all beyond their number of columns.
TEST(Covfmml, ReflectedColumnReversesOnlyItsCrossCovariances) {
  const Index p = 8, m = 3;
  const test::Solution s = test::random_solution(p, m, 41);
  ColMat flipped = s.L;
  for (Index i = 1; i <= p; ++i) flipped(i, 2) = -flipped(i, 2);
  PackedSym c1, c2;
  ColMat p1, p2;
  ASSERT_EQ(covfmml(kCases, s.L, s.Psi, s.S, c1, p1), CovfmmlStatus::kOk);
  ASSERT_EQ(covfmml(kCases, flipped, s.Psi, s.S, c2, p2), CovfmmlStatus::kOk);
  const double tol = 1e-13 * c1.at(1);
  for (Index a = 1; a <= p * m; ++a) {
    for (Index b = 1; b <= a; ++b) {
      const bool ca = (a - 1) / p + 1 == 2;
      const bool cb = (b - 1) / p + 1 == 2;
      const double sign = ca != cb ? -1.0 : 1.0;
      EXPECT_NEAR(c2(a, b), sign * c1(a, b), tol) << a << "," << b;
    }
  }
  EXPECT_TRUE(bitwise_equal(p2, p1));

  ColMat other = testsupport::random_matrix(p, m, 42);
  PackedSym c3;
  ColMat p3;
  ASSERT_EQ(covfmml(kCases, other, s.Psi, s.S, c3, p3), CovfmmlStatus::kOk);
  EXPECT_TRUE(bitwise_equal(p3, p1));
}

// A unique variance of 1.0e-6 or less is refused before anything is computed.
TEST(Covfmml, SmallUniquenessLeavesOutputsUntouched) {
  const test::Solution s = test::random_solution(6, 2, 51);
  for (const double psi : {1.0e-6, 0.0, -0.5}) {
    Vec bad = s.Psi;
    bad(4) = psi;
    PackedSym cov(3, 7.0);
    ColMat cpsi(2, 2, 7.0);
    EXPECT_EQ(covfmml(kCases, s.L, bad, s.S, cov, cpsi), CovfmmlStatus::kSmallUniqueness);
    EXPECT_EQ(cov.order(), 3);
    EXPECT_EQ(cov.at(1), 7.0);
    EXPECT_EQ(cpsi.rows(), 2);
    EXPECT_EQ(cpsi(1, 1), 7.0);
  }
  Vec just_above = s.Psi;
  just_above(4) = std::nextafter(1.0e-6, 1.0);
  PackedSym cov;
  ColMat cpsi;
  EXPECT_NE(covfmml(kCases, s.L, just_above, s.S, cov, cpsi), CovfmmlStatus::kSmallUniqueness);
}

// An indefinite Shat gives a negative eigenvalue of M: status 1, outputs untouched.
TEST(Covfmml, IndefiniteShatLeavesOutputsUntouched) {
  const test::Solution s = test::random_solution(4, 1, 61);
  PackedSym bad = s.S;
  bad(2, 1) = 0.99;
  bad(3, 1) = 0.99;
  bad(3, 2) = -0.99;
  PackedSym cov(2, 7.0);
  ColMat cpsi(1, 1, 7.0);
  EXPECT_EQ(covfmml(kCases, s.L, s.Psi, bad, cov, cpsi), CovfmmlStatus::kNegativeEigenvalue);
  EXPECT_EQ(cov.order(), 2);
  EXPECT_EQ(cov.at(3), 7.0);
  EXPECT_EQ(cpsi(1, 1), 7.0);
}

// A variable whose scaled row lies in the span of the leading eigenvectors has Xi(i, i) = 0:
// the sweep of that pivot fails, the others still run, status 1 with both outputs written.
TEST(Covfmml, SmallPivotOfXiIsReportedWithOutputsWritten) {
  const Index p = 5;
  // Variable 1 uncorrelated with the others and with uniqueness 0.25: M(1, 1) = 4 is the
  // largest eigenvalue of M with the eigenvector e1 exactly.
  ColMat L(p, 1, 0.0);
  L(1, 1) = std::sqrt(0.75);
  PackedSym S(p);
  for (Index i = 1; i <= p; ++i) S(i, i) = 1.0;
  for (Index i = 3; i <= p; ++i) {
    for (Index j = 2; j < i; ++j) S(i, j) = 0.3;
  }
  Vec psi(p, 0.6);
  psi(1) = 0.25;
  PackedSym cov(1, 7.0);
  ColMat cpsi(1, 1, 7.0);
  EXPECT_EQ(covfmml(kCases, L, psi, S, cov, cpsi), CovfmmlStatus::kSmallPivot);
  EXPECT_EQ(cov.order(), p);
  EXPECT_EQ(cpsi.rows(), p);
  for (Index k = 0; k < cpsi.size(); ++k) EXPECT_TRUE(std::isfinite(cpsi.data()[k]));
}

// Denominators that are exactly zero: two equal leading eigenvalues of M, a leading eigenvalue
// equal to 1 (a factor without loadings), N = 1. Status 4 and nothing written.
TEST(Covfmml, ZeroDenominatorsAreRefused) {
  const Index p = 4;
  PackedSym identity(p);
  for (Index i = 1; i <= p; ++i) identity(i, i) = 1.0;

  struct Case {
    const char* what;
    Vec psi;
    Index m;
    std::int32_t n;
  };
  Vec equal_pair(p, 0.8);
  equal_pair(1) = 0.5;
  equal_pair(2) = 0.5;  // M = diag(2, 2, 1.25, 1.25)
  const Case cases[] = {
      {"equal leading eigenvalues", equal_pair, 2, kCases},
      {"unit eigenvalue", Vec(p, 1.0), 1, kCases},
      {"one case", equal_pair, 1, 1},
      {"more factors than variables", equal_pair, p + 1, kCases},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ColMat L(p, c.m, 0.0);
    PackedSym cov(2, 7.0);
    ColMat cpsi(1, 1, 7.0);
    EXPECT_EQ(covfmml(c.n, L, c.psi, identity, cov, cpsi), CovfmmlStatus::kDegenerate);
    EXPECT_EQ(cov.order(), 2);
    EXPECT_EQ(cpsi.rows(), 1);
  }
}

// A loading that is not finite gives status 4 instead of covariances full of NaN.
TEST(Covfmml, NonFiniteResultIsRefused) {
  const test::Solution s = test::random_solution(6, 2, 71);
  for (const double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    ColMat L = s.L;
    L(3, 2) = bad;
    PackedSym cov;
    ColMat cpsi;
    EXPECT_EQ(covfmml(kCases, L, s.Psi, s.S, cov, cpsi), CovfmmlStatus::kDegenerate) << fmt17(bad);
  }
}

}  // namespace
}  // namespace kelm::stderrors
