// Extraction driver, non-iterative unique variances, the adjusted OLS/PACE value, and the
// loadings with the report of the unrotated solution.

#include "extraction/modefa_est.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "extraction/modefa_est_internal.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "utilities/modmatutil2.h"
#include "utilities/modprintutil.h"

namespace kelm::extraction {

using util::ColMat;
using util::Index;
using util::Label;
using util::PackedSym;
using util::Vec;

namespace {

void blank(int unit) { platform::write_list(unit, platform::ListOut()); }

void free_line(int unit, std::string_view text) {
  platform::ListOut out;
  out << text;
  platform::write_list(unit, out);
}

void record(int unit, const platform::Record& rec) { platform::write_record(unit, rec.str()); }

// 0 for values not above 0 (NaN included), 1 above 1.
double clamp_unit(double x) {
  if (!(x > 0.0)) return 0.0;
  return x > 1.0 ? 1.0 : x;
}

// A section heading of the unrotated solution: the code's four-character name, a blank and
// the title (so a three-letter name is followed by two blanks).
std::string section_title(int code, std::string_view title) {
  return std::string(discfun_name(code)) + " " + std::string(title);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Non-iterative unique variances
// ---------------------------------------------------------------------------------------------

void uniqueva(int m, const PackedSym& S, Vec& UniqVar) {
  const Index p = S.order();
  UniqVar.assign(p, 0.0);
  std::vector<Index> first;  // pivot rows and columns of pass 0: r1, c1, r2, c2, ...
  const Index passes = 2 * static_cast<Index>(m);
  for (Index t = 0; t <= passes; ++t) {
    Index k = 0;
    if (t >= 1) {
      // A first set cut short by a failed selection has fewer than 2m entries.
      if (t > static_cast<Index>(first.size())) break;
      k = first[static_cast<std::size_t>(t - 1)];
    }
    ColMat R = work::full_from_packed(S);
    std::vector<char> used(static_cast<std::size_t>(p + 1), 0);
    std::vector<Index> position;
    for (int l = 1; l <= m; ++l) {
      double best = 0.0;
      Index br = 0;
      Index bc = 0;
      for (Index c = 1; c <= p; ++c) {
        if (c == k || used[static_cast<std::size_t>(c)]) continue;
        for (Index r = 1; r <= p; ++r) {
          if (r == c || r == k || used[static_cast<std::size_t>(r)]) continue;
          const double a = std::fabs(R(r, c));
          if (a > best) {
            best = a;
            br = r;
            bc = c;
          }
        }
      }
      // No admissible element of non-zero magnitude: no further pivots in this pass.
      if (br == 0) break;
      util::sweepns(R, p, br, bc);
      position.push_back(br);
      position.push_back(bc);
      used[static_cast<std::size_t>(br)] = 1;
      used[static_cast<std::size_t>(bc)] = 1;
    }
    if (t == 0) {
      first = position;
      for (Index v = 1; v <= p; ++v) {
        if (std::find(first.begin(), first.end(), v) == first.end()) {
          UniqVar(v) = clamp_unit(R(v, v));
        }
      }
    } else {
      UniqVar(k) = clamp_unit(R(k, k));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Adjusted OLS/PACE discrepancy
// ---------------------------------------------------------------------------------------------

OlsdfvStatus olsdfv(int m, const PackedSym& S, const Vec& Psi, double& F1, double& F2) {
  if (m < 1) return OlsdfvStatus::kOk;
  const Index p = S.order();
  PackedSym shalfi;
  if (work::numerically_singular(S) || util::symsqrts(p, S, shalfi) != util::SymsqrtsStatus::kOk) {
    F1 = 0.0;
    F2 = 0.0;
    return OlsdfvStatus::kNotPositiveDefinite;
  }
  work::Evaluator ev;
  ev.reduce(true, S, shalfi, Psi);
  Vec g;
  ev.values_and_vectors(g);
  // A summed eigenvalue that is zero up to rounding would be divided by.
  const double zero = static_cast<double>(p) * std::numeric_limits<double>::epsilon() * g(p);
  for (Index k = m + 1; k <= p; ++k) {
    if (!(g(k) > zero)) {
      F1 = 0.0;
      F2 = 0.0;
      return OlsdfvStatus::kZeroEigenvalue;
    }
  }
  ev.scale_vectors(true, shalfi, Psi);
  const ColMat& Ut = ev.ut();

  Vec G(p);
  for (Index i = 1; i <= p; ++i) {
    double s = 0.0;
    for (Index k = m + 1; k <= p; ++k) {
      s += Ut(i, k) * Ut(i, k) * (1.0 / g(k)) * (1.0 - 1.0 / g(k));
    }
    G(i) = s;
  }
  PackedSym H(p);
  work::imatswain(m, S, shalfi, Psi, H.data(), ev);
  double f1 = 0.0;
  for (Index k = m + 1; k <= p; ++k) f1 += (1.0 / g(k) - 1.0) * (1.0 / g(k) - 1.0);
  F1 = 0.5 * f1;

  double logdet = 0.0;
  int nullity = 0;
  double ratio = 0.0;
  util::tri(H, p, H, logdet, nullity, ratio);
  util::trin(H, p, H);
  Vec y(p);
  util::tmpyx(H, p, G, y);
  double s = 0.0;
  for (Index i = 1; i <= p; ++i) s += y(i) * y(i);
  F2 = -0.5 * s;
  return OlsdfvStatus::kOk;
}

// ---------------------------------------------------------------------------------------------
// Loadings, communalities and residuals
// ---------------------------------------------------------------------------------------------

namespace {

// FacMat (p x m, zero beyond the p-th factor) from the eigenvalues that carry the factors;
// for the Swain family and PACE, ShalfI is turned from S^-1/2 into S^1/2 on the way.
void unrotated_loadings(
    int code, const PackedSym& S, const Vec& Psi, PackedSym& ShalfI, ColMat& L) {
  const Index p = S.order();
  const Index m = L.cols();
  L.assign(p, m, 0.0);
  // There are only p eigenvalues: factors beyond the p-th keep zero loadings.
  const Index mk = std::min(m, p);
  if (code != kOls) {
    const ColMat Sh = work::full_from_packed(ShalfI);
    ColMat U;
    work::swain_matrix(Sh, Psi, U);
    // S^1/2 from S^-1/2 by sweeping every pivot once.
    std::vector<std::int32_t> signs(static_cast<std::size_t>(p), 1);
    for (Index k = 1; k <= p; ++k) util::sweeps(ShalfI, signs, p, k);
    Vec g;
    work::eigen(U, g, true);
    for (Index k = 1; k <= mk; ++k) {
      const double scale = std::sqrt(std::max(0.0, 1.0 - g(k)));
      for (Index j = 1; j <= p; ++j) U(j, k) *= scale;
    }
    for (Index k = 1; k <= mk; ++k) {
      for (Index i = 1; i <= p; ++i) {
        double s = 0.0;
        for (Index j = 1; j <= p; ++j) s += ShalfI(i, j) * U(j, k);
        L(i, k) = s;
      }
    }
  } else {
    ColMat V;
    work::ols_matrix(S, Psi, V);
    Vec l;
    work::eigen(V, l, true);
    util::orderatd(l, p);
    util::orderevs(V, p);
    for (Index k = 1; k <= mk; ++k) {
      const double scale = std::sqrt(std::max(0.0, l(k)));
      for (Index i = 1; i <= p; ++i) L(i, k) = scale * V(i, k);
    }
  }
}

// Unit diagonal of the reproduced correlations, from the first variable outside the window on:
// rows of L and Psi rescaled (PACE: Psi replaced by 1 - communality). scsdev receives every
// row's scale sqrt(sum of squared loadings + Psi); true when rows were changed.
bool rescale_to_unit_diagonal(int code, ColMat& L, Vec& Psi, Vec& scsdev) {
  const Index p = L.rows();
  const Index m = L.cols();
  scsdev.assign(p, 0.0);
  bool rescaled = false;
  for (Index i = 1; i <= p; ++i) {
    double ss = 0.0;
    for (Index k = 1; k <= m; ++k) ss += L(i, k) * L(i, k);
    const double d = std::sqrt(std::max(0.0, ss + Psi(i)));
    scsdev(i) = d;
    if (d < 0.9999999 || d > 1.0000001) rescaled = true;
    if (!rescaled) continue;
    if (code != kPace) {
      if (d == 0.0) continue;  // nothing to scale by: the row stays as it is
      const double r = 1.0 / d;
      for (Index k = 1; k <= m; ++k) L(i, k) *= r;
      Psi(i) = Psi(i) / (d * d);
    } else {
      Psi(i) = 1.0 - ss;
    }
  }
  return rescaled;
}

// Off-diagonal residuals S - L L' (the diagonal stays 0).
PackedSym residual_matrix(const PackedSym& S, const ColMat& L) {
  const Index p = L.rows();
  const Index m = L.cols();
  PackedSym res(p, 0.0);
  for (Index i = 2; i <= p; ++i) {
    for (Index j = 1; j < i; ++j) {
      double s = 0.0;
      for (Index k = 1; k <= m; ++k) s += L(i, k) * L(j, k);
      res(i, j) = S(i, j) - s;
    }
  }
  return res;
}

// Columns with a negative sum change sign.
void reflect_negative_columns(ColMat& L) {
  const Index p = L.rows();
  for (Index k = 1; k <= L.cols(); ++k) {
    double s = 0.0;
    for (Index i = 1; i <= p; ++i) s += L(i, k);
    if (s < 0.0) {
      for (Index i = 1; i <= p; ++i) L(i, k) = -L(i, k);
    }
  }
}

// Loadings and unique variances in the metric of the covariances.
void to_covariance_metric(const Vec& SDevs, ColMat& L, Vec& Psi) {
  for (Index i = 1; i <= L.rows(); ++i) {
    for (Index k = 1; k <= L.cols(); ++k) L(i, k) *= SDevs(i);
    Psi(i) *= SDevs(i) * SDevs(i);
  }
}

// Number of unique variances on the boundary: |Psi(i)| below 1e-7, Psi in the correlation
// metric (a unique variance as a share of its variable's variance).
int boundary_count(const Vec& Psi) {
  int boundary = 0;
  for (Index i = 1; i <= Psi.size(); ++i) {
    if (std::fabs(Psi(i)) < 1.0e-7) ++boundary;
  }
  return boundary;
}

void write_loadings(int unit,
                    int code,
                    int numdp,
                    std::span<const Label> VarNames,
                    const ColMat& L,
                    bool rescaled) {
  std::vector<Label> facnames;
  for (Index k = 1; k <= L.cols(); ++k) facnames.emplace_back("Fac" + std::to_string(k));
  util::printhead(unit, section_title(code, "Unrotated Factor Loadings"));
  blank(unit);
  util::printgenmat(unit, L, numdp, VarNames, facnames);
  if (rescaled) {
    platform::write_record(unit, "");
    platform::write_record(
        unit,
        code == kPace ? "Note: Non-iterative unique variances have been replaced to ensure "
                        "that the reproduced correlation matrix has unit diagonal elements"
                      : "Note: Estimates have been rescaled to ensure that the reproduced "
                        "correlation matrix has unit diagonal elements");
  }
  blank(unit);
}

void write_unique_variances(int unit,
                            int code,
                            int dispmat,
                            std::span<const Label> VarNames,
                            const ColMat& L,
                            const Vec& Psi) {
  const Index m = L.cols();
  util::printhead(unit, section_title(code, "Unique Variances and Communalities"));
  blank(unit);
  record(unit,
         platform::Record().t(2).a("Variable").t(17).a("Unique Variance").t(38).a("Communality"));
  record(unit,
         platform::Record().t(2).a("--------").t(17).a("---------------").t(38).a("-----------"));
  for (Index i = 1; i <= L.rows(); ++i) {
    // In the covariance metric the communality is the common part of the variance, the sum of
    // squared loadings; for correlations it is 1 - Psi.
    double communality = 1.0 - Psi(i);
    if (dispmat == 2) {
      communality = 0.0;
      for (Index k = 1; k <= m; ++k) communality += L(i, k) * L(i, k);
    }
    record(unit,
           platform::Record()
               .t(2)
               .a(VarNames[static_cast<std::size_t>(i - 1)].view())
               .t(20)
               .f(8, 3, Psi(i))
               .t(40)
               .f(8, 3, communality));
  }
  blank(unit);
}

void write_boundary_warning(int unit, int boundary) {
  if (boundary <= 0) return;
  record(unit,
         platform::Record().a(" * WARNING: ").i(2, boundary).a(" Unique Variance(s) on Boundary"));
  if (boundary >= 2) {
    free_line(unit, "  * With 2 or more unique variances on the boundary,");
    free_line(unit, "  * note that the solution may not be unique.");
  }
  blank(unit);
}

void write_scaled_sdevs(int unit, int code, const Vec& scsdev) {
  const Index p = scsdev.size();
  util::printhead(unit, section_title(code, "Scaled Standard Deviations"));
  blank(unit);
  for (Index i = 1; i <= p; i += 10) {
    platform::Record rec;
    for (Index j = i; j <= std::min(p, i + 9); ++j) rec.f(8, 3, scsdev(j));
    record(unit, rec);
  }
  blank(unit);
}

void write_residuals(
    int unit, int code, int numdp, std::span<const Label> VarNames, const PackedSym& res) {
  util::printhead(unit, section_title(code, "Matrix of Residuals"));
  blank(unit);
  util::printsymmat(unit, res, numdp, 0, VarNames);
  blank(unit);
  double big = 0.0;
  for (Index k = 1; k <= res.size(); ++k) big = std::max(big, std::fabs(res.at(k)));
  record(unit, platform::Record().t(2).a("Value of the maximum absolute residual =").f(8, 4, big));
  blank(unit);
}

}  // namespace

void pfmatrix(int numdp,
              int unit,
              std::span<const Label> VarNames,
              const util::OptionCodes& OptCodes,
              const PackedSym& S,
              Vec& Psi,
              PackedSym& ShalfI,
              const Vec& SDevs,
              ColMat& FacMat) {
  const Index p = S.order();
  const int dispmat = OptCodes.dispmat;
  const int code = util::code_of(OptCodes.discfun);

  // Computing: loadings, unit diagonal, residuals of the loadings as they stand then,
  // reflection, boundary count, covariance metric. The count is taken in the correlation metric
  // that was fitted, whatever metric is printed, so that it does not depend on the units of the
  // data.
  ColMat& L = FacMat;
  unrotated_loadings(code, S, Psi, ShalfI, L);
  Vec scsdev(p, 0.0);
  const bool rescaled = dispmat == 1 && rescale_to_unit_diagonal(code, L, Psi, scsdev);
  const bool residuals = dispmat == 1;
  PackedSym res;
  if (residuals) res = residual_matrix(S, L);
  reflect_negative_columns(L);
  const int boundary = boundary_count(Psi);
  if (dispmat == 2) to_covariance_metric(SDevs, L, Psi);

  // Report.
  write_loadings(unit, code, numdp, VarNames, L, rescaled);
  write_unique_variances(unit, code, dispmat, VarNames, L, Psi);
  write_boundary_warning(unit, boundary);
  if (dispmat == 1) write_scaled_sdevs(unit, code, scsdev);
  if (residuals) write_residuals(unit, code, numdp, VarNames, res);
}

// ---------------------------------------------------------------------------------------------
// Extraction driver
// ---------------------------------------------------------------------------------------------

void efa_est(const EfaEstArgs& args) {
  const int numdp = args.numdp;
  const int unit = args.unit;
  const int iterinfo = args.iterinfo;
  const util::OptionCodes& OptCodes = args.OptCodes;
  const int maxiter = args.maxiter;
  const double tol = args.tol;
  const PackedSym& S = args.S;
  const Vec& SMCs = args.SMCs;
  ColMat& FacMat = args.FacMat;
  Vec& Psi = args.Psi;
  double& F = args.F;
  const std::span<const Label> VarNames = args.VarNames;
  const Vec& SDevs = args.SDevs;
  const Index p = FacMat.rows();
  const int m = static_cast<int>(FacMat.cols());
  const int code = util::code_of(OptCodes.discfun);
  const int datadist = OptCodes.datadist;

  if (code == kPace && m > (p - 1) / 2) {
    util::printhead(unit, "Too many factors for PACE estimation!");
    platform::end_process(platform::kExitFailed);
  }

  Vec UniqVar;
  uniqueva(m, S, UniqVar);
  const bool polychoric = OptCodes.datatype == util::DataType::kOrdinal;
  util::printhead(unit,
                  polychoric ? "Noniterative Unique Variances, and Communalities"
                             : "Noniterative Unique Variances, Communalities, and SMCs");
  blank(unit);
  record(unit, platform::Record().t(20).a("Unique"));
  {
    platform::Record rec;
    rec.t(4).a("Variable").t(19).a("Variance").t(36).a("Communality");
    if (!polychoric) rec.t(52).a("SMC");
    record(unit, rec);
  }
  {
    platform::Record rec;
    rec.t(4).a("--------").t(19).a("--------").t(36).a("-----------");
    if (!polychoric) rec.t(52).a("---");
    record(unit, rec);
  }
  for (Index i = 1; i <= p; ++i) {
    platform::Record rec;
    rec.t(4)
        .a(VarNames[static_cast<std::size_t>(i - 1)].view())
        .t(18)
        .f(8, 3, UniqVar(i))
        .t(35)
        .f(8, 3, 1.0 - UniqVar(i));
    if (!polychoric) rec.t(49).f(8, 3, SMCs(i));
    record(unit, rec);
  }
  blank(unit);

  Psi.assign(p, 0.0);
  if (code == kPace) {
    Psi = UniqVar;
  } else if (polychoric) {
    Psi.fill(0.5);
    free_line(unit, "Note: starting values for unique variances have been set to 0.5");
  } else {
    const double c = 1.0 - static_cast<double>(m) / static_cast<double>(2 * p);
    for (Index i = 1; i <= p; ++i) Psi(i) = (1.0 - SMCs(i)) * c;
  }

  PackedSym ShalfI(p);
  if (code != kOls) {
    if (work::numerically_singular(S) ||
        util::symsqrts(p, S, ShalfI) != util::SymsqrtsStatus::kOk) {
      util::printhead(unit, "Sample Correlation Matrix is not Positive Definite!");
      platform::end_process(platform::kExitFailed);
    }
  }

  if (iterinfo != 0 && code != kPace) {
    std::string head = "Iteration Details for    Factors";
    const std::string digits = m >= 100 ? "**" : std::to_string(m);
    head.replace(24 - digits.size(), digits.size(), digits);
    util::printhead(unit, head);
    blank(unit);
  }

  if (code != kPace) newtonr(unit, iterinfo, m, maxiter, code, tol, S, Psi, ShalfI, F);
  blank(unit);

  // The OLS discrepancy at the PACE estimates is PACE's own discrepancy value.
  if (code == kPace) F = hessgrad(m, kOls, kValueOnly, S, Psi, ShalfI, nullptr);

  const bool adjusted = datadist == 1 && (code == kOls || code == kPace) && !polychoric;
  double F1 = 0.0;
  double F2 = 0.0;
  OlsdfvStatus adj_status = OlsdfvStatus::kOk;
  if (adjusted) adj_status = olsdfv(m, S, Psi, F1, F2);

  pfmatrix(numdp, unit, VarNames, OptCodes, S, Psi, ShalfI, SDevs, FacMat);

  if (code == kOls) {
    util::printhead(unit, "OLS Discrepancy Function");
    blank(unit);
    record(unit, platform::Record().a(" OLS discrepancy function value:").f(16, 8, F));
    blank(unit);
  }

  if (adjusted) {
    util::printhead(
        unit, code == kOls ? "OLS Adjusted Measures of Fit" : "PACE Adjusted Measures of Fit");
    blank(unit);
    if (adj_status == OlsdfvStatus::kOk) {
      record(unit, platform::Record().x(44).a("F1 :").f(11, 8, F1));
      record(unit, platform::Record().x(44).a("F2 :").f(11, 8, F2));
      F = F1 + F2;
    } else {
      free_line(unit,
                "* Adjusted discrepancy unavailable: the correlation matrix is not positive "
                "definite.");
    }
  }
}

}  // namespace kelm::extraction
