// Parameter-pair tables and the information matrices of the bordered method, checked against
// worked examples and against dense evaluations from the derivative matrices of the model.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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

struct Tables {
  std::vector<Index> vijkl;
  std::vector<std::int32_t> vi, vj, vk, vl;
};

Tables tables(Index p, Index m) {
  Tables t;
  mkindexh(p, m, t.vijkl, t.vi, t.vj, t.vk, t.vl);
  return t;
}

// Parameter number of the entry's first (second) parameter in the oblique enumeration.
Index loading_number(Index p, Index i, Index k) { return (k - 1) * p + i; }
Index correlation_number(Index p, Index m, Index l, Index k) {
  return p * m + (l - 1) * (l - 2) / 2 + k;
}

TEST(Mkindexh, TwoVariablesTwoFactors) {
  const Tables t = tables(2, 2);
  ASSERT_EQ(t.vijkl.size(), 15u);
  const std::vector<std::vector<int>> loading_pairs = {{1, 1, 1, 1},
                                                       {2, 1, 1, 1},
                                                       {2, 1, 2, 1},
                                                       {1, 2, 1, 1},
                                                       {1, 2, 2, 1},
                                                       {1, 2, 1, 2},
                                                       {2, 2, 1, 1},
                                                       {2, 2, 2, 1},
                                                       {2, 2, 1, 2},
                                                       {2, 2, 2, 2}};
  for (std::size_t e = 0; e < 10; ++e) {
    EXPECT_EQ(t.vijkl[e], static_cast<Index>(e + 1));
    EXPECT_EQ((std::vector<int>{t.vi[e], t.vj[e], t.vk[e], t.vl[e]}), loading_pairs[e]) << e;
  }
  const std::vector<std::vector<int>> mixed = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
  for (std::size_t e = 10; e < 14; ++e) {
    EXPECT_EQ(t.vijkl[e], static_cast<Index>(e + 1));
    EXPECT_EQ((std::vector<int>{t.vi[e], t.vj[e], t.vk[e], t.vl[e]}),
              (std::vector<int>{mixed[e - 10][0], mixed[e - 10][1], 2, 1}));
  }
  EXPECT_EQ(t.vijkl[14], 15);
  EXPECT_EQ((std::vector<int>{t.vi[14], t.vj[14], t.vk[14], t.vl[14]}),
            (std::vector<int>{2, 1, 2, 1}));
}

TEST(Mkindexh, OneVariableThreeFactorsPositions) {
  const Tables t = tables(1, 3);
  const std::vector<Index> expected = {1,  2, 3,  4,  5,  6,  7,  11, 16, 8, 12,
                                       17, 9, 13, 18, 10, 14, 15, 19, 20, 21};
  EXPECT_EQ(t.vijkl, expected);
}

