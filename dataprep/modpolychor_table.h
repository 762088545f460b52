#pragma once

// The two-way table of one pair of ordinal variables and its polychoric correlation: the table
// from two columns of codes (contingency1), the state of the table under estimation
// (PolychoricData, owned by the caller: the pair loop holds one for all its pairs) with its
// thresholds (get_thresholds, threshold), the start value (cor_start), the table likelihood
// (update, func, dfunc) and the estimate (table_cor). Internal to modpolychor; declared here
// for its tests and its benchmark.
//
// Tables are small (at most 10 x 10), stored column by column in fixed arrays, indexed from 1;
// nothing here allocates, so the pair loop runs without touching the heap.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/assert.h"

namespace kelm::dataprep {

// Largest span of the codes of one ordinal variable (largest - smallest + 1).
inline constexpr std::int32_t kMaxCategories = 10;
inline constexpr std::size_t kMaxCells = kMaxCategories * kMaxCategories;

// tableflag: how the correlation of one table was obtained.
inline constexpr std::int32_t kTableEstimated = 0;
inline constexpr std::int32_t kTableNoSpread = -10000;   // one variable has a single category
inline constexpr std::int32_t kTableMinusOne = -20000;   // start value within 1e-8 of -1
inline constexpr std::int32_t kTablePlusOne = -30000;    // start value within 1e-8 of +1
inline constexpr std::int32_t kTableCorrected = -40000;  // empty cell corrected, then estimated

// A two-way table of counts with a declared shape of rows x cols (at most 10 x 10), element
// (i, j) at position (j - 1) rows + (i - 1).
struct TwoWayTable {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::array<std::int32_t, kMaxCells> cells{};

