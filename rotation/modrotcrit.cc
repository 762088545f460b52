/*
 * Evaluates factor-rotation criteria on a loading matrix: names map to criteria through one table,
 * critval computes a criterion in full, and two evaluators give the value after a small change
 * without a full pass. PairCriterion::bind caches what the columns outside a chosen pair
 * contribute, after which value takes the pair's new columns. DeltaCriterion::bind copies the
 * matrix and caches row, column and entropy sums, after which value takes one or two changed
 * elements. Both must be bound before value is called, and each falls back to critval on a working
 * copy when its cached form does not apply.
 */
#include "rotation/modrotcrit.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace kelm::rotation {

using util::ColMat;
using util::Index;
using util::IntMat;

namespace {

struct TableEntry {
  std::string_view name;
  Criterion crit;
};

// Tried in this order; the names are distinct, so at most one matches.
constexpr std::array<TableEntry, 10> kTable = {{
    {"CRAWFER", Criterion::kCrawfer},
    {"CF-VARIMAX", Criterion::kCfVarimax},
    {"CF-QUARTIMAX", Criterion::kCfQuartimax},
    {"CF-FACPARSIM", Criterion::kCfFacparsim},
    {"CF-EQUAMAX", Criterion::kCfEquamax},
    {"CF-PARSIMAX", Criterion::kCfParsimax},
    {"MINENT1", Criterion::kMinent1},
    {"INFOMAX", Criterion::kInfomax},
    {"GEOMIN", Criterion::kGeomin},
    {"TARGET", Criterion::kTarget},
}};

// A kappa outside [0, 1] gives 0 whatever the sums. Otherwise f1 (squared row sums of squared
// loadings), f2 (squared column sums) and f3 (fourth powers) are weighed, so kappa = 0 gives f1 -
// f3.
double crawfer_combine(double kappa, double f1, double f2, double f3) {
  if (kappa > 1.0 || kappa < 0.0) return 0.0;
  return (1.0 - kappa) * f1 + kappa * f2 - f3;
}

// The geomin term of one row, (prod over j of (a(j)^2 + epsilon))^(1/m), the product taken in
// column order; the row's m loadings are a[first], a[first + stride], ...
double geomin_row(
    const double* a, Index first, Index stride, Index m, double epsilon, double inv_m) {
  double prod = 1.0;
  for (Index j = 0; j < m; ++j) {
    const double x = a[first + j * stride];
    prod *= x * x + epsilon;
  }
  // For m = 2, loadings 0.6 and 0.8 and epsilon 0: (0.36 * 0.64)^(1/2) = 0.48.
  return std::pow(prod, inv_m);
}

// sum over k of e(x(k)/t) for x(k) >= 0 that add up to t > 0, from es = sum over k of e(x(k)):
// es/t - ln t, since e(x/t) = e(x)/t - (x/t) ln t.
double entropy_of_shares(double es, double t) { return es / t - std::log(t); }

// (x + d)^2 - x^2.
double square_change(double x, double d) { return d * (x + x + d); }

}  // namespace

// Names must match a table entry exactly; an unknown name gives nullopt, which getfval passes on.
std::optional<Criterion> find_criterion(const util::CritName& name) {
  for (const TableEntry& e : kTable) {
    if (name == e.name) return e.crit;
  }
  return std::nullopt;
}

bool is_criterion_name(const util::CritName& name) { return find_criterion(name).has_value(); }

// A criterion absent from the table gives an empty view.
std::string_view criterion_name(Criterion crit) {
  for (const TableEntry& e : kTable) {
    if (e.crit == crit) return e.name;
  }
  return {};
}

bool is_crawford_ferguson(Criterion crit) {
  switch (crit) {
    case Criterion::kCrawfer:
    case Criterion::kCfVarimax:
    case Criterion::kCfQuartimax:
    case Criterion::kCfFacparsim:
    case Criterion::kCfEquamax:
    case Criterion::kCfParsimax:
      return true;
    default:
      return false;
  }
}

