// Entry points of the criterion derivatives, the kept steps, and the numerical derivatives.

#include "rotderivs/modrotcritders.h"

#include "rotation/modrotcrit.h"
#include "rotderivs/modrotcritders_constant_result.h"
#include "rotderivs/modrotcritders_step_sizes.h"
#include "rotderivs/modrotcritders_testing.h"

namespace kelm::rotderivs {

using rotation::Criterion;
using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;

DerivStepState& derivative_step_state() {
  static DerivStepState state;
  return state;
}

namespace for_tests {

DerivSteps derivative_steps() {
  const DerivStepState& s = derivative_step_state();
  return {s.epsgrad, s.epshess};
}

void reset_derivative_steps() { derivative_step_state() = DerivStepState(); }

}  // namespace for_tests

namespace {

// Central differences of the criterion that `crit` has bound to the loadings A. Every trial
// value is formed from the saved loading by one addition or subtraction; in a diagonal element
// the inner offset is added to the loading as moved by the outer one.
// The gradient's trials are evaluated in full: they are few (2n or 4n, O(n^2) work like the
// filling of hess), and the gradient gives the constraint values of the standard errors, which
// at a tightly converged rotation are themselves of the size of this rounding. Each trial of
// the second derivatives replaces one or two loadings, and its value comes from crit, which
// forms it from the bound sums and the changed loadings.
void central_differences(rotation::DeltaCriterion& crit,
                         const ColMat& A,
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

  f = crit.bound_value();

  grad.assign(p, m, 0.0);
  {
    const double h = h1;
    const double h2x = h + h;
    for (Index i = 1; i <= p; ++i) {
      for (Index j = 1; j <= m; ++j) {
        const double t = A(i, j);
        const double fp = crit.full_value(i, j, t + h);
        const double fm = crit.full_value(i, j, t - h);
        if (three) {
          grad(i, j) = (fp - fm) / h2x;
        } else {
          const double fpp = crit.full_value(i, j, t + h2x);
          const double fmm = crit.full_value(i, j, t - h2x);
          grad(i, j) = (8.0 * (fp - fm) - fpp + fmm) / (12.0 * h);
        }
      }
    }
  }

  hess.assign(n, 0.0);
  const double h = h2;
  const double h2x = h + h;
  const double h12 = 12.0 * h;
  // Loading r = (i, j) at x; loading s = (k, l) at its current value u, that is x itself when
  // s is r, else its saved value.
  Index i = 0;
  Index j = 0;
  Index k = 0;
  Index l = 0;
  auto at = [&](double x, double v) {
    return (k == i && l == j) ? crit.value(i, j, v) : crit.value(i, j, x, k, l, v);
  };
  auto current = [&](double x) { return (k == i && l == j) ? x : A(k, l); };
  auto inner3 = [&](double x) {
    const double u = current(x);
    const double fp = at(x, u + h);
    const double fm = at(x, u - h);
    return (fp - fm) / h2x;
  };
  auto inner5 = [&](double x, bool wide_first) {
    const double u = current(x);
    double fpp;
    double fp;
    double fm;
    double fmm;
    if (wide_first) {  // +2h, +h, -h, -2h
      fpp = at(x, u + h2x);
      fp = at(x, u + h);
      fm = at(x, u - h);
      fmm = at(x, u - h2x);
    } else {  // +h, -h, +2h, -2h
      fp = at(x, u + h);
      fm = at(x, u - h);
      fpp = at(x, u + h2x);
      fmm = at(x, u - h2x);
    }
    return (8.0 * (fp - fm) - fpp + fmm) / h12;
  };
  double* hv = hess.data();
  Index pos = 0;
  for (j = 1; j <= m; ++j) {
    for (i = 1; i <= p; ++i) {
      const double tr = A(i, j);
      for (l = 1; l <= j; ++l) {
        const Index kmax = l == j ? i : p;
        for (k = 1; k <= kmax; ++k) {
          double value;
          if (three) {
            const double dp = inner3(tr + h);
            const double dm = inner3(tr - h);
            value = (dp - dm) / h2x;
          } else {
            const double dpp = inner5(tr + h2x, true);
            const double dmm = inner5(tr - h2x, true);
            const double dp = inner5(tr + h, false);
            const double dm = inner5(tr - h, false);
            value = (8.0 * (dp - dm) - dpp + dmm) / h12;
          }
          hv[pos++] = value;
        }
      }
    }
  }
}

}  // namespace

double tarfun(const ColMat& A, const ColMat& T, const IntMat& W) {
  return rotation::ssdtarget(A, T, W);
}

void numders_reg(const util::CritName& name,
                 double par,
                 const ColMat& A,
                 double& f,
                 ColMat& grad,
                 PackedSym& hess,
                 double h1,
                 double h2,
                 int three_point) {
  const std::optional<Criterion> crit = rotation::find_criterion(name);
  if (!crit) {
    // Every evaluation would give -1.0, so every difference is 0.
    unavailable_result(A, f, grad, hess);
    return;
  }
  // Without target and mask, as the criterion evaluator is called here.
  rotation::DeltaCriterion delta(*crit, par);
  delta.bind(A);
  central_differences(delta, A, f, grad, hess, h1, h2, three_point);
}

void numders_tar(const ColMat& A,
                 const ColMat& T,
                 const IntMat& W,
                 double& f,
                 ColMat& grad,
                 PackedSym& hess,
                 double h1,
                 double h2,
                 int three_point) {
  rotation::DeltaCriterion delta(Criterion::kTarget, 0.0, &T, &W);
  delta.bind(A);
  central_differences(delta, A, f, grad, hess, h1, h2, three_point);
}

DerivStatus evalders_reg(int typder,
                         const util::CritName& name,
                         double par,
                         const ColMat& A,
                         double& f,
                         ColMat& grad,
                         PackedSym& hess,
                         std::optional<double> eps1,
                         std::optional<double> eps2) {
  take_steps(eps1, eps2);
  const DerivStepState& steps = derivative_step_state();
  const std::optional<Criterion> crit = rotation::find_criterion(name);
  // "TARGET" has no value without its target: it goes through evalders_tar.
  if (!crit || *crit == Criterion::kTarget || typder < 1 || typder > 4) {
    unavailable_result(A, f, grad, hess);
    return DerivStatus::kUnavailable;
  }
  switch (typder) {
    case 1:
    case 2:
      numders_reg(name, par, A, f, grad, hess, steps.epsgrad, steps.epshess, typder == 1 ? 1 : 0);
      return DerivStatus::kOk;
    case 3:
      return autders_reg(name, par, A, f, grad, hess);
    default:
      return anaders_reg(name, par, A, f, grad, hess);
  }
}

DerivStatus evalders_tar(int typder,
                         const ColMat& A,
                         const ColMat& T,
                         const IntMat& W,
                         double& f,
                         ColMat& grad,
                         PackedSym& hess,
                         std::optional<double> eps1,
                         std::optional<double> eps2) {
  take_steps(eps1, eps2);
  const DerivStepState& steps = derivative_step_state();
  switch (typder) {
    case 1:
    case 2:
      numders_tar(A, T, W, f, grad, hess, steps.epsgrad, steps.epshess, typder == 1 ? 1 : 0);
      return DerivStatus::kOk;
    case 3:
      autders_tar(A, T, W, f, grad, hess);
      return DerivStatus::kOk;
    case 4:
      anaders_tar(A, T, W, f, grad, hess);
      return DerivStatus::kOk;
    default:
      unavailable_result(A, f, grad, hess);
      return DerivStatus::kUnavailable;
  }
}

}  // namespace kelm::rotderivs