// Every pair appears once, at the packed position of its two parameter numbers; the tables
// do not depend on anything but p and m, and nothing beyond n(n+1)/2 entries is written.
TEST(Mkindexh, EveryPairOnceAtItsPosition) {
  for (const auto& [p, m] :
       std::vector<std::pair<Index, Index>>{{1, 1}, {4, 1}, {3, 2}, {5, 3}, {2, 4}}) {
    const Index n = p * m + m * (m - 1) / 2;
    Tables t;
    t.vijkl.assign(static_cast<std::size_t>(util::packed_size(n) + 3), -7);
    mkindexh(p, m, t.vijkl, t.vi, t.vj, t.vk, t.vl);
    std::set<Index> seen;
    const Index nload = util::packed_size(p * m);
    const Index nmixed = nload + p * m * (m * (m - 1) / 2);
    for (Index e = 0; e < util::packed_size(n); ++e) {
      const auto x = static_cast<std::size_t>(e);
      const bool first_loading = e < nmixed;
      const bool second_loading = e < nload;
      const Index a = first_loading ? loading_number(p, t.vi[x], t.vj[x])
                                    : correlation_number(p, m, t.vi[x], t.vj[x]);
      const Index b = second_loading ? loading_number(p, t.vk[x], t.vl[x])
                                     : correlation_number(p, m, t.vk[x], t.vl[x]);
      EXPECT_EQ(t.vijkl[x], util::packed_pos(std::max(a, b), std::min(a, b)));
      if (!first_loading) {
        EXPECT_GT(t.vi[x], t.vj[x]);
      }
      if (!second_loading) {
        EXPECT_GT(t.vk[x], t.vl[x]);
      }
      seen.insert(t.vijkl[x]);
    }
    EXPECT_EQ(static_cast<Index>(seen.size()), util::packed_size(n)) << p << " " << m;
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), util::packed_size(n));
    for (Index e = util::packed_size(n); e < util::packed_size(n) + 3; ++e) {
      EXPECT_EQ(t.vijkl[static_cast<std::size_t>(e)], -7);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Worked examples

PackedSym one_by_one() { return PackedSym(1, 1.0); }

ColMat column(std::initializer_list<double> v) {
  ColMat L(static_cast<Index>(v.size()), 1);
  Index i = 0;
  for (double x : v) L(++i, 1) = x;
  return L;
}

PackedSym rho_hat(const ColMat& L, const PackedSym& Phi) {
  PackedSym R;
  util::prodasap(Phi, L, R);
  for (Index i = 1; i <= L.rows(); ++i) R(i, i) = 1.0;
  return R;
}

TEST(HOfI, OneFactorWorkedExamples) {
  PackedSym H(2);
  h_of_i(column({0.8, 0.6}), one_by_one(), kOrthogonal, H);
  EXPECT_TRUE(testsupport::all_near(
      H,
      [] {
        PackedSym e(2);
        e.at(1) = 0.36, e.at(2) = 0.48, e.at(3) = 0.64;
        return e;
      }(),
      4 * testsupport::kEps));

  const double x = 0.3, y = -0.7, z = 0.5;
  PackedSym H3(3);
  h_of_i(column({x, y, z}), one_by_one(), kOrthogonal, H3);
  const double expected[] = {y * y + z * z, x * y, x * x + z * z, x * z, y * z, x * x + y * y};
  for (Index e = 1; e <= 6; ++e) EXPECT_NEAR(H3.at(e), expected[e - 1], 1e-15) << e;
}

TEST(HOfPinv, OneFactorWorkedExamples) {
  const ColMat L = column({0.8, 0.6});
  PackedSym H(2);
  h_of_pinv(L, one_by_one(), kOrthogonal, rho_hat(L, one_by_one()), H);
  const double w = (1.0 - 0.48 * 0.48) * (1.0 - 0.48 * 0.48);
  const double expected[] = {0.36 / w, 0.48 / w, 0.64 / w};
  for (Index e = 1; e <= 3; ++e) EXPECT_NEAR(H.at(e), expected[e - 1], 1e-14) << e;

  // Two equal rows of P: the second pivot is not accepted and variable 2 drops out.
  const ColMat L3 = column({1.0, 1.0, 0.5});
  PackedSym H3(3, -5.0);
  h_of_pinv(L3, one_by_one(), kOrthogonal, rho_hat(L3, one_by_one()), H3);
  const double e3[] = {4.0 / 9.0, 0.0, 0.0, 8.0 / 9.0, 0.0, 16.0 / 9.0};
  for (Index e = 1; e <= 6; ++e) EXPECT_NEAR(H3.at(e), e3[e - 1], 1e-14) << e;

  // L = 0: P = W = I and the block is zero.
  const ColMat Z(4, 2, 0.0);
  PackedSym HZ(8, 3.0);
  h_of_pinv(Z,
            PackedSym(2, 0.0),
            kOrthogonal,
            rho_hat(Z, testsupport::pack_lower(testsupport::identity(2))),
            HZ);
  for (Index e = 1; e <= HZ.size(); ++e) EXPECT_EQ(HZ.at(e), 0.0) << e;
}

// ---------------------------------------------------------------------------------------------
// Dense references

struct Solution {
  const char* name;
  Index p, m;
  bool oblique;
  std::uint64_t seed;
};

void PrintTo(const Solution& c, std::ostream* os) { *os << c.name; }

// Loadings with a clear simple structure and, for an oblique solution, moderate correlations,
// so that P is positive definite.
void make_solution(const Solution& s, ColMat& L, PackedSym& Phi) {
  L = testsupport::random_matrix(s.p, s.m, s.seed, -0.3, 0.3);
  for (Index i = 1; i <= s.p; ++i) L(i, (i - 1) % s.m + 1) += 0.6;
  Phi = PackedSym(s.m, 0.0);
  for (Index k = 1; k <= s.m; ++k) {
    Phi(k, k) = 1.0;
    for (Index l = 1; l < k; ++l)
      Phi(k, l) = s.oblique ? 0.1 + 0.05 * static_cast<double>(k - l) : 0.0;
  }
}

class InformationMatrices : public ::testing::TestWithParam<Solution> {};

// h_of_i is the cross-product of the derivatives of the off-diagonal model correlations.
TEST_P(InformationMatrices, LeastSquaresIsTheCrossProductOfTheDerivatives) {
  ColMat L;
  PackedSym Phi;
  make_solution(GetParam(), L, Phi);
  const bool oblique = GetParam().oblique;
  const auto D = test::derivative_matrices(L, Phi, oblique);
  const Index n = static_cast<Index>(D.size());
  PackedSym H(n + 2, 99.0);
  h_of_i(L, Phi, oblique ? kOblique : kOrthogonal, H);
  ColMat expected(n, n);
  for (Index a = 1; a <= n; ++a) {
    for (Index b = 1; b <= n; ++b) {
      expected(a, b) = 0.5 * test::trace_product(D[a - 1], D[b - 1]);
    }
  }
  EXPECT_LT(test::relative_diff(test::leading_block(H, n), expected), 1e-13);
  for (Index e = util::packed_size(n) + 1; e <= H.size(); ++e) EXPECT_EQ(H.at(e), 99.0);
}

// h_of_pinv is the Wishart information of the correlation structure with a free scale per
// variable: the information of Sigma = D P D over (theta, log d) at D = I, with the scales
// eliminated (Schur complement). Its blocks are 1/2 tr(W Sa W Sb) with S_theta = Delta and
// S_(log d_i) = E_i P + P E_i.
TEST_P(InformationMatrices, NormalTheoryEliminatesTheScales) {
  ColMat L;
  PackedSym Phi;
  make_solution(GetParam(), L, Phi);
  const bool oblique = GetParam().oblique;
  const Index p = L.rows();
  const auto D = test::derivative_matrices(L, Phi, oblique);
  const Index n = static_cast<Index>(D.size());
  const ColMat P = test::model_correlations(L, Phi);
  const ColMat W = test::dense_inverse(P);

  std::vector<ColMat> S = D;
  for (Index i = 1; i <= p; ++i) {
    ColMat E(p, p);
    for (Index v = 1; v <= p; ++v) {
      E(i, v) += P(i, v);
      E(v, i) += P(v, i);
    }
    S.push_back(E);
  }
  const Index N = n + p;
  ColMat I(N, N);
  for (Index a = 1; a <= N; ++a) {
    const ColMat WA = testsupport::matmul(W, S[a - 1]);
    for (Index b = 1; b <= N; ++b) {
      I(a, b) = 0.5 * test::trace_product(WA, testsupport::matmul(W, S[b - 1]));
    }
  }
  ColMat Iss(p, p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= p; ++j) Iss(i, j) = I(n + i, n + j);
  }
  const ColMat Iss_inv = test::dense_inverse(Iss);
  ColMat expected(n, n);
  for (Index a = 1; a <= n; ++a) {
    for (Index b = 1; b <= n; ++b) {
      double s = 0.0;
      for (Index i = 1; i <= p; ++i) {
        for (Index j = 1; j <= p; ++j) s += I(a, n + i) * Iss_inv(i, j) * I(n + j, b);
      }
      expected(a, b) = I(a, b) - s;
    }
  }

  PackedSym H(n + 1, -3.0);
  h_of_pinv(L, Phi, oblique ? kOblique : kOrthogonal, rho_hat(L, Phi), H);
  EXPECT_LT(test::relative_diff(test::leading_block(H, n), expected), 1e-12);
  EXPECT_EQ(H.at(H.size()), -3.0);
}

