#include "driver/run_state.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelm::driver {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Sizes, PackedCountsAreExactIn64Bits) {
  EXPECT_EQ(checked_packed(0), 0);
  EXPECT_EQ(checked_packed(-5), 0);
  EXPECT_EQ(checked_packed(1), 1);
  EXPECT_EQ(checked_packed(24), 300);
  EXPECT_EQ(checked_packed(25), 325);
  // The largest 4-byte count: beyond 32 bits, still exact.
  EXPECT_EQ(checked_packed(2147483647), std::int64_t{2147483647} * 2147483648 / 2);
  EXPECT_EQ(checked_packed(kMax), -1);
  EXPECT_EQ(checked_packed(3037000499), 4611686016981624750);
  EXPECT_EQ(checked_packed(std::int64_t{1} << 32), -1);
}

TEST(Sizes, ProductsReportOverflow) {
  EXPECT_EQ(checked_product(3, 4), 12);
  EXPECT_EQ(checked_product(-3, 4), 0);
  EXPECT_EQ(checked_product(kMax / 2 + 1, 2), -1);
  EXPECT_EQ(checked_product(std::int64_t{1} << 31, std::int64_t{1} << 31), std::int64_t{1} << 62);
}

TEST(Sizes, BudgetCountsEveryRequest) {
  EXPECT_TRUE(fits_budget({}));
  EXPECT_TRUE(fits_budget({{1000, 8}, {300, 8}}));
  EXPECT_TRUE(fits_budget({{kArrayBudgetBytes / 8, 8}}));
  EXPECT_FALSE(fits_budget({{kArrayBudgetBytes / 8, 8}, {1, 1}}));
  EXPECT_FALSE(fits_budget({{-1, 8}}));
  EXPECT_FALSE(fits_budget({{kMax, 8}}));
  // The arrays of 2147483647 variables.
  EXPECT_FALSE(fits_budget({{checked_packed(2147483647), 8}}));
}

TEST(RunState, OptionalTargetIsNullUntilMade) {
  RunState st;
  EXPECT_EQ(st.target(), nullptr);
  EXPECT_EQ(st.mask(), nullptr);
  st.TarMat.assign(3, 2);
  st.MaskMat.assign(3, 2);
  EXPECT_EQ(st.target(), &st.TarMat);
  EXPECT_EQ(st.mask(), &st.MaskMat);
  st.release_arrays();
  EXPECT_EQ(st.target(), nullptr);
  EXPECT_TRUE(st.S.empty());
}

TEST(RunState, ReleaseEmptiesTheArraysOnly) {
  RunState st;
  st.S.assign(3);
  st.UnrotMat.assign(3, 2);
  st.KaiserWts.assign(3);
  st.RowWtTable.assign(3, 3);
  st.SERMat.assign(3, 2);
  st.Confid.assign(2, 2);
  st.kw.NUMFACT = 2;
  st.IterChannel = 9;
  st.release_arrays();
  EXPECT_TRUE(st.S.empty());
  EXPECT_TRUE(st.UnrotMat.empty());
  EXPECT_TRUE(st.KaiserWts.empty());
  EXPECT_TRUE(st.RowWtTable.empty());
  EXPECT_TRUE(st.SERMat.empty());
  EXPECT_TRUE(st.Confid.empty());
  EXPECT_EQ(st.kw.NUMFACT, 2);
  EXPECT_EQ(st.IterChannel, 9);
}

TEST(RunState, OptCodesAreOneBased) {
  OptCodeList codes;
  codes(1) = 5;
  codes(9) = 7;
  EXPECT_EQ(codes.v[0], 5);
  EXPECT_EQ(codes.v[8], 7);
}

}  // namespace
}  // namespace kelm::driver
