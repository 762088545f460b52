// The data preparation driver: reads a matrix or raw cases, standardises, reports the
// kurtosis, the sample correlation matrix and its eigenvalues, and forms the SMCs.

#include "dataprep/moddprocess.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "dataprep/moddprocess_internal.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "utilities/modmatutil2.h"
#include "utilities/modprintutil.h"

namespace kelm::dataprep {

using util::Index;
using util::PackedSym;
using util::Vec;

namespace {

constexpr double kUnitDiagonalTolerance = 1.0e-6;

[[noreturn]] void data_file_error(int report_unit) {
  util::printhead(report_unit, "Error processing data file.");
  platform::end_process(platform::kExitFailed);
}

// The heading of data_file_error and the line "* Variable <label><what>", then the end.
[[noreturn]] void variable_error(int report_unit, const util::Label& name, std::string_view what) {
  util::printhead(report_unit, "Error processing data file.");
  platform::write_list(report_unit, platform::ListOut() << "* Variable " << name.trimmed() << what);
  platform::end_process(platform::kExitFailed);
}

// Refuses data whose dispersion matrix has a diagonal element that is not above 0, or whose
// variance is infinite: no correlation matrix is defined for them. S holds the covariances
// times scale(i) scale(j) (exact powers of two); the variance of variable i is the diagonal
// element times `factor` over scale(i)^2. Covariances that are analysed as such
// (`covariances`) need that variance itself, which the raw values can put beyond the largest
// double (values whose squares overflow); correlations need only the scaled element.
void check_variances(int report_unit,
                     const PackedSym& S,
                     const Vec& scale,
                     double factor,
                     bool covariances,
                     std::span<const util::Label> VarNames) {
  for (Index i = 1; i <= S.order(); ++i) {
    const double v = S(i, i);
    const bool infinite =
        std::isinf(v) || (covariances && std::isinf(v * factor / scale(i) / scale(i)));
    if (!(v > 0.0) || infinite) {
      variable_error(report_unit,
                     VarNames[static_cast<std::size_t>(i - 1)],
                     v > 0.0 ? " has infinite variance." : " has zero or negative variance.");
    }
  }
}

// The bounds below which a variance of a covariance or correlation matrix given as data is too
// small to standardise: absolutely, and relative to the largest element of the matrix in
// magnitude. The standardised elements then stay within 1e30 in magnitude (as the loadings
// and targets that the data file may give), and the standard deviations and their products are
// normal numbers.
constexpr double kSmallestVariance = 1.0e-300;
constexpr double kSmallestRelativeVariance = 1.0e-30;

// Refuses a matrix given as data (after check_variances) with a variance below
// kSmallestVariance or below kSmallestRelativeVariance times the largest element in magnitude:
// its correlations, a covariance divided by the standard deviations, would be out of all
// proportion (a variance of 1e-300 beside a covariance of 0.5 gives 5e149).
void check_standardisable(int report_unit,
                          const PackedSym& S,
                          std::span<const util::Label> VarNames) {
  double largest = 0.0;
  for (Index k = 1; k <= S.size(); ++k) largest = std::fmax(largest, std::fabs(S.at(k)));
  const double bound = std::fmax(kSmallestVariance, kSmallestRelativeVariance * largest);
  for (Index i = 1; i <= S.order(); ++i) {
    if (S(i, i) < bound) {
      variable_error(report_unit,
                     VarNames[static_cast<std::size_t>(i - 1)],
                     " has a variance too small to standardise.");
    }
  }
}

}  // namespace

void read_matrix(int input_unit, int report_unit, PackedSym& S) {
  const Index p = S.order();
  CaseReader reader(static_cast<std::size_t>(p));
  for (Index i = 1; i <= p; ++i) {
    if (!reader.read(input_unit, S.row(i), static_cast<std::size_t>(i))) {
      data_file_error(report_unit);
    }
  }
}

KurtosisSummary kurtosis_summary(double n, Index p, double mkurt) {
  // c = p(p+2) and 8c in 64 bits: 8c no longer fits 4 bytes from p = 16384 on, and p(p+2)
  // itself from p = 46340 on.
  const Index c = p * (p + 2);
  const double excess = mkurt - static_cast<double>(c);
  return {
      excess, std::sqrt(n / static_cast<double>(8 * c)) * excess, mkurt / static_cast<double>(c)};
}

namespace {

void write_blank(int unit) { platform::write_list(unit, platform::ListOut()); }

void write_kurtosis(int report_unit,
                    double n,
                    std::span<const util::Label> VarNames,
                    const Vec& kurtosis,
                    double mkurt) {
  const Index p = kurtosis.size();
  const KurtosisSummary overall = kurtosis_summary(n, p, mkurt);

  util::printhead(report_unit, "Multivariate and Univariate Kurtosis Coefficients");
  platform::write_record(report_unit, "");
  platform::write_record(
      report_unit, platform::Record().t(13).a("Overall Kurtosis =").f(7, 2, overall.excess).str());
  platform::write_record(
      report_unit, platform::Record().t(19).a("Normalized =").f(7, 2, overall.normalised).str());
  platform::write_record(report_unit,
                         platform::Record().t(21).a("Relative =").f(7, 2, overall.relative).str());
  platform::write_record(report_unit, "");
  platform::write_record(report_unit,
                         platform::Record()
                             .t(15)
                             .a("Individual Kurtoses")
                             .t(38)
                             .a("Normalized")
                             .t(54)
                             .a("Relative")
                             .str());
  const double factor = std::sqrt(n / 24.0);
  for (Index i = 1; i <= p; ++i) {
    const double b2 = kurtosis(i);
    platform::write_record(report_unit,
                           platform::Record()
                               .t(6)
                               .a(VarNames[static_cast<std::size_t>(i - 1)].view(), 8)
                               .t(24)
                               .f(10, 2, b2 - 3.0)
                               .t(38)
                               .f(10, 2, factor * (b2 - 3.0))
                               .t(52)
                               .f(10, 2, b2 / 3.0)
                               .str());
  }
  write_blank(report_unit);
}

// Raw cases: the covariance pass (or the fourth-moment passes when the caller wants the
// asymptotic covariances), the kurtosis section, and the covariances rescaled to divisor N - 1.
// On return S holds the covariances times scale(i) scale(j) (see `calcov`; the fourth-moment
// passes leave the scales at 1).
void raw_cases(int input_unit,
               int report_unit,
               double n,
               std::int32_t& ncases,
               std::int32_t p,
               std::span<const util::Label> VarNames,
               bool fourth_moments,
               bool covariances,
               PackedSym& S,
               Vec& scale,
               PackedSym* AcovMat) {
  Vec kurtosis(p);
  double mkurt = 0.0;
  const double factor = n / (n - 1.0);
  if (fourth_moments) {
    calmom(input_unit, ncases, p, S, *AcovMat, kurtosis, mkurt);
    scale.assign(p, 1.0);
    check_variances(report_unit, S, scale, factor, covariances, VarNames);
    // The asymptotic covariances standardise a copy; S keeps the covariances so that the
    // standard deviations and correlations are formed exactly as after the covariance pass.
    PackedSym R = S;
    ascovr(p, ncases, R, *AcovMat);
  } else {
    calcov(input_unit, ncases, p, S, scale, kurtosis, mkurt);
    check_variances(report_unit, S, scale, factor, covariances, VarNames);
  }
  write_kurtosis(report_unit, n, VarNames, kurtosis, mkurt);

  for (Index k = 1; k <= S.size(); ++k) S.at(k) = S.at(k) * factor;
}

}  // namespace

void dprocess(const DprocessArgs& args) {
  const std::int32_t decimals = args.decimals;
  const int input_unit = args.input_unit;
  const int report_unit = args.report_unit;
  std::int32_t& ncases = args.ncases;
  const std::int32_t p = args.p;
  const std::span<const util::Label> VarNames = args.VarNames;
  const util::OptionCodes& OptCodes = args.OptCodes;
  PackedSym& S = args.S;
  Vec& SMCs = args.SMCs;
  Vec& SDevs = args.SDevs;
  Vec& Seig = args.Seig;
  PackedSym* const AcovMat = args.AcovMat;
  KELM_ASSERT(p >= 1);
  KELM_ASSERT(static_cast<Index>(VarNames.size()) >= p);
  KELM_ASSERT(SMCs.size() == p && SDevs.size() == p && Seig.size() == p);
  const std::int32_t dispmat = OptCodes.dispmat;
  const std::int32_t datadist = OptCodes.datadist;
  const double n = static_cast<double>(ncases);
  const bool raw = OptCodes.datatype == util::DataType::kRaw;

  // S holds the covariances times scale(i) scale(j): the raw-case pass scales every variable
  // by a power of two, a matrix is read as it is.
  Vec scale(p, 1.0);
  if (raw) {
    raw_cases(input_unit,
              report_unit,
              n,
              ncases,
              p,
              VarNames,
              datadist == 2 && AcovMat != nullptr,
              dispmat != 1,
              S,
              scale,
              AcovMat);
  } else {
    // Every element is written as it is read: S is only given its order (storage of zeros
    // that nothing writes before the values arrive).
    if (S.order() != p) S.assign(p);
    read_matrix(input_unit, report_unit, S);
    check_variances(report_unit, S, scale, 1.0, dispmat != 1, VarNames);
    check_standardisable(report_unit, S, VarNames);
  }

  // Raw data analysed as correlations that already have unit variances are kept as computed.
  bool standardise = true;
  if (dispmat == 1 && raw) {
    double d = 0.0;
    for (Index i = 1; i <= p; ++i) d = std::fmax(d, std::fabs(S(i, i) / scale(i) / scale(i) - 1.0));
    standardise = !(d <= kUnitDiagonalTolerance);
  }
  if (standardise) {
    // The square roots of the scaled variances (exact: the squared scales are powers of 4)
    // standardise the scaled covariances to the same correlations as unscaled ones; the
    // standard deviations are those roots over the scales.
    Vec root(p);
    for (Index i = 1; i <= p; ++i) {
      root(i) = std::sqrt(S(i, i));
      SDevs(i) = root(i) / scale(i);
      for (Index j = 1; j <= i; ++j) S(i, j) = S(i, j) / (root(i) * root(j));
    }
  } else {
    for (Index i = 1; i <= p; ++i) {
      for (Index j = 1; j <= i; ++j) S(i, j) = S(i, j) / scale(i) / scale(j);
    }
  }

  util::printhead(report_unit, "Sample Correlation Matrix");
  write_blank(report_unit);
  util::printsymmat(report_unit, S, decimals, 0, VarNames.first(static_cast<std::size_t>(p)));
  write_blank(report_unit);

  sample_eigenvalues(S, Seig, &SMCs);
  write_eigenvalues(report_unit, Seig, 12, 4);
}

void sample_eigenvalues(const PackedSym& S, Vec& Seig, Vec* SMCs) {
  const Index p = S.order();
  KELM_ASSERT(Seig.size() == p && (SMCs == nullptr || SMCs->size() == p));
  // One eigen-decomposition gives the eigenvalues and the diagonal of the inverse.
  Vec evr(p);
  util::ColMat lvecs(p, p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= p; ++j) lvecs(j, i) = S(i, j);
  }
  util::tred2(lvecs, evr, Seig);
  util::tqli(evr, Seig, lvecs);
  // Eigenvalues zero to rounding, of either sign: at most p eps times the largest magnitude.
  double lmax = 0.0;
  for (Index k = 1; k <= p; ++k) lmax = std::fmax(lmax, std::fabs(evr(k)));
  const double zero = static_cast<double>(p) * std::numeric_limits<double>::epsilon() * lmax;
  for (Index i = 1; i <= p; ++i) {
    Seig(i) = evr(p + 1 - i);
    if (SMCs == nullptr) continue;
    // The diagonal of the generalised inverse: t over the eigenvalues that are not zero, and
    // w the variable's squared elements of the null eigenvectors. A null direction in which
    // the variable takes part makes it a linear combination of the others (an SMC of 1); one
    // in which its element is only rounding adds nothing. The two are told apart by what the
    // direction would add to t were its eigenvalue at the rounding level: w / zero against t.
    double t = 0.0;
    double w = 0.0;
    for (Index k = 1; k <= p; ++k) {
      const double v2 = lvecs(i, k) * lvecs(i, k);
      if (std::fabs(evr(k)) <= zero) {
        w += v2;
      } else {
        t += v2 / evr(k);
      }
    }
    const bool dependent = w > 0.0 && (zero == 0.0 || w > zero * t);
    (*SMCs)(i) = dependent ? 1.0 : 1.0 - 1.0 / t;
  }
}

void write_eigenvalues(int report_unit, const Vec& Seig, int width, int decimals) {
  platform::write_list(report_unit,
                       platform::ListOut() << "  Eigenvalues of Sample Correlation Matrix:");
  write_blank(report_unit);
  const Index p = Seig.size();
  for (Index first = 1; first <= p; first += 10) {
    platform::Record line;
    for (Index i = first; i <= p && i < first + 10; ++i) line.e(width, decimals, Seig(i));
    platform::write_record(report_unit, line.str());
  }
  write_blank(report_unit);
}

}  // namespace kelm::dataprep
