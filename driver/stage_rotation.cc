// The rotation stage: set-up and row-weight table, the starts with their solutions and the
// chained rotation, and the solution frequencies of several random starts.

#include "driver/stage_rotation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/assert.h"
#include "platform/clock.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/parallel.h"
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

void report_blank() { report_line(""); }

// Cureton-Mulaik weights that cannot be had: their principal-axes sweep reached its step limit,
// so that the rows are not in principal-axes orientation and their weights mean nothing. The
// line goes to the console and the report, as a rotation's failures do; the run then fails.
void report_weights_failure() {
  console_line("* Error computing Curma weights");
  report_line("* Error computing Curma weights");
  report_blank();
}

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
  if (util::times_choleski_factor(A, Phi, util::PhiDiagonal::kAsStored, A) !=
      util::CholeskiStatus::kOk) {
    return;
  }
  set_identity(Phi);
}

// A rotated solution: loadings, factor correlations, criterion value, and the cycles and the
// status of the rotation that gave it.
struct Rotated {
  ColMat FacMat;
  util::PackedSym PhiMat;
  double fval = 0.0;
  int cycles = 0;
  std::int32_t status = 0;

  [[nodiscard]] rotation::RotStatus rot_status() const {
    return static_cast<rotation::RotStatus>(status);
  }
};

// One rotation of r.FacMat (and r.PhiMat) by a criterion: the orthogonal or the oblique driver
// with the stage's arguments and the cycle limit and threshold the stage keeps for the drivers
// before its rotations. The target and mask go with the criterion "TARGET" and with USEORDMAT
// 1. The criterion value kept (r.fval) is a full evaluation of the loadings as the driver
// returned them (on the weighted rows when the rotation is row-weighted): the drivers' own
// value comes from the two-column trial evaluation of their last step and may differ from it
// in the last digits. Reads the run state only, so that rotations can run side by side.
void rotate(const RunState& st,
            Rotated& r,
            const util::CritName& name,
            double par,
            bool oblique,
            int nomin) {
  const bool with_target = st.kw.USEORDMAT == 1 || name == "TARGET";
  const ColMat* T = with_target ? st.target() : nullptr;
  const util::IntMat* W = with_target ? st.mask() : nullptr;
  const std::span<const std::int32_t> colsgn(st.ColSgn);
  double fval = 0.0;
  int ncyc = 0;
  const rotation::RotationArgs args{.name = name,
                                    .nomin = nomin,
                                    .channel = st.IterChannel,
                                    .fval = fval,
                                    .ncyc = ncyc,
                                    .par = par,
                                    .T = T,
                                    .W = W,
                                    .colsgn = colsgn};
  const rotation::RotStatus status =
      oblique ? rotation::oblqrot(r.FacMat, r.PhiMat, args) : rotation::orthrot(r.FacMat, args);
  if (const auto crit = rotation::find_criterion(name)) {
    fval = rotation::critval(*crit, r.FacMat, par, T, W);
  }
  r.fval = fval;
  r.cycles = ncyc;
  r.status = static_cast<std::int32_t>(status);
}

