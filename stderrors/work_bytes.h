#pragma once

// Byte counts of planned arrays in 64-bit arithmetic, for the memory estimates of the methods.
// Every count saturates: once a product or a sum does not fit 64 bits, the result is kTooMany
// (-1) and stays so through every later operation.

#include <cstdint>
#include <initializer_list>
#include <limits>

#include "utilities/sizes.h"

namespace kelm::stderrors::bytes {

inline constexpr std::int64_t kTooMany = -1;  // the saturated count of utilities/sizes.h

// a b; negative factors are kTooMany (util::checked_product).
inline std::int64_t mul(std::int64_t a, std::int64_t b) { return util::checked_product(a, b); }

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

// n(n+1)/2, the even factor halved first; a negative n is kTooMany (util::checked_packed).
inline std::int64_t packed(std::int64_t n) { return util::checked_packed(n); }

// Bytes of n 8-byte reals.
inline std::int64_t doubles(std::int64_t n) { return mul(n, 8); }

}  // namespace kelm::stderrors::bytes
