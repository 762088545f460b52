// Column ordering and reflection of rotated solutions.

#include <cmath>
#include <utility>

#include "rotation/modrotation.h"

namespace kelm::rotation {

using util::ColMat;
using util::Index;
using util::IntMat;
using util::PackedSym;

namespace {

// Columns i and j of A change places; in Phi rows and columns i and j change places
// (phi(i,j) keeps its value).
void exchange_columns(ColMat& A, PackedSym* Phi, Index i, Index j) {
  double* ai = A.col(i);
  double* aj = A.col(j);
  for (Index k = 0; k < A.rows(); ++k) std::swap(ai[k], aj[k]);
  if (Phi != nullptr) {
    for (Index k = 1; k <= Phi->order(); ++k) {
      if (k == i || k == j) continue;
      std::swap((*Phi)(i, k), (*Phi)(j, k));
    }
    std::swap((*Phi)(i, i), (*Phi)(j, j));
  }
}

// Column j of A changes sign, and so does phi(j,k) for every k != j.
void reflect_column(ColMat& A, PackedSym* Phi, Index j) {
  double* aj = A.col(j);
  for (Index k = 0; k < A.rows(); ++k) aj[k] = -aj[k];
  if (Phi != nullptr) {
    for (Index k = 1; k <= Phi->order(); ++k) {
      if (k != j) (*Phi)(j, k) = -(*Phi)(j, k);
    }
  }
}

// Alignment of the columns of A with the columns of a target B: the squared distances under
// the better sign over the rows that `use(i, k)` selects for target column k, the pairwise
// exchanges that lower their total, and the reflections by the sign of the products.
template <class Use>
void align_columns(ColMat& A, const ColMat& B, PackedSym* Phi, Use use) {
  const Index p = A.rows();
  const Index m = A.cols();
  ColMat sqdevs(m, m);
  for (Index k = 1; k <= m; ++k) {
    double tt = 0.0;
    for (Index i = 1; i <= p; ++i) {
      if (use(i, k)) tt += B(i, k) * B(i, k);
    }
    for (Index c = 1; c <= m; ++c) {
      double aa = 0.0;
      double at = 0.0;
      for (Index i = 1; i <= p; ++i) {
        if (!use(i, k)) continue;
        aa += A(i, c) * A(i, c);
        at += A(i, c) * B(i, k);
      }
      sqdevs(k, c) = (tt + aa) - (std::fabs(at) + std::fabs(at));
    }
  }
  for (Index pass = 0; pass < m * m; ++pass) {
    double best = 0.0;
    Index bi = 0;
    Index bj = 0;
    for (Index i = 2; i <= m; ++i) {
      for (Index j = 1; j < i; ++j) {
        const double d = ((sqdevs(j, i) + sqdevs(i, j)) - sqdevs(i, i)) - sqdevs(j, j);
        if (d < best) {
          best = d;
          bi = i;
          bj = j;
        }
      }
    }
    if (bi == 0) break;
    exchange_columns(A, Phi, bi, bj);
    for (Index k = 1; k <= m; ++k) std::swap(sqdevs(k, bi), sqdevs(k, bj));
  }
  for (Index k = 1; k <= m; ++k) {
    double x = 0.0;
    for (Index i = 1; i <= p; ++i) {
      if (use(i, k)) x += A(i, k) * B(i, k);
    }
    if (x < 0.0) reflect_column(A, Phi, k);
  }
}

}  // namespace

void sortcolss(ColMat& A, PackedSym* Phi) {
  const Index p = A.rows();
  const Index m = A.cols();
  util::Vec ss(m, 0.0);
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) ss(j) += A(i, j) * A(i, j);
  }
  for (Index i = 1; i < m; ++i) {
    for (Index j = i + 1; j <= m; ++j) {
      if (ss(i) < ss(j)) {
        exchange_columns(A, Phi, i, j);
        std::swap(ss(i), ss(j));
      }
    }
  }
  for (Index j = 1; j <= m; ++j) {
    double sum = 0.0;
    for (Index i = 1; i <= p; ++i) sum += A(i, j);
    if (sum < 0.0) reflect_column(A, Phi, j);
  }
}

void sortordpart(ColMat& A, const ColMat& T, const IntMat& W, PackedSym* Phi) {
  KELM_ASSERT(T.rows() == A.rows() && T.cols() == A.cols());
  KELM_ASSERT(W.rows() == A.rows() && W.cols() == A.cols());
  align_columns(A, T, Phi, [&W](Index i, Index k) { return W(i, k) != 0; });
}

void zerotargetsign(ColMat& A,
                    const ColMat& T,
                    const IntMat& W,
                    std::span<const std::int32_t> colsgn,
                    PackedSym* Phi) {
  const Index p = A.rows();
  const Index m = A.cols();
  for (Index j = 1; j <= m; ++j) {
    double z = 0.0;
    for (Index i = 1; i <= p; ++i) {
      if (W(i, j) != 0) z += std::fabs(T(i, j));
    }
    if (z != 0.0) continue;
    const std::int32_t r =
        static_cast<std::size_t>(j) <= colsgn.size() ? colsgn[static_cast<std::size_t>(j - 1)] : 0;
    if (r == 0) {
      double d = 0.0;
      for (Index i = 1; i <= p; ++i) d += A(i, j) * T(i, j);
      if (d < 0.0) reflect_column(A, Phi, j);
    } else if (r >= 1 && r <= p && A(r, j) < 0.0) {
      reflect_column(A, Phi, j);
    }
  }
}

double sortord(ColMat& A, const ColMat& B, PackedSym* Phi) {
  KELM_ASSERT(B.rows() == A.rows() && B.cols() == A.cols());
  align_columns(A, B, Phi, [](Index, Index) { return true; });
  double sum = 0.0;
  for (Index k = 0; k < A.size(); ++k) {
    const double d = A.data()[k] - B.data()[k];
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(A.rows() * A.cols()));
}

}  // namespace kelm::rotation
