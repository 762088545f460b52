// The packed triangles' addressing: positions, sizes and rows; the storage of the matrix types:
// zeros that are not written, values, re-assignment and copies, and the resident memory of a
// large array before and after it is written.

#include "utilities/matrix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <type_traits>

#include "tests/support/process_memory.h"

namespace kelm::util {
namespace {

using testsupport::resident_bytes;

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

// ----- Storage ------------------------------------------------------------------------------

// Orders and extents on either side of the size from which storage is mapped as fresh zero
// pages (1 MiB): 8 doubles, and 2 MiB of doubles or of 4-byte integers.
constexpr Index kSmall = 8;
constexpr Index kLargeVec = Index{1} << 18;
constexpr Index kLargeRows = 512;
constexpr Index kLargeOrder = 724;  // 262,450 elements

// The number of the n elements of `data` whose bits differ from those of `value` (so -0.0 is
// not 0.0), and the first of them (1-based; 0 when none).
template <class T>
Index differing(const T* data, Index n, T value, Index& first) {
  Index count = 0;
  first = 0;
  for (Index k = 0; k < n; ++k) {
    if (std::memcmp(&data[k], &value, sizeof(T)) != 0 && count++ == 0) first = k + 1;
  }
  return count;
}

template <class A, class T>
void expect_all(const A& a, T value, const std::string& what) {
  Index first = 0;
  EXPECT_EQ(differing(a.data(), a.size(), value, first), 0) << what << ": element " << first;
}

template <class A>
void expect_all_zero(const A& a, const std::string& what) {
  expect_all(a, std::remove_cvref_t<decltype(*a.data())>{}, what);
}

// Made with the value 0, by the constructors and by assign, an array of any size reads as
// zeros; made again with the same size after writes it reads as zeros again from the same
// storage (written in place, never a second block beside the first); made larger it reads as
// zeros too, the elements between its old size and its capacity included.
TEST(MatrixStorage, ZerosWithoutAValueAndAfterReassignment) {
  for (const Index scale : {Index{1}, Index{0}}) {
    const Index n = scale == 1 ? kLargeVec : kSmall;
    const Index rows = scale == 1 ? kLargeRows : kSmall;
    const Index order = scale == 1 ? kLargeOrder : kSmall;
    const std::string size = scale == 1 ? "large" : "small";

    Vec v(n);
    expect_all_zero(v, size + " Vec");
    v.fill(2.5);
    const double* before = v.data();
    v.assign(n);
    EXPECT_EQ(v.data(), before) << size << " Vec re-assigned in place";
    expect_all_zero(v, size + " Vec re-assigned");
    v.fill(-1.0);
    v.assign(n / 2);
    v.assign(n);  // grows within its capacity over elements that held -1
    expect_all_zero(v, size + " Vec grown within its capacity");
    v.fill(3.0);
    v.assign(2 * n);
    EXPECT_EQ(v.size(), 2 * n);
    expect_all_zero(v, size + " Vec grown beyond its capacity");

    ColMat a(rows, rows);
    expect_all_zero(a, size + " ColMat");
    a.fill(1.0);
    a.assign(rows, rows);
    EXPECT_EQ(a.rows(), rows);
    expect_all_zero(a, size + " ColMat re-assigned");
    a.fill(4.0);
    a.assign(rows, 2 * rows);
    EXPECT_EQ(a.cols(), 2 * rows);
    expect_all_zero(a, size + " ColMat grown");

    IntMat c(rows, 2 * rows);
    expect_all_zero(c, size + " IntMat");
    c.fill(-7);
    c.assign(rows, 2 * rows);
    expect_all_zero(c, size + " IntMat re-assigned");

    PackedSym s(order);
    expect_all_zero(s, size + " PackedSym");
    s.fill(0.5);
    s.assign(order);
    EXPECT_EQ(s.order(), order);
    expect_all_zero(s, size + " PackedSym re-assigned");
    s.fill(0.25);
    s.assign(order + 1);
    expect_all_zero(s, size + " PackedSym grown");

    Vec later;
    later.assign(n);
    expect_all_zero(later, size + " Vec assigned from empty");
  }
}

// Any value other than +0 is written to every element, -0.0 with its sign, whether the
// storage is fresh or re-used; an array re-assigned to zeros after holding it reads as zeros.
TEST(MatrixStorage, OtherValuesAreWrittenToEveryElement) {
  for (const Index n : {kSmall, kLargeVec}) {
    for (const double value : {-0.0, 1.5, -3.0e300}) {
      const std::string what = std::to_string(n) + " elements of " + std::to_string(value);
      Vec v(n, value);
      expect_all(v, value, what + ", Vec");
      Vec w;
      w.assign(n, value);
      expect_all(w, value, what + ", Vec assigned");
      ColMat a(1, n, value);
      expect_all(a, value, what + ", ColMat");
      PackedSym s(kSmall);
      s.assign(n == kSmall ? kSmall : kLargeOrder, value);
      expect_all(s, value, what + ", PackedSym assigned");
      s.assign(s.order(), value);
      expect_all(s, value, what + ", PackedSym re-assigned");
      v.assign(n);
      expect_all_zero(v, what + ", then zeros");
    }
    const IntMat c(3, n, -9);
    expect_all(c, std::int32_t{-9}, "IntMat");
  }
}

// A copy has the elements of its source in storage of its own; copy assignment (into storage
// too small or large enough) and a move give an array the shape and elements of another.
TEST(MatrixStorage, CopiesAndMovesKeepTheElements) {
  for (const Index rows : {kSmall, kLargeRows}) {
    ColMat a(rows, 3);
    for (Index k = 0; k < a.size(); ++k) a.data()[k] = static_cast<double>(k) - 0.5;
    const ColMat b = a;
    ASSERT_NE(b.data(), a.data());
    EXPECT_EQ(b.rows(), rows);
    EXPECT_EQ(b.cols(), 3);
    a(1, 1) = 100.0;
    EXPECT_EQ(b(1, 1), -0.5);
    for (Index k = 0; k < b.size(); ++k) ASSERT_EQ(b.data()[k], static_cast<double>(k) - 0.5);

    ColMat c(1, 1, 7.0);
    c = b;
    EXPECT_EQ(c.rows(), rows);
    for (Index k = 0; k < c.size(); ++k) ASSERT_EQ(c.data()[k], b.data()[k]);
    ColMat d(2 * rows, 3, 9.0);
    d = b;  // into storage large enough already
    EXPECT_EQ(d.rows(), rows);
    for (Index k = 0; k < d.size(); ++k) ASSERT_EQ(d.data()[k], b.data()[k]);

    ColMat e = std::move(c);
    EXPECT_EQ(e.rows(), rows);
    for (Index k = 0; k < e.size(); ++k) ASSERT_EQ(e.data()[k], b.data()[k]);
    PackedSym s(rows, 0.5);
    PackedSym t;
    t = s;
    for (Index k = 1; k <= t.size(); ++k) ASSERT_EQ(t.at(k), 0.5);
    Vec v(rows, -2.0);
    const Vec w = v;
    for (Index i = 1; i <= rows; ++i) ASSERT_EQ(w(i), -2.0);
  }
}

// Storage that the system cannot give (here far beyond any address space) leaves the array as
// it was, shape and elements.
TEST(MatrixStorage, RefusedStorageKeepsTheArray) {
#ifdef KELM_SANITIZED
  GTEST_SKIP() << "the address sanitizer ends the process at a request of this size";
#endif
  const Index huge = Index{1} << 50;
  ColMat a(2, 3, 1.5);
  EXPECT_THROW(a.assign(huge, 1), std::bad_alloc);
  EXPECT_EQ(a.rows(), 2);
  EXPECT_EQ(a.cols(), 3);
  for (Index k = 0; k < a.size(); ++k) EXPECT_EQ(a.data()[k], 1.5);
  PackedSym s(3, 2.0);
  EXPECT_THROW(s.assign(Index{1} << 25), std::bad_alloc);
  EXPECT_EQ(s.order(), 3);
  for (Index k = 1; k <= s.size(); ++k) EXPECT_EQ(s.at(k), 2.0);
  Vec v(4, -1.0);
  EXPECT_THROW(v.assign(huge), std::bad_alloc);
  EXPECT_EQ(v.size(), 4);
  EXPECT_THROW(Vec{huge}, std::bad_alloc);
}

constexpr std::int64_t kLargeBytes = std::int64_t{64} << 20;
// What making the array may add to the resident size: a few pages of its own and whatever
// the measurement itself takes.
constexpr std::int64_t kMakingSlack = std::int64_t{4} << 20;

// In the process of a death test: makes the array by `make`, writes one element of every page
// and ends with status 0 when making it raised the resident size by at most kMakingSlack and
// writing it by at least three quarters of its size, 1 (with the figures on standard error)
// otherwise.
template <class Make>
[[noreturn]] void resident_growth(Make make) {
  const std::int64_t start = resident_bytes();
  auto a = make();
  const std::int64_t made = resident_bytes() - start;
  using Element = std::remove_reference_t<decltype(*a.data())>;
  const std::int64_t bytes = a.size() * static_cast<std::int64_t>(sizeof(Element));
  const Index stride = static_cast<Index>(::sysconf(_SC_PAGESIZE)) / Index{sizeof(Element)};
  for (Index k = 0; k < a.size(); k += stride) a.data()[k] = Element{1};
  const std::int64_t written = resident_bytes() - start;
  if (made <= kMakingSlack && written >= bytes / 4 * 3 && bytes >= kLargeBytes) std::_Exit(0);
  std::fprintf(stderr,
               "array of %lld bytes: resident growth %lld bytes after making, %lld after "
               "writing\n",
               static_cast<long long>(bytes),
               static_cast<long long>(made),
               static_cast<long long>(written));
  std::_Exit(1);
}

struct LargeArray {
  const char* name;
  void (*run)();
};

class LargeArrayResidency : public ::testing::TestWithParam<LargeArray> {};

// Making a large array with zeros, by a constructor or by assign, takes none of its memory;
// writing it does.
TEST_P(LargeArrayResidency, MakingTakesNoMemoryWritingDoes) {
  EXPECT_EXIT(GetParam().run(), ::testing::ExitedWithCode(0), "");
}

constexpr Index kResidentOrder = 4096;  // 4096 x 4096 / 2 doubles: 64 MiB

INSTANTIATE_TEST_SUITE_P(
    Arrays,
    LargeArrayResidency,
    ::testing::Values(
        LargeArray{"Vec", [] { resident_growth([] { return Vec(kLargeBytes / 8); }); }},
        LargeArray{"VecAssigned",
                   [] {
                     resident_growth([] {
                       Vec v(3, 1.0);
                       v.assign(kLargeBytes / 8);
                       return v;
                     });
                   }},
        LargeArray{
            "ColMat",
            [] { resident_growth([] { return ColMat(kResidentOrder, kResidentOrder / 2); }); }},
        LargeArray{"ColMatAssigned",
                   [] {
                     resident_growth([] {
                       ColMat a;
                       a.assign(kResidentOrder / 2, kResidentOrder);
                       return a;
                     });
                   }},
        LargeArray{"IntMat",
                   [] { resident_growth([] { return IntMat(kResidentOrder, kResidentOrder); }); }},
        LargeArray{"PackedSym", [] { resident_growth([] { return PackedSym(kResidentOrder); }); }},
        LargeArray{"PackedSymAssigned",
                   [] {
                     resident_growth([] {
                       PackedSym s(2);
                       s.assign(kResidentOrder);
                       return s;
                     });
                   }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kelm::util
