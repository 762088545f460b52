// Bounded Newton-Raphson iteration on the unique variances.

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "extraction/modefa_est.h"
#include "extraction/modefa_est_work.h"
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

}  // namespace

NlesrResult nlesr(int unit, PackedSym& HessG, Vec& Psi, std::vector<std::int32_t>& delta_in) {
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

  NlesrResult r;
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

  for (int t = 1; t <= maxiter; ++t) {
    for (Index i = 1; i <= p; ++i) GradCopy(i) = HessG(p + 1, i);
    bool retry = false;
    NlesrResult r = nlesr(unit, HessG, Psi, delta_in);
    if (r.negpiv > 0 && code >= 1 && code <= 6) {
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
      r = nlesr(unit, HessG, Psi, delta_in);
    }
    for (Index i = 1; i <= p; ++i) Delta(i) = HessG(p + 1, i);

    double step = r.step;
    trial_point(Psi, Delta, delta_in, step, PsiCopy);
    double v = work::hessgrad(m, code, kValueOnly, S, PsiCopy, ShalfI, nullptr, nullptr, ev);
    int nsh = 0;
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
    // The second derivatives only when another iteration will use them.
    f = work::hessgrad_gradient(m, code, S, Psi, ShalfI, HessG, ev);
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
    if (!(std::fabs(g) >= tol)) {
      if (table) rule(unit);
      return NewtonStatus::kConverged;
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
  if (newton_iterate(unit, iterinfo, m, maxiter, code, tol, S, Psi, ShalfI, f) ==
      NewtonStatus::kConverged) {
    return;
  }
  util::printhead(unit, "Iteration limit reached; KELM has terminated.");
  platform::end_process(platform::kExitFailed);
}

}  // namespace kelm::extraction