  void declare(std::int32_t r, std::int32_t c) {
    KELM_ASSERT(r >= 0 && r <= kMaxCategories && c >= 0 && c <= kMaxCategories);
    rows = r;
    cols = c;
  }
  std::int32_t& operator()(std::int32_t i, std::int32_t j) {
    KELM_ASSERT(i >= 1 && i <= rows && j >= 1 && j <= cols);
    return cells[static_cast<std::size_t>((j - 1) * rows + (i - 1))];
  }
  std::int32_t operator()(std::int32_t i, std::int32_t j) const {
    KELM_ASSERT(i >= 1 && i <= rows && j >= 1 && j <= cols);
    return cells[static_cast<std::size_t>((j - 1) * rows + (i - 1))];
  }
};

// The smallest and the largest of the codes v (at least one), in 64 bits so that their span
// largest - smallest + 1 never overflows.
inline void smallest_largest(std::span<const std::int32_t> v, std::int64_t& lo, std::int64_t& hi) {
  KELM_ASSERT(!v.empty());
  lo = v[0];
  hi = v[0];
  for (const std::int32_t x : v) {
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
}

// contingency1(first, second, twoway, nrow, ncol, tableflag): counts the cases of the pair in
// twoway (rows: the codes of `first` from its smallest to its largest, columns likewise for
// `second`; the whole declared shape is zeroed first and must hold both spans), then removes
// every row and column without cases, keeping the categories in increasing order of code. The
// reduced table is the leading nrow x ncol block; tableflag is set to 0. Both value arrays
// have the same length N; N = 0 gives an empty table (nrow = ncol = 0).
void contingency1(std::span<const std::int32_t> first,
                  std::span<const std::int32_t> second,
                  TwoWayTable& twoway,
                  std::int32_t& nrow,
                  std::int32_t& ncol,
                  std::int32_t& tableflag);

// The state of one table under estimation, handed as s to the routines below (a new one holds
// no table, both sizes 0). Matrices are nrow x ncol, element (i, j) at
// position (j - 1) nrow + (i - 1); the thresholds are indexed 0..nrow and 0..ncol, with the
// ends -1e10 and +1e10 standing for minus and plus infinity.
struct PolychoricData {
  std::int32_t nrow = 0;
  std::int32_t ncol = 0;
  bool loaded = false;      // table, thresholdr, thresholdc and xncell hold the current table
  bool estimating = false;  // probabilities and derivatives are in use (inside table_cor)
  std::array<std::int32_t, kMaxCells> table{};
  std::array<double, kMaxCategories + 1> thresholdr{};
  std::array<double, kMaxCategories + 1> thresholdc{};
  std::array<double, kMaxCells> probabilities{};
  std::array<double, kMaxCells> derivatives{};
  std::array<double, kMaxCells> xncell{};
  // Normal probabilities of the inner thresholds, Phi(-t) and Phi(t), set with them.
  std::array<double, kMaxCategories + 1> phi_neg_r{}, phi_pos_r{};
  std::array<double, kMaxCategories + 1> phi_neg_c{}, phi_pos_c{};

  std::size_t at(std::int32_t i, std::int32_t j) const {
    KELM_ASSERT(i >= 1 && i <= nrow && j >= 1 && j <= ncol);
    return static_cast<std::size_t>((j - 1) * nrow + (i - 1));
  }
};

// get_thresholds(s, twoway, nrow, ncol): loads the leading nrow x ncol block of twoway as the
// table of s (counts as integers and as reals) and computes the thresholds of its row and
// column variables from the margins. Precondition: s holds no table.
void get_thresholds(PolychoricData& s,
                    const TwoWayTable& twoway,
                    std::int32_t nrow,
                    std::int32_t ncol);

// threshold(nrow, ncol, counts, thr, thc): thr(i) = inverse normal of the proportion of cases in
// rows 1..i, i = 1..nrow-1, with thr(0) = -1e10 and thr(nrow) = +1e10; thc likewise for the
// columns. counts is nrow x ncol, column by column; thr and thc hold nrow + 1 and ncol + 1
// values.
void threshold(std::int32_t nrow,
               std::int32_t ncol,
               std::span<const double> counts,
               std::span<double> thr,
               std::span<double> thc);

// cor_start(counts, rows, cols, start, flag): the product-moment correlation of the row and
// column numbers weighted by the counts (rows x cols, column by column). flag is -10000 (start
// not assigned) when the corrected sum of squares of either is below 1e-10, else -20000 or
// -30000 when the start value is within 1e-8 of -1 or +1, else 0.
void cor_start(std::span<const double> counts,
               std::int32_t rows,
               std::int32_t cols,
               double& start,
               std::int32_t& flag);

// The model probability of every cell of the table of s at the correlation rho, and its
// derivative with respect to rho, into s.probabilities and s.derivatives. Corners shared by
// neighbouring cells are evaluated once; a cell whose orthant combination is below
// kSmallRectangle is integrated again (bvn_integral), so that every probability keeps its
// relative accuracy down to the floor of func. The values equal the cell-by-cell bvn and
// d2norm combinations exactly.
void update(PolychoricData& s, double rho);

// The minus log-likelihood of the table of s (counts xncell) at rho: evaluated at rho
// clamped to [-0.999, 0.999] with every probability floored at 1e-20, and 1e30 beyond that
// range.
double func(PolychoricData& s, double rho);

// The derivative at rho itself (|rho| < 1, no clamping) of the minus log-likelihood with the
// floor of func: a cell whose probability is below 1e-20 adds the constant term of its floor to
// func and nothing to the derivative, so a probability of exactly 0 leaves the result finite.
// Inside [-0.999, 0.999] this is the derivative of func wherever no cell is at its floor's edge.
double dfunc(PolychoricData& s, double rho);

// The first bracket point of the search from the start value b: b - 0.01 when b > 0, otherwise
// b + 0.01.
double first_bracket_point(double b);

// The far end c of the bracket cut back into the admissible range: 0.999 when c > 1.0, -0.999
// when c < -1.0, otherwise c itself.
double clip_bracket_end(double c);

// table_cor(s, cor, flag): the polychoric correlation of the table loaded in s by maximum
// likelihood with the thresholds held fixed; flag as listed above. A table without spread
// (-10000) gives 0.0; -20000 and -30000 give the start value; an empty cell makes every cell of
// xncell grow by 1 / (nrow ncol) before the estimate (-40000). Releases the table of s on every
// return, so that s can take the next one.
void table_cor(PolychoricData& s, double& cor, std::int32_t& flag);

}  // namespace kelm::dataprep
