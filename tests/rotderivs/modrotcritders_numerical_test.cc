// The numerical derivatives, whose second-derivative trials are updated from the bound
// criterion, against the same differences of whole criterion evaluations: the value and the
// gradient bit for bit, the second derivatives within the rounding of the criterion's sums,
// which is far below the truncation error of the formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rotation/modrotcrit.h"
#include "rotderivs/modrotcritders.h"
#include "tests/rotation/criterion_sums.h"
#include "tests/rotation/rotation_test_util.h"
#include "tests/rotderivs/rotderivs_test_util.h"

namespace kelm::rotderivs {
namespace {

using test::Result;
using testsupport::bitwise_equal;
using testsupport::kEps;
using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;

// The reference: the differences as formed from whole evaluations. F reads the current
// content of A, which is perturbed in place one or two loadings at a time and restored after
// each use.
template <class F>
void whole_evaluation_differences(F&& fun,
                                  ColMat& A,
                                  double& f,
                                  ColMat& grad,
                                  PackedSym& hess,
                                  double h1,
                                  double h2,
                                  int three_point) {
  const Index p = A.rows();
  const Index m = A.cols();
  const Index n = p * m;
  const bool three = three_point != 0;
  double* x = A.data();

  f = fun();

  grad.assign(p, m, 0.0);
  {
    const double h = h1;
    const double h2x = h + h;
    for (Index i = 1; i <= p; ++i) {
      for (Index j = 1; j <= m; ++j) {
        double& a = A(i, j);
        const double t = a;
        a = t + h;
        const double fp = fun();
        a = t - h;
        const double fm = fun();
        if (three) {
          grad(i, j) = (fp - fm) / h2x;
        } else {
          a = t + h2x;
          const double fpp = fun();
          a = t - h2x;
          const double fmm = fun();
          grad(i, j) = (8.0 * (fp - fm) - fpp + fmm) / (12.0 * h);
        }
        a = t;
      }
    }
  }

  hess.assign(n, 0.0);
  const double h = h2;
  const double h2x = h + h;
  const double h12 = 12.0 * h;
  // Inner difference along loading s at its current value u.
  auto inner3 = [&](Index s) {
    const double u = x[s];
    x[s] = u + h;
    const double fp = fun();
    x[s] = u - h;
    const double fm = fun();
    x[s] = u;
    return (fp - fm) / h2x;
  };
  auto inner5 = [&](Index s, bool wide_first) {
    const double u = x[s];
    double fpp;
    double fp;
    double fm;
    double fmm;
    if (wide_first) {  // +2h, +h, -h, -2h
      x[s] = u + h2x;
      fpp = fun();
      x[s] = u + h;
      fp = fun();
      x[s] = u - h;
      fm = fun();
      x[s] = u - h2x;
      fmm = fun();
    } else {  // +h, -h, +2h, -2h
      x[s] = u + h;
      fp = fun();
      x[s] = u - h;
      fm = fun();
      x[s] = u + h2x;
      fpp = fun();
      x[s] = u - h2x;
      fmm = fun();
    }
    x[s] = u;
    return (8.0 * (fp - fm) - fpp + fmm) / h12;
  };
  double* hv = hess.data();
  Index pos = 0;
  for (Index r = 0; r < n; ++r) {
    for (Index s = 0; s <= r; ++s) {
      const double tr = x[r];
      double value;
      if (three) {
        x[r] = tr + h;
        const double dp = inner3(s);
        x[r] = tr - h;
        const double dm = inner3(s);
        value = (dp - dm) / h2x;
      } else {
        x[r] = tr + h2x;
        const double dpp = inner5(s, true);
        x[r] = tr - h2x;
        const double dmm = inner5(s, true);
        x[r] = tr + h;
        const double dp = inner5(s, false);
        x[r] = tr - h;
        const double dm = inner5(s, false);
        value = (8.0 * (dp - dm) - dpp + dmm) / h12;
      }
      x[r] = tr;
      hv[pos++] = value;
    }
  }
}

struct NumCase {
  const char* label;
  const char* name;
  rotation::Criterion crit;
  double par;
};

constexpr NumCase kCases[] = {
    {"CRAWFER_0_3", "CRAWFER", rotation::Criterion::kCrawfer, 0.3},
    {"CF_VARIMAX", "CF-VARIMAX", rotation::Criterion::kCfVarimax, -1.0},
    {"CF_QUARTIMAX", "CF-QUARTIMAX", rotation::Criterion::kCfQuartimax, -1.0},
    {"CF_FACPARSIM", "CF-FACPARSIM", rotation::Criterion::kCfFacparsim, -1.0},
    {"MINENT1", "MINENT1", rotation::Criterion::kMinent1, -1.0},
    {"INFOMAX", "INFOMAX", rotation::Criterion::kInfomax, -1.0},
    {"GEOMIN_0_01", "GEOMIN", rotation::Criterion::kGeomin, 0.01},
    {"GEOMIN_0_5", "GEOMIN", rotation::Criterion::kGeomin, 0.5},
    {"TARGET", "TARGET", rotation::Criterion::kTarget, -1.0},
};

struct Size {
  const char* label;
  Index p;
  Index m;
};

constexpr Size kSizes[] = {{"table_6x3", 6, 3}, {"turned_15x4", 15, 4}, {"one_factor_5x1", 5, 1}};

ColMat size_loadings(const Size& s) {
  if (s.p == 6 && s.m == 3) return test::table_loadings();
  const ColMat a = rotation::test::simple_structure(s.p, s.m, 41);
  return s.m > 1 ? rotation::test::turned(a, 43) : a;
}

void size_target(const ColMat& a, ColMat& t, IntMat& w) {
  t.assign(a.rows(), a.cols(), 9.0);
  w.assign(a.rows(), a.cols(), 0);
  rotation::test::Uniform u(47);
  for (Index k = 0; k < a.size(); ++k) {
    if (u() < 0.5) {
      w.data()[k] = 1;
      t.data()[k] = u() < 0.5 ? 0.0 : 0.7;
    }
  }
}

class AgainstWholeEvaluations : public ::testing::TestWithParam<std::tuple<NumCase, Size, bool>> {};

TEST_P(AgainstWholeEvaluations, SameValueAndGradientSecondDerivativesWithinRounding) {
  const NumCase& c = std::get<0>(GetParam());
  const Size& size = std::get<1>(GetParam());
  const bool three = std::get<2>(GetParam());
  const ColMat a = size_loadings(size);
  const bool target = c.crit == rotation::Criterion::kTarget;
  ColMat t;
  IntMat w;
  size_target(a, t, w);
  const double h1 = 1e-3;
  const double h2 = 1e-3;

  Result fast;
  Result whole;
  Result exact;
  ColMat work = a;
  if (target) {
    numders_tar(a, t, w, fast.f, fast.grad, fast.hess, h1, h2, three ? 1 : 0);
    whole_evaluation_differences([&] { return tarfun(work, t, w); },
                                 work,
                                 whole.f,
                                 whole.grad,
                                 whole.hess,
                                 h1,
                                 h2,
                                 three ? 1 : 0);
    autders_tar(a, t, w, exact.f, exact.grad, exact.hess);
  } else {
    numders_reg(c.name, c.par, a, fast.f, fast.grad, fast.hess, h1, h2, three ? 1 : 0);
    whole_evaluation_differences([&] { return rotation::critval(c.crit, work, c.par); },
                                 work,
                                 whole.f,
                                 whole.grad,
                                 whole.hess,
                                 h1,
                                 h2,
                                 three ? 1 : 0);
    ASSERT_EQ(autders_reg(c.name, c.par, a, exact.f, exact.grad, exact.hess), DerivStatus::kOk);
  }
  EXPECT_EQ(fast.f, whole.f);
  EXPECT_TRUE(bitwise_equal(fast.grad, whole.grad));

  // Each trial value differs from the whole evaluation by at most 4 eps times the size of the
  // criterion's sums (the bound of the evaluation's own test); a second derivative combines
  // its trials with weights of 1/h^2 in all (3 points) or (18/12)^2/h^2 (5 points), and both
  // versions carry such an error.
  const double sums = rotation::test::sum_size(c.crit, a, whole.f);
  const double weight = three ? 1.0 : 2.25;
  const double rounding = 2.0 * weight * 4.0 * kEps * (1.0 + 2.0 * sums) / (h2 * h2);
  EXPECT_TRUE(test::all_near(fast.hess, whole.hess, rounding));

  // Against the truncation error of the formulas, where they have one (not for the quadratic
  // target, nor for the quartic Crawford-Ferguson family with 5 points): the change is a small
  // fraction of it.
  const double diff = testsupport::max_abs_diff(fast.hess, whole.hess);
  const double truncation = testsupport::max_abs_diff(whole.hess, exact.hess);
  if (truncation > 100.0 * rounding) {
    EXPECT_LT(diff, 1e-3 * truncation)
        << "difference " << test::fmt17(diff) << ", truncation " << test::fmt17(truncation);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Criteria,
    AgainstWholeEvaluations,
    ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kSizes), ::testing::Bool()),
    [](const auto& tp) {
      return std::string(std::get<0>(tp.param).label) + "_" + std::get<1>(tp.param).label +
             (std::get<2>(tp.param) ? "_3point" : "_5point");
    });

}  // namespace
}  // namespace kelm::rotderivs
