// Raw-case passes: covariances and kurtosis by Welford's updating (calcov), fourth-order
// central moments (calmom) and the asymptotic covariances of correlations (ascovr).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "dataprep/moddprocess.h"
#include "dataprep/moddprocess_internal.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "platform/scratch.h"
#include "utilities/modmatutil2.h"

namespace kelm::dataprep {

using util::Index;
using util::PackedSym;
using util::Vec;

namespace {

// Reads raw cases from `unit` into `x` (p values each), copying every case to the scratch file
// as read before `on_case` sees it, until `limit` cases or the first case that cannot be read in
// full. Returns the number of cases read.
template <class OnCase>
std::int32_t first_pass(int unit, std::int32_t limit, Vec& x, OnCase on_case) {
  const Index p = x.size();
  CaseReader reader(static_cast<std::size_t>(p));
  std::int32_t count = 0;
  while (count < limit) {
    if (!reader.read(unit, x.data(), static_cast<std::size_t>(p))) break;
    platform::scratch_write(x.data(), static_cast<std::size_t>(p));
    ++count;
    on_case();
  }
  return count;
}

[[noreturn]] void wrong_number_of_cases() {
  platform::scratch_close();
  platform::write_list(platform::kConsole,
                       platform::ListOut() << "* Error reading raw data; wrong number of cases!");
  platform::end_process(platform::kExitFailed);
}

// A power of two, 2^-k, that brings a positive finite variance v to [0.5, 4) as v 2^-2k, or
// 1 for any other v. Deviations scaled by it have fourth powers far from overflow and
// underflow whatever the scale of the data; since the scaling is exact, moments formed from
// them are, bit for bit, those of the raw deviations scaled, wherever the raw ones neither
// overflow nor underflow.
double variance_scale(double v) {
  if (!(v > 0.0) || !std::isfinite(v)) return 1.0;
  return std::ldexp(1.0, -(std::ilogb(v) / 2));
}

// The same for a positive finite magnitude a (the largest absolute value, or the range, of a
// variable): a 2^-k in [1, 2), k at most 1023 so that the scale itself is finite (values
// below 2^-1023 are brought to [2^-51, 1) instead).
double magnitude_scale(double a) {
  if (!(a > 0.0) || !std::isfinite(a)) return 1.0;
  return std::ldexp(1.0, std::min(-std::ilogb(a), 1023));
}

}  // namespace

void calcov(int input_unit,
            std::int32_t& ncases,
            std::int32_t p,
            PackedSym& S,
            Vec& scale,
            Vec& kurtosis,
            double& mkurt) {
  const Index np = p > 0 ? p : 0;
  Vec x(np);
  Vec xbar(np, 0.0);

  platform::scratch_open();
  platform::scratch_rewind();
  const std::int32_t declared = ncases;
  const std::int32_t limit = declared > 0 ? declared : kMaxUnannouncedCases;

  // First pass: the cases to the scratch file, and the largest magnitude of every variable.
  // Nothing of order p^2 is written before every case is read: a body that holds fewer cases
  // than announced ends having written only vectors of p.
  Vec amax(np, 0.0);
  const std::int32_t count = first_pass(input_unit, limit, x, [&] {
    for (Index i = 0; i < np; ++i)
      amax.data()[i] = std::fmax(amax.data()[i], std::fabs(x.data()[i]));
  });

  ncases = count;
  if (count != declared || count == 0) wrong_number_of_cases();
  S.assign(np, 0.0);
  kurtosis.assign(np, 0.0);

  // Second pass: Welford's updating of the means and of the sums of products of deviations,
  // of the values in units of their largest magnitude (an exact power-of-two scale). Scaled
  // values lie in (-2, 2), so no product of deviations overflows, and none that matters
  // underflows, whatever the scale of the data; the scaling being exact, every operation
  // gives, bit for bit, the scaled result of the same operation on the values as read
  // wherever that neither overflows nor underflows.
  scale.assign(np, 1.0);
  for (Index i = 1; i <= np; ++i) scale(i) = magnitude_scale(amax(i));
  double n = 0.0;
  double* s = S.data();
  const double* cs = scale.data();
  platform::scratch_rewind();
  for (std::int32_t c = 0; c < count; ++c) {
    platform::scratch_read(x.data(), static_cast<std::size_t>(np));
    n += 1.0;
    const double w = 1.0 / n;
    const double v = 1.0 - w;
    double* xv = x.data();
    double* m = xbar.data();
    Index pos = 0;
    for (Index i = 0; i < np; ++i) {
      const double di = xv[i] * cs[i] - m[i];
      xv[i] = di;
      m[i] += di * w;
      for (Index j = 0; j <= i; ++j) s[pos++] += (v * xv[j]) * di;
    }
  }

  const double rn = 1.0 / n;
  for (Index k = 0; k < S.size(); ++k) s[k] *= rn;

  // Square-root factor U'U = S for the Mahalanobis distances (its pivot tests are relative
  // to the diagonal, so the scale changes none of them).
  PackedSym shalf(np);
  double logdet = 0.0;
  std::int32_t nullity = 0;
  double minratio = 0.0;
  util::tri(S, p, shalf, logdet, nullity, minratio);

  // Third pass over the scratch copy, about the final means. The fourth powers are summed
  // of the deviations in units near the standard deviation (again an exact power-of-two
  // scale), so that the scale-free coefficients stay finite.
  Vec vscale(np);
  for (Index i = 1; i <= np; ++i) vscale(i) = variance_scale(S(i, i));
  double msum = 0.0;
  double* k4 = kurtosis.data();
  const double* sc = vscale.data();
  platform::scratch_rewind();
  for (std::int32_t c = 0; c < count; ++c) {
    platform::scratch_read(x.data(), static_cast<std::size_t>(np));
    double* d = x.data();
    for (Index i = 0; i < np; ++i) {
      d[i] = d[i] * cs[i] - xbar.data()[i];
      const double z = d[i] * sc[i];
      k4[i] += (z * z) * (z * z);
    }
    util::forsol(shalf, p, d, 1, p, d);
    double q = 0.0;
    for (Index i = 0; i < np; ++i) q += d[i] * d[i];
    msum += q * q;
  }
  for (Index i = 1; i <= np; ++i) {
    const double sii = S(i, i) * vscale(i) * vscale(i);
    kurtosis(i) = kurtosis(i) / ((sii * sii) * n);
  }
  mkurt = msum / n;
  platform::scratch_close();
}

void calmom(int input_unit,
            std::int32_t& ncases,
            std::int32_t p,
            PackedSym& S,
            PackedSym& AcovMat,
            Vec& kurtosis,
            double& mkurt) {
  const Index np = p > 0 ? p : 0;
  const Index npairs = acov_order(np);
  Vec x(np);
  Vec xbar(np, 0.0);

  platform::scratch_open();
  platform::scratch_rewind();
  const std::int32_t limit = ncases > 0 ? ncases : kMaxUnannouncedCases;

  // First pass: sums for the means, and the range of every variable (the scale of its
  // fourth powers). S and the moments are written only after it has read every case.
  Vec lo(np, 0.0);
  Vec hi(np, 0.0);
  bool first = true;
  const std::int32_t count = first_pass(input_unit, limit, x, [&] {
    for (Index i = 0; i < np; ++i) {
      const double v = x.data()[i];
      xbar.data()[i] += v;
      if (first || v < lo.data()[i]) lo.data()[i] = v;
      if (first || v > hi.data()[i]) hi.data()[i] = v;
    }
    first = false;
  });
  ncases = count;
  if (count != limit || count == 0) wrong_number_of_cases();
  S.assign(np, 0.0);
  AcovMat.assign(npairs, 0.0);
  kurtosis.assign(np, 0.0);

  const double n = static_cast<double>(count);
  const double rn = 1.0 / n;
  for (Index i = 0; i < np; ++i) xbar.data()[i] *= rn;

  // Second pass: every distinct fourth moment, indices i >= j >= k >= l, accumulated once at
  // the element (ij, kl); `prod` holds this case's products d_i d_j in pair order.
  // The fourth powers of the kurtosis coefficients are also summed of the deviations in units
  // near the range (an exact power-of-two scale), so that the coefficients stay finite for
  // data of any scale.
  std::vector<double> prod(static_cast<std::size_t>(npairs));
  double* s = S.data();
  double* a = AcovMat.data();
  Vec scale(np);
  for (Index i = 1; i <= np; ++i) scale(i) = magnitude_scale(hi(i) - lo(i));
  Vec k4(np, 0.0);
  platform::scratch_rewind();
  for (std::int32_t c = 0; c < count; ++c) {
    platform::scratch_read(x.data(), static_cast<std::size_t>(np));
    double* d = x.data();
    Index ij = 0;  // 0-based pair index
    for (Index i = 0; i < np; ++i) {
      d[i] -= xbar.data()[i];
      const double z = d[i] * scale.data()[i];
      k4.data()[i] += (z * z) * (z * z);
      for (Index j = 0; j <= i; ++j) {
        const double t = d[i] * d[j];
        prod[static_cast<std::size_t>(ij)] = t;
        s[ij] += t;
        // Row ij + 1 (1-based) of the triangle starts at packed position (ij + 1, 1); the pairs
        // kl with j >= k >= l are the first packed_size(j + 1) of it.
        double* row = a + (util::packed_pos(ij + 1, 1) - 1);
        const Index nkl = util::packed_size(j + 1);
        for (Index kl = 0; kl < nkl; ++kl) row[kl] += t * prod[static_cast<std::size_t>(kl)];
        ++ij;
      }
    }
  }
  platform::scratch_close();

  // Scaling, then the two other splits of each index set into two pairs receive a copy.
  for (Index i = 1; i <= np; ++i) {
    for (Index j = 1; j <= i; ++j) {
      const Index ij = util::packed_pos(i, j);
      S.at(ij) = S.at(ij) * rn;
      for (Index k = 1; k <= j; ++k) {
        for (Index l = 1; l <= k; ++l) {
          const Index kl = util::packed_pos(k, l);
          double& e = AcovMat(ij, kl);
          e = e * rn;
          const double value = e;
          AcovMat(util::packed_pos(i, k), util::packed_pos(j, l)) = value;
          AcovMat(util::packed_pos(i, l), util::packed_pos(j, k)) = value;
        }
      }
    }
  }

  // Mardia's coefficient: sum over ordered index tuples of s^ab s^cd m_abcd, each distinct
  // pair of pairs visited once with its multiplicity.
  PackedSym sinv(np);
  double logdet = 0.0;
  std::int32_t nullity = 0;
  double minratio = 0.0;
  util::tri(S, p, sinv, logdet, nullity, minratio);
  util::insft(sinv, p, sinv);
  double mk = 0.0;
  for (Index i = 1; i <= np; ++i) {
    for (Index j = 1; j <= i; ++j) {
      const Index ij = util::packed_pos(i, j);
      Index kl = 0;
      for (Index k = 1; k <= i && kl < ij; ++k) {
        for (Index l = 1; l <= k && kl < ij; ++l) {
          ++kl;
          double c = 1.0;
          if (kl != ij) c *= 2.0;
          if (k != l) c *= 2.0;
          if (i != j) c *= 2.0;
          mk += c * sinv.at(ij) * sinv.at(kl) * AcovMat(ij, kl);
        }
      }
    }
  }
  mkurt = mk;

  for (Index i = 1; i <= np; ++i) {
    const double sii = S.at(util::packed_pos(i, i)) * scale(i) * scale(i);
    kurtosis(i) = (k4(i) * rn) / (sii * sii);
  }
}

void ascovr(std::int32_t p, std::int32_t ncases, PackedSym& S, PackedSym& AcovMat) {
  const Index np = p > 0 ? p : 0;
  KELM_ASSERT(S.order() == np);
  KELM_ASSERT(AcovMat.order() == acov_order(np));
  const double n = static_cast<double>(ncases);
  const double c = (n - 1.0) / n;

  // Standardised moments and correlations; every sd is taken before its variance changes.
  Vec sd(np);
  for (Index i = 1; i <= np; ++i) {
    sd(i) = std::sqrt(S(i, i));
    for (Index j = 1; j <= i; ++j) {
      const Index ij = util::packed_pos(i, j);
      const double t = sd(i) * sd(j);
      S.at(ij) = S.at(ij) / t;
      Index kl = 0;
      for (Index k = 1; k <= i; ++k) {
        for (Index l = 1; l <= k; ++l) {
          ++kl;
          if (kl <= ij) {
            double& e = AcovMat(ij, kl);
            e = c * e / ((t * sd(k)) * sd(l));
          }
        }
      }
    }
  }

  // Covariances of the off-diagonal correlations. Every term read has a diagonal pair and only
  // elements of two off-diagonal pairs are written, so the update runs in place.
  for (Index i = 2; i <= np; ++i) {
    const Index ii = util::packed_pos(i, i);
    for (Index j = 1; j < i; ++j) {
      const Index ij = util::packed_pos(i, j);
      const Index jj = util::packed_pos(j, j);
      const double rij = S.at(ij);
      for (Index k = 2; k <= i; ++k) {
        const Index kk = util::packed_pos(k, k);
        for (Index l = 1; l < k; ++l) {
          const Index kl = util::packed_pos(k, l);
          if (kl > ij) break;
          const Index ll = util::packed_pos(l, l);
          const double rkl = S.at(kl);
          double& e = AcovMat(ij, kl);
          e = e +
              0.25 * rij * rkl *
                  (AcovMat(jj, kk) + AcovMat(jj, ll) + AcovMat(ii, ll) + AcovMat(ii, kk)) -
              0.5 * rkl * (AcovMat(ij, kk) + AcovMat(ij, ll)) -
              0.5 * rij * (AcovMat(ii, kl) + AcovMat(jj, kl));
        }
      }
    }
  }

  // Compaction to the row-packed triangle of order Q, in place in increasing order.
  Index next = 0;
  for (Index i = 2; i <= np; ++i) {
    for (Index j = 1; j < i; ++j) {
      const Index ij = util::packed_pos(i, j);
      for (Index k = 2; k <= i; ++k) {
        for (Index l = 1; l < k; ++l) {
          const Index kl = util::packed_pos(k, l);
          if (kl > ij) break;
          AcovMat.at(++next) = AcovMat(ij, kl);
        }
      }
    }
  }
}

}  // namespace kelm::dataprep
