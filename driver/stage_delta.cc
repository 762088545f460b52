// The delta-theorem stage: standard errors of the rotated solution from the covariances of
// the canonical maximum Wishart likelihood solution carried through the Jacobian of the
// rotation. It takes the place of the rotation starts and does the rotation itself.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "driver/messages.h"
#include "driver/stage_rotation.h"
#include "driver/stages.h"
#include "platform/clock.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "rotation/modrotation.h"
#include "rotation/modrotcrit.h"
#include "stderrors/moddeltamthd.h"
#include "utilities/codes.h"
#include "utilities/modmatutil.h"
#include "utilities/modprintutil.h"

namespace kelm::driver {

namespace {

using util::Index;

void report_blank() { report_line(""); }

// A refusal: its two lines and an empty line, and the run fails.
Next refuse(RunState& st, std::string_view first, std::string_view second) {
  report_line(first);
  report_line(second);
  report_blank();
  return fail(st);
}

// The criterion value of the base solution as the rotation weighted it, evaluated in full on
// its loadings (the rotation's own value comes from the trial evaluation of its last step),
// so that it is the value the rotation stage would show for the same rotation.
double base_criterion(const RunState& st,
                      std::int32_t rowwt,
                      const util::ColMat* T,
                      const util::IntMat* W,
                      double fallback) {
  const auto crit = rotation::find_criterion(st.kw.FNAME);
  if (!crit) return fallback;
  if (rowwt == 1) return rotation::critval(*crit, st.FacMat, st.kw.FPAR1, T, W);
  const util::Vec& divisors = rowwt == 2 ? st.KaiserWts : st.RowWts;
  util::ColMat weighted = st.FacMat;
  for (Index j = 1; j <= weighted.cols(); ++j) {
    for (Index i = 1; i <= weighted.rows(); ++i) weighted(i, j) = weighted(i, j) / divisors(i);
  }
  return rotation::critval(*crit, weighted, st.kw.FPAR1, T, W);
}

// Signed standard errors (stderrors::signed_root) of the loadings from the diagonal of a
// covariance matrix in vec order, (j - 1)p + i for loading (i, j), into SERMat.
void loading_errors(RunState& st, const util::PackedSym& cov) {
  const Index p = st.p();
  for (Index j = 1; j <= st.m(); ++j) {
    for (Index i = 1; i <= p; ++i) {
      const Index a = (j - 1) * p + i;
      st.SERMat(i, j) = stderrors::signed_root(cov(a, a));
    }
  }
}

// The standard errors after the rotation: CovRot = Jac CovCanon Jac', its loading block into
// SERMat and, for an oblique rotation (even rot_mode), its correlation block into SERPhi.
void rotated_errors(RunState& st, int rot_mode) {
  util::prodasap(st.CovCanon, st.Jac, st.CovRot);
  loading_errors(st, st.CovRot);
  if (rot_mode % 2 == 0) {
    const Index pm = st.p() * st.m();
    for (Index l = 1; l <= st.SERPhi.size(); ++l) {
      const Index a = pm + l;
      st.SERPhi.at(l) = stderrors::signed_root(st.CovRot(a, a));
    }
  }
}

// "Standard Errors for Uniquenesses": one line per variable, the root of its variance in
// CovPsi, or "n.a." when that variance is not positive.
void write_uniqueness_errors(const RunState& st) {
  util::printhead(platform::kReport, "Standard Errors for Uniquenesses");
  report_blank();
  for (Index i = 1; i <= st.p(); ++i) {
    platform::Record rec;
    rec.a(st.VarNames[static_cast<std::size_t>(i - 1)].view(), 12);
    const double v = st.CovPsi(i, i);
    if (v > 0.0) {
      rec.f(8, 3, std::sqrt(v));
    } else {
      rec.a("n.a.");
    }
    platform::write_record(platform::kReport, rec.str());
  }
  report_blank();
}

// "Standard Errors for Canonical Rotation": SERMat as the canonical solution's errors.
void write_canonical_errors(const RunState& st) {
  util::printhead(platform::kReport, "Standard Errors for Canonical Rotation");
  report_blank();
  util::printgenmat(platform::kReport, st.SERMat, st.kw.NUMDP, st.VarNames, st.FacNames);
  report_blank();
}

// The rotation through the Jacobian as it ran: its status, criterion value and cycles, and the
// clock counts around it.
struct JacobianRun {
  stderrors::DeljacStatus status = stderrors::DeljacStatus::kOk;
  double fval = 0.0;
  int cycles = 0;
  std::int32_t start = 0;
  std::int32_t end = 0;
};

// Rotates FacMat by the first criterion through deljac, which fills Jac (its iteration table
// goes to the iteration channel).
JacobianRun rotate_through_jacobian(RunState& st,
                                    int rot_mode,
                                    const util::ColMat* T,
                                    const util::IntMat* W) {
  const Keywords& kw = st.kw;
  JacobianRun run;
  run.start = platform::clock_count();
  run.status = stderrors::deljac({.FacMat = st.FacMat,
                                  .Jac = st.Jac,
                                  .name = kw.FNAME,
                                  .RotMode = rot_mode,
                                  .TYPDER = kw.TYPDER,
                                  .channel = st.IterChannel,
                                  .fval = run.fval,
                                  .cycles = run.cycles,
                                  .step = kw.DEREPS,
                                  .roteps = kw.ROTEPS,
                                  .par = kw.FPAR1,
                                  .PhiMat = st.PhiMat,
                                  .T = T,
                                  .W = W,
                                  .colsgn = std::span<const std::int32_t>(st.ColSgn)});
  run.end = platform::clock_count();
  return run;
}

// True when some column of the Jacobian is zero throughout: a displacement of that loading by
// the step changed nothing in the rotated solution, which no rotation does unless the step was
// lost beside the loadings. Standard errors through such a Jacobian would be silently 0.
bool has_zero_column(const util::ColMat& Jac) {
  for (Index c = 1; c <= Jac.cols(); ++c) {
    bool zero = true;
    for (Index r = 1; r <= Jac.rows() && zero; ++r) zero = Jac(r, c) == 0.0;
    if (zero) return true;
  }
  return false;
}

// The cycles and the elapsed seconds of the rotation through the Jacobian.
void write_jacobian_details(const JacobianRun& run) {
  platform::write_record(platform::kReport,
                         platform::Record().a("Number of cycles:").i(6, run.cycles).str());
  platform::write_record(platform::kReport,
                         platform::Record()
                             .a("Elapsed Seconds: ")
                             .i(6, platform::elapsed_seconds(run.start, run.end))
                             .str());
  report_blank();
}

}  // namespace

bool delta_theorem_chosen(const Keywords& kw) { return kw.SERMETH == 2 && kw.RNDSTARTS == 0; }

Next delta_stage(RunState& st) {
  const Keywords& kw = st.kw;
  const Index p = st.p();
  const Index m = st.m();
  const Index pm = p * m;

  set_identity(st.PhiMat);

  if (kw.NOSER != 0) {
    return refuse(st,
                  "* Error: Standard errors are off; the Delta",
                  "*        theorem approach cannot be used");
  }
  if (kw.DISCFUN > util::code_of(util::Discrepancy::kDiv)) {
    return refuse(st,
                  "* Error: Standard errors using Delta theorem",
                  "*        only computed for Swain family");
  }
  if (util::chained(util::rotation_type(kw.TYPROT))) {
    return refuse(st,
                  "* Error: Standard errors using Delta theorem",
                  "*        not computed with chained rotations");
  }
  if (!util::numerical(util::derivative_method(kw.TYPDER))) {
    return refuse(st,
                  "* Error: Standard errors using Delta theorem",
                  "*        only with numerical derivatives");
  }

  const std::int32_t rowwt = row_weight_code(kw.ROWWT1);
  const int rot_mode =
      2 * (rowwt - 1) + (util::first_rotation_oblique(util::rotation_type(kw.TYPROT)) ? 2 : 1);
  const Index nr = stderrors::deljac_rows(p, m, rot_mode);

  // The stage's arrays and the work arrays of the two computations, at their fullest.
  if (!fits_budget({{stderrors::deltamthd_bytes(p, m, rot_mode), 1}})) {
    report_no_memory(st);
    return Next::kEndRun;
  }

  // The closed forms hold for loadings in the canonical orientation, which the extraction
  // gives; a loading matrix given as data may come in any orientation (a rotated solution,
  // say), so it is turned to the canonical one first. The rotated solution does not depend on
  // the orientation it starts from.
  // A unique variance that is not positive leaves the loadings as they are, for the covariances
  // to refuse; a principal-axes sweep at its step limit leaves no canonical solution.
  const bool canonical = st.DataType != kDataLoadings || rotation::rotcanon(st.FacMat, st.Psi) != 1;

  console_line("* Covariances of MWL solution...");
  st.CovCanon.assign(pm);
  st.CovPsi.assign(p, p);
  if (!canonical ||
      stderrors::covfmml(st.Ncases, st.FacMat, st.Psi, st.Shat, st.CovCanon, st.CovPsi) !=
          stderrors::CovfmmlStatus::kOk) {
    report_line("* Computation of covariance matrix of");
    report_line("* maximum likelihood factor loadings failed!");
    return fail(st);
  }

  write_uniqueness_errors(st);
  // A negative variance shows as a negative standard error, as in the bordered method.
  loading_errors(st, st.CovCanon);
  end_unless_errors_finite(st, false);
  write_canonical_errors(st);
  console_line("* Done");
  console_line("");

  st.Jac.assign(nr, pm);
  st.CovRot.assign(nr);

  console_line("* Computing Delta theorem Jacobian...");
  util::printhead(platform::kReport, "Rotation Details");
  report_blank();

  const bool with_target = kw.USEORDMAT == 1 || kw.FNAME == "TARGET";
  const util::ColMat* T = with_target ? st.target() : nullptr;
  const util::IntMat* W = with_target ? st.mask() : nullptr;
  const JacobianRun run = rotate_through_jacobian(st, rot_mode, T, W);
  if (report_rotation_failure(stderrors::failed_rotation(run.status))) return fail(st);
  if (run.status != stderrors::DeljacStatus::kOk) {
    report_line("* Computation of Jacobian failed!");
    if (run.status == stderrors::DeljacStatus::kWeightsFailed) {
      report_line("* Error computing Curma weights");
    }
    return fail(st);
  }
  if (has_zero_column(st.Jac)) {
    report_line("* Computation of Jacobian failed!");
    report_line("* Perturbation size lost beside the loadings!");
    return fail(st);
  }
  console_line("* Done");
  console_line("");
  st.cycles = run.cycles;
  st.fval = base_criterion(st, rowwt, T, W, run.fval);

  write_jacobian_details(run);
  // The delta theorem's solution is shown without the fit to the target.
  print_solution(st, kw.FNAME, false);

  rotated_errors(st, rot_mode);
  st.ErrorFlag = false;
  return Next::kGoOn;
}

}  // namespace kelm::driver
