// Guarded inversion of the bordered information matrix by symmetric sweeps, and the standard
// errors from its parameter block.
//
// Each row has a reference scale V fixed before the first sweep (a parameter's diagonal, a
// constraint row's squared length, both floored at 1e-9); every tolerance is 1e-5 V. A row is
// not swept, swept, or (a parameter only) set aside by the redundancy test until the next
// constraint sweep. The inversion is a chain: find_fault (the checks before any sweep, whose
// fault write_fault alone reports), reference_scales, augment, then choose_pivot, sets_aside
// and sweep until no row qualifies, and finish.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fields.h"
#include "platform/io.h"
#include "platform/process.h"
#include "stderrors/modcserrors.h"
#include "stderrors/signed_root.h"

namespace kelm::stderrors {

using util::ColMat;
using util::Index;
using util::PackedSym;

namespace {

constexpr double kFloor = 1e-9;
constexpr double kTolerance = 1e-5;

enum class RowState : std::uint8_t {
  kNotSwept,
  kSwept,
  kSetAside,  // a parameter whose sweep would make a swept one redundant, until the next
              // constraint sweep
};

// What the checks before any sweep find wrong with the call.
struct BorderedFault {
  enum class Kind { kNegativeCounts, kNegativeDiagonal } kind;
  Index npar = 0;  // kNegativeCounts: the numbers of parameters and constraints
  Index ncons = 0;
  Index row = 0;       // kNegativeDiagonal: the first parameter with a negative diagonal
  double value = 0.0;  // and that element
};

std::optional<BorderedFault> find_fault(const PackedSym& A, Index nbord, Index ncons) {
  const Index npar = nbord - ncons;
  if (npar < 0 || ncons < 0) {
    return BorderedFault{BorderedFault::Kind::kNegativeCounts, npar, ncons, 0, 0.0};
  }
  for (Index i = 1; i <= npar; ++i) {
    const double d = A.row(i)[i - 1];
    if (d < 0.0) return BorderedFault{BorderedFault::Kind::kNegativeDiagonal, npar, ncons, i, d};
  }
  return std::nullopt;
}

// The only writer of the inversion: the fault's line and the closing line, then the end of
// the run.
[[noreturn]] void write_fault(int unit, const BorderedFault& fault) {
  platform::Record line;
  if (fault.kind == BorderedFault::Kind::kNegativeCounts) {
    line.a(" NEGATIVE NO. OF PARAMETERS OR CONSTRAINTS:  ").i(5, fault.npar).i(5, fault.ncons);
  } else {
    line.a(" ")
        .i(4, fault.row)
        .a("TH DIAGONAL ELEMENT OF INFORMATION MATRIX")
        .a(" < 0 : ")
        .g(12, 4, fault.value);
  }
  platform::write_record(unit, "");
  platform::write_record(unit, "");
  platform::write_record(unit, line.str());
  platform::write_record(unit, " ERROR IN CALL TO BORDINV");
  platform::end_process(platform::kExitFailed);
}

// The matrix being inverted with the state of its rows; rows and vectors are 1-based.
class BorderedSweeps {
 public:
  BorderedSweeps(PackedSym& A, Index nbord, Index ncons)
      : A_(A),
        npar_(nbord - ncons),
        nbord_(nbord),
        state_(static_cast<std::size_t>(nbord) + 1, RowState::kNotSwept),
        V_(static_cast<std::size_t>(nbord) + 1, 0.0),
        D_(static_cast<std::size_t>(nbord) + 1, 0.0) {}

  // V of every row and vbar, the mean parameter scale.
  void reference_scales() {
    for (Index i = 1; i <= npar_; ++i) {
      const double d = diag(i);
      V(i) = d > kFloor ? d : kFloor;
    }
    vbar_ = 0.0;
    for (Index i = 1; i <= npar_; ++i) vbar_ += V(i);
    if (npar_ > 0) vbar_ /= static_cast<double>(npar_);
    for (Index i = npar_ + 1; i <= nbord_; ++i) {
      const double* row = A_.row(i);
      double s = 0.0;
      for (Index j = 0; j < npar_; ++j) s += row[j] * row[j];
      V(i) = s >= kFloor ? s : kFloor;
    }
  }

  // The parameter block becomes H + sum over constraint rows of (vbar / V_i) c_i c_i'.
  void augment() {
    for (Index i = npar_ + 1; i <= nbord_; ++i) {
      const double* row = A_.row(i);
      const double w = 1.0 / V(i);
      for (Index j = 1; j <= npar_; ++j) {
        const double t = (vbar_ * row[j - 1]) * w;
        if (t == 0.0) continue;
        double* target = A_.row(j);
        for (Index k = 0; k < j; ++k) target[k] += t * row[k];
      }
    }
  }

  // Sweeps until no row qualifies: parameters first, constraint rows (negative pivots) too
  // once no parameter qualifies.
  void sweep_all() {
    Index range = npar_;
    for (;;) {
      const Index piv = choose_pivot(range);
      if (piv == 0) {
        if (range == npar_ && npar_ < nbord_) {
          range = nbord_;
          continue;
        }
        return;
      }
      if (piv <= npar_ && sets_aside(piv)) {
        state(piv) = RowState::kSetAside;
        continue;
      }
      sweep(piv);
      if (piv > npar_) restore_set_aside();
    }
  }

