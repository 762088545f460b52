// The blocked matrix product behind the evaluation of the discrepancy functions and their
// second derivatives.

#include <cstddef>

#include "extraction/modefa_est_internal.h"

namespace kelm::extraction::work {

using util::Index;

namespace {

// Four rows and four columns of the product. Each sum runs over k ascending from +0 on its
// own; the sums of two neighbouring rows share one multiplication of a pair of elements of A
// by a pair of copies of one element of B, which the vectoriser packs into one instruction.
// (The accumulators of a pair are declared odd row first: GCC then keeps the pair in memory
// order instead of swapping its halves at every step, as long as the tile is not inlined.)
[[gnu::noinline]] void tile4x4(const double* a,
                               Index lda,
                               const double* bp,
                               Index nb2,
                               Index kb,
                               Index ke,
                               double* out,
                               Index ldo) {
  double c10 = 0.0, c00 = 0.0, c30 = 0.0, c20 = 0.0;
  double c11 = 0.0, c01 = 0.0, c31 = 0.0, c21 = 0.0;
  double c12 = 0.0, c02 = 0.0, c32 = 0.0, c22 = 0.0;
  double c13 = 0.0, c03 = 0.0, c33 = 0.0, c23 = 0.0;
  const double* ak = a + kb * lda;
  const double* bk = bp + kb * nb2;
  for (Index k = kb; k < ke; ++k, ak += lda, bk += nb2) {
    const double a0 = ak[0];
    const double a1 = ak[1];
    const double a2 = ak[2];
    const double a3 = ak[3];
    c00 += a0 * bk[0];
    c10 += a1 * bk[1];
    c20 += a2 * bk[0];
    c30 += a3 * bk[1];
    c01 += a0 * bk[2];
    c11 += a1 * bk[3];
    c21 += a2 * bk[2];
    c31 += a3 * bk[3];
    c02 += a0 * bk[4];
    c12 += a1 * bk[5];
    c22 += a2 * bk[4];
    c32 += a3 * bk[5];
    c03 += a0 * bk[6];
    c13 += a1 * bk[7];
    c23 += a2 * bk[6];
    c33 += a3 * bk[7];
  }
  double* o0 = out;
  double* o1 = out + ldo;
  double* o2 = out + 2 * ldo;
  double* o3 = out + 3 * ldo;
  o0[0] = c00;
  o0[1] = c10;
  o0[2] = c20;
  o0[3] = c30;
  o1[0] = c01;
  o1[1] = c11;
  o1[2] = c21;
  o1[3] = c31;
  o2[0] = c02;
  o2[1] = c12;
  o2[2] = c22;
  o2[3] = c32;
  o3[0] = c03;
  o3[1] = c13;
  o3[2] = c23;
  o3[3] = c33;
}

// Four rows and two columns.
[[gnu::noinline]] void tile4x2(const double* a,
                               Index lda,
                               const double* bp,
                               Index nb2,
                               Index kb,
                               Index ke,
                               double* out,
                               Index ldo) {
  double c10 = 0.0, c00 = 0.0, c30 = 0.0, c20 = 0.0;
  double c11 = 0.0, c01 = 0.0, c31 = 0.0, c21 = 0.0;
  const double* ak = a + kb * lda;
  const double* bk = bp + kb * nb2;
  for (Index k = kb; k < ke; ++k, ak += lda, bk += nb2) {
    const double a0 = ak[0];
    const double a1 = ak[1];
    const double a2 = ak[2];
    const double a3 = ak[3];
    c00 += a0 * bk[0];
    c10 += a1 * bk[1];
    c20 += a2 * bk[0];
    c30 += a3 * bk[1];
    c01 += a0 * bk[2];
    c11 += a1 * bk[3];
    c21 += a2 * bk[2];
    c31 += a3 * bk[3];
  }
  double* o0 = out;
  double* o1 = out + ldo;
  o0[0] = c00;
  o0[1] = c10;
  o0[2] = c20;
  o0[3] = c30;
  o1[0] = c01;
  o1[1] = c11;
  o1[2] = c21;
  o1[3] = c31;
}

// Four rows and one column.
[[gnu::noinline]] void tile4x1(
    const double* a, Index lda, const double* bp, Index nb2, Index kb, Index ke, double* out) {
  double c10 = 0.0, c00 = 0.0, c30 = 0.0, c20 = 0.0;
  const double* ak = a + kb * lda;
  const double* bk = bp + kb * nb2;
  for (Index k = kb; k < ke; ++k, ak += lda, bk += nb2) {
    c00 += ak[0] * bk[0];
    c10 += ak[1] * bk[1];
    c20 += ak[2] * bk[0];
    c30 += ak[3] * bk[1];
  }
  out[0] = c00;
  out[1] = c10;
  out[2] = c20;
  out[3] = c30;
}

}  // namespace

void product_paired(const ProductPairedArgs& args) {
  const double* const a = args.a;
  const Index lda = args.lda;
  const Index r0 = args.r0;
  const Index r1 = args.r1;
  const double* const bp = args.bp;
  const Index nb = args.nb;
  const Index q0 = args.q0;
  const Index q1 = args.q1;
  const Index kb = args.kb;
  const Index ke = args.ke;
  double* const out = args.out;
  const Index ldo = args.ldo;
  if (kb >= ke) {
    // Empty sums: B may then have no elements at all (and no storage).
    for (Index q = q0; q < q1; ++q) {
      for (Index r = r0; r < r1; ++r) out[q * ldo + r] = 0.0;
    }
    return;
  }
  const Index nb2 = 2 * nb;
  Index q = q0;
  while (q < q1) {
    const Index width = q1 - q >= 4 ? 4 : (q1 - q >= 2 ? 2 : 1);
    const double* bq = bp + 2 * q;
    double* oq = out + q * ldo;
    Index r = r0;
    for (; r + 4 <= r1; r += 4) {
      if (width == 4) {
        tile4x4(a + r, lda, bq, nb2, kb, ke, oq + r, ldo);
      } else if (width == 2) {
        tile4x2(a + r, lda, bq, nb2, kb, ke, oq + r, ldo);
      } else {
        tile4x1(a + r, lda, bq, nb2, kb, ke, oq + r);
      }
    }
    for (; r < r1; ++r) {
      for (Index c = 0; c < width; ++c) {
        double s = 0.0;
        for (Index k = kb; k < ke; ++k) s += a[k * lda + r] * bq[k * nb2 + 2 * c];
        oq[c * ldo + r] = s;
      }
    }
    q += width;
  }
}

}  // namespace kelm::extraction::work
