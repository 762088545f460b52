#pragma once

// modrotcrit: the simple-structure criteria that every rotation minimises.
//
// Each criterion is a small pure function of a p x m loading matrix A (column-major, 1-based,
// p and m taken from its extents); none changes its arguments or keeps state. The criteria are
// found by name in one table:
//
//   name            criterion                          parameter
//   "CRAWFER"       Crawford-Ferguson                  kappa = par
//   "CF-VARIMAX"    Crawford-Ferguson                  kappa = 1/p
//   "CF-QUARTIMAX"  Crawford-Ferguson                  kappa = 0
//   "CF-FACPARSIM"  Crawford-Ferguson                  kappa = 1
//   "CF-EQUAMAX"    Crawford-Ferguson                  kappa = m/(2p)
//   "CF-PARSIMAX"   Crawford-Ferguson                  kappa = (m-1)/(p+m-2)
//   "MINENT1"       minimum-entropy ratio              -
//   "INFOMAX"       information maximisation           -
//   "GEOMIN"        geomin                             epsilon = par
//   "TARGET"        partially specified target         reads the target T and the mask W
//
// A name matches when it equals a table name after blank padding: trailing blanks do not
// matter, leading blanks and letter case do. `par` is element 1 of the criterion parameter
// vector (-1.0 when the command file gave none; no default is substituted).
//
// Notation: s(i,j) = a(i,j)^2, row sums r(i), column sums c(j), total T of the s(i,j),
// e(x) = x ln x for x > 0 and 0 otherwise.

#include <optional>
#include <string_view>

#include "rotation/modrotcrit_geomin_root.h"
#include "utilities/matrix.h"
#include "utilities/text.h"

