#pragma once

// Sizes of planned arrays in 64-bit arithmetic that saturate: a negative factor, or a result
// that does not fit 64 bits, gives -1, and a -1 stays -1 through every later product (it is a
// negative factor there). The memory checks of the driver and of the standard-error methods
// form their element and byte counts with these before any array is made.

#include <cstdint>
#include <limits>

namespace kelm::util {

// a b, or -1 when a or b is negative or the product does not fit 64 bits.
[[nodiscard]] constexpr std::int64_t checked_product(std::int64_t a, std::int64_t b) {
  if (a < 0 || b < 0) return -1;
  if (a == 0 || b == 0) return 0;
  if (a > std::numeric_limits<std::int64_t>::max() / b) return -1;
  return a * b;
}

// n(n+1)/2, the number of elements of a packed triangle of order n, the even factor halved
// first; -1 when n is negative or the count does not fit 64 bits.
[[nodiscard]] constexpr std::int64_t checked_packed(std::int64_t n) {
  if (n < 0 || n == std::numeric_limits<std::int64_t>::max()) return -1;
  return n % 2 == 0 ? checked_product(n / 2, n + 1) : checked_product(n, (n + 1) / 2);
}

}  // namespace kelm::util