// For p = 10 and m = 3: varimax 0.1, equamax 3/20 = 0.15, parsimax 2/11. CRAWFER passes par
// through unchecked, so a par outside [0, 1] makes the criterion 0 through crawfer_combine.
double cf_kappa(Criterion crit, Index p, Index m, double par) {
  switch (crit) {
    case Criterion::kCrawfer:
      return par;
    case Criterion::kCfVarimax:
      return 1.0 / static_cast<double>(p);
    case Criterion::kCfQuartimax:
      return 0.0;
    case Criterion::kCfFacparsim:
      return 1.0;
    case Criterion::kCfEquamax:
      return static_cast<double>(m) / static_cast<double>(p + p);
    case Criterion::kCfParsimax:
      return static_cast<double>(m - 1) / static_cast<double>(p + m - 2);
    default:
      return 0.0;
  }
}

// Gives x ln x for positive x and passes NaN on; zero and negative x give 0, the limit of x ln x
// at 0.
double entropy(double x) {
  if (x > 0.0 || std::isnan(x)) return x * std::log(x);
  return 0.0;
}

// Squares below the smallest normal double count as 0, so the entropy criteria treat such loadings
// as absent.
double entropy_square(double a) {
  const double s = a * a;
  return s < std::numeric_limits<double>::min() ? 0.0 : s;
}

// The value of an entropy criterion whose squares (entropy_square) add up to 0: 0 when every
// square is 0 (the loadings are 0, or so small that their squares are), and NaN when some
// square is subnormal: no share can be formed from such squares.
double no_shares_value(const ColMat& A) {
  // A nonzero product here can only be a square that entropy_square flushed to 0.
  for (Index k = 0; k < A.size(); ++k) {
    if (A.data()[k] * A.data()[k] != 0.0) return std::numeric_limits<double>::quiet_NaN();
  }
  return 0.0;
}

// r is added into, so the caller must pass it zeroed; c is overwritten. f1, f2 and f3 are the
// three sums that crawfer_combine weighs.
void crawfer_sums(const ColMat& A, double* r, double* c, double& f1, double& f2, double& f3) {
  const Index p = A.rows();
  const Index m = A.cols();
  f2 = 0.0;
  f3 = 0.0;
  for (Index j = 1; j <= m; ++j) {
    const double* a = A.col(j);
    double cj = 0.0;
    for (Index i = 0; i < p; ++i) {
      const double s = a[i] * a[i];
      r[i] += s;
      cj += s;
      f3 += s * s;
    }
    c[j - 1] = cj;
    f2 += cj * cj;
  }
  f1 = 0.0;
  for (Index i = 0; i < p; ++i) f1 += r[i] * r[i];
}

double crawfer(const ColMat& A, double kappa) {
  util::Vec r(A.rows(), 0.0);
  util::Vec c(A.cols(), 0.0);
  double f1;
  double f2;
  double f3;
  crawfer_sums(A, r.data(), c.data(), f1, f2, f3);
  return crawfer_combine(kappa, f1, f2, f3);
}

// Squares become shares within each column; n sums their entropies, d sums the entropies of the
// columns' shares of the total, and the result is n / d. With one nonzero column d = e(1) = 0, so
// the value is 0.
double minent1(const ColMat& A) {
  const Index p = A.rows();
  const Index m = A.cols();
  ColMat lsq(p, m);
  double total = 0.0;
  for (Index k = 0; k < A.size(); ++k) {
    lsq.data()[k] = entropy_square(A.data()[k]);
    total += lsq.data()[k];
  }
  // Every square is zero or flushed; no_shares_value then chooses between 0 and NaN.
  if (total == 0.0) return no_shares_value(A);
  const double inv_total = 1.0 / total;
  double d = 0.0;
  for (Index j = 1; j <= m; ++j) {
    double* q = lsq.col(j);
    double c = 0.0;
    for (Index i = 0; i < p; ++i) c += q[i];
    if (c > 0.0) {
      const double inv_c = 1.0 / c;
      for (Index i = 0; i < p; ++i) q[i] *= inv_c;
    } else {
      for (Index i = 0; i < p; ++i) q[i] = 0.0;  // a zero column has no shares
    }
    d += entropy(c * inv_total);
  }
  double n = 0.0;
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) n += entropy(lsq(i, j));
  }
  if (std::fabs(d) < 1e-10) return 0.0;
  return n / d;
}