namespace kelm::rotation {

enum class Criterion {
  kCrawfer,
  kCfVarimax,
  kCfQuartimax,
  kCfFacparsim,
  kCfEquamax,
  kCfParsimax,
  kMinent1,
  kInfomax,
  kGeomin,
  kTarget,
};

// The table entry that `name` matches, or nothing for a name outside the table.
[[nodiscard]] std::optional<Criterion> find_criterion(const util::CritName& name);

// True when `name` is in the table (the name check of the run before any loadings exist).
[[nodiscard]] bool is_criterion_name(const util::CritName& name);

// The table name of a criterion, without trailing blanks ("CF-VARIMAX").
std::string_view criterion_name(Criterion crit);

// True for the six names that select the Crawford-Ferguson family.
bool is_crawford_ferguson(Criterion crit);

// kappa of a Crawford-Ferguson member for p x m loadings, computed in floating point from the
// integers at each call (1.0/p, m/(p+p), (m-1)/(p+m-2)); `par` for "CRAWFER". Any other
// criterion gives 0.
double cf_kappa(Criterion crit, util::Index p, util::Index m, double par);

// e(x) = x ln x for x > 0 (a NaN also takes this branch), else 0.
double entropy(double x);

// s = a^2 as the entropy criteria take it: a square below the smallest normal number counts as
// 0 (a NaN stays NaN). Its entropy term is within rounding of 0, but shares formed from such
// squares divide by sums whose reciprocals overflow. Every evaluation of "MINENT1" and
// "INFOMAX" (the value, the updated trials, the automatic derivatives) uses it, so that a
// loading whose square is subnormal acts as a zero loading throughout.
double entropy_square(double a);

// The row sums r (p values), the column sums c (m values) and F1, F2, F3 of the
// Crawford-Ferguson family (below) for A; r and c must hold p and m zeros.
void crawfer_sums(const util::ColMat& A, double* r, double* c, double& f1, double& f2, double& f3);

// Crawford-Ferguson: F1 = sum r(i)^2, F2 = sum c(j)^2, F3 = sum s(i,j)^2; the value is
// (1 - kappa) F1 + kappa F2 - F3, and 0 when kappa > 1 or kappa < 0. No factor 1/4.
double crawfer(const util::ColMat& A, double kappa);

// Minimum-entropy ratio N / D with D = sum_j e(c(j)/T) and N = sum e(q(i,j)), q(i,j) =
// s(i,j)/c(j) the within-column shares, s by entropy_square; 0 when |D| < 1e-10. A column of
// zero loadings has shares 0. A matrix whose squares are all 0 gives 0; one whose squares are
// all below the smallest normal number without all being 0 gives NaN, as does a NaN loading.
double minent1(const util::ColMat& A);

// Information maximisation: ln m - sum e(s(i,j)/T) + sum e(r(i)/T) + sum e(c(j)/T), s by
// entropy_square. A matrix whose squares are all 0 gives 0; one whose squares are all below the
// smallest normal number without all being 0 gives NaN, as does a NaN loading.
double infomax(const util::ColMat& A);

// Geomin: sum over rows of (prod_j (s(i,j) + epsilon))^(1/m). With a negative epsilon a row
// product can be negative; with m >= 2 its root, and so the value, is then NaN.
double geomin(const util::ColMat& A, double epsilon);

// Partially specified target: sum over the elements with W(i,j) != 0 of (a(i,j) - t(i,j))^2,
// column by column; no factor 1/2. T and W are p x m.
double ssdtarget(const util::ColMat& A, const util::ColMat& T, const util::IntMat& W);

// The value of a looked-up criterion. "TARGET" reads T and W; when either is absent no element
// is specified and the value is 0. The other criteria never read them.
double critval(Criterion crit,
               const util::ColMat& A,
               double par,
               const util::ColMat* T = nullptr,
               const util::IntMat* W = nullptr);

// The criterion evaluator: the value of the named criterion at A, or nothing for a name
// outside the table (valid criterion values may be negative, so the sign says nothing). Prints
// nothing.
[[nodiscard]] std::optional<double> getfval(const util::CritName& name,
                                            const util::ColMat& A,
                                            double par,
                                            const util::ColMat* T = nullptr,
                                            const util::IntMat* W = nullptr);

// The same with the value -1.0 for a name outside the table, for callers that difference
// criterion values and pass an unknown name on as -1.0 (the numerical derivatives).
double getfval_minus1(const util::CritName& name,
                      const util::ColMat& A,
                      double par,
                      const util::ColMat* T = nullptr,
                      const util::IntMat* W = nullptr);

// Fast evaluation of a criterion at loadings that differ from a bound matrix only in two
// columns, as every trial step of a rotation does: bind() precomputes what the other columns
// contribute (O(pm)); value() then costs O(p) for the Crawford-Ferguson family, geomin with
// epsilon >= 0 and the target, and one full evaluation of a working copy otherwise. The value
// equals critval() of the modified matrix up to rounding.
class PairCriterion {
 public:
  PairCriterion(Criterion crit, double par, const util::ColMat* T, const util::IntMat* W);

  // Fixes the loadings and the two columns ci != cj (1-based) that the trials replace.
  void bind(const util::ColMat& A, util::Index ci, util::Index cj);

  // The criterion value of the bound loadings with columns ci and cj replaced by the p values
  // at x and at y.
  double value(const double* x, const double* y);

 private:
  enum class Kernel { kCrawfer, kGeomin, kTarget, kGeneric };

  Criterion crit_;
  double par_;
  const util::ColMat* T_;
  const util::IntMat* W_;
  Kernel kernel_ = Kernel::kGeneric;
  util::Index p_ = 0;
  util::Index m_ = 0;
  util::Index ci_ = 0;
  util::Index cj_ = 0;
  double kappa_ = 0.0;
  double rest_sum2_ = 0.0;  // F2 of the other columns (CF) or their target sum (TARGET)
  double rest_sum4_ = 0.0;  // F3 of the other columns (CF)
  util::Vec rest_row_;      // per row: sum of s over the other columns (CF), root of their
                            // product (geomin)
  util::ColMat work_;       // generic kernel: a working copy of the bound loadings
  Root root_;               // geomin: the m-th root
};

// Fast evaluation of a criterion at loadings that differ from a bound matrix in one or two
// elements, as every trial of the numerical derivatives does. bind() evaluates the bound
// loadings in full (bound_value() is critval() of them, bit for bit) and keeps what one element
// enters, O(pm); value() then forms the criterion from that and the changed elements:
//   Crawford-Ferguson  the bound value plus the changes of F1, F2, F3 through the changed
//                      rows' and columns' sums                                       O(1)
//   geomin             the bound value plus the changes of the changed rows' terms    O(m)
//   TARGET             the bound value plus the changes of the changed elements      O(1)
//   MINENT1, INFOMAX   the row, column and total sums of the squares and of their
//                      entropies, updated; a sum of e(x(k)/T) over x(k) that add up to T is
//                      formed as (sum of e(x(k)))/T - ln T, so that a change of the total
//                      leaves the terms alone                                         O(1)
// The value equals critval() of the changed matrix up to the rounding of these sums. value()
// evaluates a changed copy in full instead when the bound value is not finite (geomin with a
// negative epsilon and a negative row product, say), and for the entropy criteria when the
// changes take from the total or from a column nearly all of it (the updated sum would be
// mostly rounding; a column emptied by the changes counts as zero only when it is exactly
// zero). "TARGET" without T or W is the constant 0.
class DeltaCriterion {
 public:
  DeltaCriterion(Criterion crit,
                 double par,
                 const util::ColMat* T = nullptr,
                 const util::IntMat* W = nullptr);

