// The packed triangle's addressing: positions, sizes and rows.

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

}  // namespace
}  // namespace kelm::util