// Computes ln m minus the entropies of the element shares of the total, plus those of the row and
// column shares. A single nonzero loading makes every share 0 or 1 and every entropy 0, giving ln
// m.
double infomax(const ColMat& A) {
  const Index p = A.rows();
  const Index m = A.cols();
  util::Vec r(p, 0.0);
  util::Vec c(m, 0.0);
  double total = 0.0;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const double s = entropy_square(A(i, j));
      r(i) += s;
      c(j) += s;
      total += s;
    }
  }
  if (total == 0.0) return no_shares_value(A);
  const double inv_total = 1.0 / total;
  double rsum = 0.0;
  for (Index i = 1; i <= p; ++i) rsum += entropy(r(i) * inv_total);
  double csum = 0.0;
  for (Index j = 1; j <= m; ++j) csum += entropy(c(j) * inv_total);
  double esum = 0.0;
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) esum += entropy(entropy_square(A(i, j)) * inv_total);
  }
  return std::log(static_cast<double>(m)) - esum + rsum + csum;
}

double geomin(const ColMat& A, double epsilon) {
  const Index p = A.rows();
  const Index m = A.cols();
  const double inv_m = 1.0 / static_cast<double>(m);
  double value = 0.0;
  // Storage is column-major, so row i's loadings start at i with stride p; par serves as epsilon.
  for (Index i = 0; i < p; ++i) value += geomin_row(A.data(), i, p, m, epsilon, inv_m);
  return value;
}

// Sums squared differences over the elements where W is nonzero; T and W must have A's shape.
double ssdtarget(const ColMat& A, const ColMat& T, const IntMat& W) {
  KELM_ASSERT(T.rows() == A.rows() && T.cols() == A.cols());
  KELM_ASSERT(W.rows() == A.rows() && W.cols() == A.cols());
  double value = 0.0;
  for (Index k = 0; k < A.size(); ++k) {
    if (W.data()[k] != 0) {
      const double d = A.data()[k] - T.data()[k];
      value += d * d;
    }
  }
  return value;
}

// The default branch serves the Crawford-Ferguson criteria, each with its kappa; a target
// criterion without T or W gives 0.
double critval(Criterion crit, const ColMat& A, double par, const ColMat* T, const IntMat* W) {
  switch (crit) {
    case Criterion::kMinent1:
      return minent1(A);
    case Criterion::kInfomax:
      return infomax(A);
    case Criterion::kGeomin:
      return geomin(A, par);
    case Criterion::kTarget:
      if (T == nullptr || W == nullptr) return 0.0;
      return ssdtarget(A, *T, *W);
    default:
      return crawfer(A, cf_kappa(crit, A.rows(), A.cols(), par));
  }
}

std::optional<double> getfval(
    const util::CritName& name, const ColMat& A, double par, const ColMat* T, const IntMat* W) {
  const std::optional<Criterion> crit = find_criterion(name);
  if (!crit) return std::nullopt;
  return critval(*crit, A, par, T, W);
}

// Same as getfval, with -1 for an unknown name.
double getfval_minus1(
    const util::CritName& name, const ColMat& A, double par, const ColMat* T, const IntMat* W) {
  return getfval(name, A, par, T, W).value_or(-1.0);
}

// ---------------------------------------------------------------------------------------------
// Two-column evaluation

