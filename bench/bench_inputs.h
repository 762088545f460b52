#pragma once

// Reproducible inputs of the benchmarks: uniform numbers from a fixed linear congruential
// sequence, and loadings of simple structure drawn from it, so that every run of a benchmark
// times the same problem; the identity factor correlations of an orthogonal start.

#include <cstdint>

#include "rotation/modrotation.h"
#include "utilities/matrix.h"

namespace kelm::bench {

// Uniform numbers in [0, 1): the top 53 bits of a 64-bit linear congruential sequence.
class Uniforms {
 public:
  explicit Uniforms(std::uint64_t seed) : s_(seed) {}
  // Seeded from the sizes of the problem, so that each size draws its own numbers.
  static Uniforms for_size(util::Index p, util::Index m) {
    return Uniforms(0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(p * 131 + m));
  }
  double operator()() {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s_ >> 11) * 0x1.0p-53;
  }

 private:
  std::uint64_t s_;
};

// p x m loadings of simple structure, drawn row by row: in row i, main_lo + main_span u on
// factor (i-1) mod m + 1, and 2 off_max u - off_max on every other factor.
inline util::ColMat simple_structure(
    util::Index p, util::Index m, double main_lo, double main_span, double off_max, Uniforms& u) {
  const double off_span = 2.0 * off_max;
  util::ColMat a(p, m);
  for (util::Index i = 1; i <= p; ++i) {
    for (util::Index j = 1; j <= m; ++j) {
      a(i, j) = (j == (i - 1) % m + 1) ? main_lo + main_span * u() : off_span * u() - off_max;
    }
  }
  return a;
}

// Loadings of simple structure (0.6 to 0.8 on one factor, up to 0.15 elsewhere) turned by
// planar rotations of every pair through angles in [-0.4, 0.4).
inline util::ColMat turned_simple_structure(util::Index p, util::Index m) {
  Uniforms u = Uniforms::for_size(p, m);
  util::ColMat a = simple_structure(p, m, 0.6, 0.2, 0.15, u);
  for (util::Index i = 1; i <= m; ++i) {
    for (util::Index j = i + 1; j <= m; ++j) rotation::rot2orth(a, i, j, 0.8 * u() - 0.4);
  }
  return a;
}

// The m x m identity, packed: the factor correlations of uncorrelated factors.
inline util::PackedSym identity_phi(util::Index m) {
  util::PackedSym phi(m);
  for (util::Index k = 1; k <= m; ++k) phi(k, k) = 1.0;
  return phi;
}

}  // namespace kelm::bench
