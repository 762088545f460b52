#pragma once

// Fast m-th roots for the geomin criterion (used inside rotation/ and by its tests). A geomin
// trial takes one m-th root per row, and std::pow would dominate the cost of a rotation.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kelm::rotation {

// x^(1/m) for one fixed m, from x = 2^e f (1 <= f < 2): the root is 2^(e/m) c^(1/m) (1 + u)^(1/m)
// with c the centre of the 1/256-wide interval that holds f and u = (f - c)/c, |u| <= 2^-9; the
// binomial series of (1 + u)^(1/m) is taken to its sixth term (truncation below 2^-58).
// Pure IEEE double arithmetic on tables built by set(); within a few ulp of std::pow. x outside
// [2^-64, 2^64), zero, infinities and NaN go to std::pow.
class Root {
 public:
  Root() = default;

  void set(long m) {
    if (m == m_) return;
    m_ = m;
    inv_m_ = 1.0 / static_cast<double>(m);
    // 2^(e/m) = 2^q 2^(r/m), e = q m + r with 0 <= r < m, so that only the fraction r/m is
    // rounded.
    for (int e = -kExpRange; e <= kExpRange; ++e) {
      const long q = (e >= 0 ? e : e - (m - 1)) / m;
      const long r = e - q * m;
      pow2_[static_cast<std::size_t>(e + kExpRange)] = std::ldexp(
          std::exp2(static_cast<double>(r) / static_cast<double>(m)), static_cast<int>(q));
    }
    for (std::size_t k = 0; k < kCells; ++k) {
      centre_[k] = 1.0 + (static_cast<double>(k) + 0.5) / static_cast<double>(kCells);
      inv_centre_[k] = 1.0 / centre_[k];
      centre_root_[k] = std::pow(centre_[k], inv_m_);
    }
    // C(1/m, k) = (1/m)(1/m - 1)...(1/m - k + 1) / k!
    double c = 1.0;
    for (std::size_t k = 0; k < coef_.size(); ++k) {
      coef_[k] = c;
      c = c * (inv_m_ - static_cast<double>(k)) / static_cast<double>(k + 1);
    }
  }

  // Two roots at once on a pair of SIMD lanes (the same arithmetic as operator() lane by lane).
  using Pair = double __attribute__((vector_size(16)));

  Pair operator()(Pair x) const {
    const double x0 = x[0];
    const double x1 = x[1];
    if (!(x0 >= 0x1p-64 && x0 < 0x1p64 && x1 >= 0x1p-64 && x1 < 0x1p64)) {
      return Pair{(*this)(x0), (*this)(x1)};
    }
    const std::uint64_t b0 = std::bit_cast<std::uint64_t>(x0);
    const std::uint64_t b1 = std::bit_cast<std::uint64_t>(x1);
    const std::uint64_t f0 = b0 & 0x000FFFFFFFFFFFFFULL;
    const std::uint64_t f1 = b1 & 0x000FFFFFFFFFFFFFULL;
    const std::size_t k0 = static_cast<std::size_t>(f0 >> 44);
    const std::size_t k1 = static_cast<std::size_t>(f1 >> 44);
    const std::size_t e0 = static_cast<std::size_t>(static_cast<int>(b0 >> 52) - 1023 + kExpRange);
    const std::size_t e1 = static_cast<std::size_t>(static_cast<int>(b1 >> 52) - 1023 + kExpRange);
    const Pair f = {std::bit_cast<double>(f0 | 0x3FF0000000000000ULL),
                    std::bit_cast<double>(f1 | 0x3FF0000000000000ULL)};
    const Pair c = {centre_[k0], centre_[k1]};
    const Pair ic = {inv_centre_[k0], inv_centre_[k1]};
    const Pair u = (f - c) * ic;
    const Pair b =
        coef_[0] + u * (coef_[1] + u * (coef_[2] + u * (coef_[3] + u * (coef_[4] + u * coef_[5]))));
    const Pair cr = {centre_root_[k0], centre_root_[k1]};
    const Pair p2 = {pow2_[e0], pow2_[e1]};
    return p2 * (cr * b);
  }

  double operator()(double x) const {
    if (!(x >= 0x1p-64 && x < 0x1p64)) return std::pow(x, inv_m_);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int e = static_cast<int>(bits >> 52) - 1023;
    const std::uint64_t frac = bits & 0x000FFFFFFFFFFFFFULL;
    const double f = std::bit_cast<double>(frac | 0x3FF0000000000000ULL);
    const std::size_t k = static_cast<std::size_t>(frac >> 44);
    const double u = (f - centre_[k]) * inv_centre_[k];
    const double b =
        coef_[0] + u * (coef_[1] + u * (coef_[2] + u * (coef_[3] + u * (coef_[4] + u * coef_[5]))));
    return pow2_[static_cast<std::size_t>(e + kExpRange)] * (centre_root_[k] * b);
  }

 private:
  static constexpr int kExpRange = 64;
  static constexpr std::size_t kCells = 256;

  long m_ = 0;
  double inv_m_ = 1.0;
  std::array<double, 2 * kExpRange + 1> pow2_{};
  std::array<double, kCells> centre_{};
  std::array<double, kCells> inv_centre_{};
  std::array<double, kCells> centre_root_{};
  std::array<double, 6> coef_{};
};

}  // namespace kelm::rotation
