/*
 * Builds reproducible test inputs and compares results against expected values. Each random
 * generator seeds its own 64-bit Mersenne Twister from the given seed and fills entries column by
 * column, so the same seed and shape always give the same values. The symmetric generators are
 * built on random_matrix. The literal builders fill arrays from initializer lists and report a
 * wrong count as a non-fatal gtest failure. Every comparison works on the flat storage of ColMat,
 * Vec or PackedSym, through one tolerance scan and one bit-identity scan.
 */
#include "tests/support/numeric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace kelm::testsupport {

std::string fmt17(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Draws run with j outer and i inner, so column 1 takes the first `rows` draws, and a different
// row count shifts every later column.
ColMat random_matrix(Index rows, Index cols, std::uint64_t seed, double lo, double hi) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  ColMat a(rows, cols);
  for (Index j = 1; j <= cols; ++j) {
    for (Index i = 1; i <= rows; ++i) a(i, j) = dist(gen);
  }
  return a;
}

// This uses the same generator, distribution and draw order as random_matrix, so for equal seed
// and range it equals column 1 of random_matrix(n, cols, seed).
Vec random_vec(Index n, std::uint64_t seed, double lo, double hi) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  Vec v(n);
  for (Index i = 1; i <= n; ++i) v(i) = dist(gen);
  return v;
}

// Each pair with i >= j is computed once and written to both (i, j) and (j, i), so the result is
// exactly symmetric. The shift is added only on the diagonal, after the division by n.
ColMat random_spd(Index n, std::uint64_t seed, double shift) {
  const ColMat b = random_matrix(n, n, seed);
  ColMat a(n, n);
  for (Index j = 1; j <= n; ++j) {
    for (Index i = j; i <= n; ++i) {
      double s = 0.0;
      for (Index k = 1; k <= n; ++k) s += b(i, k) * b(j, k);
      s /= static_cast<double>(n);
      if (i == j) s += shift;
      a(i, j) = s;
      a(j, i) = s;
    }
  }
  return a;
}

namespace {

// This is modified Gram-Schmidt: each projection is taken against column j as already reduced by
// earlier columns. Column j is then scaled to unit length. The second pass repeats all of this on
// the first pass's output, to remove what rounding left.
ColMat random_orthogonal(Index n, std::uint64_t seed) {
  ColMat q = random_matrix(n, n, seed);
  for (int pass = 0; pass < 2; ++pass) {
    for (Index j = 1; j <= n; ++j) {
      for (Index k = 1; k < j; ++k) {
        double dot = 0.0;
        for (Index i = 1; i <= n; ++i) dot += q(i, k) * q(i, j);
        for (Index i = 1; i <= n; ++i) q(i, j) -= dot * q(i, k);
      }
      double len = 0.0;
      for (Index i = 1; i <= n; ++i) len += q(i, j) * q(i, j);
      len = std::sqrt(len);
      for (Index i = 1; i <= n; ++i) q(i, j) /= len;
    }
  }
  return q;
}

}  // namespace

// Entry (i, j) is the sum over k of q(i,k) values(k) q(j,k), which is Q diag(values) Q'. It is
// computed once per pair with i >= j and mirrored.
ColMat symmetric_with_eigenvalues(const Vec& values, std::uint64_t seed) {
  const Index n = values.size();
  const ColMat q = random_orthogonal(n, seed);
  ColMat a(n, n);
  for (Index j = 1; j <= n; ++j) {
    for (Index i = j; i <= n; ++i) {
      double s = 0.0;
      for (Index k = 1; k <= n; ++k) s += q(i, k) * values(k) * q(j, k);
      a(i, j) = s;
      a(j, i) = s;
    }
  }
  return a;
}

// Only the upper entries are overwritten, so every entry with i >= j equals the same entry of
// random_matrix(n, n, seed).
ColMat random_symmetric(Index n, std::uint64_t seed) {
  ColMat a = random_matrix(n, n, seed);
  for (Index j = 1; j <= n; ++j) {
    for (Index i = j + 1; i <= n; ++i) a(j, i) = a(i, j);
  }
  return a;
}

