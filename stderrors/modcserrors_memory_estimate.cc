// The memory that the bordered method needs at its fullest, for a check before it starts.

#include "stderrors/modcserrors.h"
#include "stderrors/work_bytes.h"

namespace kelm::stderrors {

std::int64_t cserrors_bytes(
    util::Index p, util::Index m, int InfoKind, int RotKind, int RowWtCode, int TYPDER) {
  using bytes::doubles;
  using bytes::larger;
  using bytes::mul;
  using bytes::packed;
  using bytes::sum;
  if (p < 0 || m < 0) return bytes::kTooMany;
  const bool orthogonal = RotKind == kOrthogonal;
  const std::int64_t pm = mul(p, m);
  const std::int64_t q = m > 0 ? mul(m, m - 1) / 2 : 0;
  const std::int64_t npar = orthogonal ? pm : sum({pm, q});
  const std::int64_t ncons = orthogonal ? q : mul(q, 2);
  const std::int64_t nbord = sum({npar, ncons});
  const std::int64_t nall = sum({pm, q});  // the parameters of the pair tables
  const std::int64_t qo = orthogonal ? 0 : q;

  // IMatrix and RhoHat, alive throughout, and room for a few p- and m-vectors of work.
  const std::int64_t base = doubles(sum({packed(nbord), packed(p), mul(sum({p, m}), 4)}));

  // Information matrix. Normal theory: P^-1 and (W o P + I)^-1/2 (packed), two p-columns per
  // parameter, L Phi and two p x m products, p-vectors. Least squares: the tables of parameter
  // pairs (a position of 8 bytes and four indices of 4 each per pair) and L Phi.
  const std::int64_t info =
      InfoKind == kNormalTheory
          ? doubles(sum(
                {mul(packed(p), 2), mul(mul(p, pm), 2), mul(mul(p, qo), 2), mul(pm, 3), mul(p, 3)}))
          : sum({mul(packed(nall), 24), doubles(pm)});

  // Criterion derivatives and constraint rows.
  std::int64_t cons = 0;
  if (m >= 2) {
    if (RowWtCode >= 3) {
      // The constraint Jacobian (ncons x npar) and the weighted and perturbed copies.
      cons = doubles(sum({mul(ncons, npar), mul(pm, 6), mul(mul(m, m), 3), mul(p, 2)}));
    } else {
      // Second derivatives (packed, order pm), gradient, weighted loadings, row lengths.
      std::int64_t derivs = doubles(sum({packed(pm), mul(pm, 3), p}));
      switch (TYPDER) {
        case 1:
        case 2:  // the bound copy of the loadings, their entropies, row and column sums
          derivs = sum({derivs, doubles(sum({mul(pm, 2), mul(sum({p, m}), 4)}))});
          break;
        case 3:  // the running total over the loadings and the declared intermediates, the
                 // intermediates' gradients, and sparse second-derivative parts
          derivs = sum({derivs,
                        doubles(packed(sum({pm, m, 1}))),
                        mul(mul(sum({m, 1}), pm), 24),
                        mul(sum({mul(p, p), mul(m, m)}), 48)});
          break;
        default:
          derivs = sum({derivs, doubles(sum({p, m}))});
          break;
      }
      if (!orthogonal && RowWtCode == 2) {
        // Kaiser weights of an oblique solution: two pm x q tables and Gamma Phi.
        derivs = sum({derivs, doubles(sum({mul(mul(pm, q), 2), pm}))});
      }
      cons = derivs;
    }
  }

  // The guarded inversion: a status and two reals per row.
  const std::int64_t inversion = doubles(mul(sum({nbord, 1}), 3));

  // The least-squares sandwich: the middle matrix with R, R o R and seven p-columns per
  // parameter, then its product with the inverse's parameter block (two full and one packed
  // matrix of order npar).
  std::int64_t sandwich = 0;
  if (InfoKind != kNormalTheory) {
    const std::int64_t middle = doubles(packed(nall));
    sandwich =
        larger({sum({middle,
                     doubles(sum({mul(mul(p, p), 2), mul(mul(p, nall), 7), nall, 1, mul(pm, 3)}))}),
                sum({middle, doubles(sum({mul(mul(npar, npar), 2), packed(npar), npar}))})});
  }

  return sum({base, larger({info, cons, inversion, sandwich})});
}

}  // namespace kelm::stderrors
