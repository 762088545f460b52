#pragma once

// Small value types for the numerical code.
//
//   Vec        n reals, 1-based: v(i), i = 1..n
//   ColMat     rows x cols reals, column-major (vec order is storage order), 1-based: a(i, j)
//   IntMat     the same with 4-byte integers
//   PackedSym  a symmetric matrix of order n as a row-packed lower triangle of n(n+1)/2
//              reals: element (i, j), i >= j, at 1-based position i(i-1)/2 + j.
//              s(i, j) reads and writes that element for either order of i and j.
//              strict_lower_pos(i, j), i > j, numbers the strictly lower triangle alike.
//
// Indexing is bounds-checked in Debug and sanitizer builds (KELM_CHECKED). data() gives the
// flat storage for kernels (0-based). Sizes and positions are 64-bit.
// An optional array that a routine may be given is passed as a pointer, null when absent.

#include <cstdint>
#include <vector>

#include "platform/assert.h"

namespace kelm::util {

using Index = std::int64_t;

// Position (1-based) of element (i, j), i >= j >= 1, in a row-packed lower triangle.
constexpr Index packed_pos(Index i, Index j) {
  return i >= j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i;
}

// Number of stored elements of a row-packed triangle of order n.
constexpr Index packed_size(Index n) { return n * (n + 1) / 2; }

// Position (1-based) of element (i, j), i > j >= 1, in a row-packed strictly lower triangle
// (no diagonal): (2,1) is 1, (3,1) 2, (3,2) 3, (4,1) 4, ...; for order n the positions run
// 1..n(n-1)/2. Element (i, j) sits where (i - 1, j) sits in the full triangle of order n - 1.
constexpr Index strict_lower_pos(Index i, Index j) { return (i - 1) * (i - 2) / 2 + j; }

class Vec {
 public:
  Vec() = default;
  explicit Vec(Index n, double value = 0.0) : v_(static_cast<std::size_t>(n), value) {}

  Index size() const { return static_cast<Index>(v_.size()); }
  bool empty() const { return v_.empty(); }
  void assign(Index n, double value = 0.0) { v_.assign(static_cast<std::size_t>(n), value); }
  void fill(double value) { v_.assign(v_.size(), value); }

  double& operator()(Index i) {
    KELM_ASSERT(i >= 1 && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }
  double operator()(Index i) const {
    KELM_ASSERT(i >= 1 && i <= size());
    return v_[static_cast<std::size_t>(i - 1)];
  }

  double* data() { return v_.data(); }
  const double* data() const { return v_.data(); }

 private:
  std::vector<double> v_;
};

template <class T>
class Matrix {
 public:
  Matrix() = default;
  Matrix(Index rows, Index cols, T value = T{})
      : rows_(rows), cols_(cols), v_(static_cast<std::size_t>(rows * cols), value) {}

  Index rows() const { return rows_; }
  Index cols() const { return cols_; }
  Index size() const { return rows_ * cols_; }
  bool empty() const { return v_.empty(); }
  // The storage is made first: when it cannot be had the matrix keeps its shape and elements.
  void assign(Index rows, Index cols, T value = T{}) {
    v_.assign(static_cast<std::size_t>(rows * cols), value);
    rows_ = rows;
    cols_ = cols;
  }
  void fill(T value) { v_.assign(v_.size(), value); }

  T& operator()(Index i, Index j) {
    KELM_ASSERT(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return v_[static_cast<std::size_t>((j - 1) * rows_ + (i - 1))];
  }
  const T& operator()(Index i, Index j) const {
    KELM_ASSERT(i >= 1 && i <= rows_ && j >= 1 && j <= cols_);
    return v_[static_cast<std::size_t>((j - 1) * rows_ + (i - 1))];
  }

  // Column j (1-based) as contiguous storage of rows() elements.
  T* col(Index j) {
    KELM_ASSERT(j >= 1 && j <= cols_);
    return v_.data() + (j - 1) * rows_;
  }
  const T* col(Index j) const {
    KELM_ASSERT(j >= 1 && j <= cols_);
    return v_.data() + (j - 1) * rows_;
  }

  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }

 private:
  Index rows_ = 0;
  Index cols_ = 0;
  std::vector<T> v_;
};

using ColMat = Matrix<double>;
using IntMat = Matrix<std::int32_t>;

class PackedSym {
 public:
  PackedSym() = default;
  explicit PackedSym(Index n, double value = 0.0)
      : n_(n), v_(static_cast<std::size_t>(packed_size(n)), value) {}

  Index order() const { return n_; }
  Index size() const { return static_cast<Index>(v_.size()); }
  bool empty() const { return v_.empty(); }
  // The storage is made first: when it cannot be had the matrix keeps its order and elements.
  void assign(Index n, double value = 0.0) {
    v_.assign(static_cast<std::size_t>(packed_size(n)), value);
    n_ = n;
  }
  void fill(double value) { v_.assign(v_.size(), value); }

  // Element (i, j) of the symmetric matrix, either triangle.
  double& operator()(Index i, Index j) {
    KELM_ASSERT(i >= 1 && i <= n_ && j >= 1 && j <= n_);
    return v_[static_cast<std::size_t>(packed_pos(i, j) - 1)];
  }
  double operator()(Index i, Index j) const {
    KELM_ASSERT(i >= 1 && i <= n_ && j >= 1 && j <= n_);
    return v_[static_cast<std::size_t>(packed_pos(i, j) - 1)];
  }

  // Stored element at 1-based packed position k.
  double& at(Index k) {
    KELM_ASSERT(k >= 1 && k <= size());
    return v_[static_cast<std::size_t>(k - 1)];
  }
  double at(Index k) const {
    KELM_ASSERT(k >= 1 && k <= size());
    return v_[static_cast<std::size_t>(k - 1)];
  }

  double* data() { return v_.data(); }
  const double* data() const { return v_.data(); }

  // Row i of the lower triangle, i = 1..order(): element (i, j), j = 1..i, at row(i)[j - 1].
  double* row(Index i) {
    KELM_ASSERT(i >= 1 && i <= n_);
    return v_.data() + packed_size(i - 1);
  }
  const double* row(Index i) const {
    KELM_ASSERT(i >= 1 && i <= n_);
    return v_.data() + packed_size(i - 1);
  }

 private:
  Index n_ = 0;
  std::vector<double> v_;
};

}  // namespace kelm::util