PairCriterion::PairCriterion(Criterion crit, double par, const ColMat* T, const IntMat* W)
    : crit_(crit), par_(par), T_(T), W_(W) {}

// Caches what the columns other than ci and cj contribute, so each later value call costs one pass
// over p rows for the Crawford-Ferguson, geomin and target kernels. Other criteria, and geomin
// with a negative epsilon, where a factor may be negative, keep a full copy of A instead.
void PairCriterion::bind(const ColMat& A, Index ci, Index cj) {
  KELM_ASSERT(ci >= 1 && ci <= A.cols() && cj >= 1 && cj <= A.cols() && ci != cj);
  p_ = A.rows();
  m_ = A.cols();
  ci_ = ci;
  cj_ = cj;
  if (is_crawford_ferguson(crit_)) {
    kernel_ = Kernel::kCrawfer;
    kappa_ = cf_kappa(crit_, p_, m_, par_);
    // rest_row_ holds each row's sum of squares over the other columns; rest_sum2_ and rest_sum4_
    // hold their squared column sums and fourth powers.
    rest_row_.assign(p_, 0.0);
    rest_sum2_ = 0.0;
    rest_sum4_ = 0.0;
    for (Index j = 1; j <= m_; ++j) {
      if (j == ci || j == cj) continue;
      const double* a = A.col(j);
      double c = 0.0;
      for (Index i = 0; i < p_; ++i) {
        const double s = a[i] * a[i];
        rest_row_.data()[i] += s;
        c += s;
        rest_sum4_ += s * s;
      }
      rest_sum2_ += c * c;
    }
  } else if (crit_ == Criterion::kGeomin && par_ >= 0.0) {
    // With epsilon >= 0 every factor of a row product is >= 0, so the root of the product is
    // the product of the roots of its parts.
    kernel_ = Kernel::kGeomin;
    root_.set(static_cast<long>(m_));
    rest_row_.assign(p_, 1.0);
    for (Index j = 1; j <= m_; ++j) {
      if (j == ci || j == cj) continue;
      const double* a = A.col(j);
      for (Index i = 0; i < p_; ++i) rest_row_.data()[i] *= a[i] * a[i] + par_;
    }
    // Each row's product over the other columns is replaced by its root, which value multiplies by
    // the root of the pair's factors.
    for (Index i = 0; i < p_; ++i) rest_row_.data()[i] = root_(rest_row_.data()[i]);
  } else if (crit_ == Criterion::kTarget) {
    kernel_ = Kernel::kTarget;
    rest_sum2_ = 0.0;
    if (T_ != nullptr && W_ != nullptr) {
      for (Index j = 1; j <= m_; ++j) {
        if (j == ci || j == cj) continue;
        for (Index i = 1; i <= p_; ++i) {
          if ((*W_)(i, j) != 0) {
            const double d = A(i, j) - (*T_)(i, j);
            rest_sum2_ += d * d;
          }
        }
      }
    }
  } else {
    // value overwrites columns ci and cj of this copy on each call; the other columns stay as they
    // were at bind.
    kernel_ = Kernel::kGeneric;
    work_ = A;
  }
}

