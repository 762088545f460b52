#pragma once

// Second-order forward-mode numbers for the automatic criterion derivatives.
//
// An Active is a real that depends on the loadings, carried with its gradient and its matrix
// of second derivatives over a set of directions. Directions are 0-based: direction k is the
// loading at vec position k + 1 ((i,j) at k = (j-1)p + i - 1); further directions stand for
// intermediate quantities that a criterion declares (see Directions). Both derivative parts
// are sparse: the gradient as (direction, value) pairs in increasing direction order, the
// second derivatives as the lower triangle (r >= s) in increasing (r, s) order, so that an
// operation costs time in proportion to the parts it touches and a quantity that depends on a
// few loadings stays cheap however many loadings there are. The two direction sets of the
// second-order scheme are seeded alike, so one gradient serves both.
//
// Propagation (u, v active, c passive, e a passive exponent; g gradient, H second
// derivatives; the right-hand side is taken before an operand is overwritten):
//   u + v, u - v        g_u +- g_v                    H_u +- H_v
//   u + c, u - c, c u   g_u, g_u, c g_u               H_u, H_u, c H_u
//   u v                 v g_u + u g_v                 v H_u + u H_v + g_u g_v' + g_v g_u'
//   u / v               g_u/v - u g_v/v^2             H_u/v - u H_v/v^2
//                                                     - (g_u g_v' + g_v g_u')/v^2
//                                                     + 2u g_v g_v'/v^3
//   a unary phi(u)      phi'(u) g_u                   phi'(u) H_u + phi''(u) g_u g_u'
// with phi(u) = u^2 (2u, 2), u^4 (4u^3, 12u^2), 1/u (-1/u^2, 2/u^3), u^e (e u^(e-1),
// e(e-1) u^(e-2), each power formed directly from u) and the entropy term u ln u (1 + ln u,
// 1/u). Special cases: the entropy term of u <= 0, and of a subnormal u (below the smallest
// normal number, where 1/u overflows), is the constant 0 (a NaN takes the branch u > 0); u^e
// of an exactly zero base has the value 0^e, and zero derivative parts unless both derivative
// factors are finite there (e = 0, e = 1 or e >= 2, where they are exact).

#include <cstdint>
#include <vector>

#include "utilities/matrix.h"

namespace kelm::rotderivs {

using Dir = std::int32_t;

struct GradTerm {
  Dir k;
  double v;
};

struct HessTerm {
  Dir r;  // r >= s
  Dir s;
  double v;
};

class Active {
 public:
  // The passive 0, and a passive constant.
  Active() = default;
  explicit Active(double c) : v_(c) {}

  // A seeded variable: value x, gradient e_k, zero second derivatives.
  static Active direction(Dir k, double x);

  double value() const { return v_; }
  const std::vector<GradTerm>& grad() const { return g_; }
  const std::vector<HessTerm>& hess() const { return h_; }

  // Gradient element k and second derivative (r, s), either order; 0 where not stored.
  double d(Dir k) const;
  double dd(Dir r, Dir s) const;

  Active& operator+=(const Active& w);
  Active& operator-=(const Active& w);
  Active& operator*=(const Active& w);
  Active& operator+=(double c) {
    v_ += c;
    return *this;
  }
  Active& operator-=(double c) {
    v_ -= c;
    return *this;
  }

  friend Active operator*(double c, Active u);
  friend Active operator*(const Active& u, const Active& v);
  friend Active operator/(const Active& u, const Active& v);
  // phi(u) from phi's value f0 and its first and second derivatives d1, d2 at u.
  friend Active unary(const Active& u, double f0, double d1, double d2);

 private:
  double v_ = 0.0;
  std::vector<GradTerm> g_;
  std::vector<HessTerm> h_;
};

inline Active operator+(Active u, const Active& v) { return u += v; }
inline Active operator-(Active u, const Active& v) { return u -= v; }
inline Active operator+(Active u, double c) { return u += c; }
inline Active operator-(Active u, double c) { return u -= c; }

Active sq(const Active& u);
Active fourth(const Active& u);
Active recip(const Active& u);
Active power(const Active& u, double e);
Active xlogx(const Active& u);  // the entropy term e(u)

// The directions of one differentiation: the n loadings, then any intermediate quantities
// that the criterion declares as directions of their own. A whole-matrix sum such as the total
// of the squared loadings has a dense gradient, and every quantity formed from it would carry
// a dense matrix of second derivatives; declared as a direction it stays a single entry, and
// its dependence on the loadings enters once, by the chain rule, when a Total is finished.
class Directions {
 public:
  explicit Directions(util::Index n) : n_(n) {}

  util::Index loadings() const { return n_; }
  util::Index count() const { return n_ + static_cast<util::Index>(defs_.size()); }

  // Declares `def`, a quantity of the loadings alone, as the next direction; returns a
  // variable with def's value along it.
  Active intermediate(Active def);

  const std::vector<Active>& definitions() const { return defs_; }

 private:
  util::Index n_;
  std::vector<Active> defs_;
};

// The running total of a criterion's terms, with a dense gradient and row-packed second
// derivatives over every direction of `dirs` (all intermediates must be declared before the
// Total is made). Adding a term costs the size of its derivative parts.
class Total {
 public:
  explicit Total(const Directions& dirs);

  void add(const Active& w, double c = 1.0);  // total += c w
  void add(double c) { f_ += c; }             // a passive constant

  // The value, the gradient over the loadings (as p x m, vec order) and their second
  // derivatives (row-packed lower triangle of order pm); each intermediate's gradient and
  // second derivatives are folded in by the chain rule. Costs O(n^2) plus, per intermediate,
  // n times the size of its gradient. The Total is empty afterwards.
  void finish(util::Index p, util::Index m, double& f, util::ColMat& grad, util::PackedSym& hess);

 private:
  const Directions& dirs_;
  double f_ = 0.0;
  util::Vec g_;
  util::PackedSym h_;
};

}  // namespace kelm::rotderivs