// The run state takes over a rotated solution, as the report of a start shows it.
void adopt(RunState& st, Rotated& r) {
  st.FacMat = std::move(r.FacMat);
  st.PhiMat = std::move(r.PhiMat);
  st.fval = r.fval;
  st.cycles = r.cycles;
  st.RotStatus = r.status;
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
  // the divisors are kept. A principal-axes sweep at its step limit leaves no Cureton-Mulaik
  // weights to show or to use.
  st.KaiserWts.assign(p);
  st.RowWts.assign(p);
  {
    ColMat scratch = st.FacMat;
    (void)rotation::rowstand(scratch, util::RowWeighting::kKaiser, st.KaiserWts);
    scratch = st.FacMat;
    if (rotation::rowstand(scratch, util::RowWeighting::kCuretonMulaik, st.RowWts) != 0) {
      report_weights_failure();
      return fail(st);
    }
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
  st.LowestSolution.reset();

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

bool report_rotation_failure(rotation::RotStatus status) {
  switch (status) {
    case rotation::RotStatus::kEvaluationFailed:
      console_line("* Error: RotGetFVal failed!");
      report_line("* Error: RotGetFVal failed!");
      report_line("");
      return true;
    case rotation::RotStatus::kObliqueStepFailed:
      console_line("* Error: Oblique rotation failed!");
      report_line("* Error: Oblique rotation failed!");
      report_line("");
      return true;
    case rotation::RotStatus::kNotANumber:
      util::printhead(platform::kReport,
                      "Rotation criterion is not a number; KELM has terminated.");
      return true;
    default:
      return false;
  }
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

namespace {

// Two criterion values are one solution when they differ by less than the tolerance relative to
// the larger of them, or absolutely when neither exceeds 1.
bool same_solution(double c, double f, double tolerance) {
  const double scale = std::fmax(std::fmax(c, f), 1.0);
  return std::fabs(f - c) / scale < tolerance;
}

}  // namespace

bool record_solution(RunState& st, double f, double tolerance) {
  // A solution is reported: the lowest reported value follows it.
  auto reported = [&] {
    if (!st.LowestSolution || f < *st.LowestSolution) st.LowestSolution = f;
    return true;
  };
  for (SolutionSlot& slot : st.SolutionTable) {
    if (slot.count == 0) {
      slot.value = f;
      slot.count = 1;
      return reported();
    }
    if (same_solution(slot.value, f, tolerance)) {
      ++slot.count;
      return false;
    }
  }
  // The table is full and f matches none of its values: the start counts among "Other", but a
  // value lower than every one reported before is reported too, so that the lowest minimum the
  // starts reach is always shown.
  if (st.LowestSolution && f < *st.LowestSolution &&
      !same_solution(*st.LowestSolution, f, tolerance)) {
    return reported();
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

namespace {

// One start: the generator state it began from, its first rotation, and the chained second
// rotation when its first solution is a new one.
struct Start {
  std::int32_t seed = 0;
  ColMat start;  // the loadings drawn for it, until its first rotation has run
  Rotated first;
  Rotated second;
  bool stalled = false;         // the first rotation found no local minimum for some pair
  bool show = false;            // its first solution is reported
  bool chain = false;           // a second rotation follows
  bool weights_failed = false;  // the second rotation's Cureton-Mulaik weights could not be had
};

}  // namespace

std::size_t starts_per_batch(std::size_t threads) {
  // Threads beyond this many add no starts: without a bound OMP_NUM_THREADS=100000 would keep
  // 400000 starts in memory at once (and four times the largest counts would overflow).
  constexpr std::size_t kMostThreads = 256;
  return std::max<std::size_t>(64, 4 * std::min(threads, kMostThreads));
}

Next rotation_stage(RunState& st) {
  if (set_up(st) == Next::kEndRun) return Next::kEndRun;
  if (delta_theorem_chosen(st.kw)) return delta_stage(st);

  const Keywords& kw = st.kw;
  const Index p = st.p();
  const Index m = st.m();
  const int channel = st.IterChannel;
  const util::RotationType type = util::rotation_type(kw.TYPROT);
  const bool first_oblique = util::first_rotation_oblique(type);
  const bool second_oblique = util::second_rotation_oblique(type);
  const bool chained = util::chained(type);
  // The row weightings of the first and the second rotation (util::row_weighting).
  const util::RowWeighting weighting1 = util::row_weighting(kw.ROWWT1);
  const util::RowWeighting weighting2 = util::row_weighting(kw.ROWWT2);
  const bool weighted1 = weighting1 != util::RowWeighting::kNone;
  const bool weighted2 = weighting2 != util::RowWeighting::kNone;

  // The unrotated loadings, restored at every start; the first rotation's row divisors, the
  // set-up's divisors of these loadings (KaiserWts or the Cureton-Mulaik RowWts), kept for
  // all starts; the second rotation of each start weights by divisors of its own, so that
  // later starts still weight their first rotation by the first rotation's divisors.
  st.UnrotMat = st.FacMat;
  if (weighting1 == util::RowWeighting::kKaiser) st.RowWts = st.KaiserWts;
  const double tolerance = 10.0 * kw.ROTEPS;

  // Every rotation of the stage converges to the threshold ROTEPS: kept for the driver of the
  // first rotations now, for that of the second ones before the first of them runs.
  rotation::keep_driver_limits(first_oblique, std::nullopt, kw.ROTEPS);
  bool second_limits_kept = false;

  // The starts go in batches: each start's matrix is drawn from the generator in start order,
  // the first rotations run side by side, then the solutions are recorded in start order, the
  // second rotations of the new ones run side by side, and the output of every start is
  // written in start order. A first rotation runs with the rule of the choice of minimum that
  // the starts before it leave, and the first chained rotation changes that rule for the later
  // starts: until the rule is that one, the starts of chained rotations go one at a time.
  std::vector<Start> batch;
  std::vector<platform::TaskOutput> first_out;
  std::vector<platform::TaskOutput> second_out;
  // The threads that the last batch's first rotations ran on (one before the first batch): a
  // batch is sized by the threads the system gave, so that where it gives fewer than were asked
  // for (a limit on memory) the batch holds no more starts than on those threads.
  std::size_t team = 1;
  while (st.StartsLeft > 0) {
    const std::int32_t rule = st.NoMin;
    const std::size_t size =
        chained && rule != 1
            ? 1
            : std::min(static_cast<std::size_t>(st.StartsLeft), starts_per_batch(team));
    batch.assign(size, Start{});
    first_out.assign(size, platform::TaskOutput{});
    second_out.assign(size, platform::TaskOutput{});

    for (std::size_t b = 0; b < size; ++b) {
      Start& s = batch[b];
      first_out[b].run([&] {
        const auto left = static_cast<std::int32_t>(st.StartsLeft - static_cast<std::int32_t>(b));
        platform::write_record(platform::kConsole,
                               platform::Record().a("+").t(38).a("/").i(3, left).str());
        s.start = st.UnrotMat;
        if (kw.RNDSTARTS > 0) {
          s.seed = st.PRNGSeed;
          rotation::rnddelta(s.start, st.PRNGSeed);
        }
      });
    }

    // The rotation works on a copy of the drawn start and leaves the start as it is until its
    // last request for memory, so that a rotation broken off for want of memory and run again
    // (platform::run_side_by_side) begins where the first began. Then the start is let go: the
    // batch holds one matrix of loadings per start.
    team = platform::run_side_by_side(first_out, [&](std::size_t b) {
      Start& s = batch[b];
      Rotated& r = s.first;
      r.FacMat = s.start;
      r.PhiMat.assign(m);
      set_identity(r.PhiMat);
      if (weighted1) scale_rows(r.FacMat, st.RowWts, true);
      rotate(st, r, kw.FNAME, kw.FPAR1, first_oblique, rule);
      if (weighted1) scale_rows(r.FacMat, st.RowWts, false);
      s.start = ColMat{};
    });

    // A rotation that found no local minimum for some pair is shown as it ended but not
    // recorded as a solution (it counts among "Other"; its value is no minimum, so a later
    // start is not compared with it), and no chained rotation follows it.
    std::size_t used = size;
    bool any_chain = false;
    for (std::size_t b = 0; b < size; ++b) {
      Start& s = batch[b];
      // The run ends at this start.
      if (first_out[b].ended() || rotation::rotation_failed(s.first.rot_status())) {
        used = b + 1;
        break;
      }
      s.stalled = s.first.status == static_cast<std::int32_t>(rotation::RotStatus::kNoLocalMin);
      s.show = s.stalled || record_solution(st, s.first.fval, tolerance);
      s.chain = s.show && !s.stalled && chained;
      if (s.chain) {
        KELM_ASSERT(st.NoMin == 1 || size == 1);  // no later start of the batch under the old rule
        st.NoMin = 1;
        any_chain = true;
      }
    }

    if (any_chain && !second_limits_kept) {
      rotation::keep_driver_limits(second_oblique, std::nullopt, kw.ROTEPS);
      second_limits_kept = true;
    }
    platform::run_side_by_side(std::span(second_out).first(used), [&](std::size_t b) {
      Start& s = batch[b];
      if (!s.chain) return;
      s.second = s.first;
      util::Vec second_wts(p, 1.0);
      if (weighted2) {
        // Cureton-Mulaik weighting first turns the columns to principal axes, an orthogonal
        // turn that would no longer fit the first rotation's factor correlations: an oblique
        // first solution is carried to an orthogonal one with the same fitted correlations.
        if (first_oblique && weighting2 == util::RowWeighting::kCuretonMulaik) {
          to_orthogonal(s.second.FacMat, s.second.PhiMat);
        }
        if (rotation::rowstand(s.second.FacMat, weighting2, second_wts) != 0) {
          s.weights_failed = true;
          return;
        }
      }
      rotate(st, s.second, kw.FNAME2, kw.FPAR2, second_oblique, 1);
      if (weighted2) scale_rows(s.second.FacMat, second_wts, false);
    });

    for (std::size_t b = 0; b < used; ++b) {
      Start& s = batch[b];
      first_out[b].replay();
      if (report_rotation_failure(s.first.rot_status())) return fail(st);
      if (kw.RNDSTARTS > 0) st.StartSeed = s.seed;
      adopt(st, s.first);
      if (channel != 0) report_blank();
      report_rotation_status(st.RotStatus);
      if (s.show) {
        if (kw.RNDSTARTS > 0) print_start_headings(st);
        print_solution(st, kw.FNAME, true);
      }
      if (s.chain) {
        second_out[b].replay();
        if (s.weights_failed) {
          report_weights_failure();
          return fail(st);
        }
        if (report_rotation_failure(s.second.rot_status())) return fail(st);
        adopt(st, s.second);
        if (channel != 0) report_blank();
        report_rotation_status(st.RotStatus);
        print_solution(st, kw.FNAME2, true);
      }
      --st.StartsLeft;
    }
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