  // Fixes the loadings (copied). T and W, when given, must stay alive and unchanged.
  void bind(const util::ColMat& A);

  double bound_value() const { return value_; }

  // The criterion value of the bound loadings with element (i, j) replaced by a (1-based).
  double value(util::Index i, util::Index j, double a);

  // The same with two different elements replaced: (i, j) by a and (k, l) by b.
  double value(util::Index i, util::Index j, double a, util::Index k, util::Index l, double b);

  // critval() of the bound loadings with element (i, j) replaced by a, evaluated in full (bit
  // for bit the value of the changed matrix), O(pm).
  double full_value(util::Index i, util::Index j, double a);

  Criterion criterion() const { return crit_; }

 private:
  enum class Kernel { kConstant, kCrawfer, kGeomin, kMinent1, kInfomax, kTarget, kGeneric };

  // An updated sum at or below this share of its bound value has lost most of its digits.
  static constexpr double kCancelled = 1e-8;

  // One replaced element: 0-based row, column and storage position, old and new value.
  struct Change {
    util::Index i;
    util::Index j;
    util::Index k;
    double from;
    double to;
  };

  // Element (i, j), 1-based, replaced by a.
  Change change(util::Index i, util::Index j, double a) const;

  double evaluate(const Change* ch, int n);
  double crawfer_value(const Change* ch, int n) const;
  double geomin_value(const Change* ch, int n);
  bool entropy_changes(const Change* ch, int n, double* ds, double* de, double& total) const;
  double minent1_value(const Change* ch, int n);
  double infomax_value(const Change* ch, int n);
  double target_value(const Change* ch, int n) const;
  double generic_value(const Change* ch, int n);

  Criterion crit_;
  double par_;
  const util::ColMat* T_;
  const util::IntMat* W_;
  Kernel kernel_ = Kernel::kConstant;
  util::Index p_ = 0;
  util::Index m_ = 0;
  util::ColMat a_;      // the bound loadings
  double value_ = 0.0;  // critval() of them
  double kappa_ = 0.0;  // Crawford-Ferguson
  double inv_m_ = 1.0;  // geomin: 1/m
  double total_ = 0.0;  // entropy criteria: T, the sum of the squares
  double esum_ = 0.0;   // MINENT1: sum of the columns' N(j); INFOMAX: sum of e(s(i,j))
  double erows_ = 0.0;  // INFOMAX: sum of e(r(i))
  double ecols_ = 0.0;  // entropy criteria: sum of e(c(j))
  util::Vec rows_;      // r(i) (Crawford-Ferguson, INFOMAX) or the row terms (geomin)
  util::Vec cols_;      // c(j) (Crawford-Ferguson, entropy criteria)
  util::Vec elem_e_;    // entropy criteria: e(s(i,j)), in storage order
  util::Vec row_e_;     // INFOMAX: e(r(i))
  util::Vec col_e_;     // entropy criteria: e(c(j))
  util::Vec col_esum_;  // entropy criteria: sum over i of e(s(i,j)) per column
  util::Vec col_n_;     // MINENT1: the column's share entropy N(j)
  util::Vec row_;       // geomin: one row, m values
};

}  // namespace kelm::rotation