  // The parameter block negated (the inverse's), the cross block cleared, the augmentation
  // taken out of the constraint diagonal; then the counts of rows never swept.
  void finish(int& nredpar, int& nredcon) {
    for (Index i = 1; i <= nbord_; ++i) {
      double* row = A_.row(i);
      if (i <= npar_) {
        for (Index k = 0; k < i; ++k) row[k] = -row[k];
      } else {
        for (Index k = 0; k < npar_; ++k) row[k] = 0.0;
        row[i - 1] -= vbar_ / V(i);
      }
    }
    nredpar = 0;
    nredcon = 0;
    for (Index i = 1; i <= nbord_; ++i) {
      if (state(i) == RowState::kSwept) continue;
      if (i <= npar_) {
        ++nredpar;  // never swept, or still set aside
      } else {
        ++nredcon;
      }
    }
  }

 private:
  double& V(Index i) { return V_[static_cast<std::size_t>(i)]; }
  RowState& state(Index i) { return state_[static_cast<std::size_t>(i)]; }
  double& diag(Index i) { return A_.row(i)[i - 1]; }

  // The row of rows 1..range not yet swept with the largest pivot (a parameter's diagonal, a
  // constraint's negated) above its tolerance, the last of equal ones; 0 when none qualifies.
  Index choose_pivot(Index range) {
    Index chosen = 0;
    double best = 0.0;
    for (Index i = 1; i <= range; ++i) {
      if (state(i) != RowState::kNotSwept) continue;
      const double x = i <= npar_ ? diag(i) : -diag(i);
      if (x > kTolerance * V(i) && x >= best) {
        chosen = i;
        best = x;
      }
    }
    return chosen;
  }

  // The redundancy test: would sweeping the parameter piv leave an already swept parameter
  // with a negligible remainder?
  bool sets_aside(Index piv) {
    const double dpp = diag(piv);
    for (Index j = 1; j <= npar_; ++j) {
      if (j == piv || state(j) != RowState::kSwept) continue;
      const double ajp = A_(j, piv);
      if (ajp == 0.0) continue;
      const double r = 1.0 / (ajp * ajp / dpp - diag(j));
      if (!(r > kTolerance * V(j))) return true;
    }
    return false;
  }

  // Sweep on piv: A(p,p) = -1/d, A(j,p) = A(j,p)/d, A(j,k) -= A(j,p) A(k,p)/d.
  void sweep(Index piv) {
    const double d = diag(piv);
    state(piv) = RowState::kSwept;
    for (Index k = 1; k <= nbord_; ++k) {
      double& e = A_(k, piv);
      D_[static_cast<std::size_t>(k)] = e;
      e = 0.0;
    }
    D_[static_cast<std::size_t>(piv)] = -1.0;
    const double* dk = D_.data() + 1;
    for (Index j = 1; j <= nbord_; ++j) {
      const double dj = D_[static_cast<std::size_t>(j)];
      if (dj == 0.0) continue;
      const double f = dj / d;
      double* row = A_.row(j);
      for (Index k = 0; k < j; ++k) row[k] -= f * dk[k];
    }
  }

  // After a constraint sweep every parameter set aside may qualify again.
  void restore_set_aside() {
    for (Index i = 1; i <= npar_; ++i) {
      if (state(i) == RowState::kSetAside) state(i) = RowState::kNotSwept;
    }
  }

  PackedSym& A_;
  Index npar_;
  Index nbord_;
  std::vector<RowState> state_;
  std::vector<double> V_;  // reference scales
  std::vector<double> D_;  // the pivot's column during a sweep
  double vbar_ = 0.0;
};

}  // namespace

void bordinv(int unit, PackedSym& A, Index nbord, Index ncons, int& nredpar, int& nredcon) {
  if (const std::optional<BorderedFault> fault = find_fault(A, nbord, ncons)) {
    write_fault(unit, *fault);
  }
  BorderedSweeps sweeps(A, nbord, ncons);
  sweeps.reference_scales();
  sweeps.augment();
  sweeps.sweep_all();
  sweeps.finish(nredpar, nredcon);
}

void serrors(std::int32_t N,
             Index p,
             Index m,
             Index npar,
             int RotKind,
             PackedSym& IMatrix,
             ColMat& SERMat,
             PackedSym& SERPhi) {
  const double c = 1.0 / (static_cast<double>(N) - 1.0);
  double* block = IMatrix.data();
  const Index nblock = util::packed_size(npar);
  for (Index e = 0; e < nblock; ++e) block[e] *= c;

  if (SERMat.rows() != p || SERMat.cols() != m) SERMat.assign(p, m);
  Index k = 0;
  for (Index j = 1; j <= m; ++j) {
    for (Index i = 1; i <= p; ++i) {
      ++k;
      SERMat(i, j) = signed_root(IMatrix.at(util::packed_size(k)));
    }
  }

  if (RotKind != kOblique) return;
  if (SERPhi.order() != m) SERPhi.assign(m);
  k = p * m;
  Index e = 0;
  for (Index i = 1; i <= m; ++i) {
    for (Index j = 1; j <= i; ++j) {
      ++e;
      if (j == i) {
        SERPhi.at(e) = 0.0;
      } else {
        ++k;
        SERPhi.at(e) = signed_root(IMatrix.at(util::packed_size(k)));
      }
    }
  }
}

}  // namespace kelm::stderrors
