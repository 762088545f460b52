// Standard errors of the final rotated solution by the bordered information matrix, timed.

#include <cstdint>

#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/clock.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "stderrors/modcserrors.h"
#include "utilities/codes.h"
#include "utilities/modprintutil.h"

namespace kelm::driver {

namespace {

// The heading of the stage on the report and its line on the console.
void write_heading() {
  for (int i = 0; i < 3; ++i) report_line("");
  console_line("* Computing standard errors...");
  util::printtitle(platform::kReport, "Standard Errors Details");
  report_line("");
}

// The method's inputs from the run: the last rotation of the chosen type decides the kind of
// solution and the constraints.
stderrors::CserrorsArgs bordered_args(const RunState& st) {
  const Keywords& kw = st.kw;
  const bool oblique = last_rotation_oblique(kw);
  const bool chained = util::chained(util::rotation_type(kw.TYPROT));
  const util::CritName& name = chained ? kw.FNAME2 : kw.FNAME;
  const bool target = name == "TARGET";
  return stderrors::CserrorsArgs{
      .unit = platform::kReport,
      .N = st.Ncases,
      .FacMat = st.FacMat,
      .PhiMat = st.PhiMat,
      .InfoKind = util::discrepancy(kw.DISCFUN) == util::Discrepancy::kOls
                      ? stderrors::kLeastSquares
                      : stderrors::kNormalTheory,
      .RotKind = oblique ? stderrors::kOblique : stderrors::kOrthogonal,
      .name = name,
      .par = chained ? kw.FPAR2 : kw.FPAR1,
      .RowWtCode = row_weight_code(chained ? kw.ROWWT2 : kw.ROWWT1),
      .TYPDER = kw.TYPDER,
      .TarMat = target ? st.target() : nullptr,
      .MaskMat = target ? st.mask() : nullptr,
      .DEREPS = kw.DEREPS};
}

// The elapsed time on the report and the end of the stage on the console.
void write_elapsed(std::int32_t start, std::int32_t end) {
  platform::write_record(
      platform::kReport,
      platform::Record().a("Elapsed Seconds: ").i(6, platform::elapsed_seconds(start, end)).str());
  report_line("");
  console_line("* Done");
  console_line("");
}

Next bordered_stage(RunState& st) {
  write_heading();
  const stderrors::CserrorsArgs args = bordered_args(st);

  // The method's matrices are of order about pm: make sure they can be had before it starts.
  if (!fits_budget({{stderrors::cserrors_bytes(
                         st.p(), st.m(), args.InfoKind, args.RotKind, args.RowWtCode, args.TYPDER),
                     1}})) {
    report_no_memory(st);
    return Next::kEndRun;
  }

  const std::int32_t start = platform::clock_count();
  stderrors::cserrors(args, st.SERMat, st.SERPhi);
  const std::int32_t end = platform::clock_count();
  write_elapsed(start, end);
  st.ErrorFlag = false;
  return Next::kGoOn;
}

}  // namespace

// The delta-theorem stage, when chosen, has computed the standard errors in place of the
// rotation starts.
Next stderrors_stage(RunState& st) {
  return delta_theorem_chosen(st.kw) ? Next::kGoOn : bordered_stage(st);
}

}  // namespace kelm::driver