// Entries arrive row by row but are stored column-major. On a count mismatch the matrix keeps the
// zeros it was made with.
ColMat mat(Index rows, Index cols, std::initializer_list<double> by_rows) {
  ColMat a(rows, cols, 0.0);
  if (static_cast<Index>(by_rows.size()) != rows * cols) {
    ADD_FAILURE() << "mat(" << rows << ", " << cols << ") given " << by_rows.size() << " entries";
    return a;
  }
  auto it = by_rows.begin();
  for (Index i = 1; i <= rows; ++i) {
    for (Index j = 1; j <= cols; ++j) a(i, j) = *it++;
  }
  return a;
}

Vec vec(std::initializer_list<double> values) {
  Vec v(static_cast<Index>(values.size()));
  Index k = 1;
  for (double x : values) v(k++) = x;
  return v;
}

// n is the smallest order with packed_size(n) >= size. For example, 4 entries give n = 3 (capacity
// 6): the failure is reported, positions 1 to 4 are filled, and 5 and 6 keep the constructor's
// zeros.
PackedSym packed(std::initializer_list<double> positions) {
  const auto size = static_cast<Index>(positions.size());
  Index n = 0;
  while (util::packed_size(n) < size) ++n;
  PackedSym s(n);
  if (util::packed_size(n) != size) {
    ADD_FAILURE() << "packed() given " << size << " entries, not a triangle";
  }
  Index k = 1;
  for (double v : positions) s.at(k++) = v;
  return s;
}

ColMat identity(Index n) {
  ColMat a(n, n, 0.0);
  for (Index i = 1; i <= n; ++i) a(i, i) = 1.0;
  return a;
}

ColMat transpose(const ColMat& a) {
  ColMat t(a.cols(), a.rows());
  for (Index j = 1; j <= a.cols(); ++j) {
    for (Index i = 1; i <= a.rows(); ++i) t(j, i) = a(i, j);
  }
  return t;
}

ColMat matmul(const ColMat& a, const ColMat& b) {
  ColMat c(a.rows(), b.cols(), 0.0);
  for (Index j = 1; j <= b.cols(); ++j) {
    for (Index i = 1; i <= a.rows(); ++i) {
      double s = 0.0;
      for (Index k = 1; k <= a.cols(); ++k) s += a(i, k) * b(k, j);
      c(i, j) = s;
    }
  }
  return c;
}

// The transpose is formed explicitly, so the result is exactly matmul(transpose(a), b).
ColMat matmul_tn(const ColMat& a, const ColMat& b) { return matmul(transpose(a), b); }

// Only entries with j <= i are read; the upper triangle of a is ignored.
PackedSym pack_lower(const ColMat& a) {
  const Index n = a.rows();
  PackedSym s(n);
  for (Index i = 1; i <= n; ++i) {
    for (Index j = 1; j <= i; ++j) s(i, j) = a(i, j);
  }
  return s;
}

// s(i, j) addresses the same packed element as s(j, i), so the full matrix comes out symmetric.
ColMat unpack(const PackedSym& s) {
  const Index n = s.order();
  ColMat a(n, n);
  for (Index j = 1; j <= n; ++j) {
    for (Index i = 1; i <= n; ++i) a(i, j) = s(i, j);
  }
  return a;
}

// An empty matrix gives 0.
double max_abs(const ColMat& a) {
  double m = 0.0;
  for (Index k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a.data()[k]));
  return m;
}

