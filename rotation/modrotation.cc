// The rotation drivers: cycles of planar steps over all pairs of factors, each step found by a
// one-dimensional minimisation of the criterion along it.

#include "rotation/modrotation.h"

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "rotation/modrotation_linesearch.h"
#include "rotation/modrotation_testing.h"
#include "rotation/modrotcrit.h"

namespace kelm::rotation {

using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;

namespace {

// The state kept between calls: one cycle limit and one threshold per driver.
struct Limits {
  int maxcyc = 5000;
  double eps = 5e-05;
};

struct ModuleState {
  Limits orth;
  Limits obl;
};

ModuleState& module_state() {
  static ModuleState state;
  return state;
}

constexpr int kOrthGridSize = 21;
constexpr int kOblGridSize = 23;

// Orthogonal grid: t = tan(theta/2) for theta from -50 to 50 degrees in steps of 5 degrees,
// both angles held in single precision (-0.8726646304130554, 0.0872664600610733).
const std::array<double, kOrthGridSize>& orth_grid() {
  static const std::array<double, kOrthGridSize> tab = [] {
    std::array<double, kOrthGridSize> t{};
    double theta = -0.8726646304130554;
    for (int k = 0; k < kOrthGridSize; ++k) {
      if (k > 0) theta += 0.0872664600610733;
      const double c = std::cos(theta);
      const double mag = std::sqrt((1.0 - c) / (1.0 + c));
      t[static_cast<std::size_t>(k)] = theta >= 0.0 ? mag : -mag;
    }
    return t;
  }();
  return tab;
}

// Oblique grid: d from -1.1 to 1.1 by repeated addition of 0.1.
const std::array<double, kOblGridSize>& obl_grid() {
  static const std::array<double, kOblGridSize> tab = [] {
    std::array<double, kOblGridSize> t{};
    double d = -1.1;
    for (int k = 0; k < kOblGridSize; ++k) {
      if (k > 0) d += 0.1;
      t[static_cast<std::size_t>(k)] = d;
    }
    return t;
  }();
  return tab;
}

constexpr double kPhase1Tol = 0.0005;
constexpr double kPhase2Ratio = 0.618034;
constexpr double kPhase2TolRatio = 0.01;
constexpr double kPhase2MinSpread = 1e-10;
constexpr double kPhase2Offset = 0.05000000074505806;  // 0.05 held in single precision
constexpr double kSmallStep = 0.1;

// Trial evaluation of one pair: the criterion value of the loadings after a step, computed
// from the two changed columns without touching the loadings. The stepped columns are formed
// with exactly the arithmetic of rot2orth and rot2oblq.
class PairTrial {
 public:
  PairTrial(Criterion crit, double par, const ColMat* T, const IntMat* W, Index p)
      : crit_(crit, par, T, W),
        x_(static_cast<std::size_t>(p)),
        y_(static_cast<std::size_t>(p)),
        p_(p) {}

  void bind(const ColMat& A, const PackedSym* Phi, Index i, Index j) {
    crit_.bind(A, i, j);
    ai_ = A.col(i);
    aj_ = A.col(j);
    oblique_ = Phi != nullptr;
    phi_ij_ = oblique_ ? (*Phi)(i, j) : 0.0;
  }

  double operator()(double step, int& status) {
    status = 0;
    double* x = x_.data();
    double* y = y_.data();
    if (!oblique_) {
      const double t2 = step * step;
      const double c = (1.0 - t2) / (1.0 + t2);
      const double s = 2.0 * step / (1.0 + t2);
      for (Index k = 0; k < p_; ++k) {
        x[k] = c * ai_[k] + s * aj_[k];
        y[k] = c * aj_[k] - s * ai_[k];
      }
    } else {
      const double q = 1.0 + 2.0 * step * phi_ij_ + step * step;
      if (!(q > 0.0)) {
        status = 2;
        return std::numeric_limits<double>::quiet_NaN();
      }
      const double r = std::sqrt(q);
      for (Index k = 0; k < p_; ++k) {
        y[k] = aj_[k] - step * ai_[k];
        x[k] = r * ai_[k];
      }
    }
    return crit_.value(x, y);
  }

