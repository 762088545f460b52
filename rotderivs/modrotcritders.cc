// Entry points of the criterion derivatives, the kept steps, and the numerical derivatives.

#include "rotderivs/modrotcritders.h"

#include "rotation/modrotcrit.h"
#include "rotderivs/modrotcritders_steps.h"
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

void unavailable(const ColMat& A, double& f, ColMat& grad, PackedSym& hess) {
  f = -1.0;
  grad.assign(A.rows(), A.cols(), 0.0);
  hess.assign(A.size(), 0.0);
}

// Central differences of F (a function of the current content of A). Every trial value is
// formed from the saved loading by one addition or subtraction, and the saved value is stored
// back after each use, so A ends bit for bit as it came.
template <class F>
void central_differences(F&& fun,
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

}  // namespace

double tarfun(const ColMat& A, const ColMat& T, const IntMat& W) {
  return rotation::ssdtarget(A, T, W);
}

void numders_reg(const util::CritName& name,
                 double par,
                 ColMat& A,
                 double& f,
                 ColMat& grad,
                 PackedSym& hess,
                 double h1,
                 double h2,
                 int three_point) {
  const std::optional<Criterion> crit = rotation::find_criterion(name);
  if (!crit) {
    // Every evaluation would give -1.0, so every difference is 0.
    f = -1.0;
    grad.assign(A.rows(), A.cols(), 0.0);
    hess.assign(A.size(), 0.0);
    return;
  }
  central_differences(
      [&] { return rotation::critval(*crit, A, par); }, A, f, grad, hess, h1, h2, three_point);
}

void numders_tar(ColMat& A,
                 const ColMat& T,
                 const IntMat& W,
                 double& f,
                 ColMat& grad,
                 PackedSym& hess,
                 double h1,
                 double h2,
                 int three_point) {
  central_differences([&] { return tarfun(A, T, W); }, A, f, grad, hess, h1, h2, three_point);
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
    unavailable(A, f, grad, hess);
    return DerivStatus::kUnavailable;
  }
  switch (typder) {
    case 1:
    case 2: {
      ColMat work = A;
      numders_reg(
          name, par, work, f, grad, hess, steps.epsgrad, steps.epshess, typder == 1 ? 1 : 0);
      return DerivStatus::kOk;
    }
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
    case 2: {
      ColMat work = A;
      numders_tar(work, T, W, f, grad, hess, steps.epsgrad, steps.epshess, typder == 1 ? 1 : 0);
      return DerivStatus::kOk;
    }
    case 3:
      autders_tar(A, T, W, f, grad, hess);
      return DerivStatus::kOk;
    case 4:
      anaders_tar(A, T, W, f, grad, hess);
      return DerivStatus::kOk;
    default:
      unavailable(A, f, grad, hess);
      return DerivStatus::kUnavailable;
  }
}

}  // namespace kelm::rotderivs