// x and y stand for the new columns ci and cj, p values each; the result matches critval of the
// bound matrix with those columns replaced, up to rounding.
double PairCriterion::value(const double* x, const double* y) {
  switch (kernel_) {
    case Kernel::kCrawfer: {
      if (kappa_ > 1.0 || kappa_ < 0.0) return 0.0;
      const double* rest = rest_row_.data();
      double f1 = 0.0;
      double cx = 0.0;
      double cy = 0.0;
      double f3 = rest_sum4_;
      for (Index i = 0; i < p_; ++i) {
        const double sx = x[i] * x[i];
        const double sy = y[i] * y[i];
        const double r = rest[i] + sx + sy;
        f1 += r * r;
        cx += sx;
        cy += sy;
        f3 += sx * sx + sy * sy;
      }
      const double f2 = rest_sum2_ + cx * cx + cy * cy;
      return crawfer_combine(kappa_, f1, f2, f3);
    }
    case Kernel::kGeomin: {
      // Two rows at a time, summed in two lanes; the lanes are added at the end.
      using Pair = Root::Pair;
      const double* rest = rest_row_.data();
      const Pair eps = {par_, par_};
      Pair sum = {0.0, 0.0};
      Index i = 0;
      // For p = 5 the loop takes rows 0-1 and 2-3, and row 4 is added after it.
      for (; i + 1 < p_; i += 2) {
        const Pair px = {x[i], x[i + 1]};
        const Pair py = {y[i], y[i + 1]};
        const Pair pr = {rest[i], rest[i + 1]};
        sum += pr * root_((px * px + eps) * (py * py + eps));
      }
      double value = sum[0] + sum[1];
      if (i < p_) value += rest[i] * root_((x[i] * x[i] + par_) * (y[i] * y[i] + par_));
      return value;
    }
    case Kernel::kTarget: {
      if (T_ == nullptr || W_ == nullptr) return 0.0;
      double value = rest_sum2_;
      const double* ti = T_->col(ci_);
      const double* tj = T_->col(cj_);
      const std::int32_t* wi = W_->col(ci_);
      const std::int32_t* wj = W_->col(cj_);
      for (Index i = 0; i < p_; ++i) {
        if (wi[i] != 0) value += (x[i] - ti[i]) * (x[i] - ti[i]);
        if (wj[i] != 0) value += (y[i] - tj[i]) * (y[i] - tj[i]);
      }
      return value;
    }
    case Kernel::kGeneric:
      break;
  }
  // Both columns are rewritten on every call, so what the previous call left in work_ does no
  // harm.
  std::memcpy(work_.col(ci_), x, static_cast<std::size_t>(p_) * sizeof(double));
  std::memcpy(work_.col(cj_), y, static_cast<std::size_t>(p_) * sizeof(double));
  return critval(crit_, work_, par_, T_, W_);
}

// ---------------------------------------------------------------------------------------------
// Evaluation after one or two changed elements

DeltaCriterion::DeltaCriterion(Criterion crit, double par, const ColMat* T, const IntMat* W)
    : crit_(crit), par_(par), T_(T), W_(W) {}

