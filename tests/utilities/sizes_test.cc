// The saturating size products of the memory checks.

#include "utilities/sizes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kelm::util {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Sizes, ProductsAreExactOrSaturate) {
  struct Case {
    std::int64_t a, b, want;
  };
  const Case cases[] = {
      {3, 4, 12},
      {0, 7, 0},
      {7, 0, 0},
      {1, kMax, kMax},
      {kMax, 1, kMax},
      {std::int64_t{1} << 31, std::int64_t{1} << 31, std::int64_t{1} << 62},
      {3037000499, 3037000499, 9223372030926249001},  // the largest square in 64 bits
      {3037000500, 3037000500, -1},
      {kMax / 2 + 1, 2, -1},
      {2, kMax / 2 + 1, -1},
      {kMax, kMax, -1},
      // A negative factor saturates, zero or not on the other side.
      {-3, 4, -1},
      {4, -3, -1},
      {-1, 0, -1},
      {0, -1, -1},
      {-1, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checked_product(c.a, c.b), c.want) << c.a << " * " << c.b;
    EXPECT_EQ(checked_product(c.b, c.a), c.want) << c.b << " * " << c.a;
  }
}

// Once a product has saturated, every later product that takes it stays saturated.
TEST(Sizes, AnOverflowStaysOne) {
  const std::int64_t over = checked_product(kMax, 2);
  ASSERT_EQ(over, -1);
  EXPECT_EQ(checked_product(over, 1), -1);
  EXPECT_EQ(checked_product(over, 0), -1);
  EXPECT_EQ(checked_product(8, checked_product(over, 3)), -1);
  EXPECT_EQ(checked_packed(over), -1);
  EXPECT_EQ(checked_product(checked_packed(std::int64_t{1} << 32), 8), -1);
}

TEST(Sizes, PackedCountsAreExactIn64Bits) {
  EXPECT_EQ(checked_packed(0), 0);
  EXPECT_EQ(checked_packed(1), 1);
  EXPECT_EQ(checked_packed(24), 300);
  EXPECT_EQ(checked_packed(25), 325);
  for (std::int64_t n = 0; n <= 200; ++n) EXPECT_EQ(checked_packed(n), n * (n + 1) / 2) << n;
  // The largest 4-byte count: beyond 32 bits, still exact.
  EXPECT_EQ(checked_packed(2147483647), std::int64_t{2147483647} * 2147483648 / 2);
  // n(n+1)/2 fits while n(n+1) does not: the even factor is halved first.
  EXPECT_EQ(checked_packed(3037000499), 4611686016981624750);
  EXPECT_EQ(checked_packed(4294967295), std::int64_t{4294967295} * 2147483648);
  EXPECT_EQ(checked_packed(std::int64_t{1} << 32), -1);
  EXPECT_EQ(checked_packed(kMax), -1);
  EXPECT_EQ(checked_packed(kMax - 1), -1);
  EXPECT_EQ(checked_packed(-1), -1);
  EXPECT_EQ(checked_packed(-5), -1);
}

}  // namespace
}  // namespace kelm::util
