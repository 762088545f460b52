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

Next bordered_stage(RunState& st) {
  const Keywords& kw = st.kw;
  for (int i = 0; i < 3; ++i) report_line("");
  console_line("* Computing standard errors...");
  util::printtitle(platform::kReport, "Standard Errors Details");
  report_line("");

  // The last rotation of the chosen type decides the kind of solution and the constraints.
  const bool oblique = last_rotation_oblique(kw);
  const bool chained = util::chained(util::rotation_type(kw.TYPROT));
  const int rotkind = oblique ? stderrors::kOblique : stderrors::kOrthogonal;
  const util::CritName& name = chained ? kw.FNAME2 : kw.FNAME;
  const double par = chained ? kw.FPAR2 : kw.FPAR1;
  const int rowwt = row_weight_code(chained ? kw.ROWWT2 : kw.ROWWT1);
  const int infokind = util::discrepancy(kw.DISCFUN) == util::Discrepancy::kOls
                           ? stderrors::kLeastSquares
                           : stderrors::kNormalTheory;
  const bool target = name == "TARGET";

  // The method's matrices are of order about pm: make sure they can be had before it starts.
  if (!fits_budget(
          {{stderrors::cserrors_bytes(st.p(), st.m(), infokind, rotkind, rowwt, kw.TYPDER), 1}})) {
    report_no_memory(st);
    return Next::kEndRun;
  }

  const std::int32_t start = platform::clock_count();
  stderrors::cserrors(stderrors::CserrorsArgs{.unit = platform::kReport,
                                              .N = st.Ncases,
                                              .FacMat = st.FacMat,
                                              .PhiMat = st.PhiMat,
                                              .InfoKind = infokind,
                                              .RotKind = rotkind,
                                              .name = name,
                                              .par = par,
                                              .RowWtCode = rowwt,
                                              .TYPDER = kw.TYPDER,
                                              .TarMat = target ? st.target() : nullptr,
                                              .MaskMat = target ? st.mask() : nullptr,
                                              .DEREPS = kw.DEREPS},
                      st.SERMat,
                      st.SERPhi);
  const std::int32_t end = platform::clock_count();

  platform::write_record(
      platform::kReport,
      platform::Record().a("Elapsed Seconds: ").i(6, platform::elapsed_seconds(start, end)).str());
  report_line("");
  console_line("* Done");
  console_line("");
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
