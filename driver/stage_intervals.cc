// Standard errors after rotation and the one-at-a-time 90% confidence intervals: symmetric
// intervals for the loadings of an oblique solution, intervals on Fisher's z scale for the
// loadings of an orthogonal solution and for factor correlations.

#include <cmath>
#include <cstdint>

#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/process.h"
#include "utilities/modprintutil.h"

namespace kelm::driver {

namespace {

using util::Index;

// The 95th percentile of the standard normal distribution and its double, single-precision
// values widened to 8 bytes.
constexpr double kZ = 1.6448535919189453;
constexpr double kTwoZ = 3.2897071838378906;
// Correlations at or beyond +-1 are taken as +-0.99 for the transform.
constexpr double kCap = 0.99;

constexpr int kLabelsPerLine = 12;

// One interval line: four blanks and the label left-justified in 8 columns, then per interval
// "(" lower F6.3 ";" upper F6.3 ")" and three blanks.
void interval_line(util::Label label, const util::ColMat& Confid, Index n) {
  label.adjust_left();
  platform::Record rec;
  rec.x(4).a(label.view());
  for (Index j = 1; j <= n; ++j) {
    rec.a("(").f(6, 3, Confid(1, j)).a(";").f(6, 3, Confid(2, j)).a(")").x(3);
  }
  platform::write_record(platform::kReport, rec.str());
}

// The factor labels over the intervals, twelve to a line.
void column_headings(const RunState& st) {
  const Index m = st.m();
  for (Index first = 1; first <= m; first += kLabelsPerLine) {
    platform::Record rec;
    rec.x(12);
    for (Index j = first; j <= m && j < first + kLabelsPerLine; ++j) {
      rec.x(10).a(st.FacNames[static_cast<std::size_t>(j - 1)].view());
    }
    platform::write_record(platform::kReport, rec.str());
  }
}

// (x - 1) / (x + 1) for x >= 0, the back-transform of x = exp(2 z) from Fisher's z scale; for
// an x that overflowed to infinity its limit 1 (the quotient itself would be inf/inf).
double from_fisher_exp(double x) { return std::isinf(x) ? 1.0 : (x - 1.0) / (x + 1.0); }

// "Standard Errors after Rotation": the loadings' standard errors, then for an oblique solution
// those of the factor correlations.
void write_rotated_errors(const RunState& st, bool oblique) {
  const Keywords& kw = st.kw;
  util::printhead(platform::kReport, "Standard Errors after Rotation");
  report_line("");
  util::printgenmat(platform::kReport, st.SERMat, kw.NUMDP, st.VarNames, st.FacNames);
  report_line("");
  if (oblique) {
    util::printsymmat(platform::kReport, st.SERPhi, kw.NUMDP, 0, st.FacNames);
    report_line("");
  }
}

// The heading of the confidence intervals and the factor labels over them.
void write_intervals_head(const RunState& st) {
  util::printhead(platform::kReport, "One-At-A-Time 90% Confidence Intervals");
  report_line("");
  column_headings(st);
}

// Confid(1, j) and Confid(2, j), j = 1..m: the interval of the loading of variable i on factor
// j, symmetric for an oblique solution, on Fisher's z scale for an orthogonal one.
void loading_intervals(const RunState& st, Index i, bool oblique, util::ColMat& Confid) {
  for (Index j = 1; j <= st.m(); ++j) {
    const double r = st.FacMat(i, j);
    const double s = st.SERMat(i, j);
    if (oblique) {
      Confid(1, j) = r - kZ * s;
      Confid(2, j) = r + kZ * s;
    } else {
      fisher_interval(r, s, Confid(1, j), Confid(2, j));
    }
  }
}

// Confid(1, j) and Confid(2, j), j = 1..i-1: the intervals of the correlations of factor i with
// the factors before it, on Fisher's z scale.
void correlation_intervals(const RunState& st, Index i, util::ColMat& Confid) {
  for (Index j = 1; j < i; ++j) {
    fisher_interval(st.PhiMat(i, j), st.SERPhi(i, j), Confid(1, j), Confid(2, j));
  }
}

// Ends the run inside the stage after its boxed heading in the report, as the standard errors'
// other fatal conditions do: no value that is not a number is shown as a result.
[[noreturn]] void end_errors_not_a_number() {
  util::printhead(platform::kReport, "Standard errors are not a number; KELM has terminated.");
  platform::end_process(platform::kExitFailed);
}

}  // namespace

void end_unless_errors_finite(const RunState& st, bool oblique) {
  for (Index k = 0; k < st.SERMat.size(); ++k) {
    if (!std::isfinite(st.SERMat.data()[k])) end_errors_not_a_number();
  }
  if (!oblique) return;
  for (Index i = 2; i <= st.SERPhi.order(); ++i) {
    for (Index j = 1; j < i; ++j) {
      if (!std::isfinite(st.SERPhi(i, j))) end_errors_not_a_number();
    }
  }
}

void fisher_interval(double r, double s, double& lower, double& upper) {
  double rc = r;
  if (r >= 1.0) rc = kCap;
  if (r <= -1.0) rc = -kCap;
  const double a = (1.0 + rc) / (1.0 - rc);
  const double e = std::exp(kTwoZ * s / (1.0 - rc * rc));
  // For |r| just below 1, a or the standard error on the z scale is huge: a e (or a / e, with
  // a negative standard error) can overflow, and the limit it stands for is 1.
  lower = from_fisher_exp(a / e);
  upper = from_fisher_exp(a * e);
}

Next intervals_stage(RunState& st) {
  const bool oblique = last_rotation_oblique(st.kw);
  // Finite standard errors give finite intervals: the Fisher intervals lie in [-1, 1], and a
  // standard error, the root of a finite variance, is below 1.4e154, too small to carry a finite
  // loading beyond the largest double.
  end_unless_errors_finite(st, oblique);
  write_rotated_errors(st, oblique);
  write_intervals_head(st);

  // The intervals are computed and written a line at a time, into the 2 x m array Confid, so
  // that the stage needs no array beyond those the memory check counted.
  const Index m = st.m();
  st.Confid.assign(2, m);
  for (Index i = 1; i <= st.p(); ++i) {
    loading_intervals(st, i, oblique, st.Confid);
    interval_line(st.VarNames[static_cast<std::size_t>(i - 1)], st.Confid, m);
  }
  report_line("");
  if (oblique) {
    for (Index i = 2; i <= m; ++i) {
      correlation_intervals(st, i, st.Confid);
      interval_line(st.FacNames[static_cast<std::size_t>(i - 1)], st.Confid, i - 1);
    }
    report_line("");
  }

  st.ErrorFlag = false;
  return Next::kEndRun;
}

}  // namespace kelm::driver