namespace {

// No shape check is made: b must hold at least n elements.
double max_diff(const double* a, const double* b, Index n) {
  double m = 0.0;
  for (Index k = 0; k < n; ++k) {
    const double d = std::fabs(a[k] - b[k]);
    if (!(d <= m)) m = d;  // a NaN difference wins
  }
  return m;
}

::testing::AssertionResult near_flat(
    const double* a, const double* b, Index n, double tol, const char* what) {
  // An element fails when its difference is not within tol, and a NaN difference also fails. A
  // later failure replaces the kept one only when it is not <= wd. For example, with tol 1e-12 and
  // differences {0, 3e-12, 3e-12, 5e-13}, element 1 is reported.
  Index worst = -1;
  double wd = 0.0;
  for (Index k = 0; k < n; ++k) {
    const double d = std::fabs(a[k] - b[k]);
    if (!(d <= tol) && (worst < 0 || !(d <= wd))) {
      worst = k;
      wd = d;
    }
  }
  if (worst < 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << what << " differ beyond " << fmt17(tol) << ": flat element " << worst
         << " (0-based) is " << fmt17(a[worst]) << ", expected " << fmt17(b[worst])
         << " (difference " << fmt17(wd) << ")";
}

// Two NaNs match whatever their payloads. Otherwise the 64-bit patterns must be equal, so -0.0 and
// 0.0 do not match.
bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint64_t x;
  std::uint64_t y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

::testing::AssertionResult bits_flat(const double* a, const double* b, Index n) {
  // The scan stops at the first mismatch and reports it with a 0-based index.
  for (Index k = 0; k < n; ++k) {
    if (!same_bits(a[k], b[k])) {
      return ::testing::AssertionFailure() << "flat element " << k << " (0-based) is "
                                           << fmt17(a[k]) << ", expected " << fmt17(b[k]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

// Shapes are not compared here, only flat storage of a.size() elements.
double max_abs_diff(const ColMat& a, const ColMat& b) {
  return max_diff(a.data(), b.data(), a.size());
}
double max_abs_diff(const Vec& a, const Vec& b) { return max_diff(a.data(), b.data(), a.size()); }
double max_abs_diff(const PackedSym& a, const PackedSym& b) {
  return max_diff(a.data(), b.data(), a.size());
}

::testing::AssertionResult all_near(const ColMat& actual, const ColMat& expected, double tol) {
  // The shape is checked first, so that flat indices of the two arrays name the same (i, j).
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols()) {
    return ::testing::AssertionFailure()
           << "shape " << actual.rows() << " x " << actual.cols() << ", expected "
           << expected.rows() << " x " << expected.cols();
  }
  return near_flat(actual.data(), expected.data(), actual.size(), tol, "matrices");
}

::testing::AssertionResult all_near(const Vec& actual, const Vec& expected, double tol) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "length " << actual.size() << ", expected " << expected.size();
  }
  return near_flat(actual.data(), expected.data(), actual.size(), tol, "vectors");
}

::testing::AssertionResult all_near(const PackedSym& actual,
                                    const PackedSym& expected,
                                    double tol) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "packed size " << actual.size() << ", expected " << expected.size();
  }
  return near_flat(actual.data(), expected.data(), actual.size(), tol, "packed matrices");
}

::testing::AssertionResult bitwise_equal(const ColMat& actual, const ColMat& expected) {
  if (actual.rows() != expected.rows() || actual.cols() != expected.cols()) {
    return ::testing::AssertionFailure() << "shapes differ";
  }
  return bits_flat(actual.data(), expected.data(), actual.size());
}

::testing::AssertionResult bitwise_equal(const Vec& actual, const Vec& expected) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "lengths differ";
  return bits_flat(actual.data(), expected.data(), actual.size());
}

::testing::AssertionResult bitwise_equal(const PackedSym& actual, const PackedSym& expected) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  return bits_flat(actual.data(), expected.data(), actual.size());
}

// For q = [1; 1] (2 x 1), q'q = [2], so the error is 1. Only q.cols() orthonormal columns are
// required, not a square q.
double orthogonality_error(const ColMat& q) {
  const ColMat qtq = matmul_tn(q, q);
  return max_abs_diff(qtq, identity(q.cols()));
}

}  // namespace kelm::testsupport
