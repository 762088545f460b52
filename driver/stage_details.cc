// "Details of Analysis": the options in effect, the adjustments that contradictory options
// need, the refusals of options that leave nothing to compute or that no stage could use, and
// the arrays of the analysis.

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "utilities/codes.h"
#include "utilities/modprintutil.h"
#include "utilities/sizes.h"

namespace kelm::driver {

namespace {

void line(std::string_view text) { report_line(text); }
void line(std::string_view label, std::string_view value) {
  platform::write_list(platform::kReport, platform::ListOut() << label << value);
}
void blank() { line(""); }

void fixed(const platform::Record& r) { platform::write_record(platform::kReport, r.str()); }

// Most decimals a printed matrix may have: more give no digit that means anything, and a
// field of that many characters per number would make the report too large to write.
constexpr std::int32_t kMaxDecimals = 99;

// The range of the step h of the numerical derivatives (DEREPS), which displaces loadings of
// at most 1 in magnitude. The bordered method takes second differences of criterion values,
// whose rounding error is about eps / h^2 of the result (eps = 2.2e-16): 2e-4 at h = 1e-6, 2 at
// h = 1e-8, where the second derivatives are lost in rounding. The delta theorem differences
// rotated solutions, which a rotation locates only to a few times sqrt(eps) = 1.5e-8: at
// h = 1e-6 the quotients are already a few percent off, at h = 1e-7 they are noise. Above 0.01
// the step is no longer small beside the loadings and the scale on which a criterion varies
// (about 0.1 for GEOMIN with its usual epsilon 0.01): the differences become secants, several
// percent off at 0.05 and about 10% at 0.1.
constexpr double kMinDerivativeStep = 1.0e-6;
constexpr double kMaxDerivativeStep = 1.0e-2;

// " Optional parameter     : " with the parameter, when it was given (0 or more).
void optional_parameter(double fpar) {
  if (fpar >= 0.0) fixed(platform::Record().a(" Optional parameter     : ").e(9, 3, fpar));
}

// The refusal of a value that no stage can use: "* Error: Invalid option value!" and a line
// naming the value, then the common exit.
template <class Value>
Next refuse(RunState& st, std::string_view name, Value value) {
  line("* Error: Invalid option value!");
  platform::write_list(platform::kReport, platform::ListOut() << "*        " << name << value);
  return fail(st);
}

// The same refusal for a numeric value that was not read: the keyword and its text as written.
Next refuse_unread(RunState& st, const UnreadValue& unread) {
  line("* Error: Invalid option value!");
  platform::write_list(platform::kReport,
                       platform::ListOut() << "*        " << unread.keyword
                                           << (unread.text.empty() ? "" : " " + unread.text));
  return fail(st);
}

void rotation_block(const Keywords& kw) {
  line("Rotation type          : ", typrot_label(kw.TYPROT));
  if (!(kw.FNAME == "TARGET")) {
    line("Sort columns using     : ",
         kw.USEORDMAT == 1 ? "Order matrix" : "Descending sums of squares");
  }
  blank();
  line("Rotation Criterion     : ", kw.FNAME.trimmed());
  optional_parameter(kw.FPAR1);
  line("Row weights            : ", rowwt_label(row_weight_code(kw.ROWWT1)));
  blank();
  if (!kw.FNAME2.is_blank()) {
    line("Rotation Criterion 2   : ", kw.FNAME2.trimmed());
    optional_parameter(kw.FPAR2);
    line("Row weights            : ", rowwt_label(row_weight_code(kw.ROWWT2)));
    blank();
  }
  if (kw.RNDSTARTS > 0) {
    fixed(platform::Record().a(" Random starts          : ").i(4, kw.RNDSTARTS));
    blank();
  }
  if (kw.NOMIN == 1) {
    line("* No global minimization!");
    blank();
  }
  fixed(platform::Record().a(" Rotation convergence   : ").e(9, 3, kw.ROTEPS));
  blank();
}

void stderrors_block(const Keywords& kw) {
  if (kw.RNDSTARTS > 1) {
    line("* More than one random start:");
    line("* Standard errors will not be computed!");
  } else {
    line("Std Errors using       : ",
         delta_theorem_chosen(kw) ? "Delta theorem" : "Bordered information matrix");
    line("Derivatives            : ", typder_label(kw.TYPDER));
    if (kw.TYPDER < util::code_of(util::DerivativeMethod::kAutomatic)) {
      fixed(platform::Record().a(" Perturbation size      : ").e(9, 3, kw.DEREPS));
    }
  }
  blank();
}

// Values that the details could print but that no later stage could use. Tested in this
// order; the first one found refuses the run. A numeric value that was not read comes first,
// whatever the other options are: the run would otherwise go on with a value that the command
// file does not say. The rotation options count only when a rotation can run (rotation on and
// at least one factor), the standard-error options only when standard errors will be computed.
Next check_values(RunState& st) {
  const Keywords& kw = st.kw;
  const bool loadings = st.DataType == kDataLoadings;
  const bool rotation_runs = kw.NOROT == 0 && kw.NUMFACT > 0;
  const bool stderrors_on = rotation_runs && kw.NOSER == 0 && kw.RNDSTARTS <= 1;
  const bool numerical_derivatives =
      stderrors_on && util::numerical(util::derivative_method(kw.TYPDER));

  if (!st.unread_values.empty()) return refuse_unread(st, st.unread_values.begin()->second);
  if (!loadings && (kw.DISCFUN < 1 || kw.DISCFUN > 8)) return refuse(st, "DISCFUN", kw.DISCFUN);
  if (st.DataType < 1 || st.DataType > 4) return refuse(st, "DataType", st.DataType);
  if (kw.NUMFACT < 0) return refuse(st, "NUMFACT", kw.NUMFACT);
  if (st.Nvar < 1) return refuse(st, "Nvar", st.Nvar);
  // The extraction fits fewer factors than variables: with m >= p its discrepancy sums over no
  // eigenvalue and it could only run out its iterations. A loading matrix is not extracted.
  if (!loadings && kw.NUMFACT >= st.Nvar) return refuse(st, "NUMFACT", kw.NUMFACT);
  if (kw.NUMDP < 0 || kw.NUMDP > kMaxDecimals) return refuse(st, "NUMDP", kw.NUMDP);
  if (rotation_runs && (kw.TYPROT < 1 || kw.TYPROT > 5)) return refuse(st, "TYPROT", kw.TYPROT);
  if (stderrors_on && (kw.TYPDER < 1 || kw.TYPDER > 4)) return refuse(st, "TYPDER", kw.TYPDER);
  if (rotation_runs && !(kw.ROTEPS > 0.0)) return refuse(st, "ROTEPS", kw.ROTEPS);
  if (numerical_derivatives &&
      !(kw.DEREPS >= kMinDerivativeStep && kw.DEREPS <= kMaxDerivativeStep)) {
    return refuse(st, "DEREPS", kw.DEREPS);
  }
  // Standard errors divide by N - 1, also those of a loading matrix given as data.
  if ((!loadings || stderrors_on) && st.Ncases < 2) return refuse(st, "Ncases", st.Ncases);
  return Next::kGoOn;
}

// The arrays of the analysis; nothing is stored in them here.
Next create_analysis_arrays(RunState& st) {
  const util::Index p = st.p();
  const util::Index m = st.m();
  const std::int64_t pp = util::checked_packed(p);
  if (!fits_budget({{pp, 8},
                    {pp, 8},
                    {p, 8 * 4},
                    {util::checked_product(p, m), 8},
                    {util::checked_packed(m), 8}})) {
    report_no_memory(st);
    return Next::kEndRun;
  }
  st.S.assign(p);
  st.Shat.assign(p);
  st.Psi.assign(p);
  st.SMCs.assign(p);
  st.SDevs.assign(p);
  st.Seig.assign(p);
  if (m > 0) {
    st.FacMat.assign(p, m);
    st.PhiMat.assign(m);
  }
  return Next::kGoOn;
}

}  // namespace

Next details_and_checks(RunState& st) {
  Keywords& kw = st.kw;
  if (kw.TYPROT == 0) kw.TYPROT = 1;
  if (kw.ROWWT1 == 0) kw.ROWWT1 = 1;
  if (kw.ROWWT2 == 0) kw.ROWWT2 = 1;

  util::printhead(platform::kReport, "Details of Analysis");
  blank();
  line("Data file              : ", trim_right(st.data_name));
  blank();
  fixed(platform::Record().a(" Number of observations :").i(6, st.Ncases));
  fixed(platform::Record().a(" Number of variables    :").i(6, st.Nvar));
  fixed(platform::Record().a(" Number of factors      :").i(6, kw.NUMFACT));
  blank();

  if (st.DataType == kDataMatrix || st.DataType == kDataRaw) {
    line("Data assumed to follow multivariate normal distribution");
    blank();
  }
  if (st.DataType == kDataOrdinal) {
    kw.DISCFUN = util::code_of(util::Discrepancy::kOls);
    kw.NOSER = 1;
    line("Polychoric correlation matrix to be analysed:");
    line("  - Discrepancy function automatically set to OLS");
    line("  - Standard errors unavailable");
    blank();
    if (kw.NUMFACT == 0) {
      line("* Input is polychoric data, and zero factors specified:");
      line("* Nothing to be done!");
      return fail(st);
    }
  }
  if (st.DataType != kDataLoadings) {
    line("Discrepancy function   : ", discfun_label(kw.DISCFUN));
    line("Dispersion matrix      : ", kw.DISPMAT == 1 ? "Correlations" : "Covariances");
    fixed(platform::Record().a(" Max EFA iterations     :").i(4, kw.MAXITER));
    if (kw.ITERINFO == 1) {
      blank();
      line("Iteration information written to output file");
    }
    blank();
  }

  if (kw.DISPMAT != 1) {
    line("* Dispersion matrix is covariances;");
    line("* Rotation and standard errors unavailable!");
    blank();
    kw.NOROT = 1;
    kw.NOSER = 1;
  }
  // A loading matrix is only ever rotated: with rotation off, whether given or forced by
  // covariances, there is nothing to do.
  if (st.DataType == kDataLoadings && kw.NOROT != 0) {
    line("* Input is factor loading matrix and rotation is off!");
    line("* Nothing to be done!");
    blank();
    return fail(st);
  }
  if (kw.DISPMAT == 1) {
    if (kw.NOROT == 0) rotation_block(kw);
    if (kw.NOSER == 0) stderrors_block(kw);
  }

  if (check_values(st) == Next::kEndRun) return Next::kEndRun;
  if (create_analysis_arrays(st) == Next::kEndRun) return Next::kEndRun;

  platform::write_list(platform::kConsole,
                       platform::ListOut() << "Type of data: " << datatype_label(st.DataType));

  if (kw.NUMFACT == 0 && st.DataType == kDataLoadings) {
    line("* Input is factor loading matrix, but zero factors specified.");
    return fail(st);
  }
  return Next::kGoOn;
}

}  // namespace kelm::driver
