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
//
// Storage: an array made with the value 0 (the default of the constructors and of assign) is
// all zeros without being written: its storage comes zeroed from the system, and a large
// array (1 MiB and more) is mapped as fresh zero pages that take memory only when they are
// first written. Making the arrays of a large problem therefore costs neither time nor
// resident memory until values arrive. Any other value is written to every element.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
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

namespace detail {

// Blocks of at least this many bytes come from calloc, which maps them as fresh zero pages
// without touching them; smaller ones from the global operator new, zeroed by memset (so that
// the requests of small arrays stay where the tests count and refuse them).
inline constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 20;

// The allocator of the matrix types: every block it hands out holds zeros. Constructing an
// element without a value therefore writes nothing, the zero bytes already being the value
// (the element types are integers and reals, whose zero is all zero bits and which the
// allocation itself brings into being); that is right only in fresh storage, so the matrix
// types never grow their storage in place (see assign_elements). Construction with a value,
// copies and moves are those of std::allocator.
template <class T>
class ZeroedAllocator {
  static_assert(std::is_trivially_default_constructible_v<T> &&
                std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

  // n zeroed elements; throws std::bad_alloc when the system refuses them.
  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > max_size()) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMappedBlockBytes) {
      void* p = std::calloc(n, sizeof(T));
      if (p == nullptr) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    void* p = ::operator new(bytes);
    std::memset(p, 0, bytes);
    return static_cast<T*>(p);
  }
  // Releases a block of n elements by the rule that allocated it.
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= kMappedBlockBytes) {
      std::free(p);
    } else {
      ::operator delete(p);
    }
  }
  std::size_t max_size() const noexcept {
    return static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
  }

  // An element without a value keeps the zero of its storage.
  template <class U>
  void construct(U*) noexcept {
    static_assert(std::is_trivially_default_constructible_v<U>);
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

// Whether `value` is all zero bits (0, or +0.0 but not -0.0): the value of fresh storage.
template <class T>
bool is_zero_bits(const T& value) {
  const T zero{};
  return std::memcmp(&value, &zero, sizeof(T)) == 0;
}

// n elements of `value`; zeros are left as the fresh storage holds them.
template <class T>
ZeroedVector<T> make_elements(std::size_t n, const T& value) {
  if (is_zero_bits(value)) return ZeroedVector<T>(n);
  return ZeroedVector<T>(n, value);
}

// v becomes n elements of `value`, its new storage made before the old one is let go (when it
// cannot be had v is unchanged). Zeros beyond v's capacity take fresh storage, left as it comes;
// within the capacity (the same size again, say) the elements are written in place, so that
// the old and the new storage are never held at once.
template <class T>
void assign_elements(ZeroedVector<T>& v, std::size_t n, const T& value) {
  if (n > v.capacity() && is_zero_bits(value)) {
    ZeroedVector<T> fresh(n);
    v.swap(fresh);
  } else {
    v.assign(n, value);
  }
}

}  // namespace detail

class Vec {
 public:
  Vec() = default;
  explicit Vec(Index n, double value = 0.0)
      : v_(detail::make_elements(static_cast<std::size_t>(n), value)) {}

  Index size() const { return static_cast<Index>(v_.size()); }
  bool empty() const { return v_.empty(); }
  void assign(Index n, double value = 0.0) {
    detail::assign_elements(v_, static_cast<std::size_t>(n), value);
  }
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
  detail::ZeroedVector<double> v_;
};

template <class T>
class Matrix {
 public:
  Matrix() = default;
  Matrix(Index rows, Index cols, T value = T{})
      : rows_(rows),
        cols_(cols),
        v_(detail::make_elements(static_cast<std::size_t>(rows * cols), value)) {}

  Index rows() const { return rows_; }
  Index cols() const { return cols_; }
  Index size() const { return rows_ * cols_; }
  bool empty() const { return v_.empty(); }
  // The storage is made first: when it cannot be had the matrix keeps its shape and elements.
  void assign(Index rows, Index cols, T value = T{}) {
    detail::assign_elements(v_, static_cast<std::size_t>(rows * cols), value);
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
  detail::ZeroedVector<T> v_;
};

using ColMat = Matrix<double>;
using IntMat = Matrix<std::int32_t>;

class PackedSym {
 public:
  PackedSym() = default;
  explicit PackedSym(Index n, double value = 0.0)
      : n_(n), v_(detail::make_elements(static_cast<std::size_t>(packed_size(n)), value)) {}

  Index order() const { return n_; }
  Index size() const { return static_cast<Index>(v_.size()); }
  bool empty() const { return v_.empty(); }
  // The storage is made first: when it cannot be had the matrix keeps its order and elements.
  void assign(Index n, double value = 0.0) {
    detail::assign_elements(v_, static_cast<std::size_t>(packed_size(n)), value);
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
  detail::ZeroedVector<double> v_;
};

}  // namespace kelm::util
