// The data stage: the body of the data file becomes the correlation matrix S (or, for a
// loading matrix given as data, FacMat with Shat and Psi); the data file is closed; zero factors
// turn rotation and standard errors off.

#include <cmath>
#include <cstddef>
#include <vector>

#include "dataprep/moddprocess.h"
#include "dataprep/modpolychor.h"
#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "utilities/codes.h"
#include "utilities/matrix.h"
#include "utilities/modprintutil.h"

namespace kelm::driver {

namespace {

using util::Index;

// A loading matrix given as data: row i of FacMat is one free-format read of m values. A row
// that cannot be read in full (a value that is not a number, the end of the file, a record that
// ends early) ends the run like an unreadable covariance matrix, and so does a loading above
// util::kLargestDataValue in magnitude (whose squares and products would overflow), with a line
// that names its variable. Shat is the reproduced correlation matrix of the loadings (unit
// diagonal), Psi one minus the communalities.
void loading_matrix(RunState& st) {
  const Index p = st.p();
  const Index m = st.m();
  util::ColMat& L = st.FacMat;
  std::vector<platform::ListTarget> row(static_cast<std::size_t>(m));
  for (Index i = 1; i <= p; ++i) {
    for (Index k = 1; k <= m; ++k)
      row[static_cast<std::size_t>(k - 1)] = platform::ListTarget::of(L(i, k));
    const platform::ListResult r = platform::read_list(platform::kInputUnit, row);
    if (r.status != 0 || r.assigned != static_cast<int>(m)) {
      util::printhead(platform::kReport, "Error processing data file.");
      platform::end_process(platform::kExitFailed);
    }
    for (Index k = 1; k <= m; ++k) {
      if (!(std::fabs(L(i, k)) <= util::kLargestDataValue)) {
        util::printhead(platform::kReport, "Error processing data file.");
        platform::write_list(platform::kReport,
                             platform::ListOut()
                                 << "* Variable "
                                 << st.VarNames[static_cast<std::size_t>(i - 1)].trimmed()
                                 << " has a loading above 1E+30 in magnitude.");
        platform::end_process(platform::kExitFailed);
      }
    }
  }
  reproduced_correlations(L, st.Shat);
  for (Index i = 1; i <= p; ++i) {
    double h = 0.0;
    for (Index k = 1; k <= m; ++k) h += L(i, k) * L(i, k);
    st.Psi(i) = 1.0 - h;
  }
}

// Ordinal data: the polychoric correlations, then the matrix and its eigenvalues in the report.
void polychoric_matrix(RunState& st) {
  const Index p = st.p();
  dataprep::polychor(platform::kInputUnit,
                     platform::kReport,
                     st.Ncases,
                     st.Nvar,
                     st.VarNames,
                     st.kw.NUMFACT,
                     st.S);
  util::printhead(platform::kReport, "Estimated Polychoric Correlation Matrix");
  report_line("");
  util::printsymmat(platform::kReport,
                    st.S,
                    st.kw.NUMDP,
                    0,
                    std::span<const util::Label>(st.VarNames).first(static_cast<std::size_t>(p)));
  report_line("");

  dataprep::sample_eigenvalues(st.S, st.Seig);
  dataprep::write_eigenvalues(platform::kReport, st.Seig, 10, 2);
}

}  // namespace

Next data_stage(RunState& st) {
  if (st.DataType == kDataLoadings) {
    loading_matrix(st);
  } else if (st.DataType == kDataOrdinal) {
    polychoric_matrix(st);
  } else {
    dataprep::dprocess({.decimals = st.kw.NUMDP,
                        .input_unit = platform::kInputUnit,
                        .report_unit = platform::kReport,
                        .ncases = st.Ncases,
                        .p = st.Nvar,
                        .VarNames = st.VarNames,
                        .OptCodes = st.option_codes(),
                        .S = st.S,
                        .SMCs = st.SMCs,
                        .SDevs = st.SDevs,
                        .Seig = st.Seig});
    report_line("");
  }
  platform::close_unit(platform::kInputUnit);

  if (st.kw.NUMFACT == 0 && (st.kw.NOROT == 0 || st.kw.NOSER == 0)) {
    report_line("* Zero factors specified:");
    report_line("* Rotation and standard errors unavailable!");
    report_line("");
    st.kw.NOROT = 1;
    st.kw.NOSER = 1;
  } else {
    for (int k = 0; k < 3; ++k) report_line("");
  }
  return Next::kGoOn;
}

}  // namespace kelm::driver
