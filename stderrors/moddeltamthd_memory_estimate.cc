// The memory that the delta-theorem method needs at its fullest, for a check before it starts.

#include "stderrors/moddeltamthd.h"
#include "stderrors/work_bytes.h"

namespace kelm::stderrors {

std::int64_t deltamthd_bytes(util::Index p, util::Index m, int RotMode) {
  using bytes::doubles;
  using bytes::larger;
  using bytes::mul;
  using bytes::packed;
  using bytes::sum;
  if (p < 0 || m < 0) return bytes::kTooMany;
  const std::int64_t pm = mul(p, m);
  const std::int64_t pp = mul(p, p);
  const std::int64_t nr = RotMode % 2 != 0 ? pm : sum({pm, packed(m)});

  // CovCanon and CovPsi, alive from covfmml to the end.
  const std::int64_t results = doubles(sum({packed(pm), pp}));

  // covfmml: the scaled matrix and its eigenvectors with the eigen-solver's work, the
  // derivative matrix and its product with Xi (p x pm each), the accumulated covariances.
  const std::int64_t covariances =
      doubles(sum({packed(p), mul(pp, 2), mul(p, 4), mul(pm, mul(p, 2)), packed(pm), mul(m, m)}));

  // deljac: the Jacobian (nr x pm) with the copies of the loadings that the base and the
  // perturbed rotations work on; then the covariances of the rotated solution (packed, order
  // nr) from the Jacobian and CovCanon, with the product's work (nr x pm and packed nr).
  const std::int64_t jacobian = doubles(mul(nr, pm));
  const std::int64_t rotations = doubles(sum({mul(pm, 24), mul(mul(m, m), 8), mul(p, 4)}));
  const std::int64_t rotated = doubles(sum({mul(packed(nr), 2), mul(nr, pm)}));

  return sum({results, larger({covariances, sum({jacobian, larger({rotations, rotated})})})});
}

}  // namespace kelm::stderrors
