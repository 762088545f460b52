#pragma once

// An independent bounded minimiser of the Swain discrepancy functions (codes 1 to 6) over the
// unique variances, for checking the extraction's iteration: its own scalar functions, its own
// inverse and Jacobi eigenvalues, an analytic gradient, and a projected Newton method with a
// finite-difference Hessian from several starts. Nothing of the extraction module is used.

#include <cstdint>
#include <vector>

#include "utilities/matrix.h"

namespace kelm::extraction::testref {

// F(Psi) = sum over the p - m largest eigenvalues x of Psi^1/2 S^-1 Psi^1/2 (the eigenvalues of
// S^-1/2 Psi S^-1/2) of the code's function of x; +infinity where such an eigenvalue is not
// positive under a code whose function needs x > 0.
class SwainDiscrepancy {
 public:
  // S: a positive definite correlation matrix; code 1 to 6; m >= 1.
  SwainDiscrepancy(const util::PackedSym& S, int code, int m);

  util::Index order() const { return p_; }

  // The value at psi (all psi(i) >= 0); with grad given, also dF/dpsi.
  double value(const util::Vec& psi, util::Vec* grad = nullptr) const;

 private:
  util::Index p_;
  int code_;
  int m_;
  std::vector<double> sinv_;  // S^-1, full, column-major
};

struct BoundedMinimum {
  util::Vec psi;
  double value = 0.0;
  // Largest |psi(i) - clamp(psi(i) - g(i), 0, 100)| at psi: 0 at a stationary point of the
  // bounded problem.
  double projected_gradient = 0.0;
  int starts_at_minimum = 0;  // starts that ended within 1e-9 of the lowest value
};

// The lowest of the minima of F over [0, 100]^p reached by projected Newton from `start` and
// from `random_starts` further starts, each start(i) times a factor uniform in [0.05, 2)
// (fixed seed).
BoundedMinimum minimise(const SwainDiscrepancy& f, const util::Vec& start, int random_starts);

// A correlation matrix of n simulated cases (fixed seed) from a two-factor model of p
// variables whose last two are a nearly collinear pair: the last is the one before it plus
// independent noise of standard deviation `spread` (relative to that variable's own).
util::PackedSym collinear_sample(util::Index p, int n, double spread, std::uint64_t seed);

}  // namespace kelm::extraction::testref