INSTANTIATE_TEST_SUITE_P(Solutions,
                         InformationMatrices,
                         ::testing::Values(Solution{"p5m1", 5, 1, false, 11},
                                           Solution{"p6m2orth", 6, 2, false, 12},
                                           Solution{"p6m2obl", 6, 2, true, 13},
                                           Solution{"p7m3obl", 7, 3, true, 14},
                                           Solution{"p9m4obl", 9, 4, true, 15}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// With one factor the oblique parameter set is the orthogonal one, and an orthogonal solution
// does not depend on what PhiMat holds (for h_of_i, which does not read it).
TEST(InformationMatrices, OneFactorObliqueEqualsOrthogonal) {
  const ColMat L = column({0.7, 0.5, -0.4, 0.6});
  PackedSym R = rho_hat(L, one_by_one());
  PackedSym a(4), b(4), c(4), d(4);
  h_of_pinv(L, one_by_one(), kOrthogonal, R, a);
  h_of_pinv(L, one_by_one(), kOblique, R, b);
  h_of_i(L, PackedSym(1, 7.0), kOrthogonal, c);
  h_of_i(L, one_by_one(), kOblique, d);
  EXPECT_TRUE(testsupport::bitwise_equal(a, b));
  EXPECT_TRUE(testsupport::bitwise_equal(c, d));
}

}  // namespace
}  // namespace kelm::stderrors
