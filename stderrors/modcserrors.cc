// The bordered method's entry: information matrix, constraint rows, guarded inversion,
// sandwich, standard errors and the diagnostics section, in that order.

#include "stderrors/modcserrors.h"

#include <cmath>
#include <cstddef>
#include <string_view>

#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "utilities/modmatutil.h"
#include "utilities/modprintutil.h"

namespace kelm::stderrors {

using util::ColMat;
using util::Index;
using util::PackedSym;

namespace {

void blank_line(int unit) { platform::write_list(unit, platform::ListOut()); }

void text_line(int unit, std::string_view text) {
  platform::ListOut out;
  out << text;
  platform::write_list(unit, out);
}

}  // namespace

void cserrors(const CserrorsArgs& args, ColMat& SERMat, PackedSym& SERPhi) {
  const ColMat& FacMat = args.FacMat;
  const PackedSym& PhiMat = args.PhiMat;
  const int unit = args.unit;
  const int InfoKind = args.InfoKind;
  const int RotKind = args.RotKind;
  const Index p = FacMat.rows();
  const Index m = FacMat.cols();
  // q counts the factor pairs; for example p = 6, m = 3 oblique gives q = 3, npar = 18 + 3 = 21,
  // ncons = 6 (each pair in both orders) and nbord = 27, while orthogonal gives npar = 18, ncons =
  // 3.
  const Index q = m * (m - 1) / 2;
  const Index npar = RotKind == kOrthogonal ? p * m : p * m + q;
  const Index ncons = RotKind == kOrthogonal ? q : 2 * q;
  const Index nbord = npar + ncons;

  // IMatrix starts zeroed so that its constraint block is zero, as bordinv requires; the
  // information routine fills the parameter block and the constraint routine fills the cross rows.
  PackedSym IMatrix(nbord, 0.0);
  PackedSym RhoHat(p, 0.0);

  // Reproduced correlations with a unit diagonal, whatever the communalities.
  util::prodasap(PhiMat, FacMat, RhoHat);
  for (Index i = 1; i <= p; ++i) RhoHat(i, i) = 1.0;

  if (InfoKind == kNormalTheory) {
    h_of_pinv(FacMat, PhiMat, RotKind, RhoHat, IMatrix);
  } else {
    h_of_i(FacMat, PhiMat, RotKind, IMatrix);
  }

  double maxcon = 0.0;
  // ncons is 0 only when m = 1; there are then no constraint rows to build, and maxcon stays 0 for
  // the report.
  if (ncons > 0) {
    const ConstraintArgs cons{.unit = unit,
                              .FacMat = FacMat,
                              .PhiMat = PhiMat,
                              .TarMat = args.TarMat,
                              .MaskMat = args.MaskMat,
                              .name = args.name,
                              .par = args.par,
                              .RowWtCode = args.RowWtCode,
                              .npar = npar,
                              .TYPDER = args.TYPDER,
                              .step = args.DEREPS};
    (RotKind == kOrthogonal ? orthbor : oblibor)(cons, IMatrix, maxcon);
  }

  int nredpar = 0;
  int nredcon = 0;
  // bordinv ends the run on a negative parameter diagonal; otherwise it leaves the inverse's
  // parameter block in the first npar(npar+1)/2 positions, which both the sandwich and serrors
  // read.
  bordinv(unit, IMatrix, nbord, ncons, nredpar, nredcon);

  if (InfoKind != kNormalTheory) {
    // Sandwich H^-1 (D' Gamma D) H^-1 over the parameter block, formed apart and copied back.
    // prodrsr reads and writes only the first npar(npar+1)/2 positions of IMatrix.
    PackedSym DpGD;
    // DpGD starts empty; dpgammad sizes it to order npar for the chosen RotKind.
    dpgammad(RhoHat, FacMat, PhiMat, RotKind, DpGD);
    util::prodrsr(DpGD, IMatrix, npar, IMatrix);
  }

  // serrors scales by 1/(N - 1) only now, after the sandwich, so the scaling applies once to the
  // final covariance block.
  serrors(args.N, p, m, npar, RotKind, IMatrix, SERMat, SERPhi);

  util::printhead(unit, "Bordered Information Matrix Diagnostics");
  blank_line(unit);
  // Any rows left unswept override the normal report, so maxcon is printed only when every row was
  // swept.
  if (nredpar > 0 || nredcon > 0) {
    text_line(unit, "Warning: Redundant parameters and/or constraints!");
    platform::write_record(
        unit, platform::Record().a("    Number of redundant parameters  :").i(5, nredpar).str());
    platform::write_record(
        unit, platform::Record().a("    Number of redundant constraints :").i(5, nredcon).str());
    blank_line(unit);
  } else {
    text_line(unit, "No errors trapped in calculations.");
    platform::write_record(
        unit, platform::Record().a("Maximum constraint violation: ").e(15, 3, maxcon).str());
    blank_line(unit);
  }
}

}  // namespace kelm::stderrors
