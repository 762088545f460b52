// Two-way tables, thresholds, start values, the table likelihood and the polychoric correlation
// of one table.

#include "dataprep/modpolychor_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dataprep/modpolychor_normal.h"
#include "dataprep/modpolychor_search.h"
#include "tests/dataprep/modpolychor_test_support.h"
#include "tests/support/numeric.h"

namespace kelm::dataprep {
namespace {

using testsupport::fmt17;

using Ints = std::vector<std::int32_t>;
using Reals = std::vector<double>;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::int32_t span_of(const Ints& v) {
  std::int32_t lo = v[0], hi = v[0];
  for (const std::int32_t x : v) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  return hi - lo + 1;
}

// A table of rows x cols counts given row by row, as the caller's two-way table.
TwoWayTable table_of(std::int32_t rows, std::int32_t cols, const Ints& by_rows) {
  TwoWayTable t;
  t.declare(rows, cols);
  for (std::int32_t i = 1; i <= rows; ++i) {
    for (std::int32_t j = 1; j <= cols; ++j) {
      t(i, j) = by_rows[static_cast<std::size_t>((i - 1) * cols + (j - 1))];
    }
  }
  return t;
}

// Every test starts with a table state of its own that holds no table.
class PolychoricTable : public ::testing::Test {
 protected:
  void load(std::int32_t rows, std::int32_t cols, const Ints& by_rows) {
    get_thresholds(s(), table_of(rows, cols, by_rows), rows, cols);
  }
  PolychoricData& s() { return state_; }
  void reset() { state_ = PolychoricData{}; }

