/*
 * Checks how integer option codes map to kinds in utilities/codes.h. Each TYPROT value goes
 * through rotation_type, its kind flags, and back through code_of. Row-weighting codes outside the
 * table are checked to clamp to the nearest kind. Derivative-method codes are checked for which
 * ones count as numerical.
 */
#include "utilities/codes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelm::util {
namespace {

// Each TYPROT value with the kind of its rotations, as the manual lists them:
// 1 orthogonal, 2 oblique, 3 orthogonal+orthogonal, 4 orthogonal+oblique, 5 oblique+oblique.
struct RotationCase {
  // The raw code passed to rotation_type. code_of must return it even for 0 and 6.
  std::int32_t typrot;
  bool chained;
  bool first_oblique;
  bool second_oblique;
  // In every row this equals second_oblique when chained and first_oblique otherwise.
  bool last_oblique;
};

class RotationTypeTest : public ::testing::TestWithParam<RotationCase> {};

TEST_P(RotationTypeTest, KindsOfTheRotations) {
  const RotationCase& c = GetParam();
  const RotationType t = rotation_type(c.typrot);
  EXPECT_EQ(chained(t), c.chained);
  EXPECT_EQ(first_rotation_oblique(t), c.first_oblique);
  EXPECT_EQ(second_rotation_oblique(t), c.second_oblique);
  EXPECT_EQ(last_rotation_oblique(t), c.last_oblique);
  // The round trip holds for the out-of-range codes too.
  EXPECT_EQ(code_of(t), c.typrot);
}

INSTANTIATE_TEST_SUITE_P(Codes,
                         RotationTypeTest,
                         ::testing::Values(RotationCase{1, false, false, false, false},
                                           RotationCase{2, false, true, false, true},
                                           RotationCase{3, true, false, false, false},
                                           RotationCase{4, true, false, true, true},
                                           RotationCase{5, true, true, true, true},
                                           // outside 1 .. 5: none of the kinds
                                           RotationCase{0, false, false, false, false},
                                           RotationCase{6, false, false, false, false}));

// Codes at or below 1 give kNone, and codes at or above 3 give kCuretonMulaik, up to INT32_MAX.
TEST(RowWeightingTest, ValuesOutsideTheCodesActAsTheNearestOne) {
  EXPECT_EQ(row_weighting(-5), RowWeighting::kNone);
  EXPECT_EQ(row_weighting(0), RowWeighting::kNone);
  EXPECT_EQ(row_weighting(1), RowWeighting::kNone);
  EXPECT_EQ(row_weighting(2), RowWeighting::kKaiser);
  EXPECT_EQ(row_weighting(3), RowWeighting::kCuretonMulaik);
  EXPECT_EQ(row_weighting(4), RowWeighting::kCuretonMulaik);
  EXPECT_EQ(row_weighting(INT32_MAX), RowWeighting::kCuretonMulaik);
}

// Codes 1 and 2 are numerical; 0, 3 and 4 are not.
TEST(DerivativeMethodTest, OnlyTheFirstTwoAreNumerical) {
  EXPECT_TRUE(numerical(derivative_method(1)));
  EXPECT_TRUE(numerical(derivative_method(2)));
  EXPECT_FALSE(numerical(derivative_method(3)));
  EXPECT_FALSE(numerical(derivative_method(4)));
  EXPECT_FALSE(numerical(derivative_method(0)));
}

}  // namespace
}  // namespace kelm::util
