// Criterion x method: at fixed loadings every method gives the same value, gradient and
// second derivatives as the closed forms (or, where there are none, the automatic method),
// within the method's own error.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rotation/modrotcrit.h"
#include "rotderivs/modrotcritders.h"
#include "rotderivs/modrotcritders_testing.h"
#include "tests/rotderivs/rotderivs_test_util.h"

namespace kelm::rotderivs {
namespace {

using test::Result;
using util::ColMat;
using util::CritName;
using util::Index;
using util::IntMat;
using util::PackedSym;

struct CritCase {
  const char* label;
  const char* name;
  double par;
  bool analytic;  // closed forms exist
};

constexpr CritCase kCriteria[] = {
    {"CRAWFER_0_3", "CRAWFER", 0.3, true},
    {"CF_VARIMAX", "CF-VARIMAX", -1.0, true},
    {"CF_QUARTIMAX", "CF-QUARTIMAX", -1.0, true},
    {"CF_FACPARSIM", "CF-FACPARSIM", -1.0, true},
    {"CF_EQUAMAX", "CF-EQUAMAX", -1.0, true},
    {"CF_PARSIMAX", "CF-PARSIMAX", -1.0, true},
    {"MINENT1", "MINENT1", -1.0, false},
    {"INFOMAX", "INFOMAX", -1.0, false},
    {"GEOMIN_0_01", "GEOMIN", 0.01, true},
    {"GEOMIN_0_5", "GEOMIN", 0.5, true},
    {"TARGET", "TARGET", -1.0, true},
};

enum class Method { kNumerical3 = 1, kNumerical5 = 2, kAutomatic = 3, kAnalytic = 4 };

const char* method_label(Method m) {
  switch (m) {
    case Method::kNumerical3:
      return "Numerical3";
    case Method::kNumerical5:
      return "Numerical5";
    case Method::kAutomatic:
      return "Automatic";
    default:
      return "Analytic";
  }
}

bool is_target(const CritCase& c) { return CritName(c.name) == "TARGET"; }

Result run(const CritCase& c, int typder, const ColMat& a, double step = 1e-3) {
  ColMat t;
  IntMat w;
  test::table_target(t, w);
  Result r;
  // The steps are passed explicitly so that the result does not depend on earlier tests.
  if (is_target(c)) {
    r.status = evalders_tar(typder, a, t, w, r.f, r.grad, r.hess, step, step);
  } else {
    r.status = evalders_reg(typder, c.name, c.par, a, r.f, r.grad, r.hess, step, step);
  }
  return r;
}

// Element by element, the error of a central-difference result at step h lies within its
// truncation error: err(h) = c h^k + ..., so that (result(2h) - result(h)) / (2^k - 1)
// estimates it (k = 2 for 3 points, 4 for 5). A margin of 2 covers the higher-order terms; the
// floor covers rounding, which grows like eps / h for gradients and eps / h^2 for second
// derivatives.
template <class M>
::testing::AssertionResult within_truncation(
    const M& got, const M& got2h, const M& ref, double order_factor, double floor) {
  const Index n = got.size();
  for (Index k = 0; k < n; ++k) {
    const double err = std::fabs(got.data()[k] - ref.data()[k]);
    const double est = std::fabs(got2h.data()[k] - got.data()[k]) / order_factor;
    if (!(err <= 2.0 * est + floor)) {
      return ::testing::AssertionFailure()
             << "flat element " << k << ": " << test::fmt17(got.data()[k]) << " against "
             << test::fmt17(ref.data()[k]) << ", error " << test::fmt17(err)
             << " beyond twice the truncation estimate " << test::fmt17(est) << " plus "
             << test::fmt17(floor);
    }
  }
  return ::testing::AssertionSuccess();
}

class CriterionByMethod : public ::testing::TestWithParam<std::tuple<CritCase, Method>> {
 protected:
  void TearDown() override { for_tests::reset_derivative_steps(); }
};

TEST_P(CriterionByMethod, AgreesWithTheReference) {
  const CritCase& c = std::get<0>(GetParam());
  const Method method = std::get<1>(GetParam());
  const ColMat a = test::table_loadings();
  const Result ref = run(c, c.analytic ? 4 : 3, a);
  ASSERT_EQ(ref.status, DerivStatus::kOk);
  const Result got = run(c, static_cast<int>(method), a);
  if (method == Method::kAnalytic && !c.analytic) {
    EXPECT_EQ(got.status, DerivStatus::kUnavailable);
    EXPECT_EQ(got.f, -1.0);
    return;
  }
  ASSERT_EQ(got.status, DerivStatus::kOk);

  // The reference value is the criterion's own value.
  ColMat t;
  IntMat w;
  test::table_target(t, w);
  const std::optional<double> value = rotation::getfval(c.name, a, c.par, &t, &w);
  ASSERT_TRUE(value.has_value());
  EXPECT_NEAR(ref.f, *value, 1e-14 * (1.0 + std::fabs(*value)));

  const double gscale = std::fmax(1.0, test::max_abs(ref.grad));
  const double hscale = std::fmax(1.0, test::max_abs(ref.hess));
  if (method == Method::kAutomatic || method == Method::kAnalytic) {
    EXPECT_NEAR(got.f, ref.f, 1e-13 * (1.0 + std::fabs(ref.f)));
    EXPECT_TRUE(test::all_near(got.grad, ref.grad, 1e-10 * gscale));
    EXPECT_TRUE(test::all_near(got.hess, ref.hess, 1e-10 * hscale));
    return;
  }
  // The numerical value is the criterion's value itself.
  EXPECT_EQ(got.f, *value);
  const Result wide = run(c, static_cast<int>(method), a, 2e-3);
  const double order_factor = method == Method::kNumerical3 ? 3.0 : 15.0;
  const double size = 1.0 + std::fabs(ref.f);
  EXPECT_TRUE(within_truncation(got.grad, wide.grad, ref.grad, order_factor, 1e-12 * size));
  EXPECT_TRUE(within_truncation(got.hess, wide.hess, ref.hess, order_factor, 1e-9 * size));
  // And well inside the figures that the truncation error allows at this step.
  const double tol = method == Method::kNumerical3 ? 1e-3 : 1e-7;
  EXPECT_TRUE(test::all_near(got.grad, ref.grad, tol * gscale));
  EXPECT_TRUE(test::all_near(got.hess, ref.hess, tol * hscale));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         CriterionByMethod,
                         ::testing::Combine(::testing::ValuesIn(kCriteria),
                                            ::testing::Values(Method::kNumerical3,
                                                              Method::kNumerical5,
                                                              Method::kAutomatic,
                                                              Method::kAnalytic)),
                         [](const auto& tp) {
                           return std::string(std::get<0>(tp.param).label) + "_" +
                                  method_label(std::get<1>(tp.param));
                         });

}  // namespace
}  // namespace kelm::rotderivs