// Copies A into a_, computes its full value_ and caches the sums the chosen kernel updates.
// kConstant serves a kappa outside [0, 1] and a target without T or W, whose value never changes.
void DeltaCriterion::bind(const ColMat& A) {
  p_ = A.rows();
  m_ = A.cols();
  a_ = A;
  value_ = critval(crit_, A, par_, T_, W_);
  const double* a = a_.data();
  if (is_crawford_ferguson(crit_)) {
    kappa_ = cf_kappa(crit_, p_, m_, par_);
    kernel_ = (kappa_ > 1.0 || kappa_ < 0.0) ? Kernel::kConstant : Kernel::kCrawfer;
    // assign zeroes the row sums before crawfer_sums adds into them.
    rows_.assign(p_, 0.0);
    cols_.assign(m_, 0.0);
    double f1;
    double f2;
    double f3;
    crawfer_sums(a_, rows_.data(), cols_.data(), f1, f2, f3);
  } else if (crit_ == Criterion::kGeomin) {
    kernel_ = Kernel::kGeomin;
    inv_m_ = 1.0 / static_cast<double>(m_);
    rows_.assign(p_, 0.0);
    row_.assign(m_, 0.0);
    for (Index i = 0; i < p_; ++i) rows_.data()[i] = geomin_row(a, i, p_, m_, par_, inv_m_);
  } else if (crit_ == Criterion::kMinent1 || crit_ == Criterion::kInfomax) {
    kernel_ = crit_ == Criterion::kMinent1 ? Kernel::kMinent1 : Kernel::kInfomax;
    rows_.assign(p_, 0.0);
    cols_.assign(m_, 0.0);
    // elem_e_ is indexed column-major, k = j p + i, as Change::k is.
    elem_e_.assign(p_ * m_, 0.0);
    col_esum_.assign(m_, 0.0);
    col_e_.assign(m_, 0.0);
    total_ = 0.0;
    esum_ = 0.0;
    ecols_ = 0.0;
    for (Index j = 0; j < m_; ++j) {
      double c = 0.0;
      double e = 0.0;
      for (Index i = 0; i < p_; ++i) {
        const Index k = j * p_ + i;
        const double s = entropy_square(a[k]);
        elem_e_.data()[k] = entropy(s);
        rows_.data()[i] += s;
        c += s;
        e += elem_e_.data()[k];
      }
      cols_.data()[j] = c;
      col_esum_.data()[j] = e;
      col_e_.data()[j] = entropy(c);
      total_ += c;
      esum_ += e;
      ecols_ += col_e_.data()[j];
    }
    // For minent1, esum_ is reused to hold the sum over columns of the entropy of each column's
    // shares, not the element entropies summed above.
    if (kernel_ == Kernel::kMinent1) {
      col_n_.assign(m_, 0.0);
      esum_ = 0.0;
      for (Index j = 0; j < m_; ++j) {
        const double c = cols_.data()[j];
        // A zero column has no shares and adds 0, as in minent1.
        col_n_.data()[j] = c > 0.0 ? entropy_of_shares(col_esum_.data()[j], c) : 0.0;
        esum_ += col_n_.data()[j];
      }
    } else {
      row_e_.assign(p_, 0.0);
      erows_ = 0.0;
      for (Index i = 0; i < p_; ++i) {
        row_e_.data()[i] = entropy(rows_.data()[i]);
        erows_ += row_e_.data()[i];
      }
    }
  } else {  // the target
    kernel_ = (T_ == nullptr || W_ == nullptr) ? Kernel::kConstant : Kernel::kTarget;
  }
  // A non-finite value cannot be corrected by differences, so such a matrix is always evaluated in
  // full.
  if (kernel_ != Kernel::kConstant && !std::isfinite(value_)) kernel_ = Kernel::kGeneric;
}

// Turns 1-based i and j into 0-based ones and the column-major index; for p = 4, (2, 3) gives k =
// 2 * 4 + 1 = 9. from is the bound value.
DeltaCriterion::Change DeltaCriterion::change(Index i, Index j, double a) const {
  KELM_ASSERT(i >= 1 && i <= p_ && j >= 1 && j <= m_);
  const Index k = (j - 1) * p_ + (i - 1);
  return {i - 1, j - 1, k, a_.data()[k], a};
}

double DeltaCriterion::value(Index i, Index j, double a) {
  const Change ch[1] = {change(i, j, a)};
  return evaluate(ch, 1);
}

// The two elements must differ; the result is the value with both changes together.
double DeltaCriterion::value(Index i, Index j, double a, Index k, Index l, double b) {
  KELM_ASSERT(i != k || j != l);
  const Change ch[2] = {change(i, j, a), change(k, l, b)};
  return evaluate(ch, 2);
}

// Always a full evaluation, whatever the kernel.
double DeltaCriterion::full_value(Index i, Index j, double a) {
  const Change ch[1] = {change(i, j, a)};
  return generic_value(ch, 1);
}

// No kernel keeps the change: a_ and the caches stay as bind left them, so each call is measured
// against the bound matrix.
double DeltaCriterion::evaluate(const Change* ch, int n) {
  switch (kernel_) {
    case Kernel::kConstant:
      return value_;
    case Kernel::kCrawfer:
      return crawfer_value(ch, n);
    case Kernel::kGeomin:
      return geomin_value(ch, n);
    case Kernel::kMinent1:
      return minent1_value(ch, n);
    case Kernel::kInfomax:
      return infomax_value(ch, n);
    case Kernel::kTarget:
      return target_value(ch, n);
    case Kernel::kGeneric:
      break;
  }
  return generic_value(ch, n);
}

