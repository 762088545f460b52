// The blocked product and the reusing evaluator behind the Newton iteration: both must give,
// bit for bit, what the plain computation gives, whatever the sizes and the order of calls.

#include "extraction/modefa_est_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "extraction/modefa_est.h"
#include "tests/extraction/extraction_testdata.h"
#include "utilities/modmatutil2.h"

namespace kelm::extraction {
namespace {

using util::Index;
using util::PackedSym;
using util::Vec;

bool same_bits(const double* a, const double* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

// Sizes around the tile widths (4 rows, 4/2/1 columns), with sub-blocks of rows, columns and
// of the summation range.
TEST(ProductPaired, EqualsThePlainLoopBitForBit) {
  for (Index rows : {1, 3, 4, 5, 9}) {
    for (Index cols : {1, 2, 3, 4, 7}) {
      for (Index inner : {0, 1, 5, 8}) {
        const Index lda = rows + 2;
        std::vector<double> a(static_cast<std::size_t>(lda * (inner + 1)));
        for (std::size_t i = 0; i < a.size(); ++i)
          a[i] = std::sin(0.7 * static_cast<double>(i) + 1.3);
        std::vector<double> b(static_cast<std::size_t>(inner * cols));
        for (std::size_t i = 0; i < b.size(); ++i)
          b[i] = std::cos(1.9 * static_cast<double>(i)) * 3.0;
        std::vector<double> bp(2 * b.size());
        for (std::size_t i = 0; i < b.size(); ++i) bp[2 * i] = bp[2 * i + 1] = b[i];
        for (const auto& range :
             {std::vector<Index>{0, rows, 0, cols, 0, inner},
              std::vector<Index>{rows / 2, rows, cols / 2, cols, inner / 2, inner}}) {
          const Index r0 = range[0], r1 = range[1], q0 = range[2], q1 = range[3], kb = range[4],
                      ke = range[5];
          const Index ldo = rows + 1;
          std::vector<double> out(static_cast<std::size_t>(ldo * cols), -7.0);
          std::vector<double> want = out;
          work::product_paired({.a = a.data(),
                                .lda = lda,
                                .r0 = r0,
                                .r1 = r1,
                                .bp = bp.data(),
                                .nb = cols,
                                .q0 = q0,
                                .q1 = q1,
                                .kb = kb,
                                .ke = ke,
                                .out = out.data(),
                                .ldo = ldo});
          for (Index q = q0; q < q1; ++q) {
            for (Index r = r0; r < r1; ++r) {
              double s = 0.0;
              for (Index k = kb; k < ke; ++k) s += a[k * lda + r] * b[k * cols + q];
              want[q * ldo + r] = s;
            }
          }
          EXPECT_TRUE(same_bits(out.data(), want.data(), out.size()))
              << rows << " x " << cols << " over " << inner << " from " << r0 << "," << q0;
        }
      }
    }
  }
}

// An evaluator kept across calls, as the iteration keeps it (derivatives, then values at trial
// points, then derivatives at the accepted point, the information matrix), gives what a fresh
// evaluation gives at every step.
TEST(Evaluator, ReusedWorkGivesTheFreshResultsBitForBit) {
  const Index p = 11;
  const int m = 3;
  const util::ColMat L = testdata::model_loadings(p, m);
  const PackedSym S = testdata::model_correlations(L, 0.04);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  Vec psi0 = testdata::model_uniquenesses(L);
  Vec psi1 = psi0;
  for (Index i = 1; i <= p; ++i) psi1(i) *= 1.1;
  for (int code = 1; code <= 7; ++code) {
    work::Evaluator ev;
    struct Step {
      const Vec* psi;
      int mode;
    };
    const Step steps[] = {{&psi0, kWithDerivatives},
                          {&psi1, kValueOnly},
                          {&psi0, kValueOnly},
                          {&psi0, kWithDerivatives},
                          {&psi1, kValueOnly},
                          {&psi1, kValueOnly},
                          {&psi1, kWithDerivatives},
                          {&psi0, kWithDerivatives}};
    int n = 0;
    for (const Step& st : steps) {
      ++n;
      const bool d = st.mode == kWithDerivatives;
      PackedSym H1, H2;
      Vec e1, e2;
      const double f1 =
          work::hessgrad(m, code, st.mode, S, *st.psi, Sh, d ? &H1 : nullptr, &e1, ev);
      const double f2 = hessgrad(m, code, st.mode, S, *st.psi, Sh, d ? &H2 : nullptr, &e2);
      EXPECT_TRUE(same_bits(&f1, &f2, 1)) << "code " << code << " step " << n;
      ASSERT_EQ(e1.size(), e2.size());
      EXPECT_TRUE(same_bits(e1.data(), e2.data(), static_cast<std::size_t>(e1.size())))
          << "code " << code << " step " << n;
      if (d) {
        ASSERT_EQ(H1.order(), H2.order());
        EXPECT_TRUE(same_bits(H1.data(), H2.data(), static_cast<std::size_t>(H1.size())))
            << "code " << code << " step " << n;
      }
      if (code <= 6) {
        std::vector<double> i1(static_cast<std::size_t>(p * (p + 1) / 2 + p + 1));
        std::vector<double> i2 = i1;
        work::imatswain(m, S, Sh, *st.psi, i1.data(), ev);
        ASSERT_EQ(imatswain(m, S, *st.psi, i2.data(), &Sh), 0);
        EXPECT_TRUE(same_bits(i1.data(), i2.data(), static_cast<std::size_t>(p * (p + 1) / 2)))
            << "information, code " << code << " step " << n;
      }
    }
  }
}

}  // namespace
}  // namespace kelm::extraction

namespace kelm::extraction {
namespace {

// The derivatives in two steps, as the iteration takes them when it may stop at the point:
// the gradient with a zero second-derivative block, then the second derivatives, together
// exactly what one call gives.
TEST(Evaluator, GradientThenSecondDerivativesGiveTheWholeEvaluation) {
  const Index p = 10;
  const int m = 2;
  const util::ColMat L = testdata::model_loadings(p, m);
  const PackedSym S = testdata::model_correlations(L, 0.05);
  PackedSym Sh;
  ASSERT_EQ(util::symsqrts(p, S, Sh), util::SymsqrtsStatus::kOk);
  const Vec psi = testdata::model_uniquenesses(L);
  for (int code = 1; code <= 7; ++code) {
    PackedSym whole;
    const double f1 = hessgrad(m, code, kWithDerivatives, S, psi, Sh, &whole);
    work::Evaluator ev;
    PackedSym parts;
    const double f2 = work::hessgrad_gradient(m, code, S, psi, Sh, parts, ev);
    EXPECT_TRUE(same_bits(&f1, &f2, 1)) << code;
    ASSERT_EQ(parts.order(), p + 1);
    for (Index a = 1; a <= p; ++a) {
      EXPECT_TRUE(same_bits(&whole(p + 1, a), &parts(p + 1, a), 1)) << code << " gradient " << a;
      for (Index b = 1; b <= a; ++b) EXPECT_EQ(parts(a, b), 0.0) << code;
    }
    work::complete_hessian(parts, ev);
    EXPECT_TRUE(same_bits(whole.data(), parts.data(), static_cast<std::size_t>(whole.size())))
        << code;
  }
}

}  // namespace
}  // namespace kelm::extraction
