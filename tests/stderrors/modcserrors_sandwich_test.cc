// The least-squares sandwich middle matrix: the direct element against the asymptotic
// covariance of sample correlations written out term by term, and the fast middle matrix
// against the direct element.

#include <gtest/gtest.h>

#include <vector>

#include "stderrors/modcserrors.h"
#include "tests/stderrors/modcserrors_test_util.h"
#include "tests/support/numeric.h"
#include "utilities/modmatutil.h"

namespace kelm::stderrors {
namespace {

using test::fmt17;
using util::ColMat;
using util::Index;
using util::PackedSym;
using util::Vec;

// A correlation matrix (unit diagonal, positive definite).
PackedSym correlation_matrix(Index p, std::uint64_t seed) {
  // A is rescaled by the square roots of its diagonal, R(i,j) = A(i,j)/sqrt(A(i,i)A(j,j)), which
  // keeps it positive definite; only the lower triangle j <= i is filled.
  const ColMat A = testsupport::random_spd(p, seed, 0.3);
  PackedSym R(p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= i; ++j) R(i, j) = A(i, j) / std::sqrt(A(i, i) * A(j, j));
    // The scaled diagonal is A(i,i)/A(i,i), which is 1 only up to rounding, so it is overwritten
    // with an exact 1.
    R(i, i) = 1.0;
  }
  return R;
}

// Normal-theory asymptotic covariance of the sample correlations r(u,v) and r(w,x).
double gamma(const PackedSym& R, Index u, Index v, Index w, Index x) {
  // The expression is unchanged when the pair (u,v) is swapped with (w,x). With (w,x) = (u,v) and
  // r = r(u,v) it reduces to 1 + r^2 - 4r^2 + r^2(1 + r^2) = (1 - r^2)^2, the variance the
  // one-factor test below expects.
  auto r = [&](Index a, Index b) { return R(a, b); };
  return r(u, w) * r(v, x) + r(u, x) * r(v, w) - r(u, v) * (r(u, w) * r(u, x) + r(v, w) * r(v, x)) -
         r(w, x) * (r(u, w) * r(v, w) + r(u, x) * r(v, x)) +
         0.5 * r(u, v) * r(w, x) *
             (r(u, w) * r(u, w) + r(u, x) * r(u, x) + r(v, w) * r(v, w) + r(v, x) * r(v, x));
}

// Returns element (u,v) of a b' + b a', the symmetric rank-two derivative matrix built from the
// two vectors; the result is the same with a and b swapped.
double rank_two(const Vec& a, const Vec& b, Index u, Index v) { return a(u) * b(v) + b(u) * a(v); }

TEST(DpgdIjkl, IsTheQuadraticFormOfTheCorrelationCovariance) {
  for (Index p : {2, 3, 5, 6}) {
    const PackedSym R = correlation_matrix(p, 100 + static_cast<std::uint64_t>(p));
    const Vec a = testsupport::random_vec(p, 1), b = testsupport::random_vec(p, 2);
    const Vec c = testsupport::random_vec(p, 3), d = testsupport::random_vec(p, 4);
    double expected = 0.0;
    // Only the strict lower triangle u > v is summed: these are the distinct off-diagonal
    // correlations, and the unit diagonal carries no sampling variance.
    for (Index u = 2; u <= p; ++u) {
      for (Index v = 1; v < u; ++v) {
        for (Index w = 2; w <= p; ++w) {
          for (Index x = 1; x < w; ++x) {
            expected += rank_two(a, b, u, v) * gamma(R, u, v, w, x) * rank_two(c, d, w, x);
          }
        }
      }
    }
    const double got = dpgd_ijkl(R, a, b, c, d);
    EXPECT_NEAR(got, expected, 1e-13 * std::max(1.0, std::fabs(expected)))
        << p << " " << fmt17(got) << " " << fmt17(expected);
    // Symmetric in the two derivative matrices and in the two vectors of each.
    EXPECT_NEAR(dpgd_ijkl(R, c, d, a, b), got, 1e-13 * std::max(1.0, std::fabs(got)));
    // Swapping a and b leaves every rank_two term unchanged, so the result must not move beyond
    // rounding.
    EXPECT_NEAR(dpgd_ijkl(R, b, a, c, d), got, 1e-13 * std::max(1.0, std::fabs(got)));
  }
}

TEST(DpgdIjkl, IdentityAndSingleVariable) {
  const Index p = 5;
  PackedSym I(p, 0.0);
  for (Index i = 1; i <= p; ++i) I(i, i) = 1.0;
  const Vec a = testsupport::random_vec(p, 7), b = testsupport::random_vec(p, 8);
  const Vec c = testsupport::random_vec(p, 9), d = testsupport::random_vec(p, 10);
  double expected = 0.0;
  for (Index u = 2; u <= p; ++u) {
    for (Index v = 1; v < u; ++v) expected += rank_two(a, b, u, v) * rank_two(c, d, u, v);
  }
  EXPECT_NEAR(dpgd_ijkl(I, a, b, c, d), expected, 1e-14 * std::max(1.0, std::fabs(expected)));

  // With p = 1 there is no off-diagonal correlation, so the sum is empty and the result must be
  // exactly 0.
  const PackedSym one(1, 1.0);
  const Vec x(1, 0.7), y(1, -0.4);
  EXPECT_EQ(dpgd_ijkl(one, x, y, y, x), 0.0);
}

// Loadings 0.8 and 0.6 give r = 0.48. The derivatives of r with respect to the two loadings are
// 0.6 and 0.8, so the packed entries (1,1), (2,1), (2,2) are 0.36w, 0.48w and 0.64w, with w = (1 -
// 0.48^2)^2.
TEST(Dpgammad, OneFactorTwoVariables) {
  ColMat L(2, 1);
  L(1, 1) = 0.8;
  L(2, 1) = 0.6;
  PackedSym R(2);
  R(1, 1) = R(2, 2) = 1.0;
  R(2, 1) = 0.48;
  PackedSym G;
  dpgammad(R, L, PackedSym(1, 1.0), kOrthogonal, G);
  ASSERT_EQ(G.order(), 2);
  const double w = (1.0 - 0.48 * 0.48) * (1.0 - 0.48 * 0.48);
  const double expected[] = {0.36 * w, 0.48 * w, 0.64 * w};
  for (Index e = 1; e <= 3; ++e) EXPECT_NEAR(G.at(e), expected[e - 1], 1e-15) << e;
}

struct Case {
  const char* name;
  Index p, m;
  int rotkind;
  std::uint64_t seed;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SandwichMiddle : public ::testing::TestWithParam<Case> {};

// The middle matrix from per-parameter vectors agrees with the direct O(p^3) element for every
// pair of the tables, to rounding.
TEST_P(SandwichMiddle, AgreesWithTheDirectEvaluation) {
  const Case& c = GetParam();
  const Index p = c.p, m = c.m;
  ColMat L = testsupport::random_matrix(p, m, c.seed, -0.3, 0.3);
  // Each row gets one large loading, on factor (i-1)%m+1. For p=5 and m=2, rows 1, 3 and 5 load on
  // factor 1 and rows 2 and 4 on factor 2.
  for (Index i = 1; i <= p; ++i) L(i, (i - 1) % m + 1) += 0.6;
  PackedSym Phi(m, 0.0);
  for (Index k = 1; k <= m; ++k) {
    Phi(k, k) = 1.0;
    for (Index l = 1; l < k; ++l) Phi(k, l) = c.rotkind == kOblique ? 0.2 : 0.0;
  }
  PackedSym R;
  util::prodasap(Phi, L, R);
  for (Index i = 1; i <= p; ++i) R(i, i) = 1.0;

  PackedSym fast;
  dpgammad(R, L, Phi, c.rotkind, fast);

  const bool oblique = c.rotkind != kOrthogonal;
  const Index pm = p * m;
  // Oblique solutions add the m(m-1)/2 factor correlations after the loadings, e.g. p6m3obl gives
  // 18 + 3 = 21.
  const Index n = oblique ? pm + m * (m - 1) / 2 : pm;
  ASSERT_EQ(fast.order(), n);
  ColMat M;
  // For orthogonal rotation the identity replaces Phi, so the derivative vector y of a loading
  // comes from L alone.
  util::prodas(oblique ? Phi : testsupport::pack_lower(testsupport::identity(m)), L, M);
  // Maps parameter a to the vectors (x,y) whose rank_two product is its derivative matrix.
  // Loadings are in column-major order a = (k-1)p + i, e.g. p=5, a=7 gives k=2, i=2; x is the unit
  // vector e_i and y is column k of M.
  auto vectors = [&](Index a, Vec& x, Vec& y) {
    x.assign(p, 0.0);
    y.assign(p, 0.0);
    if (a <= pm) {
      const Index k = (a - 1) / p + 1, i = (a - 1) % p + 1;
      x(i) = 1.0;
      for (Index r = 1; r <= p; ++r) y(r) = M(r, k);
      return;
    }
    // Factor correlations are numbered from pm+1 in the order (2,1), (3,1), (3,2), …; for each, x
    // and y are loading columns l and k.
    Index e = pm;
    for (Index l = 2; l <= m; ++l) {
      for (Index k = 1; k < l; ++k) {
        if (++e != a) continue;
        for (Index r = 1; r <= p; ++r) {
          x(r) = L(r, l);
          y(r) = L(r, k);
        }
      }
    }
  };
  double scale = 0.0;
  // Filled at packed_pos(a,b), so index e lines up with fast.at(e).
  std::vector<double> direct(static_cast<std::size_t>(util::packed_size(n)));
  for (Index a = 1; a <= n; ++a) {
    for (Index b = 1; b <= a; ++b) {
      Vec xa, ya, xb, yb;
      vectors(a, xa, ya);
      vectors(b, xb, yb);
      const double v = dpgd_ijkl(R, xa, ya, xb, yb);
      direct[static_cast<std::size_t>(util::packed_pos(a, b) - 1)] = v;
      // The tolerance is relative to the largest element, because single elements can be near
      // zero.
      scale = std::max(scale, std::fabs(v));
    }
  }
  for (Index e = 1; e <= fast.size(); ++e) {
    const double d = direct[static_cast<std::size_t>(e - 1)];
    EXPECT_NEAR(fast.at(e), d, 64 * testsupport::kEps * scale)
        << e << " " << fmt17(fast.at(e)) << " " << fmt17(d);
  }
}

// p1m1 has no correlations, so every element is zero; p3m1obl is oblique with no factor
// correlations, so n = pm.
INSTANTIATE_TEST_SUITE_P(Solutions,
                         SandwichMiddle,
                         ::testing::Values(Case{"p1m1", 1, 1, kOrthogonal, 1},
                                           Case{"p2m1", 2, 1, kOrthogonal, 2},
                                           Case{"p5m2orth", 5, 2, kOrthogonal, 3},
                                           Case{"p5m2obl", 5, 2, kOblique, 4},
                                           Case{"p6m3obl", 6, 3, kOblique, 5},
                                           Case{"p8m3orth", 8, 3, kOrthogonal, 6},
                                           Case{"p4m4obl", 4, 4, kOblique, 7},
                                           Case{"p3m1obl", 3, 1, kOblique, 8}),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace kelm::stderrors