double DeltaCriterion::crawfer_value(const Change* ch, int n) const {
  // s = a^2 changes by ds; F3 by (s + ds)^2 - s^2, F1 and F2 by the same change of the
  // squares of the changed rows' and columns' sums (one sum for two changes in one row or
  // column).
  double ds[2];
  double d3 = 0.0;
  for (int c = 0; c < n; ++c) {
    const double s0 = ch[c].from * ch[c].from;
    const double s1 = ch[c].to * ch[c].to;
    ds[c] = s1 - s0;
    d3 += square_change(s0, ds[c]);
  }
  const double* r = rows_.data();
  const double* cs = cols_.data();
  double d1;
  double d2;
  if (n == 1) {
    // Example with kappa 0: a row sum of 1 that holds a = 0.5 changed to 1 gives ds = 0.75 and d1
    // = 0.75 * (2 + 0.75) = 2.0625 = 1.75^2 - 1, and d3 = 0.75 * (0.5 + 0.75) = 0.9375 = 1 -
    // 0.0625.
    d1 = square_change(r[ch[0].i], ds[0]);
    d2 = square_change(cs[ch[0].j], ds[0]);
  } else {
    // The change of a squared sum is not the sum of the separate changes, so two changes in one
    // row are applied to that row's sum together.
    d1 = ch[0].i == ch[1].i ? square_change(r[ch[0].i], ds[0] + ds[1])
                            : square_change(r[ch[0].i], ds[0]) + square_change(r[ch[1].i], ds[1]);
    d2 = ch[0].j == ch[1].j ? square_change(cs[ch[0].j], ds[0] + ds[1])
                            : square_change(cs[ch[0].j], ds[0]) + square_change(cs[ch[1].j], ds[1]);
  }
  // kappa_ lies in [0, 1] here, because bind sends other kappas to kConstant.
  return value_ + (((1.0 - kappa_) * d1 + kappa_ * d2) - d3);
}

double DeltaCriterion::geomin_value(const Change* ch, int n) {
  // The changed rows' terms, each formed anew from the row with its changes.
  double delta = 0.0;
  for (int c = 0; c < n; ++c) {
    if (c == 1 && ch[1].i == ch[0].i) break;  // the same row, done with the first change
    const Index i = ch[c].i;
    double* row = row_.data();
    // The row is rebuilt from a_, which holds the bound values, then every change in that row is
    // written over it.
    for (Index j = 0; j < m_; ++j) row[j] = a_.data()[j * p_ + i];
    for (int d = 0; d < n; ++d) {
      if (ch[d].i == i) row[ch[d].j] = ch[d].to;
    }
    delta += geomin_row(row, 0, 1, m_, par_, inv_m_) - rows_.data()[i];
  }
  return value_ + delta;
}

// The changes of the squares, of their entropies and of the total, shared by the entropy
// criteria. False when the total has lost most of its digits to cancellation (the changed
// loadings carried nearly all of it), so that the caller evaluates in full.
bool DeltaCriterion::entropy_changes(
    const Change* ch, int n, double* ds, double* de, double& total) const {
  total = total_;
  for (int c = 0; c < n; ++c) {
    const double s1 = entropy_square(ch[c].to);
    ds[c] = s1 - entropy_square(ch[c].from);
    de[c] = entropy(s1) - elem_e_.data()[ch[c].k];
    total += ds[c];
  }
  // The test is also false when the new total is NaN.
  return total > kCancelled * total_;
}

