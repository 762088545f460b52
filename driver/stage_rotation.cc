// The rotation stage: set-up and row-weight table, the starts with their solutions and the
// chained rotation, and the solution frequencies of several random starts.

#include "driver/stage_rotation.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/clock.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "rotation/modrotation.h"
#include "rotation/modrotcrit.h"
#include "utilities/codes.h"
#include "utilities/modmatutil.h"
#include "utilities/modprintutil.h"
#include "utilities/modprng.h"

namespace kelm::driver {

namespace {

using util::ColMat;
using util::Index;

// Row-weight codes as the rotation reads them: below 2 no weighting, 2 Kaiser, above 2
// Cureton-Mulaik. rowstand receives the code minus 2 (0 Kaiser, anything else Cureton-Mulaik).
bool weighted(std::int32_t rowwt) { return rowwt > 1; }
int row_std_kind(std::int32_t rowwt) { return rowwt - 2; }

void report_blank() { report_line(""); }

// Every row i of A multiplied by 1 / w(i) (divide) or by w(i).
void scale_rows(ColMat& A, const util::Vec& w, bool divide) {
  for (Index i = 1; i <= A.rows(); ++i) {
    const double s = divide ? 1.0 / w(i) : w(i);
    for (Index j = 1; j <= A.cols(); ++j) A(i, j) = A(i, j) * s;
  }
}

// Replaces an oblique solution A with factor correlations Phi by the orthogonal solution A C,
// Phi = C C' (Cholesky), which reproduces the same correlations: A Phi A' = (A C)(A C)'. Phi
// becomes the identity. Nothing is changed when Phi is not positive definite.
void to_orthogonal(ColMat& A, util::PackedSym& Phi) {
  const Index m = Phi.order();
  ColMat c(m, m);
  for (Index i = 1; i <= m; ++i) {
    for (Index j = 1; j <= m; ++j) c(i, j) = Phi(i, j);
  }
  if (util::choleski(c) != util::CholeskiStatus::kOk) return;
  const ColMat a = A;
  for (Index i = 1; i <= A.rows(); ++i) {
    for (Index j = 1; j <= m; ++j) {
      double s = 0.0;
      for (Index k = j; k <= m; ++k) s += a(i, k) * c(k, j);
      A(i, j) = s;
    }
  }
  set_identity(Phi);
}

// One rotation of FacMat by a criterion: the orthogonal or the oblique driver with the stage's
// arguments. The target and mask go with the criterion "TARGET" and with USEORDMAT 1. The
// criterion value kept (st.fval) is a full evaluation of the loadings as the driver returned
// them (on the weighted rows when the rotation is row-weighted): the drivers' own value comes
// from the two-column trial evaluation of their last step and may differ from it in the last
// digits.
void rotate(RunState& st, const util::CritName& name, double par, bool oblique, int nomin) {
  const bool with_target = st.kw.USEORDMAT == 1 || name == "TARGET";
  const ColMat* T = with_target ? st.target() : nullptr;
  const util::IntMat* W = with_target ? st.mask() : nullptr;
  const std::span<const std::int32_t> colsgn(st.ColSgn);
  double fval = st.fval;
  int ncyc = st.cycles;
  const rotation::RotStatus status = oblique ? rotation::oblqrot(st.FacMat,
                                                                 name,
                                                                 nomin,
                                                                 st.IterChannel,
                                                                 fval,
                                                                 ncyc,
                                                                 std::nullopt,
                                                                 st.kw.ROTEPS,
                                                                 par,
                                                                 st.PhiMat,
                                                                 T,
                                                                 W,
                                                                 colsgn)
                                             : rotation::orthrot(st.FacMat,
                                                                 name,
                                                                 nomin,
                                                                 st.IterChannel,
                                                                 fval,
                                                                 ncyc,
                                                                 std::nullopt,
                                                                 st.kw.ROTEPS,
                                                                 par,
                                                                 T,
                                                                 W,
                                                                 colsgn);
  if (const auto crit = rotation::find_criterion(name)) {
    fval = rotation::critval(*crit, st.FacMat, par, T, W);
  }
  st.fval = fval;
  st.cycles = ncyc;
  st.RotStatus = static_cast<std::int32_t>(status);
}

// The report lines of a rotation that did not end as it should; the run goes on.
void report_rotation_status(std::int32_t status) {
  if (status == static_cast<std::int32_t>(rotation::RotStatus::kMaxCycles)) {
    report_line("* Rotation: Maximum iterations reached!");
  } else if (status == static_cast<std::int32_t>(rotation::RotStatus::kNoLocalMin)) {
    report_line("* Rotation: local minimum not found!");
  }
}

// The two headings that name a random start: its number, cycles and criterion value, then the
// generator state it began from.
void print_start_headings(const RunState& st) {
  platform::Record rec;
  rec.a("Rotation:")
      .i(4, st.kw.RNDSTARTS + 1 - st.StartsLeft)
      .a(", Cycles:")
      .i(4, st.cycles)
      .a(", Criterion:")
      .e(14, 6, st.fval);
  util::printhead(platform::kReport, rec.str());
  report_blank();
  util::printhead(platform::kReport, (platform::ListOut() << "PRNG Seed: " << st.StartSeed).str());
  report_blank();
}

// Set-up of the stage: title, Kaiser and Cureton-Mulaik divisors of the unrotated loadings and
// their table, the arrays of the standard errors, the iteration channel, the starts.
Next set_up(RunState& st) {
  const Keywords& kw = st.kw;
  const Index p = st.p();
  const Index m = st.m();

  util::printtitle(platform::kReport, "Rotation Details");
  report_blank();

  // Kaiser divisors (row lengths) into KaiserWts, Cureton-Mulaik divisors into RowWts; only
  // the divisors are kept, and a principal-axes sweep at its step limit is not an error here.
  st.KaiserWts.assign(p);
  st.RowWts.assign(p);
  {
    ColMat scratch = st.FacMat;
    (void)rotation::rowstand(scratch, 0, st.KaiserWts);
    scratch = st.FacMat;
    (void)rotation::rowstand(scratch, 1, st.RowWts);
  }

  st.RowWtTable.assign(p, 3);
  for (Index i = 1; i <= p; ++i) {
    st.RowWtTable(i, 1) = 1.0 / st.KaiserWts(i);
    st.RowWtTable(i, 2) = st.KaiserWts(i) / st.RowWts(i);
    st.RowWtTable(i, 3) = 1.0 / st.RowWts(i);
  }
  if (m > 1) {
    util::printhead(platform::kReport, "Row Weights (Not Necessarily Used!)");
    report_blank();
    report_line(" Kaiser weights, Cureton-Mulaik weights, and");
    report_line(" their products (final Cureton-Mulaik weights)");
    report_blank();
    util::printgenmat(platform::kReport, st.RowWtTable, kw.NUMDP, st.VarNames);
    report_blank();
  }

  st.SERMat.assign(p, m);
  st.SERPhi.assign(m);

  st.IterChannel = kw.ITERINFO == 1 ? platform::kReport : 0;
  st.NoMin = kw.NOMIN;

  // Delta-theorem branch: with SERMETH 2 and RNDSTARTS exactly 0 the delta-theorem stage
  // takes the place of the starts from here on (it rotates through its Jacobian).
  if (delta_theorem_chosen(kw)) return Next::kGoOn;

  st.StartsLeft = kw.RNDSTARTS > 0 ? kw.RNDSTARTS : 1;
  st.SolutionTable.fill(SolutionSlot{});

  if (st.PRNGSeed == 0) st.PRNGSeed = platform::clock_count();
  // From these states the generator never returns a normal deviate.
  if (kw.RNDSTARTS > 0 && util::rnd_state_is_degenerate(st.PRNGSeed)) {
    report_line("* Error: Invalid PRNG seed for random starts!");
    report_line("*        " + platform::list_int(st.PRNGSeed));
    return fail(st);
  }

  if (st.IterChannel != 0) {
    util::printhead(platform::kReport, "Iteration Information");
    report_blank();
  }
  console_line("* Doing rotation...");
  console_line("");
  return Next::kGoOn;
}

}  // namespace

void set_identity(util::PackedSym& Phi) {
  Phi.fill(0.0);
  for (Index i = 1; i <= Phi.order(); ++i) Phi(i, i) = 1.0;
}

void print_solution(const RunState& st, const util::CritName& name, bool target_fit) {
  const Keywords& kw = st.kw;
  const std::string crit(name.trimmed());
  const bool target = name == "TARGET";
  util::printhead(platform::kReport, crit + " Rotated Factor Matrix");
  report_blank();
  if (target) {
    util::printtwomat(
        platform::kReport, kw.NUMDP, st.TarMat, st.FacMat, st.VarNames, st.FacNames, st.ColSgn);
  } else {
    util::printgenmat(platform::kReport, st.FacMat, kw.NUMDP, st.VarNames, st.FacNames);
  }
  report_blank();
  platform::write_list(platform::kReport, platform::ListOut() << crit << " Criterion:" << st.fval);
  if (target && target_fit) {
    std::int32_t specified = 0;
    for (Index k = 0; k < st.MaskMat.size(); ++k) {
      if (st.MaskMat.data()[k] != 0) ++specified;
    }
    platform::Record rms;
    rms.a("RMS deviation from target:");
    // Without a specified element there is no deviation to average.
    if (specified > 0) {
      rms.f(8, 3, std::sqrt(st.fval / static_cast<double>(specified)));
    } else {
      rms.a("n.a.", 8);
    }
    platform::write_record(platform::kReport, rms.str());
    platform::write_list(platform::kReport,
                         platform::ListOut() << "Number of specified elements:" << specified);
  }
  report_blank();
  util::printhead(platform::kReport, "Factor Correlations");
  report_blank();
  util::printsymmat(platform::kReport, st.PhiMat, kw.NUMDP, 0, st.FacNames);
  report_blank();
}

bool record_solution(RunState& st, double f, double tolerance) {
  for (SolutionSlot& slot : st.SolutionTable) {
    if (slot.count == 0) {
      slot.value = f;
      slot.count = 1;
      return true;
    }
    const double c = slot.value;
    const double scale = std::fmax(std::fmax(c, f), 1.0);
    if (std::fabs(f - c) / scale < tolerance) {
      ++slot.count;
      return false;
    }
  }
  return false;
}

void write_solution_frequencies(const RunState& st) {
  util::printhead(platform::kReport, "Solution Frequencies");
  report_line("     Criterion  Freq");
  std::int64_t total = 0;
  for (const SolutionSlot& slot : st.SolutionTable) {
    if (slot.count <= 0) continue;
    platform::write_record(platform::kReport,
                           platform::Record().e(14, 6, slot.value).i(6, slot.count).str());
    total += slot.count;
  }
  if (st.kw.RNDSTARTS != total) {
    platform::write_record(
        platform::kReport,
        platform::Record().a("         Other").i(6, st.kw.RNDSTARTS - total).str());
  }
  report_blank();
}

Next rotation_stage(RunState& st) {
  if (set_up(st) == Next::kEndRun) return Next::kEndRun;
  if (delta_theorem_chosen(st.kw)) return delta_stage(st);

  const Keywords& kw = st.kw;
  const Index p = st.p();
  const int channel = st.IterChannel;
  const util::RotationType type = util::rotation_type(kw.TYPROT);
  const bool first_oblique = util::first_rotation_oblique(type);
  const bool second_oblique = util::second_rotation_oblique(type);
  const bool chained = util::chained(type);

  // The unrotated loadings, restored at every start; the first rotation's row divisors, the
  // set-up's divisors of these loadings (KaiserWts or the Cureton-Mulaik RowWts), kept for
  // all starts; the second rotation keeps divisors of its own, so that later starts still
  // weight their first rotation by the first rotation's divisors.
  st.UnrotMat = st.FacMat;
  if (weighted(kw.ROWWT1) && row_std_kind(kw.ROWWT1) == 0) st.RowWts = st.KaiserWts;
  util::Vec second_wts(p, 1.0);
  const double tolerance = 10.0 * kw.ROTEPS;

  while (st.StartsLeft > 0) {
    platform::write_record(platform::kConsole,
                           platform::Record().a("+").t(38).a("/").i(3, st.StartsLeft).str());

    st.FacMat = st.UnrotMat;
    set_identity(st.PhiMat);
    if (kw.RNDSTARTS > 0) {
      st.StartSeed = st.PRNGSeed;
      rotation::rnddelta(st.FacMat, st.PRNGSeed);
    }

    if (weighted(kw.ROWWT1)) scale_rows(st.FacMat, st.RowWts, true);
    rotate(st, kw.FNAME, kw.FPAR1, first_oblique, st.NoMin);
    if (weighted(kw.ROWWT1)) scale_rows(st.FacMat, st.RowWts, false);
    if (channel != 0) report_blank();
    report_rotation_status(st.RotStatus);

    // A rotation that found no local minimum for some pair is shown as it ended but not
    // recorded as a solution (it counts among "Other"), and no chained rotation follows it.
    const bool stalled =
        st.RotStatus == static_cast<std::int32_t>(rotation::RotStatus::kNoLocalMin);
    const bool show = stalled || record_solution(st, st.fval, tolerance);

    if (show) {
      if (kw.RNDSTARTS > 0) print_start_headings(st);
      print_solution(st, kw.FNAME, true);
    }

    if (show && !stalled && chained) {
      if (weighted(kw.ROWWT2)) {
        // Cureton-Mulaik weighting first turns the columns to principal axes, an orthogonal
        // turn that would no longer fit the first rotation's factor correlations: an oblique
        // first solution is carried to an orthogonal one with the same fitted correlations.
        if (first_oblique && row_std_kind(kw.ROWWT2) != 0) to_orthogonal(st.FacMat, st.PhiMat);
        (void)rotation::rowstand(st.FacMat, row_std_kind(kw.ROWWT2), second_wts);
      }
      st.NoMin = 1;
      rotate(st, kw.FNAME2, kw.FPAR2, second_oblique, 1);
      if (weighted(kw.ROWWT2)) scale_rows(st.FacMat, second_wts, false);
      if (channel != 0) report_blank();
      report_rotation_status(st.RotStatus);
      print_solution(st, kw.FNAME2, true);
    }

    --st.StartsLeft;
  }

  console_line("* Done");
  console_line("");

  if (kw.RNDSTARTS > 1) {
    write_solution_frequencies(st);
    st.ErrorFlag = false;
    return Next::kEndRun;
  }
  if (kw.NOSER != 0) {
    st.ErrorFlag = false;
    return Next::kEndRun;
  }
  // Both standard-error methods assume the stationarity of the criterion at the solution; a
  // final rotation that found no local minimum for some pair left a solution where it does
  // not hold, and standard errors computed there would be meaningless.
  if (st.RotStatus == static_cast<std::int32_t>(rotation::RotStatus::kNoLocalMin)) {
    report_line("* Error: Local minimum not found; standard errors not computed!");
    report_blank();
    return fail(st);
  }
  return Next::kGoOn;
}

}  // namespace kelm::driver
