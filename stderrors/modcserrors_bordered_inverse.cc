// Guarded inversion of the bordered information matrix by symmetric sweeps, and the standard
// errors from its parameter block.
//
// Each row has a reference scale V fixed before the first sweep (a parameter's diagonal, a
// constraint row's squared length, both floored at 1e-9); every tolerance is 1e-5 V. A row's
// status is -1 (not swept), +1 (swept) or -13 (a parameter set aside by the redundancy test
// until the next constraint sweep).

#include <cstdint>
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
constexpr std::int32_t kNotSwept = -1;
constexpr std::int32_t kSwept = 1;
constexpr std::int32_t kSetAside = 12;  // subtracted from the status of a set-aside parameter

[[noreturn]] void fatal(int unit, const std::string& line) {
  platform::write_record(unit, "");
  platform::write_record(unit, "");
  platform::write_record(unit, line);
  platform::write_record(unit, " ERROR IN CALL TO BORDINV");
  platform::end_process(platform::kExitFailed);
}

}  // namespace

void bordinv(int unit, PackedSym& A, Index nbord, Index ncons, int& nredpar, int& nredcon) {
  const Index npar = nbord - ncons;
  if (npar < 0 || ncons < 0) {
    fatal(unit,
          platform::Record()
              .a(" NEGATIVE NO. OF PARAMETERS OR CONSTRAINTS:  ")
              .i(5, npar)
              .i(5, ncons)
              .str());
  }
  double* a = A.data();
  auto at = [a](Index i, Index j) -> double& { return a[util::packed_pos(i, j) - 1]; };

  const auto size = static_cast<std::size_t>(nbord);
  std::vector<std::int32_t> status(size + 1, kNotSwept);
  std::vector<double> V(size + 1, 0.0);
  std::vector<double> D(size + 1, 0.0);

  for (Index i = 1; i <= npar; ++i) {
    const double d = at(i, i);
    if (d < 0.0) {
      fatal(unit,
            platform::Record()
                .a(" ")
                .i(4, i)
                .a("TH DIAGONAL ELEMENT OF INFORMATION MATRIX")
                .a(" < 0 : ")
                .g(12, 4, d)
                .str());
    }
    V[static_cast<std::size_t>(i)] = d > kFloor ? d : kFloor;
  }
  double vbar = 0.0;
  for (Index i = 1; i <= npar; ++i) vbar += V[static_cast<std::size_t>(i)];
  if (npar > 0) vbar /= static_cast<double>(npar);

  // Augmentation: H + sum over constraint rows of (vbar / V_i) c_i c_i'.
  for (Index i = npar + 1; i <= nbord; ++i) {
    const double* row = a + i * (i - 1) / 2;
    double s = 0.0;
    for (Index j = 0; j < npar; ++j) s += row[j] * row[j];
    V[static_cast<std::size_t>(i)] = s >= kFloor ? s : kFloor;
  }
  for (Index i = npar + 1; i <= nbord; ++i) {
    const double* row = a + i * (i - 1) / 2;
    const double w = 1.0 / V[static_cast<std::size_t>(i)];
    for (Index j = 1; j <= npar; ++j) {
      const double t = (vbar * row[j - 1]) * w;
      if (t == 0.0) continue;
      double* target = a + j * (j - 1) / 2;
      for (Index k = 0; k < j; ++k) target[k] += t * row[k];
    }
  }

  // Search and sweep.
  Index range = npar;
  for (;;) {
    Index chosen = 0;
    double best = 0.0;
    for (Index i = 1; i <= range; ++i) {
      const std::int32_t st = status[static_cast<std::size_t>(i)];
      if (!(st > -kSetAside && st < 0)) continue;
      const double x = i <= npar ? at(i, i) : -at(i, i);
      if (x > kTolerance * V[static_cast<std::size_t>(i)] && x >= best) {
        chosen = i;
        best = x;
      }
    }
    if (chosen == 0) {
      if (range == npar && npar < nbord) {
        range = nbord;
        continue;
      }
      break;
    }
    const Index piv = chosen;

    if (piv <= npar) {
      // Would sweeping piv leave an already swept parameter with a negligible remainder?
      bool set_aside = false;
      const double dpp = at(piv, piv);
      for (Index j = 1; j <= npar; ++j) {
        if (j == piv || status[static_cast<std::size_t>(j)] != kSwept) continue;
        const double ajp = at(j, piv);
        if (ajp == 0.0) continue;
        const double r = 1.0 / (ajp * ajp / dpp - at(j, j));
        if (!(r > kTolerance * V[static_cast<std::size_t>(j)])) {
          set_aside = true;
          break;
        }
      }
      if (set_aside) {
        status[static_cast<std::size_t>(piv)] -= kSetAside;
        continue;
      }
    }

    // Sweep on piv: A(p,p) = -1/d, A(j,p) = A(j,p)/d, A(j,k) -= A(j,p) A(k,p)/d.
    const double d = at(piv, piv);
    status[static_cast<std::size_t>(piv)] = -status[static_cast<std::size_t>(piv)];
    for (Index k = 1; k <= nbord; ++k) {
      double& e = at(k, piv);
      D[static_cast<std::size_t>(k)] = e;
      e = 0.0;
    }
    D[static_cast<std::size_t>(piv)] = -1.0;
    for (Index j = 1; j <= nbord; ++j) {
      const double dj = D[static_cast<std::size_t>(j)];
      if (dj == 0.0) continue;
      const double f = dj / d;
      double* row = a + j * (j - 1) / 2;
      const double* dk = D.data() + 1;
      for (Index k = 0; k < j; ++k) row[k] -= f * dk[k];
    }
    if (piv > npar) {
      for (Index i = 1; i <= npar; ++i) {
        std::int32_t& st = status[static_cast<std::size_t>(i)];
        if (st <= -kSetAside) st += kSetAside;
      }
    }
  }

  // Sign of the parameter block; the cross block cleared and the augmentation taken out of the
  // constraint diagonal.
  for (Index i = 1; i <= nbord; ++i) {
    double* row = a + i * (i - 1) / 2;
    if (i <= npar) {
      for (Index k = 0; k < i; ++k) row[k] = -row[k];
    } else {
      for (Index k = 0; k < npar; ++k) row[k] = 0.0;
      row[i - 1] -= vbar / V[static_cast<std::size_t>(i)];
    }
  }

  nredpar = 0;
  nredcon = 0;
  for (Index i = 1; i <= nbord; ++i) {
    if (status[static_cast<std::size_t>(i)] == kSwept) continue;
    if (i <= npar) {
      ++nredpar;  // never swept, or still set aside
    } else {
      ++nredcon;
    }
  }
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