double DeltaCriterion::minent1_value(const Change* ch, int n) {
  double ds[2];
  double de[2];
  double total;
  if (!entropy_changes(ch, n, ds, de, total)) return generic_value(ch, n);
  double nsum = esum_;
  double ecols = ecols_;
  for (int c = 0; c < n; ++c) {
    if (c == 1 && ch[1].j == ch[0].j) break;  // the same column, done with the first change
    const Index j = ch[c].j;
    const bool both = c == 0 && n == 2 && ch[1].j == j;
    const double cold = cols_.data()[j];
    const double cnew = cold + (both ? ds[0] + ds[1] : ds[c]);
    // A column that the changes (nearly) empty is added anew by the whole evaluation.
    if (!(cnew > kCancelled * cold)) return generic_value(ch, n);
    const double enew = col_esum_.data()[j] + (both ? de[0] + de[1] : de[c]);
    // entropy_of_shares turns the column's summed element entropies into the summed entropies of
    // its shares.
    nsum += entropy_of_shares(enew, cnew) - col_n_.data()[j];
    ecols += entropy(cnew) - col_e_.data()[j];
  }
  // d, the sum over columns of e(c / total), is formed from the summed column entropies by the
  // same identity; the same 1e-10 rule as in minent1 follows.
  const double d = entropy_of_shares(ecols, total);
  if (std::fabs(d) < 1e-10) return 0.0;
  return nsum / d;
}

double DeltaCriterion::infomax_value(const Change* ch, int n) {
  double ds[2];
  double de[2];
  double total;
  if (!entropy_changes(ch, n, ds, de, total)) return generic_value(ch, n);
  // es, er and ec are the summed element, row and column entropies of the squares;
  // entropy_of_shares turns each into the summed entropies of the shares of the new total, as
  // infomax forms them.
  const double es = n == 1 ? esum_ + de[0] : esum_ + (de[0] + de[1]);
  const double* r = rows_.data();
  const double* cs = cols_.data();
  const double* re = row_e_.data();
  const double* ce = col_e_.data();
  double er = erows_;
  double ec = ecols_;
  if (n == 1) {
    er += entropy(r[ch[0].i] + ds[0]) - re[ch[0].i];
    ec += entropy(cs[ch[0].j] + ds[0]) - ce[ch[0].j];
  } else {
    const Index i0 = ch[0].i, i1 = ch[1].i, j0 = ch[0].j, j1 = ch[1].j;
    er += i0 == i1 ? entropy(r[i0] + (ds[0] + ds[1])) - re[i0]
                   : (entropy(r[i0] + ds[0]) - re[i0]) + (entropy(r[i1] + ds[1]) - re[i1]);
    ec += j0 == j1 ? entropy(cs[j0] + (ds[0] + ds[1])) - ce[j0]
                   : (entropy(cs[j0] + ds[0]) - ce[j0]) + (entropy(cs[j1] + ds[1]) - ce[j1]);
  }
  return std::log(static_cast<double>(m_)) - entropy_of_shares(es, total) +
         entropy_of_shares(er, total) + entropy_of_shares(ec, total);
}

// T_ and W_ are not null here, since bind chooses kTarget only then.
double DeltaCriterion::target_value(const Change* ch, int n) const {
  double delta = 0.0;
  for (int c = 0; c < n; ++c) {
    if (W_->data()[ch[c].k] == 0) continue;
    const double t = T_->data()[ch[c].k];
    const double d0 = ch[c].from - t;
    const double d1 = ch[c].to - t;
    delta += d1 * d1 - d0 * d0;
  }
  return value_ + delta;
}

// Writes the changes into a_, evaluates in full and restores them in reverse order, so a_ again
// holds the bound matrix.
double DeltaCriterion::generic_value(const Change* ch, int n) {
  for (int c = 0; c < n; ++c) a_.data()[ch[c].k] = ch[c].to;
  const double v = critval(crit_, a_, par_, T_, W_);
  for (int c = n - 1; c >= 0; --c) a_.data()[ch[c].k] = ch[c].from;
  return v;
}

}  // namespace kelm::rotation
