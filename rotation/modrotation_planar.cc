// Planar steps, the trial evaluation built on them, and the random orthogonal start.

#include <cmath>
#include <limits>
#include <vector>

#include "platform/io.h"
#include "platform/listio.h"
#include "rotation/modrotation.h"
#include "rotation/modrotcrit.h"
#include "utilities/modmatutil.h"
#include "utilities/modprng.h"

namespace kelm::rotation {

using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;

// Rotates columns i and j in place: c = (1 - t^2)/(1 + t^2) and s = 2t/(1 + t^2) satisfy c^2 + s^2
// = 1 for any finite t. With t = 1, column i becomes the old column j and column j the negated old
// column i.
void rot2orth(ColMat& A, Index i, Index j, double t) {
  const Index p = A.rows();
  const double t2 = t * t;
  const double c = (1.0 - t2) / (1.0 + t2);
  const double s = 2.0 * t / (1.0 + t2);
  double* ai = A.col(i);
  double* aj = A.col(j);
  for (Index k = 0; k < p; ++k) {
    const double first = ai[k];
    ai[k] = c * first + s * aj[k];
    aj[k] = c * aj[k] - s * first;
  }
}

// Oblique step on columns i and j and on row i of Phi. It returns 1 and changes nothing when q = 1
// + 2 d Phi(i,j) + d^2 is not positive or is NaN; d = 0 gives q = r = 1 and leaves both unchanged.
int rot2oblq(ColMat& A, PackedSym& Phi, Index i, Index j, double d) {
  const double q = 1.0 + 2.0 * d * Phi(i, j) + d * d;
  if (!(q > 0.0)) return 1;
  const double r = std::sqrt(q);
  const Index p = A.rows();
  const Index m = A.cols();
  double* ai = A.col(i);
  double* aj = A.col(j);
  for (Index k = 0; k < p; ++k) {
    aj[k] = aj[k] - d * ai[k];
    ai[k] = r * ai[k];
  }
  for (Index k = 1; k <= m; ++k) {
    if (k == i) continue;
    Phi(i, k) = (Phi(i, k) + d * Phi(j, k)) / r;
  }
  return 0;
}

// Steps copies, so A and Phi stay as passed; without Phi the step is orthogonal. Status 2 comes
// with NaN when the oblique step is refused, and status 1 with -1 for an unknown criterion name.
double rotgetfval(double step,
                  const util::CritName& name,
                  const ColMat& A,
                  Index i,
                  Index j,
                  int& status,
                  double par,
                  const PackedSym* Phi,
                  const ColMat* T,
                  const IntMat* W) {
  status = 0;
  ColMat fm_copy = A;
  if (Phi == nullptr) {
    rot2orth(fm_copy, i, j, step);
  } else {
    PackedSym fcm_copy = *Phi;
    if (rot2oblq(fm_copy, fcm_copy, i, j, step) != 0) {
      status = 2;
      return std::numeric_limits<double>::quiet_NaN();
    }
  }
  const std::optional<double> value = getfval(name, fm_copy, par, T, W);
  if (!value) {
    status = 1;
    return -1.0;
  }
  return *value;
}

// Replaces A by A q, where q comes from util::factorqr of an m x m matrix of normal draws filled
// row by row. A singular draw only warns, and the product is still formed.
void rnddelta(ColMat& A, std::int32_t& seed) {
  const Index p = A.rows();
  const Index m = A.cols();
  KELM_ASSERT(!util::rnd_state_is_degenerate(seed));  // callers refuse such seeds
  ColMat z(m, m);
  for (Index k = 0; k < m * m; ++k) z(k / m + 1, k % m + 1) = util::rndnor(seed);
  ColMat q(m, m);
  const bool singular = util::factorqr(z, q, nullptr);
  if (singular) {
    platform::write_list(platform::kConsole,
                         platform::ListOut() << "WARNING: In RndDelta, A was singular.");
  }
  ColMat aq(p, m, 0.0);
  for (Index j = 1; j <= m; ++j) {
    for (Index l = 1; l <= m; ++l) {
      const double qlj = q(l, j);
      const double* al = A.col(l);
      double* out = aq.col(j);
      for (Index i = 0; i < p; ++i) out[i] += al[i] * qlj;
    }
  }
  A = aq;
}

}  // namespace kelm::rotation