 private:
  PolychoricData state_;
};

// ---------------------------------------------------------------------------------------------
// contingency1

struct ContingencyCase {
  const char* name;
  Ints first, second;
  std::int32_t nrow, ncol;
  Ints counts;  // the reduced table, row by row
};

class Contingency : public ::testing::TestWithParam<ContingencyCase> {};

TEST_P(Contingency, CountsAndRemovesEmptyCategories) {
  const ContingencyCase c = GetParam();
  TwoWayTable t;
  t.declare(span_of(c.first), span_of(c.second));
  std::int32_t nrow = -1, ncol = -1, flag = 99;
  contingency1(c.first, c.second, t, nrow, ncol, flag);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(nrow, c.nrow);
  ASSERT_EQ(ncol, c.ncol);
  std::int64_t total = 0;
  for (std::int32_t i = 1; i <= nrow; ++i) {
    for (std::int32_t j = 1; j <= ncol; ++j) {
      EXPECT_EQ(t(i, j), c.counts[static_cast<std::size_t>((i - 1) * ncol + (j - 1))])
          << "cell " << i << "," << j;
      total += t(i, j);
    }
  }
  EXPECT_EQ(total, static_cast<std::int64_t>(c.first.size()));

  // Exchanging the two variables gives the transposed table.
  TwoWayTable u;
  u.declare(span_of(c.second), span_of(c.first));
  std::int32_t nrow2 = 0, ncol2 = 0;
  contingency1(c.second, c.first, u, nrow2, ncol2, flag);
  ASSERT_EQ(nrow2, ncol);
  ASSERT_EQ(ncol2, nrow);
  for (std::int32_t i = 1; i <= nrow; ++i) {
    for (std::int32_t j = 1; j <= ncol; ++j) EXPECT_EQ(u(j, i), t(i, j));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes,
    Contingency,
    ::testing::Values(
        ContingencyCase{"NoGaps", {1, 2, 3, 1, 2, 3}, {1, 1, 2, 2, 1, 2}, 3, 2, {1, 1, 2, 0, 0, 2}},
        ContingencyCase{"GapsInTheRows", {2, 5, 5, 7}, {1, 1, 2, 2}, 3, 2, {1, 0, 1, 1, 0, 1}},
        ContingencyCase{"NegativeCodes", {-1, 0, 1, 1}, {3, 3, 3, 4}, 3, 2, {1, 0, 1, 0, 1, 1}},
        ContingencyCase{"GapsInBoth",
                        {1, 3, 3, 1, 5, 5},
                        {10, 10, 12, 14, 14, 14},
                        3,
                        3,
                        {1, 0, 1, 1, 1, 0, 0, 0, 2}},
        ContingencyCase{"SingleValue", {4, 4, 4}, {1, 2, 2}, 1, 2, {1, 2}},
        ContingencyCase{
            "WidestSpan", {0, 9, 9, 4, 0}, {-3, -3, 6, 6, 1}, 3, 3, {1, 1, 0, 0, 0, 1, 1, 0, 1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Contingency, NoCasesGiveAnEmptyTable) {
  TwoWayTable t;
  t.declare(1, 1);
  std::int32_t nrow = 7, ncol = 7, flag = 7;
  contingency1({}, {}, t, nrow, ncol, flag);
  EXPECT_EQ(nrow, 0);
  EXPECT_EQ(ncol, 0);
  EXPECT_EQ(flag, 0);
}

// ---------------------------------------------------------------------------------------------
// get_thresholds and threshold

TEST_F(PolychoricTable, ThresholdsFromTheMargins) {
  // Rows: 25 and 75 cases; columns: 50 and 50.
  load(2, 2, {10, 15, 40, 35});
  EXPECT_TRUE(s().loaded);
  EXPECT_EQ(s().nrow, 2);
  EXPECT_EQ(s().ncol, 2);
  EXPECT_EQ(s().thresholdr[0], -1e10);
  EXPECT_EQ(s().thresholdr[2], 1e10);
  EXPECT_EQ(s().thresholdc[0], -1e10);
  EXPECT_EQ(s().thresholdc[2], 1e10);
  EXPECT_NEAR(s().thresholdr[1], -0.6745, 5e-5);
  EXPECT_NEAR(s().thresholdr[1], 0.5 * -1.3489795003921634, 1e-15);  // interquartile range
  EXPECT_EQ(s().thresholdc[1], 0.0);
  for (std::int32_t j = 1; j <= 2; ++j) {
    for (std::int32_t i = 1; i <= 2; ++i) {
      EXPECT_EQ(s().xncell[s().at(i, j)], static_cast<double>(s().table[s().at(i, j)]));
    }
  }
}

TEST_F(PolychoricTable, ThresholdsAreCumulativeQuantiles) {
  // Rows 1..4 hold 10, 20, 30, 40 of 100 cases; columns 1..3 hold 45, 5, 50.
  load(4, 3, {5, 1, 4, 10, 1, 9, 15, 1, 14, 15, 2, 23});
  const double rows[] = {0.1, 0.3, 0.6};
  for (int i = 1; i <= 3; ++i) {
    std::int32_t fault = 0;
    EXPECT_NEAR(s().thresholdr[i], ppnd16(rows[i - 1], fault), 1e-15) << i;
  }
  std::int32_t fault = 0;
  EXPECT_EQ(s().thresholdc[1], ppnd16(0.45, fault));
  EXPECT_EQ(s().thresholdc[2], ppnd16(0.5, fault));
  for (int i = 1; i <= 2; ++i) EXPECT_LT(s().thresholdr[i], s().thresholdr[i + 1]);
}

TEST_F(PolychoricTable, SingleCategoryHasOnlyTheEnds) {
  load(1, 3, {4, 5, 6});
  EXPECT_EQ(s().thresholdr[0], -1e10);
  EXPECT_EQ(s().thresholdr[1], 1e10);
  std::int32_t fault = 0;
  EXPECT_EQ(s().thresholdc[1], ppnd16(4.0 / 15.0, fault));
}

TEST_F(PolychoricTable, TransposedTableExchangesTheThresholds) {
  load(3, 2, {10, 3, 5, 8, 2, 12});
  const auto tr = s().thresholdr;
  const auto tc = s().thresholdc;
  reset();
  load(2, 3, {10, 5, 2, 3, 8, 12});
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(s().thresholdc[i], tr[i]);
  for (int j = 0; j <= 2; ++j) EXPECT_EQ(s().thresholdr[j], tc[j]);
}

// ---------------------------------------------------------------------------------------------
// cor_start

TEST(CorStart, ProductMomentOfTheCategoryNumbers) {
  double start = 0.0;
  std::int32_t flag = 99;
  // Column by column: rows (10, 5) and (5, 10).
  cor_start(Reals{10, 5, 5, 10}, 2, 2, start, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_DOUBLE_EQ(start, 1.0 / 3.0);
  // The corrected table (10.25, 0.25 / 5.25, 10.25).
  cor_start(Reals{10.25, 5.25, 0.25, 10.25}, 2, 2, start, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_NEAR(start, 0.6374807987711207, 2e-16);
  // The same table before the correction.
  cor_start(Reals{10, 5, 0, 10}, 2, 2, start, flag);
  EXPECT_NEAR(start, 2.0 / 3.0, 2e-16);
}

TEST(CorStart, NoSpreadLeavesTheStartValue) {
  for (const auto& [counts, rows, cols] :
       {std::tuple{Reals{3, 4, 5}, 1, 3}, std::tuple{Reals{3, 4, 5}, 3, 1}}) {
    double start = 12.5;
    std::int32_t flag = 0;
    cor_start(counts, rows, cols, start, flag);
    EXPECT_EQ(flag, kTableNoSpread);
    EXPECT_EQ(start, 12.5);
  }
}

TEST(CorStart, PerfectAssociation) {
  double start = 0.0;
  std::int32_t flag = 0;
  cor_start(Reals{5, 0, 0, 7}, 2, 2, start, flag);
  EXPECT_EQ(flag, kTablePlusOne);
  EXPECT_NEAR(start, 1.0, 1e-15);
  cor_start(Reals{0, 7, 5, 0}, 2, 2, start, flag);
  EXPECT_EQ(flag, kTableMinusOne);
  EXPECT_NEAR(start, -1.0, 1e-15);
  // A diagonal 3 x 3 table.
  cor_start(Reals{4, 0, 0, 0, 6, 0, 0, 0, 2}, 3, 3, start, flag);
  EXPECT_EQ(flag, kTablePlusOne);
}

// ---------------------------------------------------------------------------------------------
// The likelihood

// The probabilities and derivatives of every cell exactly as the cell-by-cell formula gives
// them: bvn of the cell's rectangle and the four corner densities.
void expect_cell_by_cell(const PolychoricData& st, double rho) {
  for (std::int32_t j = 1; j <= st.ncol; ++j) {
    for (std::int32_t i = 1; i <= st.nrow; ++i) {
      std::array<std::int32_t, 2> kinds = {kBothLimits, kBothLimits};
      if (i == 1) kinds[0] = kNoLower;
      if (j == 1) kinds[1] = kNoLower;
      if (i == st.nrow) kinds[0] = kNoUpper;
      if (j == st.ncol) kinds[1] = kNoUpper;
      const auto& tr = st.thresholdr;
      const auto& tc = st.thresholdc;
      const double p = bvn({tr[i - 1], tc[j - 1]}, {tr[i], tc[j]}, kinds, rho);
      const double d = ((d2norm(tr[i], tc[j], rho) + d2norm(tr[i - 1], tc[j - 1], rho)) -
                        d2norm(tr[i - 1], tc[j], rho)) -
                       d2norm(tr[i], tc[j - 1], rho);
      ASSERT_TRUE(same_bits(st.probabilities[st.at(i, j)], p))
          << std::setprecision(17) << st.nrow << "x" << st.ncol << " cell " << i << "," << j
          << " rho " << rho << ": " << st.probabilities[st.at(i, j)] << " vs " << p;
      ASSERT_TRUE(same_bits(st.derivatives[st.at(i, j)], d))
          << st.nrow << "x" << st.ncol << " cell " << i << "," << j << " rho " << rho;
    }
  }
}

// Tables of every shape from 1 x 2 to 10 x 10 with uneven margins.
Ints some_counts(std::int32_t rows, std::int32_t cols) {
  Ints v;
  for (std::int32_t i = 1; i <= rows; ++i) {
    for (std::int32_t j = 1; j <= cols; ++j) v.push_back(1 + (7 * i + 3 * j * j + i * j) % 11);
  }
  return v;
}

TEST_F(PolychoricTable, SharedCornersGiveTheCellByCellValues) {
  for (std::int32_t rows = 1; rows <= 10; ++rows) {
    for (std::int32_t cols = 1; cols <= 10; ++cols) {
      if (rows * cols == 1) continue;
      reset();
      load(rows, cols, some_counts(rows, cols));
      for (const double rho : {-0.9995, -0.95, -0.6, -0.2, 0.0, 0.1, 0.5, 0.8, 0.93, 0.999}) {
        update(s(), rho);
        expect_cell_by_cell(s(), rho);
      }
    }
  }
}

TEST_F(PolychoricTable, ProbabilitiesFormADistributionWithTheirDerivatives) {
  load(4, 5, some_counts(4, 5));
  const double step = 1e-6;
  for (const double rho : {-0.97, -0.5, 0.0, 0.35, 0.9, 0.96}) {
    update(s(), rho + step);
    const auto up = s().probabilities;
    update(s(), rho - step);
    const auto down = s().probabilities;
    update(s(), rho);
    double total = 0.0, dtotal = 0.0;
    for (std::size_t k = 0; k < 20; ++k) {
      total += s().probabilities[k];
      dtotal += s().derivatives[k];
      EXPECT_GT(s().probabilities[k], 0.0);
      EXPECT_NEAR((up[k] - down[k]) / (2 * step), s().derivatives[k], 1e-8) << k;
    }
    EXPECT_NEAR(total, 1.0, 1e-14);
    EXPECT_NEAR(dtotal, 0.0, 1e-14);
  }
}

TEST_F(PolychoricTable, CornerCellsTakeOneDensity) {
  load(3, 4, some_counts(3, 4));
  update(s(), 0.4);
  EXPECT_EQ(s().derivatives[s().at(1, 1)], d2norm(s().thresholdr[1], s().thresholdc[1], 0.4));
  EXPECT_EQ(s().derivatives[s().at(3, 4)], d2norm(s().thresholdr[2], s().thresholdc[3], 0.4));
}

TEST_F(PolychoricTable, FuncIsTheMinusLogLikelihoodInsideTheBounds) {
  load(3, 3, {20, 10, 2, 8, 25, 9, 3, 11, 30});
  EXPECT_EQ(func(s(), 0.9990001), 1e30);
  EXPECT_EQ(func(s(), -1.5), 1e30);
  EXPECT_EQ(func(s(), 1.5), 1e30);
  for (const double rho : {-0.999, -0.3, 0.0, 0.6, 0.999}) {
    const double f = func(s(), rho);
    EXPECT_LT(f, 1e30);
    double want = 0.0;
    update(s(), rho);
    for (std::size_t k = 0; k < 9; ++k) {
      want += s().xncell[k] * std::log(std::fmax(s().probabilities[k], 1e-20));
    }
    EXPECT_EQ(f, -want) << rho;
  }
}

TEST_F(PolychoricTable, DfuncIsTheDerivativeOfFunc) {
  load(3, 4, {12, 7, 3, 1, 6, 14, 9, 4, 2, 5, 11, 16});
  const double step = 1e-6;
  for (const double rho : {-0.9, -0.4, 0.0, 0.2, 0.55, 0.8, 0.93, 0.96}) {
    update(s(), rho);
    for (std::size_t k = 0; k < 12; ++k) ASSERT_GT(s().probabilities[k], 1e-20);
    const double fd = (func(s(), rho + step) - func(s(), rho - step)) / (2 * step);
    EXPECT_NEAR(dfunc(s(), rho), fd, 1e-5 * (1 + std::fabs(fd))) << rho;
  }
}

TEST_F(PolychoricTable, DfuncIsNotClamped) {
  load(2, 2, {30, 3, 4, 25});
  const double at_bound = dfunc(s(), 0.999);
  const double beyond = dfunc(s(), 0.9995);
  EXPECT_NE(beyond, at_bound);
  EXPECT_LT(std::fabs(beyond), 1e30);
  // The unclamped probabilities at 0.9995 stay behind.
  const auto p = s().probabilities;
  update(s(), 0.9995);
  EXPECT_EQ(p, s().probabilities);
}

// Probabilities below 1e-20 are raised to 1e-20 by func only, in place; dfunc works on the raw
// values.
TEST_F(PolychoricTable, TinyProbabilitiesAreFlooredForTheLogarithm) {
  load(2, 2, {1, 1, 1, 999999997});  // both thresholds near -5.9
  double rho = 0.0;
  double raw = 0.0;
  for (rho = -0.1; rho > -0.999; rho -= 0.01) {
    update(s(), rho);
    raw = s().probabilities[s().at(1, 1)];
    if (raw < 1e-20 && raw > 0.0) break;
  }
  ASSERT_LT(raw, 1e-20);
  ASSERT_GT(raw, 0.0);
  (void)func(s(), rho);
  EXPECT_EQ(s().probabilities[s().at(1, 1)], 1e-20);
  (void)dfunc(s(), rho);
  EXPECT_EQ(s().probabilities[s().at(1, 1)], raw);
}

// A cell below the floor adds a constant to func: nothing to its derivative. Both thresholds
// near -5.9 make cell (1, 1) fall below 1e-20 at moderate negative correlations, where the
// other cells are far from the floor.
TEST_F(PolychoricTable, FlooredCellAddsNothingToTheDerivative) {
  load(2, 2, {1, 1, 1, 999999997});
  const double step = 1e-6;
  int floored = 0;
  for (double rho = -0.1; rho > -0.99; rho -= 0.01) {
    update(s(), rho);
    if (!(s().probabilities[s().at(1, 1)] < 1e-20)) continue;
    ++floored;
    const double fd = (func(s(), rho + step) - func(s(), rho - step)) / (2 * step);
    EXPECT_NEAR(dfunc(s(), rho), fd, 1e-6) << fmt17(rho);
  }
  EXPECT_GT(floored, 50);
}

// Where a cell probability is exactly 0 the derivative is finite and follows the function
// values. The 6 x 4 table of 1,000 cases below, corrected, has such cells on the way from its
// start value to its minimum near -0.81 and beyond; the tolerance allows for the cells that
// cross the floor within a step.
TEST_F(PolychoricTable, DerivativeIsFiniteWhereACellProbabilityIsZero) {
  load(6, 4, {0, 0, 1, 8, 0, 0, 38, 19, 0, 0, 23, 4, 0, 0, 61, 5, 0, 84, 733, 2, 1, 17, 4, 0});
  for (std::size_t k = 0; k < 24; ++k) s().xncell[k] += 1.0 / 24.0;
  const double step = 1e-4;
  int with_zero = 0;
  for (int k = 0; k <= 140; ++k) {
    const double rho = -0.998 + 0.001 * k;
    update(s(), rho);
    const auto end = s().probabilities.begin() + 24;
    if (std::find(s().probabilities.begin(), end, 0.0) == end) continue;
    ++with_zero;
    const double g = dfunc(s(), rho);
    ASSERT_TRUE(std::isfinite(g)) << fmt17(rho);
    const double fd = (func(s(), rho + step) - func(s(), rho - step)) / (2 * step);
    EXPECT_NEAR(g, fd, 0.1 * std::fabs(fd)) << fmt17(rho);
  }
  EXPECT_GT(with_zero, 20);
}

// ---------------------------------------------------------------------------------------------
// table_cor

TEST(BracketStart, FirstPointAndClippedEnd) {
  const std::pair<double, double> first[] = {
      {0.3, 0.29}, {-0.3, -0.29}, {0.0, 0.01}, {0.005, -0.005}};
  for (const auto& [b, a] : first) EXPECT_DOUBLE_EQ(first_bracket_point(b), a) << b;
  const std::pair<double, double> ends[] = {
      {1.7, 0.999}, {-1.2, -0.999}, {1.0, 1.0}, {0.9995, 0.9995}, {-0.9995, -0.9995}, {0.3, 0.3}};
  for (const auto& [c, cut] : ends) EXPECT_EQ(clip_bracket_end(c), cut) << c;
}

TEST_F(PolychoricTable, NoSpreadGivesZeroAndReleasesTheTable) {
  load(1, 3, {4, 5, 6});
  double cor = 0.7;
  std::int32_t flag = 0;
  table_cor(s(), cor, flag);
  EXPECT_EQ(flag, kTableNoSpread);
  EXPECT_EQ(cor, 0.0);
  EXPECT_FALSE(s().loaded);
  EXPECT_FALSE(s().estimating);
}

TEST_F(PolychoricTable, PerfectAssociationIsReturnedUncorrected) {
  struct Case {
    Ints counts;
    std::int32_t flag;
    double cor;
  };
  for (const Case& c :
       {Case{{5, 0, 0, 7}, kTablePlusOne, 1.0}, Case{{0, 5, 7, 0}, kTableMinusOne, -1.0}}) {
    reset();
    load(2, 2, c.counts);
    double cor = 0.0;
    std::int32_t flag = 0;
    table_cor(s(), cor, flag);
    EXPECT_EQ(flag, c.flag);
    EXPECT_NEAR(cor, c.cor, 1e-15);
    EXPECT_FALSE(s().loaded);
    // The empty cells were not corrected.
    for (std::int32_t i = 1; i <= 2; ++i) {
      for (std::int32_t j = 1; j <= 2; ++j) {
        EXPECT_EQ(s().xncell[s().at(i, j)],
                  c.counts[static_cast<std::size_t>(2 * (i - 1) + j - 1)]);
      }
    }
  }
}

// The estimate is the maximum of the likelihood: a stationary point below its neighbours.
void expect_likelihood_maximum(PolychoricData& st, double cor) {
  EXPECT_GT(cor, -0.999);
  EXPECT_LT(cor, 0.999);
  EXPECT_NEAR(dfunc(st, cor), 0.0, 1e-5);
  const double f = func(st, cor);
  EXPECT_LE(f, func(st, cor + 1e-4));
  EXPECT_LE(f, func(st, cor - 1e-4));
}

TEST_F(PolychoricTable, FullTableIsEstimatedUncorrected) {
  const Ints counts = {12, 7, 3, 1, 6, 14, 9, 4, 2, 5, 11, 16};
  load(3, 4, counts);
  double cor = 0.0;
  std::int32_t flag = 99;
  table_cor(s(), cor, flag);
  EXPECT_EQ(flag, kTableEstimated);
  EXPECT_FALSE(s().loaded);
  EXPECT_FALSE(s().estimating);
  for (std::int32_t i = 1; i <= 3; ++i) {
    for (std::int32_t j = 1; j <= 4; ++j) {
      EXPECT_EQ(s().xncell[s().at(i, j)], counts[static_cast<std::size_t>((i - 1) * 4 + j - 1)]);
    }
  }
  load(3, 4, counts);
  expect_likelihood_maximum(s(), cor);
}

TEST_F(PolychoricTable, EmptyCellIsCorrectedBeforeTheEstimate) {
  const Ints counts = {12, 7, 3, 1, 6, 14, 0, 4, 2, 5, 11, 16};
  load(3, 4, counts);
  const auto thr = s().thresholdr;
  const auto thc = s().thresholdc;
  double cor = 0.0;
  std::int32_t flag = 99;
  table_cor(s(), cor, flag);
  EXPECT_EQ(flag, kTableCorrected);
  // Every cell received 1/12; the thresholds are those of the uncorrected counts.
  for (std::int32_t i = 1; i <= 3; ++i) {
    for (std::int32_t j = 1; j <= 4; ++j) {
      EXPECT_EQ(s().xncell[s().at(i, j)],
                counts[static_cast<std::size_t>((i - 1) * 4 + j - 1)] + 1.0 / 12.0);
    }
  }
  EXPECT_EQ(s().thresholdr, thr);
  EXPECT_EQ(s().thresholdc, thc);
  // The estimate maximises the likelihood of the corrected counts.
  load(3, 4, counts);
  for (std::size_t k = 0; k < 12; ++k) s().xncell[k] += 1.0 / 12.0;
  expect_likelihood_maximum(s(), cor);
}

// ---------------------------------------------------------------------------------------------
// Strong correlations with empty cells: the estimate is a minimum of the objective that the
// program evaluates, and no lower minimum is found by a search of the test's own.

// The objective of the current table written from its definition: minus the sum over the cells
// of count times log probability, every probability from bvn and raised to 1e-20 when below,
// at the correlation clamped to [-0.999, 0.999], and 1e30 beyond that range.
class TableObjective {
 public:
  explicit TableObjective(const PolychoricData& st) : st_(st) {}

  double value(double rho) const {
    const double r = std::clamp(rho, -0.999, 0.999);
    double sum = 0.0;
    for (std::int32_t j = 1; j <= st_.ncol; ++j) {
      for (std::int32_t i = 1; i <= st_.nrow; ++i) {
        double p = cell(i, j, r);
        if (p < 1e-20) p = 1e-20;
        sum += st_.xncell[st_.at(i, j)] * std::log(p);
      }
    }
    return rho > 0.999 || rho < -0.999 ? 1e30 : -sum;
  }

  // A bound of the rounding of value(rho). A cell probability is a signed sum of at most four
  // orthant probabilities, none above 1, each within a unit of 2^-52 of the truth: it may be off
  // by delta = 4 2^-52, and its term by count ln(1 + delta / p), with p taken as 1e-20 for a
  // floored cell (whose probability may be anything up to delta). The sum of the terms adds a
  // unit of 2^-52 of its magnitude per cell. (Cells below kSmallRectangle are integrated and
  // err far less: the bound is generous there.)
  double rounding(double rho) const {
    const double r = std::clamp(rho, -0.999, 0.999);
    const double delta = 4.0 * 0x1p-52;
    double bound = 0.0;
    double magnitude = 0.0;
    for (std::int32_t j = 1; j <= st_.ncol; ++j) {
      for (std::int32_t i = 1; i <= st_.nrow; ++i) {
        const double p = std::fmax(cell(i, j, r), 1e-20);
        const double x = st_.xncell[st_.at(i, j)];
        bound += x * std::log1p(delta / p);
        magnitude += std::fabs(x * std::log(p));
      }
    }
    return bound + st_.nrow * st_.ncol * 0x1p-52 * magnitude;
  }

  // The lowest minimum: a grid of 201 evenly spaced points of [-0.999, 0.999], then golden
  // sections within one grid step on either side of every grid point that is not above its
  // neighbours. The abscissa of the lowest result; its value in fmin.
  double minimum(double& fmin) const {
    return testing::grid_minimum<200>([this](double r) { return value(r); },
                                      1e-11,
                                      std::numeric_limits<double>::infinity(),
                                      fmin);
  }

 private:
  double cell(std::int32_t i, std::int32_t j, double r) const {
    std::array<std::int32_t, 2> kinds = {kBothLimits, kBothLimits};
    if (i == 1) kinds[0] = kNoLower;
    if (j == 1) kinds[1] = kNoLower;
    if (i == st_.nrow) kinds[0] = kNoUpper;
    if (j == st_.ncol) kinds[1] = kNoUpper;
    return bvn({st_.thresholdr[i - 1], st_.thresholdc[j - 1]},
               {st_.thresholdr[i], st_.thresholdc[j]},
               kinds,
               r);
  }

  PolychoricData st_;
};

// The estimate cor of the loaded table (its counts corrected as table_cor corrects them) is a
// minimum of func: the value 1e-6 away on either side is not lower by more than the rounding of
// the two values; and the lowest minimum of the objective found independently is not lower
// than func at cor by more than their rounding. The test's objective is func itself, bit for
// bit.
void expect_minimum_of_objective(PolychoricData& st, double cor, const std::string& what) {
  const TableObjective objective(st);
  const double f = func(st, cor);
  EXPECT_TRUE(same_bits(objective.value(cor), f)) << what;
  for (const double side : {-1e-6, 1e-6}) {
    const double allowed = objective.rounding(cor) + objective.rounding(cor + side);
    EXPECT_GE(func(st, cor + side) - f, -allowed)
        << what << ": the objective falls from " << fmt17(cor) << " to " << fmt17(cor + side);
  }
  double fmin = 0.0;
  const double at = objective.minimum(fmin);
  EXPECT_LE(f - fmin, objective.rounding(cor) + objective.rounding(at))
      << what << ": estimate " << fmt17(cor) << " value " << fmt17(f) << "; independent minimum "
      << fmt17(at) << " value " << fmt17(fmin);
}

// The table's thresholds loaded in st and its correlation as table_cor estimates it (its flag in
// flag).
double estimate_of(PolychoricData& st,
                   const TwoWayTable& t,
                   std::int32_t nrow,
                   std::int32_t ncol,
                   std::int32_t& flag) {
  get_thresholds(st, t, nrow, ncol);
  double cor = 0.0;
  table_cor(st, cor, flag);
  return cor;
}

// Loads the table again with every count raised by 1 / (rows cols) when a cell is empty, as
// table_cor estimates it.
void load_as_estimated(PolychoricData& st,
                       const TwoWayTable& t,
                       std::int32_t nrow,
                       std::int32_t ncol) {
  st = PolychoricData{};
  get_thresholds(st, t, nrow, ncol);
  const std::size_t cells = static_cast<std::size_t>(nrow * ncol);
  if (std::find(st.table.begin(), st.table.begin() + cells, 0) == st.table.begin() + cells) return;
  for (std::size_t k = 0; k < cells; ++k) st.xncell[k] += 1.0 / static_cast<double>(cells);
}

// The reference likelihood of the table loaded in st (counts as they are, thresholds of st).
testing::ReferenceLikelihood reference_of(const PolychoricData& st) {
  return testing::ReferenceLikelihood(
      st.nrow, st.ncol, st.xncell.data(), st.thresholdr.data(), st.thresholdc.data());
}

// Sparse tables of strong correlations with empty cells and the maxima of their corrected
// likelihoods with every probability floored at 1e-20 (to the digits given). The cells that
// decide them have probabilities of 1e-22 to 1e-15 near the maximum: the 5 x 3 table's cells
// (2, 1) to (5, 1) are 1.5e-20, 9.9e-20, 4.0e-22 and 8.4e-22 at 0.92, where differences of
// orthant probabilities made them -4.3e-19, 2.6e-18, 8.7e-19 and 5.8e-18 and the likelihood one
// unit too low (the estimate was 0.919); the 6 x 4 table's corner cell (1, 1) is 1.15e-20 at
// -0.81, from differences 1.9e-19 (the estimate was -0.810276).
struct KnownTable {
  const char* name;
  std::int32_t rows, cols;
  Ints counts;  // row by row
  double maximum;
};

class KnownMaximum : public ::testing::TestWithParam<KnownTable> {};

TEST_P(KnownMaximum, EstimateIsTheMaximumOfTheFlooredLikelihood) {
  const KnownTable c = GetParam();
  const TwoWayTable t = table_of(c.rows, c.cols, c.counts);
  PolychoricData st;
  std::int32_t flag = 0;
  const double cor = estimate_of(st, t, c.rows, c.cols, flag);
  EXPECT_EQ(flag, kTableCorrected);
  EXPECT_NEAR(cor, c.maximum, 1e-4) << fmt17(cor);
  // The lowest minimum of the reference objective, found independently.
  load_as_estimated(st, t, c.rows, c.cols);
  double fmin = 0.0;
  const double at = reference_of(st).minimum(fmin);
  EXPECT_NEAR(cor, at, 1e-6) << fmt17(cor) << " " << fmt17(at);
  expect_minimum_of_objective(st, cor, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    SparseStrong,
    KnownMaximum,
    ::testing::Values(KnownTable{"FiveByThree",
                                 5,
                                 3,
                                 {8, 3331, 0, 0, 12, 0, 0, 348, 0, 0, 28, 0, 0, 1082, 191},
                                 0.876074},
                      KnownTable{"SixByFour",
                                 6,
                                 4,
                                 {0, 0, 1,  8, 0, 0,  38,  19, 0, 0,  23, 4,
                                  0, 0, 61, 5, 0, 84, 733, 2,  1, 17, 4,  0},
                                 -0.803339},
                      KnownTable{"NineBySeven",
                                 9,
                                 7,
                                 {10, 0, 0, 0, 0,  0,   0,  40, 0, 0, 0, 0, 0,  0,   112, 3,
                                  0,  0, 0, 0, 0,  140, 40, 2,  0, 0, 0, 0, 90, 151, 42,  6,
                                  2,  0, 0, 4, 66, 82,  49, 8,  4, 0, 0, 5, 24, 28,  24,  10,
                                  5,  0, 0, 0, 5,  13,  14, 11, 0, 0, 0, 0, 0,  4,   6},
                                 0.90341}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every cell of these tables, at correlations around their maxima and beyond, against the
// reference quadrature in long double: below kSmallRectangle to a relative 1e-10 (down to 1e-27;
// below that the cell must not be above the floor), above it within the orthants' absolute
// error of 5e-16.
TEST_P(KnownMaximum, CellsKeepTheirRelativeAccuracy) {
  const KnownTable c = GetParam();
  PolychoricData st;
  get_thresholds(st, table_of(c.rows, c.cols, c.counts), c.rows, c.cols);
  const double sign = c.maximum < 0.0 ? -1.0 : 1.0;
  for (const double size : {0.5, 0.8, 0.85, 0.9, 0.92, 0.95, 0.98, 0.999}) {
    const double rho = sign * size;
    update(st, rho);
    for (std::int32_t j = 1; j <= st.ncol; ++j) {
      for (std::int32_t i = 1; i <= st.nrow; ++i) {
        const long double want = testing::reference_rectangle<long double>(st.thresholdr[i - 1],
                                                                           st.thresholdr[i],
                                                                           st.thresholdc[j - 1],
                                                                           st.thresholdc[j],
                                                                           rho,
                                                                           1e-17L);
        const double got = st.probabilities[st.at(i, j)];
        if (want < 1e-27L) {
          EXPECT_LT(got, 1e-20) << c.name << " cell " << i << "," << j << " rho " << rho;
          continue;
        }
        const double tol = 1e-10 * static_cast<double>(want) + (want > 0.9e-7L ? 5e-16 : 0.0);
        EXPECT_LE(std::fabs(static_cast<double>(got - want)), tol)
            << c.name << " cell " << i << "," << j << " rho " << rho << ": " << fmt17(got)
            << " reference " << fmt17(static_cast<double>(want));
      }
    }
  }
}

// The corner cell (1, 1) of the 6 x 4 table (thresholds about -2.3656 and -3.0902): 1.1532e-20
// at -0.81 and 1.0869e-20 at -0.810276 (by an independent 40-digit quadrature).
TEST_F(PolychoricTable, CornerCellOfTheSixByFourTable) {
  load(6, 4, {0, 0, 1, 8, 0, 0, 38, 19, 0, 0, 23, 4, 0, 0, 61, 5, 0, 84, 733, 2, 1, 17, 4, 0});
  for (const auto& [rho, want] :
       {std::pair{-0.81, 1.153155029e-20}, {-0.810276, 1.086904162e-20}}) {
    update(s(), rho);
    EXPECT_NEAR(s().probabilities[s().at(1, 1)], want, 1e-8 * want) << rho;
  }
}

// Ordinary tables (moderate or strong correlations, with and without empty cells), whose
// searches meet no cell probability below kSmallRectangle, and the estimates they had before
// small cells were integrated: they are unchanged, bit for bit.
struct OrdinaryTable {
  std::int32_t rows, cols;
  Ints counts;  // row by row
  double estimate;
};

// The search of table_cor on the loaded table (its counts already corrected), with f and g in
// place of func and dfunc: the start value, the bracket and Brent's search with derivatives.
template <class F, class G>
double search_as_table_cor(PolychoricData& st, const F& f, const G& g) {
  const std::size_t cells = static_cast<std::size_t>(st.nrow * st.ncol);
  double b = 0.0;
  std::int32_t flag = 0;
  cor_start(std::span<const double>(st.xncell.data(), cells), st.nrow, st.ncol, b, flag);
  double a = first_bracket_point(b);
  double c = 0.0, fa = 0.0, fb = 0.0, fc = 0.0;
  mnbrak_on(f, a, b, c, fa, fb, fc);
  c = clip_bracket_end(c);
  double xmin = 0.0;
  (void)dbrent_on(f, g, a, b, c, 1e-8, xmin);
  return xmin;
}

// The smallest cell probability that the search of table_cor meets on the loaded table (its
// counts already corrected), and the search's result in xmin.
double smallest_probability_on_the_search(PolychoricData& st, double& xmin) {
  const std::size_t cells = static_cast<std::size_t>(st.nrow * st.ncol);
  double smallest = 1.0;
  const auto note = [&] {
    for (std::size_t k = 0; k < cells; ++k) smallest = std::fmin(smallest, st.probabilities[k]);
  };
  const auto f = [&](double rho) {
    const double v = func(st, rho);
    note();
    return v;
  };
  const auto g = [&](double rho) {
    const double v = dfunc(st, rho);
    note();
    return v;
  };
  xmin = search_as_table_cor(st, f, g);
  return smallest;
}

TEST(OrdinaryTables, KeepTheirEstimatesBitForBit) {
  const OrdinaryTable tables[] = {
      {5,
       5,
       {32, 14, 10, 3, 0, 18, 11, 20, 3, 17, 27, 24, 37, 6, 28, 9, 16, 31, 11, 40, 4, 2, 10, 2, 25},
       0x1.dd28d059763ddp-2},
      {3, 4, {13, 16, 28, 30, 27, 14, 22, 20, 29, 17, 27, 7}, -0x1.42068e554d3a6p-2},
      {4,
       4,
       {171, 61, 51, 4, 63, 49, 77, 14, 33, 46, 127, 65, 6, 22, 81, 130},
       0x1.63e2032e37fa1p-1},
      {2, 2, {27, 38, 25, 30}, -0x1.fdb6ae66e31e7p-5},
      {5, 3, {12, 27, 98, 11, 23, 54, 43, 44, 56, 34, 13, 18, 110, 38, 19}, -0x1.3a3937c55b9a3p-1},
      {3, 3, {67, 34, 5, 19, 34, 31, 5, 19, 86}, 0x1.911d286fa75a2p-1},
      {6,
       5,
       {127, 23, 38,  3,  2,   117, 70, 81, 13, 19,  142, 70, 167, 39, 108,
        61,  69, 176, 36, 160, 24,  14, 91, 21, 154, 3,   5,  32,  16, 119},
       0x1.261b9d1aa4a54p-1},
      {2, 7, {46, 24, 59, 12, 20, 67, 49, 50, 19, 50, 11, 20, 36, 37}, -0x1.9aa9833242632p-4},
      {7, 2, {118, 65, 26, 24, 66, 80, 25, 32, 72, 85, 6, 11, 65, 125}, 0x1.1577ebe983855p-2},
      {4,
       6,
       {21, 2, 10, 3, 2, 1, 6, 3, 8, 1, 4, 5, 5, 1, 10, 4, 10, 15, 3, 2, 6, 3, 3, 22},
       0x1.2d0bfa6f4158dp-1},
      {4, 4, {1, 5, 9, 9, 7, 6, 5, 5, 8, 2, 5, 7, 13, 4, 4, 0}, -0x1.e61ba77712431p-2},
      {10,
       3,
       {39, 22, 24,  50, 16, 24, 66, 38, 50, 64, 45, 70, 78, 58, 81,
        67, 68, 116, 57, 48, 95, 45, 34, 75, 26, 27, 48, 9,  14, 46},
       0x1.c83e77694a4f3p-3},
      {5,
       5,
       {82, 9, 6, 1, 0, 96, 66, 61, 4, 4, 26, 56, 166, 23, 39, 1, 5, 79, 31, 114, 1, 0, 7, 6, 117},
       0x1.ac9bb61021248p-1},
      {10,
       10,
       {428, 37, 73,  0, 1,  12,  0,  0, 0,   0,   330, 66,  146, 0, 6,  50,  4,  0, 5,   1,
        361, 99, 277, 0, 28, 143, 12, 0, 32,  2,   275, 130, 439, 0, 68, 302, 26, 1, 96,  33,
        163, 93, 396, 1, 73, 448, 49, 1, 210, 67,  63,  50,  285, 2, 60, 476, 73, 2, 353, 159,
        35,  26, 148, 0, 40, 411, 76, 0, 372, 248, 4,   7,   49,  0, 13, 225, 52, 1, 322, 301,
        0,   1,  21,  0, 9,  90,  19, 0, 167, 294, 0,   0,   3,   0, 1,  40,  12, 0, 96,  410},
       0x1.7c3aa93217d5ap-1},
  };
  for (const OrdinaryTable& t : tables) {
    const TwoWayTable two = table_of(t.rows, t.cols, t.counts);
    PolychoricData st;
    std::int32_t flag = 0;
    const double cor = estimate_of(st, two, t.rows, t.cols, flag);
    EXPECT_TRUE(same_bits(cor, t.estimate))
        << t.rows << "x" << t.cols << ": " << fmt17(cor) << " was " << fmt17(t.estimate);
    load_as_estimated(st, two, t.rows, t.cols);
    double xmin = 0.0;
    EXPECT_GE(smallest_probability_on_the_search(st, xmin), kSmallRectangle);
    EXPECT_TRUE(same_bits(xmin, cor));
  }
}

// Reproducible standard normal deviates on every platform: splitmix64 and the Box-Muller
// transform.
class Normals {
 public:
  explicit Normals(std::uint64_t seed) : state_(seed) {}
  void pair(double& a, double& b) {
    const double u = uniform();
    const double v = uniform();
    const double radius = std::sqrt(-2.0 * std::log(u));
    a = radius * std::cos(2.0 * M_PI * v);
    b = radius * std::sin(2.0 * M_PI * v);
  }
  double uniform() {  // in (0, 1)
    return (static_cast<double>(testing::splitmix64(state_) >> 11) + 0.5) * 0x1p-53;
  }

 private:
  std::uint64_t state_;
};

struct StrongCase {
  std::string name;
  double rho;
  std::int32_t rows, cols, cases;
  std::uint64_t seed;
};

// Correlations of 0.9 to 0.995 of either sign, tables of 2 to 10 categories on each side,
// 100, 300 or 1,000 cases.
std::vector<StrongCase> strong_cases() {
  const double rhos[] = {0.9, 0.95, 0.98, 0.99, 0.995};
  const std::int32_t shapes[][2] = {
      {2, 2}, {2, 6}, {3, 3}, {4, 6}, {5, 5}, {6, 4}, {7, 7}, {10, 3}, {8, 10}, {10, 10}};
  const std::int32_t sizes[] = {100, 300, 1000};
  std::vector<StrongCase> cases;
  for (std::size_t r = 0; r < std::size(rhos); ++r) {
    for (const double sign : {1.0, -1.0}) {
      for (std::size_t k = 0; k < std::size(shapes); ++k) {
        StrongCase c;
        c.rho = sign * rhos[r];
        c.rows = shapes[k][0];
        c.cols = shapes[k][1];
        c.cases = sizes[(r + k + (sign < 0 ? 1 : 0)) % 3];
        c.seed = cases.size() + 1;
        c.name = std::string(sign > 0 ? "Plus" : "Minus") +
                 std::to_string(static_cast<int>(std::lround(rhos[r] * 1000))) + "_" +
                 std::to_string(c.rows) + "x" + std::to_string(c.cols) + "_n" +
                 std::to_string(c.cases);
        cases.push_back(c);
      }
    }
  }
  return cases;
}

// `cases` draws of a bivariate normal pair with correlation rho (from seed), each variable cut
// at its ascending thresholds into categories 1, 2, ..., tabulated by contingency1 in a table
// of rows x cols (nrow, ncol: the categories it found).
TwoWayTable tabulated(std::uint64_t seed,
                      std::int32_t cases,
                      double rho,
                      const Reals& tr,
                      const Reals& tc,
                      std::int32_t rows,
                      std::int32_t cols,
                      std::int32_t& nrow,
                      std::int32_t& ncol) {
  Normals normals(seed);
  Ints first, second;
  for (std::int32_t k = 0; k < cases; ++k) {
    double a = 0.0, b = 0.0;
    normals.pair(a, b);
    const double y = rho * a + std::sqrt(1.0 - rho * rho) * b;
    first.push_back(
        1 + static_cast<std::int32_t>(std::upper_bound(tr.begin(), tr.end(), a) - tr.begin()));
    second.push_back(
        1 + static_cast<std::int32_t>(std::upper_bound(tc.begin(), tc.end(), y) - tc.begin()));
  }
  TwoWayTable t;
  t.declare(rows, cols);
  std::int32_t flag = 0;
  contingency1(first, second, t, nrow, ncol, flag);
  return t;
}

// The cases of a bivariate normal pair cut at uneven thresholds, as contingency1 tabulates
// them.
TwoWayTable simulated_table(const StrongCase& c, std::int32_t& nrow, std::int32_t& ncol) {
  Reals tr, tc;
  for (std::int32_t k = 1; k < c.rows; ++k) {
    tr.push_back(-1.4 + 2.4 * k / c.rows + 0.3 * std::sin(k - 1 + c.rows));
  }
  for (std::int32_t k = 1; k < c.cols; ++k) {
    tc.push_back(-1.0 + 2.6 * k / c.cols - 0.2 * std::cos((k - 1) * c.cols));
  }
  std::sort(tr.begin(), tr.end());
  std::sort(tc.begin(), tc.end());
  return tabulated(c.seed, c.cases, c.rho, tr, tc, c.rows, c.cols, nrow, ncol);
}

// The search of table_cor on the loaded table, repeated with the derivative that takes every
// probability as it is, unfloored. met is set when a point of the search has a probability
// below 1e-20 or a derivative that is not finite.
double search_with_unfloored_derivative(PolychoricData& st, bool& met) {
  const std::size_t cells = static_cast<std::size_t>(st.nrow * st.ncol);
  met = false;
  const auto note_floor = [&st, cells, &met] {
    for (std::size_t k = 0; k < cells; ++k) met = met || !(st.probabilities[k] > 1e-20);
  };
  const auto f = [&](double rho) {
    const double v = func(st, rho);
    note_floor();
    return v;
  };
  const auto g = [&](double rho) {
    update(st, rho);
    note_floor();
    double sum = 0.0;
    for (std::size_t k = 0; k < cells; ++k) {
      sum += (st.xncell[k] / st.probabilities[k]) * st.derivatives[k];
    }
    met = met || !std::isfinite(sum);
    return -sum;
  };
  return search_as_table_cor(st, f, g);
}

class StrongCorrelation : public ::testing::TestWithParam<StrongCase> {};

TEST_P(StrongCorrelation, EstimateIsAMinimumOfTheObjective) {
  const StrongCase c = GetParam();
  std::int32_t nrow = 0, ncol = 0;
  const TwoWayTable t = simulated_table(c, nrow, ncol);
  ASSERT_GE(nrow, 2);
  ASSERT_GE(ncol, 2);
  PolychoricData st;
  std::int32_t flag = 0;
  const double cor = estimate_of(st, t, nrow, ncol, flag);
  if (flag == kTablePlusOne || flag == kTableMinusOne) GTEST_SKIP() << "perfect association";
  ASSERT_TRUE(flag == kTableEstimated || flag == kTableCorrected) << flag;
  load_as_estimated(st, t, nrow, ncol);
  expect_minimum_of_objective(st, cor, c.name);
  // A search that meets no floored cell and no derivative that is not finite gives what the
  // unfloored derivative gives, bit for bit.
  bool met = false;
  const double plain = search_with_unfloored_derivative(st, met);
  if (!met) {
    EXPECT_TRUE(same_bits(cor, plain)) << fmt17(cor) << " " << fmt17(plain);
  }
}

INSTANTIATE_TEST_SUITE_P(SparseTables,
                         StrongCorrelation,
                         ::testing::ValuesIn(strong_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// Sparse tables of strong correlations with random thresholds, as contingency1 tabulates them
// (|rho| from 0.9 to 0.995, 2 to 10 categories on each side, 100 to 5,000 cases; fixed seeds):
// func at the estimate is the exact likelihood (the reference's), and the estimate is a minimum
// of it: the exact likelihood 1e-7 away on either side is not lower. With cell probabilities
// from orthant differences alone, 128 of these 200 tables failed here. (The likelihood floored
// at 1e-20 has kinks where cells cross the floor, and some tables have more than one minimum,
// a few of them in basins narrower than 1e-5; the search finds one of them.)
struct SparseCase {
  std::string name;
  double rho;
  std::int32_t rows, cols, cases;
  Reals tr, tc;
  std::uint64_t seed;
};

std::vector<SparseCase> sparse_cases() {
  Normals draw(20250725);
  const std::int32_t sizes[] = {100, 200, 500, 1000, 2000, 5000};
  std::vector<SparseCase> cases;
  for (int k = 0; k < 200; ++k) {
    SparseCase c;
    c.rho = (draw.uniform() < 0.5 ? -1.0 : 1.0) * (0.9 + 0.095 * draw.uniform());
    c.rows = 2 + static_cast<std::int32_t>(draw.uniform() * 9);
    c.cols = 2 + static_cast<std::int32_t>(draw.uniform() * 9);
    c.cases = sizes[static_cast<int>(draw.uniform() * 6)];
    for (std::int32_t i = 1; i < c.rows; ++i) c.tr.push_back(-2.3 + 4.6 * draw.uniform());
    for (std::int32_t j = 1; j < c.cols; ++j) c.tc.push_back(-2.3 + 4.6 * draw.uniform());
    std::sort(c.tr.begin(), c.tr.end());
    std::sort(c.tc.begin(), c.tc.end());
    c.seed = 1000 + static_cast<std::uint64_t>(k);
    c.name = "Table" + std::to_string(k) + "_" + std::to_string(c.rows) + "x" +
             std::to_string(c.cols) + "_n" + std::to_string(c.cases);
    cases.push_back(c);
  }
  return cases;
}

class SparseStrongTable : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseStrongTable, EstimateIsAMinimumOfTheExactLikelihood) {
  const SparseCase c = GetParam();
  std::int32_t nrow = 0, ncol = 0, flag = 0;
  const TwoWayTable t = tabulated(c.seed, c.cases, c.rho, c.tr, c.tc, c.rows, c.cols, nrow, ncol);
  if (nrow < 2 || ncol < 2) GTEST_SKIP() << "a single category";
  PolychoricData st;
  const double cor = estimate_of(st, t, nrow, ncol, flag);
  if (flag == kTablePlusOne || flag == kTableMinusOne) GTEST_SKIP() << "perfect association";
  load_as_estimated(st, t, nrow, ncol);
  const testing::ReferenceLikelihood reference = reference_of(st);
  const double f = reference.value(cor);
  EXPECT_NEAR(func(st, cor), f, 1e-10 * (1.0 + std::fabs(f))) << fmt17(cor);
  for (const double side : {-1e-7, 1e-7}) {
    EXPECT_GE(reference.value(cor + side) - f, -1e-9)
        << "the exact likelihood falls from " << fmt17(cor) << " towards " << fmt17(cor + side);
  }
}

INSTANTIATE_TEST_SUITE_P(RandomThresholds,
                         SparseStrongTable,
                         ::testing::ValuesIn(sparse_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// Counts proportional to the cell probabilities of a discretised bivariate normal pair give
// back its correlation.
class RecoversTheCorrelation : public ::testing::TestWithParam<double> {};

TEST_P(RecoversTheCorrelation, FromExpectedCounts) {
  const double rho = GetParam();
  const Reals tr = {-1e10, -0.8, 0.1, 0.9, 1e10};
  const Reals tc = {-1e10, -0.3, 0.6, 1e10};
  const double n = 1e9;
  TwoWayTable t;
  t.declare(4, 3);
  for (std::int32_t i = 1; i <= 4; ++i) {
    for (std::int32_t j = 1; j <= 3; ++j) {
      std::array<std::int32_t, 2> kinds = {kBothLimits, kBothLimits};
      if (i == 1) kinds[0] = kNoLower;
      if (j == 1) kinds[1] = kNoLower;
      if (i == 4) kinds[0] = kNoUpper;
      if (j == 3) kinds[1] = kNoUpper;
      t(i, j) = static_cast<std::int32_t>(
          std::lround(n * bvn({tr[i - 1], tc[j - 1]}, {tr[i], tc[j]}, kinds, rho)));
    }
  }
  PolychoricData st;
  get_thresholds(st, t, 4, 3);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(st.thresholdr[i], tr[i], 1e-7);
  for (int j = 1; j <= 2; ++j) EXPECT_NEAR(st.thresholdc[j], tc[j], 1e-7);
  double cor = 0.0;
  std::int32_t flag = 99;
  table_cor(st, cor, flag);
  // A far corner of a strong correlation may round to no case (and be corrected).
  EXPECT_TRUE(flag == kTableEstimated || flag == kTableCorrected) << flag;
  EXPECT_NEAR(cor, rho, 1e-6) << std::setprecision(17) << cor;
}

INSTANTIATE_TEST_SUITE_P(Correlations,
                         RecoversTheCorrelation,
                         ::testing::Values(-0.85, -0.4, 0.0, 0.25, 0.6, 0.93, 0.97));

}  // namespace
}  // namespace kelm::dataprep
