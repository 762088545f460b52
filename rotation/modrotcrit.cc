#include "rotation/modrotcrit.h"

#include <array>
#include <cmath>
#include <cstring>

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

double crawfer_combine(double kappa, double f1, double f2, double f3) {
  if (kappa > 1.0 || kappa < 0.0) return 0.0;
  return (1.0 - kappa) * f1 + kappa * f2 - f3;
}

}  // namespace

std::optional<Criterion> find_criterion(const util::CritName& name) {
  for (const TableEntry& e : kTable) {
    if (name == e.name) return e.crit;
  }
  return std::nullopt;
}

bool is_criterion_name(const util::CritName& name) { return find_criterion(name).has_value(); }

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

double entropy(double x) {
  if (x > 0.0 || std::isnan(x)) return x * std::log(x);
  return 0.0;
}

double crawfer(const ColMat& A, double kappa) {
  const Index p = A.rows();
  const Index m = A.cols();
  util::Vec r(p, 0.0);
  double f2 = 0.0;
  double f3 = 0.0;
  for (Index j = 1; j <= m; ++j) {
    const double* a = A.col(j);
    double c = 0.0;
    for (Index i = 0; i < p; ++i) {
      const double s = a[i] * a[i];
      r.data()[i] += s;
      c += s;
      f3 += s * s;
    }
    f2 += c * c;
  }
  double f1 = 0.0;
  for (Index i = 0; i < p; ++i) f1 += r.data()[i] * r.data()[i];
  return crawfer_combine(kappa, f1, f2, f3);
}

double minent1(const ColMat& A) {
  const Index p = A.rows();
  const Index m = A.cols();
  ColMat lsq(p, m);
  double total = 0.0;
  for (Index k = 0; k < A.size(); ++k) {
    lsq.data()[k] = A.data()[k] * A.data()[k];
    total += lsq.data()[k];
  }
  if (!(total > 0.0)) return 0.0;  // all loadings zero: no shares at all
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

double infomax(const ColMat& A) {
  const Index p = A.rows();
  const Index m = A.cols();
  util::Vec r(p, 0.0);
  util::Vec c(m, 0.0);
  double total = 0.0;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      const double s = A(i, j) * A(i, j);
      r(i) += s;
      c(j) += s;
      total += s;
    }
  }
  if (!(total > 0.0)) return 0.0;  // all loadings zero
  const double inv_total = 1.0 / total;
  double rsum = 0.0;
  for (Index i = 1; i <= p; ++i) rsum += entropy(r(i) * inv_total);
  double csum = 0.0;
  for (Index j = 1; j <= m; ++j) csum += entropy(c(j) * inv_total);
  double esum = 0.0;
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j <= m; ++j) esum += entropy(A(i, j) * A(i, j) * inv_total);
  }
  return std::log(static_cast<double>(m)) - esum + rsum + csum;
}

double geomin(const ColMat& A, double epsilon) {
  const Index p = A.rows();
  const Index m = A.cols();
  const double inv_m = 1.0 / static_cast<double>(m);
  double value = 0.0;
  for (Index i = 1; i <= p; ++i) {
    double prod = 1.0;
    for (Index j = 1; j <= m; ++j) prod *= A(i, j) * A(i, j) + epsilon;
    value += std::pow(prod, inv_m);
  }
  return value;
}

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

double getfval_minus1(
    const util::CritName& name, const ColMat& A, double par, const ColMat* T, const IntMat* W) {
  return getfval(name, A, par, T, W).value_or(-1.0);
}

// ---------------------------------------------------------------------------------------------
// Two-column evaluation

PairCriterion::PairCriterion(Criterion crit, double par, const ColMat* T, const IntMat* W)
    : crit_(crit), par_(par), T_(T), W_(W) {}

void PairCriterion::bind(const ColMat& A, Index ci, Index cj) {
  KELM_ASSERT(ci >= 1 && ci <= A.cols() && cj >= 1 && cj <= A.cols() && ci != cj);
  p_ = A.rows();
  m_ = A.cols();
  ci_ = ci;
  cj_ = cj;
  if (is_crawford_ferguson(crit_)) {
    kernel_ = Kernel::kCrawfer;
    kappa_ = cf_kappa(crit_, p_, m_, par_);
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
    kernel_ = Kernel::kGeneric;
    work_ = A;
  }
}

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
  std::memcpy(work_.col(ci_), x, static_cast<std::size_t>(p_) * sizeof(double));
  std::memcpy(work_.col(cj_), y, static_cast<std::size_t>(p_) * sizeof(double));
  return critval(crit_, work_, par_, T_, W_);
}

}  // namespace kelm::rotation
