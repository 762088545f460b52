// Bounded Newton-Raphson iteration on the unique variances.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "extraction/modefa_est.h"
#include "extraction/modefa_est_internal.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "utilities/modmatutil2.h"
#include "utilities/modprintutil.h"

namespace kelm::extraction {

using util::Index;
using util::PackedSym;
using util::Vec;

namespace {

constexpr double kLowerBound = 0.0;
constexpr double kUpperBound = 100.0;
constexpr double kBoundTol = 1.0e-6;
// -9.9 held in single precision, widened: below every score (scores are >= 0).
constexpr double kNoScore = -9.899999618530273;
// The smallest conditional pivot, relative to its variable's diagonal, with which a variable
// left out of a swapped held set is entered: a pivot that keeps about half the digits.
constexpr double kReentryPivot = 1.0e-8;

// The step length in 8 columns: one digit, the point, one decimal, "E", the exponent's sign
// and one digit ("5.0E-1"); an exponent of two digits fills the field with "*".
std::string step_field(double v) {
  if (!std::isfinite(v)) return platform::fmt_f(8, 1, v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1E", v);  // d.dE+xx
  std::string s(buf);
  const auto epos = s.find('E');
  const int expo = std::stoi(s.substr(epos + 1));
  if (expo > 9 || expo < -9) return std::string(8, '*');
  std::string out =
      s.substr(0, epos) + "E" + (expo < 0 ? "-" : "+") + std::to_string(std::abs(expo));
  if (out.size() > 8) return std::string(8, '*');
  return std::string(8 - out.size(), ' ') + out;
}

void rule(int unit) {
  platform::ListOut out;
  out << std::string(56, '-');
  platform::write_list(unit, out);
}

void console_value(bool first, double c) {
  platform::Record rec;
  rec.a(first ? " * Function Value:" : "+* Function Value:").f(18, 12, c);
  platform::write_record(platform::kConsole, rec.str());
}

double max_abs_gradient(const PackedSym& HessG, Index p, const std::vector<std::int32_t>* free) {
  double g = -std::numeric_limits<double>::max();
  for (Index i = 1; i <= p; ++i) {
    if (free != nullptr && (*free)[static_cast<std::size_t>(i - 1)] != 1) continue;
    const double a = std::fabs(HessG(p + 1, i));
    if (free == nullptr && i == 1) g = a;
    if (a > g) g = a;
  }
  return g;
}

// Whether a held unique variance psi with gradient g violates its bound conditions: inside the
// bounds with a gradient of magnitude tol or more, or on a bound with a gradient of at least
// tol pointing inwards.
bool violates(double psi, double g, double tol) {
  if (std::fabs(psi - kLowerBound) < kBoundTol) return !(g > -tol);
  if (std::fabs(psi - kUpperBound) < kBoundTol) return !(g < tol);
  return !(std::fabs(g) < tol);
}

// The held unique variances (delta_in not 1) that violate their bound conditions at Psi with
// the gradient in row p+1 of HessG (or `grad` when given): inside the bounds with a gradient
// of magnitude tol or more, or on a bound with a gradient of at least tol pointing inwards.
// A point where there is none, and where every free gradient is below tol, is a stationary
// point of the bounded problem.
int bound_violations(const PackedSym& HessG,
                     const Vec* grad,
                     const Vec& Psi,
                     const std::vector<std::int32_t>& delta_in,
                     double tol) {
  const Index p = Psi.size();
  int count = 0;
  for (Index i = 1; i <= p; ++i) {
    if (delta_in[static_cast<std::size_t>(i - 1)] == 1) continue;
    const double g = grad != nullptr ? (*grad)(i) : HessG(p + 1, i);
    if (violates(Psi(i), g, tol)) ++count;
  }
  return count;
}

void trial_point(const Vec& Psi,
                 const Vec& Delta,
                 const std::vector<std::int32_t>& delta_in,
                 double step,
                 Vec& PsiCopy) {
  PsiCopy = Psi;
  for (Index i = 1; i <= Psi.size(); ++i) {
    if (delta_in[static_cast<std::size_t>(i - 1)] == 1) PsiCopy(i) = Psi(i) + step * Delta(i);
  }
}

struct DescentStep {
  Vec psi;
  double value = 0.0;
  double step = 0.0;
  int halvings = 0;
};

// A step of the held unique variances that violate their bound conditions alone, along minus
// their gradient `grad` at Psi: from the step that changes the largest of them by 1.0 (or
// that reaches the first bound ahead), halved until the value falls below c (at most 60
// times). When no step lowers the value, Psi and c are returned unchanged with step 0.
DescentStep descent_step(int m,
                         int code,
                         double tol,
                         const PackedSym& S,
                         const Vec& Psi,
                         const Vec& grad,
                         const std::vector<std::int32_t>& delta_in,
                         const PackedSym& ShalfI,
                         double c,
                         work::Evaluator& ev) {
  const Index p = Psi.size();
  Vec dir(p, 0.0);
  double biggest = 0.0;
  for (Index i = 1; i <= p; ++i) {
    if (delta_in[static_cast<std::size_t>(i - 1)] == 1) continue;
    const double g = grad(i);
    if (!violates(Psi(i), g, tol)) continue;
    dir(i) = -g;
    biggest = std::max(biggest, std::fabs(g));
  }
  DescentStep out;
  out.psi = Psi;
  out.value = c;
  if (!(biggest > 0.0) || !std::isfinite(biggest)) return out;
  double step = 1.0 / biggest;
  for (Index i = 1; i <= p; ++i) {
    if (dir(i) > 0.0) step = std::min(step, (kUpperBound - Psi(i)) / dir(i));
    if (dir(i) < 0.0) step = std::min(step, (kLowerBound - Psi(i)) / dir(i));
  }
  Vec trial(p);
  for (int h = 0; h <= 60; ++h, step *= 0.5) {
    for (Index i = 1; i <= p; ++i) {
      trial(i) =
          dir(i) != 0.0 ? std::clamp(Psi(i) + step * dir(i), kLowerBound, kUpperBound) : Psi(i);
    }
    const double v = work::hessgrad(m, code, kValueOnly, S, trial, ShalfI, nullptr, nullptr, ev);
    if (v < c) {
      out.psi = trial;
      out.value = v;
      out.step = step;
      out.halvings = h;
      return out;
    }
  }
  out.halvings = 60;
  return out;
}

}  // namespace

NlesrResult nlesr(int unit,
                  PackedSym& HessG,
                  Vec& Psi,
                  std::vector<std::int32_t>& delta_in,
                  const std::vector<std::int32_t>* previous,
                  bool reenter) {
  const Index p = Psi.size();
  const Index n = p + 1;
  std::vector<std::int32_t> sweep_in(static_cast<std::size_t>(n), 1);
  std::vector<std::int32_t> in_bound(static_cast<std::size_t>(p), 0);
  std::vector<double> diag_a(static_cast<std::size_t>(p), 1.0);
  delta_in.assign(static_cast<std::size_t>(n), -1);

  bool outside = false;
  for (Index i = 1; i <= p; ++i) {
    const auto ii = static_cast<std::size_t>(i - 1);
    diag_a[ii] = std::max(HessG(i, i), 1.0);
    in_bound[ii] = 0;
    if (std::fabs(Psi(i) - kLowerBound) < kBoundTol) {
      Psi(i) = kLowerBound;
      in_bound[ii] = -1;
    }
    if (std::fabs(Psi(i) - kUpperBound) < kBoundTol) {
      Psi(i) = kUpperBound;
      in_bound[ii] = 1;
    }
    if (Psi(i) < kLowerBound || Psi(i) > kUpperBound) outside = true;
  }
  if (outside) {
    Psi.fill(0.5);
    util::printhead(unit, "Note: Initial unique variance estimates set to 0.5");
  }

  // Stepwise selection: enter the held variable, or remove the free one, that changes the
  // quadratic model most, until no candidate is left (at most 4 passes of p selections).
  Index k = 1;
  for (int passes = 4; k != 0 && passes >= 1; --passes) {
    for (Index rep = 1; rep <= p; ++rep) {
      double best = kNoScore;
      k = 0;
      for (Index j = 1; j <= p; ++j) {
        const auto jj = static_cast<std::size_t>(j - 1);
        const double d = HessG(j, j);
        const double g = HessG(n, j);
        if (!(d / diag_a[jj] > 0.001)) continue;
        const bool candidate = (in_bound[jj] == 0 && delta_in[jj] != 1) ||
                               (in_bound[jj] == -1 && g <= 0.0) || (in_bound[jj] == 1 && g >= 0.0);
        if (!candidate) continue;
        const double score = g * g / d;
        if (score > best) {
          best = score;
          k = j;
        }
      }
      // A selection without a candidate changes nothing, so the rest of the pass finds none.
      if (k == 0) break;
      util::sweeps(HessG, sweep_in, n, k);
      delta_in[static_cast<std::size_t>(k - 1)] = -delta_in[static_cast<std::size_t>(k - 1)];
    }
  }

  // Whether the held set merely swapped: a variable that violated its bound conditions has been
  // entered, and one that was free is left out inside the bounds, its conditional pivot having
  // become small beside the entered one (nearly collinear variables). When that happens again,
  // solving for one of them at a time only passes the violation back and forth: with `reenter`
  // the left-out ones are entered as well, when their pivot is positive and well above
  // rounding, so that the step moves them together.
  bool swapped = false;
  if (previous != nullptr) {
    bool entered = false;
    bool left_out = false;
    for (Index i = 1; i <= p; ++i) {
      const auto ii = static_cast<std::size_t>(i - 1);
      const bool is_free = delta_in[ii] == 1;
      if ((*previous)[ii] == kPreviousViolating && is_free) entered = true;
      if ((*previous)[ii] == kPreviousFree && !is_free && in_bound[ii] == 0) left_out = true;
    }
    swapped = entered && left_out;
  }
  for (Index j = 1; swapped && reenter && j <= p; ++j) {
    const auto jj = static_cast<std::size_t>(j - 1);
    if ((*previous)[jj] != kPreviousFree || delta_in[jj] == 1 || in_bound[jj] != 0) continue;
    if (!(HessG(j, j) / diag_a[jj] > kReentryPivot)) continue;
    util::sweeps(HessG, sweep_in, n, j);
    delta_in[jj] = 1;
  }

  NlesrResult r;
  r.swapped = swapped;
  r.step = 1.0;
  for (Index i = 1; i <= p; ++i) {
    if (delta_in[static_cast<std::size_t>(i - 1)] != 1) continue;
    const double delta = HessG(n, i);
    if (!(std::fabs(delta) > kBoundTol)) continue;
    const double t = std::max((kUpperBound - Psi(i)) / delta, (kLowerBound - Psi(i)) / delta);
    r.step = std::min(r.step, t);
  }
  for (Index i = 1; i <= p; ++i) {
    const bool is_free = delta_in[static_cast<std::size_t>(i - 1)] == 1;
    const double x = is_free ? Psi(i) + r.step * HessG(n, i) : Psi(i);
    if (x < kLowerBound + kBoundTol || x > kUpperBound - kBoundTol) ++r.pob;
    if (!is_free) {
      const double d = HessG(i, i);
      if (d < -0.001) ++r.negpiv;
      if (std::fabs(d) < 0.001) ++r.nzp;
    }
  }
  if (k != 0) util::printhead(unit, "Warning: Admissible set may not have been found in NLESR");
  return r;
}

NewtonStatus newton_iterate(int unit,
                            int iterinfo,
                            int m,
                            int maxiter,
                            int code,
                            double tol,
                            const PackedSym& S,
                            Vec& Psi,
                            const PackedSym& ShalfI,
                            double& f) {
  const Index p = S.order();
  const bool table = iterinfo != 0;
  PackedSym HessG(p + 1);
  std::vector<std::int32_t> delta_in;
  Vec Delta(p);
  Vec PsiCopy(p);
  Vec GradCopy(p);
  // The work of every evaluation; a trial point that is accepted is not decomposed again.
  work::Evaluator ev;
  // Whether S has been found positive definite, once, for the information matrix.
  bool positive_definite_checked = false;

  double c = work::hessgrad(m, code, kWithDerivatives, S, Psi, ShalfI, &HessG, nullptr, ev);
  f = c;
  // A value or gradient that is not a number gives the iteration nothing to go by.
  bool nan = std::isnan(c);
  for (Index i = 1; i <= p; ++i) nan = nan || std::isnan(HessG(p + 1, i));
  if (nan) return NewtonStatus::kNotANumber;
  const double g0 = max_abs_gradient(HessG, p, nullptr);
  if (table) {
    rule(unit);
    platform::ListOut title;
    title << std::string(15, ' ') + std::string(discfun_name(code)) + " Iteration Details";
    platform::write_list(unit, title);
    rule(unit);
    platform::Record head;
    head.a("Iter", 5)
        .a("Disc Fun", 20)
        .a("Max Grad", 11)
        .a("Step", 8)
        .a("NSH", 4)
        .a("NZP", 4)
        .a("POB", 4);
    platform::write_record(unit, head.str());
    rule(unit);
    platform::Record row0;
    row0.i(5, 0).f(20, 12, c).f(11, 7, g0);
    platform::write_record(unit, row0.str());
  }
  console_value(true, c);

  // Whether the last iteration ended with the free unique variances converged and only held
  // ones violating their bound conditions.
  bool held_only = false;
  // The selection of the last iteration (free, held and violating, other), given to the
  // solver when a held variable violated, so that a held set that merely swaps is seen; a swap
  // within two iterations of the one before enters the variables it would leave out.
  std::vector<std::int32_t> previous(static_cast<std::size_t>(p), 0);
  bool held_violated = false;
  int last_swap = 0;
  for (int t = 1; t <= maxiter; ++t) {
    for (Index i = 1; i <= p; ++i) GradCopy(i) = HessG(p + 1, i);
    bool retry = false;
    const std::vector<std::int32_t>* last = held_violated ? &previous : nullptr;
    const bool reenter = last_swap > 0 && t - last_swap <= 2;
    NlesrResult r = nlesr(unit, HessG, Psi, delta_in, last, reenter);
    // A held unique variance with negative curvature is never entered by the selection, and
    // once the free ones have converged, a held one that violates its bound conditions and is
    // left out again (vanishing curvature) would never move: in both cases solve again with
    // the information matrix of the code, which has no negative curvature.
    const bool stuck = held_only && bound_violations(HessG, &GradCopy, Psi, delta_in, tol) > 0;
    if ((r.negpiv > 0 || stuck) && code == kOls) {
      retry = true;
      imatols(m, S, Psi, HessG.data());
      for (Index i = 1; i <= p; ++i) HessG(p + 1, i) = GradCopy(i);
      HessG(p + 1, p + 1) = 1.0;
      r = nlesr(unit, HessG, Psi, delta_in, last, reenter);
    } else if ((r.negpiv > 0 || stuck) && code >= 1 && code <= 6) {
      retry = true;
      if (!positive_definite_checked) {
        PackedSym root;
        if (util::symsqrts(p, S, root) != util::SymsqrtsStatus::kOk) {
          platform::write_list(platform::kConsole, platform::ListOut());
          platform::ListOut msg;
          msg << "* ERROR: Sample correlation matrix is not positive definite!";
          platform::write_list(platform::kConsole, msg);
          platform::end_process(platform::kExitFailed);
        }
        positive_definite_checked = true;
      }
      work::imatswain(m, S, ShalfI, Psi, HessG.data(), ev);
      for (Index i = 1; i <= p; ++i) HessG(p + 1, i) = GradCopy(i);
      HessG(p + 1, p + 1) = 1.0;
      r = nlesr(unit, HessG, Psi, delta_in, last, reenter);
    }
    if (r.swapped) last_swap = t;
    for (Index i = 1; i <= p; ++i) Delta(i) = HessG(p + 1, i);

    // Held unique variances that still violate their bound conditions after the second solve
    // have no positive curvature in either matrix, so no Newton step moves them: move them
    // alone, along minus their gradient, as far as the value keeps falling.
    double step = r.step;
    int nsh = 0;
    if (stuck && bound_violations(HessG, &GradCopy, Psi, delta_in, tol) > 0) {
      const DescentStep d = descent_step(m, code, tol, S, Psi, GradCopy, delta_in, ShalfI, c, ev);
      c = d.value;
      Psi = d.psi;
      step = d.step;
      nsh = d.halvings;
    } else {
      trial_point(Psi, Delta, delta_in, step, PsiCopy);
      double v = work::hessgrad(m, code, kValueOnly, S, PsiCopy, ShalfI, nullptr, nullptr, ev);
      if (v >= c) {
        nsh = 1;
        for (int h = 1; h <= 5; ++h) {
          step *= 0.5;
          trial_point(Psi, Delta, delta_in, step, PsiCopy);
          v = work::hessgrad(m, code, kValueOnly, S, PsiCopy, ShalfI, nullptr, nullptr, ev);
          if (v < c) break;
          ++nsh;
        }
        --nsh;
      }
      c = v;
      Psi = PsiCopy;
    }
    // The second derivatives only when another iteration will use them.
    f = work::hessgrad_gradient(m, code, S, Psi, ShalfI, HessG, ev);
    if (std::isnan(c)) return NewtonStatus::kNotANumber;
    const double g = max_abs_gradient(HessG, p, &delta_in);

    if (table) {
      platform::Record row;
      row.i(5, t);
      if (retry) {
        row.a("*").f(19, 12, c);
      } else {
        row.f(20, 12, c);
      }
      row.f(11, 7, g).a(step_field(step)).i(4, nsh).i(4, r.nzp).i(4, r.pob);
      platform::write_record(unit, row.str());
    }
    console_value(false, c);
    // Converged when the free gradients are below tol and no held unique variance violates its
    // bound conditions.
    const bool free_converged = !(std::fabs(g) >= tol);
    if (free_converged && bound_violations(HessG, nullptr, Psi, delta_in, tol) == 0) {
      if (table) rule(unit);
      return NewtonStatus::kConverged;
    }
    held_only = free_converged;
    held_violated = false;
    for (Index i = 1; i <= p; ++i) {
      const auto ii = static_cast<std::size_t>(i - 1);
      std::int32_t mark = 0;
      if (delta_in[ii] == 1) {
        mark = kPreviousFree;
      } else if (violates(Psi(i), HessG(p + 1, i), tol)) {
        mark = kPreviousViolating;
        held_violated = true;
      }
      previous[ii] = mark;
    }
    if (t < maxiter) work::complete_hessian(HessG, ev);
  }
  return NewtonStatus::kIterationLimit;
}

void newtonr(int unit,
             int iterinfo,
             int m,
             int maxiter,
             int code,
             double tol,
             const PackedSym& S,
             Vec& Psi,
             const PackedSym& ShalfI,
             double& f) {
  const NewtonStatus status =
      newton_iterate(unit, iterinfo, m, maxiter, code, tol, S, Psi, ShalfI, f);
  if (status == NewtonStatus::kConverged) return;
  if (status == NewtonStatus::kNotANumber) {
    util::printhead(unit, "Discrepancy function is not a number; KELM has terminated.");
  } else {
    util::printhead(unit, "Iteration limit reached; KELM has terminated.");
  }
  platform::end_process(platform::kExitFailed);
}

}  // namespace kelm::extraction
