#pragma once

// Byte counts of planned arrays in 64-bit arithmetic, for the memory estimates of the methods.
// Every count saturates: once a product or a sum does not fit 64 bits, the result is kTooMany
// (-1) and stays so through every later operation.

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace kelm::stderrors::bytes {

inline constexpr std::int64_t kTooMany = -1;

// a b; negative factors are kTooMany.
inline std::int64_t mul(std::int64_t a, std::int64_t b) {
  if (a < 0 || b < 0) return kTooMany;
  if (a == 0 || b == 0) return 0;
  if (a > std::numeric_limits<std::int64_t>::max() / b) return kTooMany;
  return a * b;
}

inline std::int64_t sum(std::initializer_list<std::int64_t> terms) {
  std::int64_t total = 0;
  for (const std::int64_t t : terms) {
    if (t < 0 || total > std::numeric_limits<std::int64_t>::max() - t) return kTooMany;
    total += t;
  }
  return total;
}

inline std::int64_t larger(std::initializer_list<std::int64_t> terms) {
  std::int64_t most = 0;
  for (const std::int64_t t : terms) {
    if (t < 0) return kTooMany;
    if (t > most) most = t;
  }
  return most;
}

// n(n+1)/2, the even factor halved first; a negative n is kTooMany.
inline std::int64_t packed(std::int64_t n) {
  if (n < 0) return kTooMany;
  if (n == std::numeric_limits<std::int64_t>::max()) return kTooMany;
  return n % 2 == 0 ? mul(n / 2, n + 1) : mul(n, (n + 1) / 2);
}

// Bytes of n 8-byte reals.
inline std::int64_t doubles(std::int64_t n) { return mul(n, 8); }

}  // namespace kelm::stderrors::bytes
