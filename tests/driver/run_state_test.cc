#include "driver/run_state.h"

#include <gtest/gtest.h>

#include <limits>

#include "utilities/sizes.h"

namespace kelm::driver {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Sizes, BudgetCountsEveryRequest) {
  EXPECT_TRUE(fits_budget({}));
  EXPECT_TRUE(fits_budget({{1000, 8}, {300, 8}}));
  EXPECT_TRUE(fits_budget({{kArrayBudgetBytes / 8, 8}}));
  EXPECT_FALSE(fits_budget({{kArrayBudgetBytes / 8, 8}, {1, 1}}));
  EXPECT_FALSE(fits_budget({{-1, 8}}));
  // A negative size saturates the count, which then never fits; a zero size asks for nothing.
  EXPECT_FALSE(fits_budget({{util::checked_product(-3, 5), 4}}));
  EXPECT_FALSE(fits_budget({{util::checked_packed(-5), 8}}));
  EXPECT_TRUE(fits_budget({{util::checked_product(0, 5), 4}, {util::checked_packed(0), 8}}));
  EXPECT_FALSE(fits_budget({{kMax, 8}}));
  // The arrays of 2147483647 variables.
  EXPECT_FALSE(fits_budget({{util::checked_packed(2147483647), 8}}));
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

// The option codes are the keywords and the data type as they stand, each in its own field:
// distinct values in every field catch two fields swapped, and values outside the listed codes
// are handed on as they are (the option checks refuse them before they are used).
TEST(RunState, OptionCodesAreTheKeywordsAndTheDataTypeFieldByField) {
  struct Case {
    std::int32_t dispmat, discfun, datatype, datadist;
  };
  const Case cases[] = {{1, 2, kDataMatrix, 0},
                        {2, 7, kDataRaw, 1},
                        {3, 8, kDataOrdinal, 2},
                        {1, 1, kDataLoadings, 3},
                        {-4, 9, 0, -1}};
  for (const Case& c : cases) {
    RunState st;
    st.kw.DISPMAT = c.dispmat;
    st.kw.DISCFUN = c.discfun;
    st.kw.DATADIST = c.datadist;
    st.DataType = c.datatype;
    const util::OptionCodes codes = st.option_codes();
    EXPECT_EQ(codes.dispmat, c.dispmat);
    EXPECT_EQ(util::code_of(codes.discfun), c.discfun);
    EXPECT_EQ(util::code_of(codes.datatype), c.datatype);
    EXPECT_EQ(codes.datadist, c.datadist);
  }
  // A keyword changed later (as the option checks do) shows in the codes formed after it.
  RunState st;
  EXPECT_EQ(st.option_codes().discfun, util::Discrepancy::kMwl);
  st.kw.DISCFUN = util::code_of(util::Discrepancy::kPace);
  EXPECT_EQ(st.option_codes().discfun, util::Discrepancy::kPace);
}

}  // namespace
}  // namespace kelm::driver
