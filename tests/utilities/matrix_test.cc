// The packed triangles' addressing: positions, sizes and rows.

#include "utilities/matrix.h"

#include <gtest/gtest.h>

namespace kelm::util {
namespace {

// Row i starts where the i - 1 rows before it end, and element (i, j) of either triangle is
// row(max)[min - 1], the element at packed position packed_pos(i, j).
TEST(PackedSym, RowsAddressTheLowerTriangle) {
  const Index n = 6;
  PackedSym s(n);
  for (Index k = 1; k <= s.size(); ++k) s.at(k) = static_cast<double>(k);
  const PackedSym& cs = s;
  for (Index i = 1; i <= n; ++i) {
    EXPECT_EQ(s.row(i), s.data() + packed_size(i - 1));
    EXPECT_EQ(cs.row(i), s.row(i));
    for (Index j = 1; j <= i; ++j) {
      EXPECT_EQ(s.row(i)[j - 1], s(i, j));
      EXPECT_EQ(s.row(i)[j - 1], s(j, i));
      EXPECT_EQ(s.row(i)[j - 1], static_cast<double>(packed_pos(i, j)));
    }
  }
  s.row(4)[1] = -1.0;
  EXPECT_EQ(s(2, 4), -1.0);
}

// Walking each triangle in row order meets every position once, in the order 1, 2, 3, ...,
// and ends at its size: n(n+1)/2 with the diagonal, n(n-1)/2 without it.
TEST(PackedPositions, RunOnceInRowOrder) {
  for (Index n = 1; n <= 8; ++n) {
    Index next = 1;
    for (Index i = 1; i <= n; ++i) {
      for (Index j = 1; j <= i; ++j) {
        EXPECT_EQ(packed_pos(i, j), next) << "n " << n << " (" << i << "," << j << ")";
        EXPECT_EQ(packed_pos(j, i), next);
        ++next;
      }
    }
    EXPECT_EQ(next - 1, packed_size(n));
    EXPECT_EQ(packed_size(n), n * (n + 1) / 2);

    next = 1;
    for (Index i = 2; i <= n; ++i) {
      for (Index j = 1; j < i; ++j) {
        EXPECT_EQ(strict_lower_pos(i, j), next) << "n " << n << " (" << i << "," << j << ")";
        // Dropping the diagonal shifts every row up by one: the strictly lower triangle of
        // order n is numbered as the full triangle of order n - 1.
        EXPECT_EQ(strict_lower_pos(i, j), packed_pos(i - 1, j));
        ++next;
      }
    }
    EXPECT_EQ(next - 1, n * (n - 1) / 2);
  }
  static_assert(packed_pos(1, 1) == 1 && packed_pos(3, 2) == 5 && packed_pos(2, 3) == 5);
  static_assert(strict_lower_pos(2, 1) == 1 && strict_lower_pos(4, 3) == 6);
}

}  // namespace
}  // namespace kelm::util
