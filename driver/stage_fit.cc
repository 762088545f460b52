// Criterion check, extraction and fit: the rotation criterion names are tried once, the
// factor model is fitted (or the zero-factor model evaluated), Shat is formed and the fit
// measures written; a run without rotation ends here.

#include <cmath>
#include <cstdint>
#include <string>

#include "driver/messages.h"
#include "driver/stages.h"
#include "extraction/modefa_est.h"
#include "extraction/modfitind.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "rotation/modrotcrit.h"
#include "utilities/codes.h"
#include "utilities/modprintutil.h"

namespace kelm::driver {

namespace {

// Convergence tolerance of the extraction; fixed, not a keyword.
constexpr double kExtractionTolerance = 1.0e-6;

void refuse_name(const util::CritName& name) {
  report_line("* Error: Invalid rotation criterion!");
  report_line("*        " + std::string(name.trimmed()));
  report_line("");
}

void refuse_parameter(const util::CritName& name) {
  report_line("* Error: Invalid rotation criterion parameter!");
  report_line("*        " + std::string(name.trimmed()));
}

// A criterion name must be in the table, and a parameter that the criterion reads must make it
// defined and not constant: kappa of "CRAWFER" in [0, 1], epsilon of "GEOMIN" not negative (the
// unset value -1.0 fails both), and the kappa (m-1)/(p+m-2) of "CF-PARSIMAX" defined, which
// one variable with one factor makes 0/0. Writes the refusal and returns false otherwise.
bool criterion_ok(const util::CritName& name, double parameter, util::Index p, util::Index m) {
  const auto crit = rotation::find_criterion(name);
  if (!crit.has_value()) {
    refuse_name(name);
    return false;
  }
  const bool bad_kappa =
      (*crit == rotation::Criterion::kCrawfer && !(parameter >= 0.0 && parameter <= 1.0)) ||
      (*crit == rotation::Criterion::kCfParsimax && m > 0 && p + m == 2);
  const bool bad_epsilon = *crit == rotation::Criterion::kGeomin && !(parameter >= 0.0);
  if (bad_kappa || bad_epsilon) {
    refuse_parameter(name);
    return false;
  }
  return true;
}

}  // namespace

void reproduced_correlations(const util::ColMat& L, util::PackedSym& Shat) {
  const util::Index p = L.rows();
  const util::Index m = L.cols();
  for (util::Index i = 1; i <= p; ++i) {
    for (util::Index j = 1; j < i; ++j) {
      double s = 0.0;
      for (util::Index k = 1; k <= m; ++k) s += L(i, k) * L(j, k);
      Shat(i, j) = s;
    }
    Shat(i, i) = 1.0;
  }
}

Next fit_stage(RunState& st) {
  Keywords& kw = st.kw;

  // 1. Criterion check (a chained rotation type needs its second criterion).
  if (kw.NOROT == 0) {
    if (!criterion_ok(kw.FNAME, kw.FPAR1, st.p(), st.m())) return fail(st);
    const bool chained = util::chained(util::rotation_type(kw.TYPROT));
    if (!kw.FNAME2.is_blank() || chained) {
      // The second criterion's sizes matter only where it rotates (m = 0 passes them).
      if (!criterion_ok(kw.FNAME2, kw.FPAR2, st.p(), chained ? st.m() : 0)) return fail(st);
    }
  }

  // 2. A loading matrix given as data goes straight on to rotation.
  if (st.DataType == kDataLoadings) return Next::kGoOn;

  // 3. - 6. Extraction, or the zero-factor model.
  console_line("* Doing EFA...");
  util::printtitle(platform::kReport, "Exploratory Factor Analysis Details");
  report_line("");

  const util::Index p = st.p();
  const util::Index m = st.m();
  // DISCFUN 1 to 6, TGLS to DIV.
  const bool swain_family = kw.DISCFUN <= util::code_of(util::Discrepancy::kDiv);
  if (m > 0) {
    extraction::efa_est({.numdp = kw.NUMDP,
                         .unit = platform::kReport,
                         .iterinfo = kw.ITERINFO,
                         .OptCodes = st.option_codes(),
                         .maxiter = kw.MAXITER,
                         .tol = kExtractionTolerance,
                         .S = st.S,
                         .SMCs = st.SMCs,
                         .FacMat = st.FacMat,
                         .Psi = st.Psi,
                         .F = st.fval,
                         .VarNames = st.VarNames,
                         .SDevs = st.SDevs});
    reproduced_correlations(st.FacMat, st.Shat);
  } else {
    // The zero-factor value of the discrepancy functions 1 to 6 needs every eigenvalue above
    // 0 (their value is infinite otherwise): such a matrix is refused with the heading that the
    // extraction writes when there are factors, and the run ends at the common exit.
    if (swain_family) {
      for (util::Index i = 1; i <= p; ++i) {
        if (!(st.Seig(i) > 0.0)) {
          util::printhead(platform::kReport, "Sample Correlation Matrix is not Positive Definite!");
          return fail(st);
        }
      }
    }
    // For OLS and PACE the code 1 function of 1/lambda is (lambda - 1)^2 / 2, the
    // least-squares distance of the matrix from the identity; it is defined for every
    // eigenvalue, so a negative one adds that square, not the infinity that code 1 gives
    // where its argument is not positive.
    const int code = swain_family ? kw.DISCFUN : extraction::kTgls;
    double f = 0.0;
    for (util::Index i = 1; i <= p; ++i) {
      const double lambda = st.Seig(i);
      if (!swain_family && lambda < 0.0) {
        f += 0.5 * (lambda - 1.0) * (lambda - 1.0);
      } else {
        f += extraction::swain_fd(1.0 / lambda, code, 1);
      }
    }
    st.fval = f;
  }

  // A discrepancy value that is not finite (an eigenvalue so small that a zero-factor value
  // overflows, say) has no fit measures: the run ends with the extraction's heading for it.
  if (!std::isfinite(st.fval)) {
    util::printhead(platform::kReport,
                    "Discrepancy function is not a number; KELM has terminated.");
    return fail(st);
  }

  // 7. Arguments of the fit measures.
  const double nprime = static_cast<double>(st.Ncases) - 1.0;
  const std::int64_t pm = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(m);
  const double df = 0.5 * static_cast<double>(pm * pm - (static_cast<std::int64_t>(p) + m));
  const double pstar = static_cast<double>(p) * static_cast<double>(p + 1) / 2.0;
  const double q = pstar - df;
  double conf = 0.9;
  const double eps0 = 0.05;

  // 8. Heading of the fit measures.
  if (swain_family) {
    util::printhead(platform::kReport, discfun_label4(kw.DISCFUN) + " Measures of Fit");
  } else if (m == 0) {
    util::printhead(platform::kReport,
                    util::discrepancy(kw.DISCFUN) == util::Discrepancy::kOls
                        ? "OLS Adjusted Measures of Fit"
                        : "PACE Adjusted Measures of Fit");
  }
  report_line("");

  // 9. The fit measures, except for polychoric correlations.
  // An ERROR heading or line among them (negative degrees of freedom, a failed interval)
  // fails the run at the common exit; the run goes on to its later stages.
  if (st.DataType != kDataOrdinal &&
      extraction::fitind(platform::kReport, st.fval, nprime, df, q, pstar, conf, eps0) !=
          extraction::FitindStatus::kOk) {
    st.FitError = true;
  }

  // 10.
  console_line("* Done");
  console_line("");
  for (int i = 0; i < 3; ++i) report_line("");

  // 11. A run without rotation ends here.
  if (kw.NOROT != 0) {
    if (kw.NOSER == 0) {
      report_line("* Error: Rotation is off; standard errors have");
      report_line("*        automatically been turned off!");
      return fail(st);
    }
    return Next::kEndRun;
  }
  return Next::kGoOn;
}

}  // namespace kelm::driver
