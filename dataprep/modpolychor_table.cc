// The two-way table of one pair of ordinal variables, its thresholds, its likelihood and its
// polychoric correlation.

#include "dataprep/modpolychor_table.h"

#include <cmath>

#include "dataprep/modpolychor_normal.h"
#include "dataprep/modpolychor_search.h"

namespace kelm::dataprep {

namespace {

// Stands in for the infinite outer thresholds: the normal density there underflows to exactly 0,
// so those corners add nothing to a derivative.
constexpr double kThresholdEnd = 1e10;
// Floor for a cell probability before its logarithm is taken, so a cell that is 0 or rounds below
// 0 keeps the likelihood finite.
constexpr double kProbabilityFloor = 1e-20;
// func evaluates the cells at most this far from 0 and scores any rho beyond it as kOutside, which
// keeps the line search inside (-1, 1).
constexpr double kRhoBound = 0.999;
constexpr double kOutside = 1e30;

// The cell probabilities and derivatives one cell at a time, exactly as bvn and d2norm give
// them; used for tables with a single row or column, which the fast path does not cover.
void update_by_cells(PolychoricData& s, double rho) {
  for (std::int32_t j = 1; j <= s.ncol; ++j) {
    for (std::int32_t i = 1; i <= s.nrow; ++i) {
      std::array<std::int32_t, 2> kinds = {kBothLimits, kBothLimits};
      // A one-row or one-column table has i == 1 == nrow, and the kNoUpper assignment below then
      // wins: that side runs from -1e10 up to plus infinity, in effect the whole line.
      if (i == 1) kinds[0] = kNoLower;
      if (j == 1) kinds[1] = kNoLower;
      if (i == s.nrow) kinds[0] = kNoUpper;
      if (j == s.ncol) kinds[1] = kNoUpper;
      const std::array<double, 2> lower = {s.thresholdr[i - 1], s.thresholdc[j - 1]};
      const std::array<double, 2> upper = {s.thresholdr[i], s.thresholdc[j]};
      const std::size_t k = s.at(i, j);
      s.probabilities[k] = bvn(lower, upper, kinds, rho);
      const double h00 = d2norm(s.thresholdr[i - 1], s.thresholdc[j - 1], rho);
      const double h01 = d2norm(s.thresholdr[i - 1], s.thresholdc[j], rho);
      const double h10 = d2norm(s.thresholdr[i], s.thresholdc[j - 1], rho);
      const double h11 = d2norm(s.thresholdr[i], s.thresholdc[j], rho);
      // The derivative of a rectangle probability with respect to rho is the signed sum of the
      // bivariate density at its four corners; corners at the +-1e10 ends give 0.
      s.derivatives[k] = ((h11 + h00) - h01) - h10;
    }
  }
}

}  // namespace

void contingency1(std::span<const std::int32_t> first,
                  std::span<const std::int32_t> second,
                  TwoWayTable& twoway,
                  std::int32_t& nrow,
                  std::int32_t& ncol,
                  std::int32_t& tableflag) {
  KELM_ASSERT(first.size() == second.size());
  // Every table starts as estimated; table_cor later chooses the other flags.
  tableflag = kTableEstimated;
  twoway.cells.fill(0);
  // No cases leaves a 0 by 0 table with every cell cleared.
  if (first.empty()) {
    nrow = 0;
    ncol = 0;
    return;
  }
  std::int64_t lo1, hi1, lo2, hi2;
  smallest_largest(first, lo1, hi1);
  smallest_largest(second, lo2, hi2);
  // Categories map from the smallest value upwards: values 2 to 5 give four rows, with value 2 in
  // row 1.
  nrow = static_cast<std::int32_t>(hi1 - lo1 + 1);
  ncol = static_cast<std::int32_t>(hi2 - lo2 + 1);
  KELM_ASSERT(hi1 - lo1 + 1 <= twoway.rows && hi2 - lo2 + 1 <= twoway.cols);
  for (std::size_t k = 0; k < first.size(); ++k) {
    ++twoway(static_cast<std::int32_t>(first[k] - lo1 + 1),
             static_cast<std::int32_t>(second[k] - lo2 + 1));
  }

  // Rows without cases: the new position of every row, then the kept rows moved up.
  std::array<std::int32_t, kMaxCategories + 1> index{};
  std::int32_t removed = 0;
  // Each empty row sets its own entry to 0 and shifts every later row up by one. With row 2 of 4
  // empty the entries become 1, 0, 2, 3.
  for (std::int32_t i = 1; i <= nrow; ++i) index[i] = i;
  for (std::int32_t i = 1; i <= nrow; ++i) {
    std::int64_t sum = 0;
    for (std::int32_t j = 1; j <= twoway.cols; ++j) sum += twoway(i, j);
    if (sum == 0) {
      index[i] = 0;
      ++removed;
      for (std::int32_t k = i + 1; k <= nrow; ++k) --index[k];
    }
  }
  // Moving in increasing order is sound because a kept row never moves down, so no row is
  // overwritten before it has been read. Rows past the new nrow keep their old counts.
  for (std::int32_t i = 1; i <= nrow; ++i) {
    if (index[i] != 0 && index[i] != i) {
      for (std::int32_t j = 1; j <= twoway.cols; ++j) twoway(index[i], j) = twoway(i, j);
    }
  }
  nrow -= removed;

  // Columns the same way.
  removed = 0;
  for (std::int32_t j = 1; j <= ncol; ++j) index[j] = j;
  for (std::int32_t j = 1; j <= ncol; ++j) {
    std::int64_t sum = 0;
    // This sums over every stored row, including those left behind by the row pass; each of those
    // is either zero or a copy of a kept row, so a column still sums to 0 exactly when it is
    // empty.
    for (std::int32_t i = 1; i <= twoway.rows; ++i) sum += twoway(i, j);
    if (sum == 0) {
      index[j] = 0;
      ++removed;
      for (std::int32_t k = j + 1; k <= ncol; ++k) --index[k];
    }
  }
  for (std::int32_t j = 1; j <= ncol; ++j) {
    if (index[j] != 0 && index[j] != j) {
      for (std::int32_t i = 1; i <= twoway.rows; ++i) twoway(i, index[j]) = twoway(i, j);
    }
  }
  ncol -= removed;
}

void threshold(std::int32_t nrow,
               std::int32_t ncol,
               std::span<const double> counts,
               std::span<double> thr,
               std::span<double> thc) {
  KELM_ASSERT(counts.size() >= static_cast<std::size_t>(nrow * ncol));
  KELM_ASSERT(thr.size() > static_cast<std::size_t>(nrow) &&
              thc.size() > static_cast<std::size_t>(ncol));
  std::array<double, kMaxCategories> row{};
  std::array<double, kMaxCategories> column{};
  // The outer thresholds stand for minus and plus infinity.
  thc[0] = -kThresholdEnd;
  thr[0] = -kThresholdEnd;
  thr[static_cast<std::size_t>(nrow)] = kThresholdEnd;
  thc[static_cast<std::size_t>(ncol)] = kThresholdEnd;
  const auto cell = [&](std::int32_t i, std::int32_t j) {
    // Counts are stored column by column: cell (i, j) is at (j - 1) nrow + (i - 1).
    return counts[static_cast<std::size_t>((j - 1) * nrow + (i - 1))];
  };
  double total = 0.0;
  for (std::int32_t j = 1; j <= ncol; ++j) {
    for (std::int32_t i = 1; i <= nrow; ++i) total += cell(i, j);
  }
  for (std::int32_t i = 1; i <= nrow; ++i) {
    for (std::int32_t j = 1; j <= ncol; ++j) row[i - 1] += cell(i, j);
  }
  for (std::int32_t i = 1; i <= nrow; ++i) row[i - 1] /= total;
  for (std::int32_t j = 1; j <= ncol; ++j) {
    for (std::int32_t i = 1; i <= nrow; ++i) column[j - 1] += cell(i, j);
  }
  for (std::int32_t j = 1; j <= ncol; ++j) column[j - 1] /= total;
  std::int32_t fault = 0;
  double running = 0.0;
  // Each inner threshold is the normal deviate of the cumulative marginal proportion. Row
  // proportions 0.25, 0.5 and 0.25 give cumulative 0.25 and 0.75, so thresholds near -0.674 and
  // 0.674; the last category needs none.
  for (std::int32_t i = 1; i <= nrow - 1; ++i) {
    running += row[i - 1];
    thr[static_cast<std::size_t>(i)] = ppnd16(running, fault);
  }
  running = 0.0;
  for (std::int32_t j = 1; j <= ncol - 1; ++j) {
    running += column[j - 1];
    thc[static_cast<std::size_t>(j)] = ppnd16(running, fault);
  }
}

void get_thresholds(PolychoricData& s,
                    const TwoWayTable& twoway,
                    std::int32_t nrow,
                    std::int32_t ncol) {
  // Each pair is loaded once before table_cor, which clears loaded again.
  KELM_ASSERT(!s.loaded && !s.estimating);
  KELM_ASSERT(nrow >= 1 && nrow <= twoway.rows && ncol >= 1 && ncol <= twoway.cols);
  s.nrow = nrow;
  s.ncol = ncol;
  s.loaded = true;
  for (std::int32_t j = 1; j <= ncol; ++j) {
    for (std::int32_t i = 1; i <= nrow; ++i) s.table[s.at(i, j)] = twoway(i, j);
  }
  const std::size_t cells = static_cast<std::size_t>(nrow * ncol);
  // The likelihood reads the counts as doubles in xncell, which table_cor may later raise by a
  // correction.
  for (std::size_t k = 0; k < cells; ++k) s.xncell[k] = static_cast<double>(s.table[k]);
  threshold(nrow,
            ncol,
            std::span<const double>(s.xncell.data(), cells),
            std::span<double>(s.thresholdr.data(), static_cast<std::size_t>(nrow) + 1),
            std::span<double>(s.thresholdc.data(), static_cast<std::size_t>(ncol) + 1));
  // The tail areas of the inner thresholds depend only on the table, so they are computed here
  // once; update passes them to bvnu_prepared at every trial rho.
  for (std::int32_t i = 1; i < nrow; ++i) {
    s.phi_neg_r[i] = phi(-s.thresholdr[i]);
    s.phi_pos_r[i] = phi(s.thresholdr[i]);
  }
  for (std::int32_t j = 1; j < ncol; ++j) {
    s.phi_neg_c[j] = phi(-s.thresholdc[j]);
    s.phi_pos_c[j] = phi(s.thresholdc[j]);
  }
}

void cor_start(std::span<const double> counts,
               std::int32_t rows,
               std::int32_t cols,
               double& start,
               std::int32_t& flag) {
  KELM_ASSERT(counts.size() >= static_cast<std::size_t>(rows * cols));
  std::array<double, kMaxCategories> rsum{};
  std::array<double, kMaxCategories> csum{};
  double n = 0.0;
  double sxy = 0.0;
  for (std::int32_t j = 1; j <= cols; ++j) {
    for (std::int32_t i = 1; i <= rows; ++i) {
      const double x = counts[static_cast<std::size_t>((j - 1) * rows + (i - 1))];
      // Empty or non-positive cells add nothing to any sum.
      if (!(x > 0.0)) continue;
      // Scores are the category numbers themselves, so r is the Pearson correlation of the row and
      // column indices weighted by counts.
      const double xproduct = static_cast<double>(i) * static_cast<double>(j);
      rsum[i - 1] += x;
      csum[j - 1] += x;
      n += x;
      sxy += x * xproduct;
    }
  }
  double sx = 0.0, sxx = 0.0, sy = 0.0, syy = 0.0;
  for (std::int32_t i = 1; i <= rows; ++i) {
    const double di = static_cast<double>(i);
    sx += di * rsum[i - 1];
    sxx += di * di * rsum[i - 1];
  }
  for (std::int32_t j = 1; j <= cols; ++j) {
    const double dj = static_cast<double>(j);
    sy += dj * csum[j - 1];
    syy += dj * dj * csum[j - 1];
  }
  // vx and vy are sums of squared deviations; either near 0 means all cases fall in one category
  // of that variable, and start is left unset.
  const double vx = sxx - sx * sx / n;
  const double vy = syy - sy * sy / n;
  if (vx < 1e-10 || vy < 1e-10) {
    flag = kTableNoSpread;
    return;
  }
  const double r = (sxy - sx * sy / n) / std::sqrt(vx * vy);
  start = r;
  // Counts 5, 0, 0, 5 in a 2 by 2 table give sxy less sx sy / n = 25 - 22.5 = 2.5 and vx = vy =
  // 2.5, so r = 1 and the plus-one flag.
  flag = std::fabs(r + 1.0) < 1e-8 ? kTableMinusOne : kTableEstimated;
  if (std::fabs(r - 1.0) < 1e-8) flag = kTablePlusOne;
}

void update(PolychoricData& s, double rho) {
  const std::int32_t nr = s.nrow;
  const std::int32_t nc = s.ncol;
  // The shared orthant grid below needs at least one inner threshold on each side.
  if (nr < 2 || nc < 2) {
    update_by_cells(s, rho);
    return;
  }
  const auto& tr = s.thresholdr;
  const auto& tc = s.thresholdc;

  // Upper-orthant probabilities of the corners, each once: P(a, b) at (tr(a), tc(b)) for the
  // inner thresholds; NR(a) at (-tr(a), -tc(1)) and NC(b) at (-tr(1), -tc(b)) for the cells of
  // the first column and row; the two cells that pass -rho.
  detail::BvnuRule rule;
  detail::prepare_bvnu(rho, rule);
  std::array<double, (kMaxCategories - 1) * (kMaxCategories - 1)> pc;
  // The inner-threshold orthants are stored column by column with leading dimension nr - 1.
  const auto P = [&pc, nr](std::int32_t a, std::int32_t b) -> double& {
    return pc[static_cast<std::size_t>((b - 1) * (nr - 1) + (a - 1))];
  };
  for (std::int32_t b = 1; b < nc; ++b) {
    for (std::int32_t a = 1; a < nr; ++a) {
      P(a, b) =
          detail::bvnu_prepared(tr[a], tc[b], s.phi_neg_r[a], s.phi_neg_c[b], s.phi_pos_c[b], rule);
    }
  }
  std::array<double, kMaxCategories> nrv;
  std::array<double, kMaxCategories> ncv;
  for (std::int32_t a = 1; a < nr; ++a) {
    // Negating both limits keeps the correlation, so nrv[a] = P(X <= tr(a), Y <= tc(1)): the
    // lower-left orthant that the first column's cells are differences of.
    nrv[a] =
        detail::bvnu_prepared(-tr[a], -tc[1], s.phi_pos_r[a], s.phi_pos_c[1], s.phi_neg_c[1], rule);
  }
  // Both are the orthant at (-tr(1), -tc(1)), which is also cell (1, 1) itself.
  ncv[1] = nrv[1];
  for (std::int32_t b = 2; b < nc; ++b) {
    ncv[b] =
        detail::bvnu_prepared(-tr[1], -tc[b], s.phi_pos_r[1], s.phi_pos_c[b], s.phi_neg_c[b], rule);
  }
  detail::BvnuRule neg_rule;
  // The last-row, first-column cell and the first-row, last-column cell each have one lower and
  // one upper tail; negating one variable turns them into upper orthants at -rho.
  detail::prepare_bvnu(-rho, neg_rule);
  const double last_first = detail::bvnu_prepared(
      tr[nr - 1], -tc[1], s.phi_neg_r[nr - 1], s.phi_pos_c[1], s.phi_neg_c[1], neg_rule);
  const double first_last = detail::bvnu_prepared(
      -tr[1], tc[nc - 1], s.phi_pos_r[1], s.phi_neg_c[nc - 1], s.phi_pos_c[nc - 1], neg_rule);

  // Densities at every corner, the threshold ends included.
  const detail::D2normScale scale = detail::prepare_d2norm(rho);
  std::array<double, (kMaxCategories + 1) * (kMaxCategories + 1)> hc;
  const std::int32_t ld = nr + 1;
  const auto H = [&hc, ld](std::int32_t a, std::int32_t b) -> double& {
    return hc[static_cast<std::size_t>(b * ld + a)];
  };
  for (std::int32_t b = 0; b <= nc; ++b) {
    for (std::int32_t a = 0; a <= nr; ++a) {
      // Rows and columns 0 and nr or nc are the +-1e10 ends, whose densities are 0.
      H(a, b) = detail::d2norm_prepared(tr[a], tc[b], rho, scale);
    }
  }

  for (std::int32_t j = 1; j <= nc; ++j) {
    const std::int32_t kj = j == nc ? kNoUpper : (j == 1 ? kNoLower : kBothLimits);
    for (std::int32_t i = 1; i <= nr; ++i) {
      const std::int32_t ki = i == nr ? kNoUpper : (i == 1 ? kNoLower : kBothLimits);
      double p;
      if (ki == kBothLimits && kj == kBothLimits) {
        // Inclusion and exclusion of four upper orthants at the cell's corners; each open side
        // drops the orthants that would sit at infinity, as in the branches below.
        p = P(i - 1, j - 1) - P(i, j - 1) - P(i - 1, j) + P(i, j);
      } else if (ki == kBothLimits && kj == kNoUpper) {
        p = P(i - 1, nc - 1) - P(i, nc - 1);
      } else if (ki == kNoUpper && kj == kBothLimits) {
        p = P(nr - 1, j - 1) - P(nr - 1, j);
      } else if (ki == kBothLimits && kj == kNoLower) {
        p = nrv[i] - nrv[i - 1];
      } else if (ki == kNoLower && kj == kBothLimits) {
        p = ncv[j] - ncv[j - 1];
      } else if (ki == kNoUpper && kj == kNoLower) {
        p = last_first;
      } else if (ki == kNoLower && kj == kNoUpper) {
        p = first_last;
      } else if (ki == kNoUpper && kj == kNoUpper) {
        p = P(nr - 1, nc - 1);
      } else {
        p = nrv[1];
      }
      // The limits are formed only for the few cells that may be integrated.
      if (p < kSmallRectangle) {
        p = detail::refine_small_rectangle(
            p, {tr[i - 1], tc[j - 1]}, {tr[i], tc[j]}, {ki, kj}, rho);
      }
      const std::size_t k = s.at(i, j);
      s.probabilities[k] = p;
      // The same corner sum as update_by_cells, now read from the shared density grid.
      s.derivatives[k] = ((H(i, j) + H(i - 1, j - 1)) - H(i - 1, j)) - H(i, j - 1);
    }
  }
}

double func(PolychoricData& s, double rho) {
  // The cells are always evaluated at a correlation inside the bound, so update never meets |rho|
  // >= 1.
  double r = rho > kRhoBound ? kRhoBound : rho;
  if (rho < -kRhoBound) r = -kRhoBound;
  update(s, r);
  const std::size_t cells = static_cast<std::size_t>(s.nrow * s.ncol);
  double sum = 0.0;
  for (std::size_t k = 0; k < cells; ++k) {
    // The floor is written back into the table, so the probabilities left in s are those that
    // entered the logarithm.
    if (s.probabilities[k] < kProbabilityFloor) s.probabilities[k] = kProbabilityFloor;
    sum += s.xncell[k] * std::log(s.probabilities[k]);
  }
  // Outside the bound the cells are still updated, but the search is given a value far worse than
  // any inside.
  if (rho > kRhoBound || rho < -kRhoBound) return kOutside;
  return -sum;
}

double dfunc(PolychoricData& s, double rho) {
  // Unlike func, dfunc passes rho to update unclamped.
  update(s, rho);
  const std::size_t cells = static_cast<std::size_t>(s.nrow * s.ncol);
  double sum = 0.0;
  for (std::size_t k = 0; k < cells; ++k) {
    // A floored cell adds the constant xncell ln(1e-20) to func: its derivative is 0. This also
    // keeps a probability of exactly 0 from making the sum infinite.
    if (s.probabilities[k] < kProbabilityFloor) continue;
    sum += (s.xncell[k] / s.probabilities[k]) * s.derivatives[k];
  }
  return -sum;
}

// The second start point of the bracket lies 0.01 towards 0: 0.3 gives 0.29, and 0 gives 0.01.
double first_bracket_point(double b) { return b > 0.0 ? b - 0.01 : b + 0.01; }

double clip_bracket_end(double c) {
  // Only ends beyond +-1 are pulled back; an end between 0.999 and 1 stays.
  if (c > 1.0) return 0.999;
  if (c < -1.0) return -0.999;
  return c;
}

void table_cor(PolychoricData& s, double& cor, std::int32_t& flag) {
  KELM_ASSERT(s.loaded && !s.estimating);
  flag = kTableEstimated;
  s.estimating = true;
  const std::size_t cells = static_cast<std::size_t>(s.nrow * s.ncol);
  const std::span<const double> counts(s.xncell.data(), cells);
  double b = 0.0;
  cor_start(counts, s.nrow, s.ncol, b, flag);
  if (flag == kTableMinusOne || flag == kTablePlusOne || flag == kTableNoSpread) {
    // No spread: no correlation can be estimated; 0.0 keeps the matrix defined.
    cor = flag == kTableNoSpread ? 0.0 : b;
    s.estimating = false;
    // Cleared on every return, so the next pair needs get_thresholds again.
    s.loaded = false;
    return;
  }
  // With any empty cell, every cell gains 1 / (rows x cols); a 3 by 4 table adds 1/12 to each, one
  // case in all.
  const double e = 1.0 / static_cast<double>(s.nrow * s.ncol);
  for (std::size_t k = 0; k < cells; ++k) {
    // Emptiness is judged on the integer counts, not on xncell.
    if (s.table[k] == 0) {
      flag = kTableCorrected;
      break;
    }
  }
  if (flag == kTableCorrected) {
    for (std::size_t k = 0; k < cells; ++k) s.xncell[k] += e;
    // counts views xncell, so the new start uses the corrected counts; the flag it sets is then
    // overridden.
    cor_start(counts, s.nrow, s.ncol, b, flag);
    flag = kTableCorrected;
  }
  double a = first_bracket_point(b);
  double c = 0.0, fa = 0.0, fb = 0.0, fc = 0.0;
  mnbrak(s, a, b, c, fa, fb, fc);
  c = clip_bracket_end(c);
  double xmin = 0.0;
  (void)dbrent(s, a, b, c, 1e-8, xmin);
  cor = xmin;
  s.estimating = false;
  s.loaded = false;
}

}  // namespace kelm::dataprep