 private:
  PairCriterion crit_;
  std::vector<double> x_;
  std::vector<double> y_;
  Index p_;
  const double* ai_ = nullptr;
  const double* aj_ = nullptr;
  bool oblique_ = false;
  double phi_ij_ = 0.0;
};

struct CycleStats {
  double max_delta = 0.0;
  double min_delta = DBL_MAX;
  int max_iter = 0;
  int min_iter = INT_MAX;
  int small_steps = 0;

  void reset() { *this = CycleStats{}; }
  void add_step(double step) {
    const double a = std::fabs(step);
    if (a > max_delta) max_delta = a;
    if (a < min_delta) min_delta = a;
  }
  void add_iters(int n) {
    if (n > max_iter) max_iter = n;
    if (n < min_iter) min_iter = n;
  }
};

const std::string& dash_line() {
  static const std::string line(66, '-');
  return line;
}

void write_dashes(int channel) {
  platform::write_list(channel, platform::ListOut() << dash_line());
}

void write_table_head(int channel) {
  write_dashes(channel);
  platform::Record head;
  head.a("Cycle", 6).a("FunVal", 16).a("MinDelta", 16).a("MaxDelta", 16).a("BMin", 6).a("BMax", 6);
  platform::write_record(channel, head.str());
  write_dashes(channel);
}

void write_cycle(int channel, int cycle, double held, const CycleStats& st) {
  if (channel != 0) {
    platform::Record row;
    row.i(6, cycle)
        .f(16, 12, held)
        .f(16, 12, st.min_delta)
        .f(16, 12, st.max_delta)
        .i(6, st.min_iter)
        .i(6, st.max_iter);
    platform::write_record(channel, row.str());
  }
  platform::Record progress;
  progress.a("+* Function Value:").f(18, 12, held);
  platform::write_record(platform::kConsole, progress.str());
}

// Applies the step of pair (i,j) to the loadings (and the correlations); false, nothing
// changed, when the oblique step is impossible.
[[nodiscard]] bool apply_step(ColMat& A, PackedSym* Phi, Index i, Index j, double step) {
  if (Phi == nullptr) {
    rot2orth(A, i, j, step);
    return true;
  }
  return rot2oblq(A, *Phi, i, j, step) == 0;
}

// The grid point where a pair's search starts: an interior local minimum of the grid values
// f(tab[g]), g = 0 .. ngrid-1, or -1 when there is none. Without `nearest_zero` the deepest
// strict local minimum is taken; with it (NOMIN) the local minimum, strict or not, nearest to
// no rotation. Of equally good points the later one wins (the comparisons are <=).
int grid_minimum(const std::array<double, kOblGridSize>& f,
                 const double* tab,
                 int ngrid,
                 bool nearest_zero) {
  int best = -1;
  for (int g = 1; g < ngrid - 1; ++g) {
    const double fg = f[static_cast<std::size_t>(g)];
    const double before = f[static_cast<std::size_t>(g - 1)];
    const double after = f[static_cast<std::size_t>(g + 1)];
    const bool local_min =
        nearest_zero ? (fg <= before && fg <= after) : (fg < before && fg < after);
    if (!local_min) continue;
    if (best < 0 || (nearest_zero ? std::fabs(tab[g]) <= std::fabs(tab[best])
                                  : fg <= f[static_cast<std::size_t>(best)])) {
      best = g;
    }
  }
  return best;
}

// The driver of both rotations: oblique when Phi is given, orthogonal otherwise.
RotStatus rotate(ColMat& A, PackedSym* const Phi, const RotationArgs& args) {
  const util::CritName& name = args.name;
  const int nomin = args.nomin;
  const int channel = args.channel;
  double& fval = args.fval;
  int& ncyc = args.ncyc;
  const std::optional<int> maxcyc = args.maxcyc;
  const std::optional<double> eps = args.eps;
  const double par = args.par;
  const ColMat* const T = args.T;
  const IntMat* const W = args.W;
  const std::span<const std::int32_t> colsgn = args.colsgn;
  const bool oblique = Phi != nullptr;
  if (maxcyc || eps) keep_driver_limits(oblique, maxcyc, eps);
  const Limits& limits = oblique ? module_state().obl : module_state().orth;
  const int max_cycles = limits.maxcyc;
  const double threshold = limits.eps;

  // A failure stops the rotation with the loadings as far as it got and the value it held.
  auto stop = [&fval, &ncyc](RotStatus failure, double value, int cycles) {
    fval = value;
    ncyc = cycles;
    return failure;
  };

  const std::optional<Criterion> crit = find_criterion(name);
  if (!crit) return stop(RotStatus::kEvaluationFailed, 0.0, 0);
  const bool have_target = T != nullptr && W != nullptr;
  const bool align_each_cycle = *crit == Criterion::kTarget && have_target;

  const Index m = A.cols();
  std::vector<std::pair<Index, Index>> pairs;
  for (Index i = 1; i <= m; ++i) {
    for (Index j = oblique ? 1 : i + 1; j <= m; ++j) {
      if (j != i) pairs.emplace_back(i, j);
    }
  }
  const std::size_t npairs = pairs.size();
  std::vector<double> dx(npairs, 0.0);

  const double* tab = oblique ? obl_grid().data() : orth_grid().data();
  const int ngrid = oblique ? kOblGridSize : kOrthGridSize;
  std::array<double, kOblGridSize> f{};

  PairTrial trial(*crit, par, T, W, A.rows());
  auto eval = [&trial](double x, int& status) { return trial(x, status); };

  if (channel != 0) write_table_head(channel);

  // The held criterion value: that of the loadings until a line search replaces it.
  double held = critval(*crit, A, par, T, W);
  if (!std::isfinite(held)) return stop(RotStatus::kNotANumber, held, 0);
  int cycle = 0;
  int small_cycles = 0;
  bool last_search_at_limit = false;
  CycleStats st;

  // Phase 1: grid, then Brent's search in the bracket of the grid.
  while (small_cycles < 2 && cycle < max_cycles) {
    if (align_each_cycle) sortordpart(A, *T, *W, Phi);
    st.reset();
    for (std::size_t k = 0; k < npairs; ++k) {
      const auto [i, j] = pairs[k];
      trial.bind(A, Phi, i, j);
      last_search_at_limit = false;
      for (int g = 0; g < ngrid; ++g) {
        int status = 0;
        f[static_cast<std::size_t>(g)] = trial(tab[g], status);
        if (oblique && status != 0) return stop(RotStatus::kEvaluationFailed, held, cycle);
      }
      const int best = grid_minimum(f, tab, ngrid, nomin != 0);
      if (nomin != 0 && best < 0) {
        // No local minimum near no rotation: return the loadings as far as they got.
        fval = critval(*crit, A, par, T, W);
        ncyc = cycle;
        return RotStatus::kNoLocalMin;
      }
      double ax;
      double bx;
      double cx;
      double fb;
      bool bracketed = true;
      if (best >= 0) {
        ax = tab[best - 1];
        bx = tab[best];
        cx = tab[best + 1];
        fb = f[static_cast<std::size_t>(best)];
      } else {
        if (f[0] < f[static_cast<std::size_t>(ngrid - 1)]) {
          ax = tab[0];
          bx = tab[1];
        } else {
          ax = tab[ngrid - 2];
          bx = tab[ngrid - 1];
        }
        bracketed = rotbrack(ax, bx, cx, fb, eval);
      }
      double step = 0.0;
      if (bracketed) {
        double tol = kPhase1Tol;
        int iters = 0;
        const int search = rotbrent(tol, ax, bx, cx, fb, iters, eval);
        if (search == 2) return stop(RotStatus::kEvaluationFailed, held, cycle);
        last_search_at_limit = search != 0;
        step = bx;
        held = fb;
        st.add_iters(iters);
      } else {
        int status = 0;
        held = trial(0.0, status);
      }
      dx[k] = step;
      st.add_step(step);
      if (std::fabs(step) < kSmallStep) ++st.small_steps;
      if (!apply_step(A, Phi, i, j, step)) return stop(RotStatus::kObliqueStepFailed, held, cycle);
    }
    ++cycle;
    write_cycle(channel, cycle, held, st);
    if (static_cast<std::size_t>(st.small_steps) == npairs) ++small_cycles;
  }

  if (channel != 0) {
    write_dashes(channel);
    platform::write_list(
        channel, platform::ListOut() << "      Switched to Minimum Bracketing Procedure...");
    write_dashes(channel);
  }

  // Phase 2: bracketing from each pair's previous step; a step is taken only when it lowers
  // the criterion.
  st.max_delta = DBL_MAX;
  while (st.max_delta > threshold && cycle < max_cycles) {
    if (align_each_cycle) sortordpart(A, *T, *W, Phi);
    st.reset();
    for (std::size_t k = 0; k < npairs; ++k) {
      const auto [i, j] = pairs[k];
      trial.bind(A, Phi, i, j);
      last_search_at_limit = false;
      double ax = dx[k];
      double bx = kPhase2Ratio * ax;
      double tol = kPhase2TolRatio * std::fabs(ax);
      if (std::fabs(bx - ax) < kPhase2MinSpread) bx = ax + kPhase2Offset;
      const double to_beat = held;
      double cx;
      double fb;
      double step = 0.0;
      if (rotbrack(ax, bx, cx, fb, eval)) {
        int iters = 0;
        const int search = rotbrent(tol, ax, bx, cx, fb, iters, eval);
        if (search == 2) return stop(RotStatus::kEvaluationFailed, held, cycle);
        last_search_at_limit = search != 0;
        st.add_iters(iters);
        if (fb < to_beat) {
          step = bx;
          dx[k] = step;
          held = fb;
        } else {
          held = to_beat;
        }
      }
      st.add_step(step);
      if (std::fabs(step) > 0.0 && !apply_step(A, Phi, i, j, step)) {
        return stop(RotStatus::kObliqueStepFailed, held, cycle);
      }
    }
    ++cycle;
    write_cycle(channel, cycle, held, st);
  }

  if (channel != 0) write_dashes(channel);

  ncyc = cycle;
  fval = held;
  if (!std::isfinite(held)) return RotStatus::kNotANumber;
  RotStatus status = RotStatus::kSuccess;
  if (cycle >= max_cycles || (!oblique && last_search_at_limit)) status = RotStatus::kMaxCycles;

  if (have_target) {
    sortordpart(A, *T, *W, Phi);
    zerotargetsign(A, *T, *W, colsgn, Phi);
  } else {
    sortcolss(A, Phi);
  }
  return status;
}

}  // namespace

void keep_driver_limits(bool oblique, std::optional<int> maxcyc, std::optional<double> eps) {
  Limits& limits = oblique ? module_state().obl : module_state().orth;
  if (maxcyc) limits.maxcyc = *maxcyc;
  if (eps) limits.eps = *eps;
}

RotStatus orthrot(ColMat& A, const RotationArgs& args) { return rotate(A, nullptr, args); }

RotStatus oblqrot(ColMat& A, PackedSym& Phi, const RotationArgs& args) {
  return rotate(A, &Phi, args);
}

namespace for_tests {

DriverLimits orthrot_limits() { return {module_state().orth.maxcyc, module_state().orth.eps}; }
DriverLimits oblqrot_limits() { return {module_state().obl.maxcyc, module_state().obl.eps}; }
void reset_rotation_state() {
  module_state() = ModuleState{};
  set_principal_axes_step_limit(kPrincipalAxesStepLimit);
}

}  // namespace for_tests

}  // namespace kelm::rotation
