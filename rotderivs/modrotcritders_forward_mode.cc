// Second-order forward-mode numbers over sparse derivative parts, and the total that folds
// declared intermediates back onto the loadings.

#include "rotderivs/modrotcritders_forward_mode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace kelm::rotderivs {

using util::ColMat;
using util::Index;
using util::PackedSym;

namespace {

using Grad = std::vector<GradTerm>;
using Hess = std::vector<HessTerm>;

bool before(const HessTerm& x, const HessTerm& y) { return x.r < y.r || (x.r == y.r && x.s < y.s); }

// a x + b y of two sorted gradients.
Grad lin(double a, const Grad& x, double b, const Grad& y) {
  Grad out;
  out.reserve(x.size() + y.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < x.size() && j < y.size()) {
    if (x[i].k < y[j].k) {
      out.push_back({x[i].k, a * x[i].v});
      ++i;
    } else if (y[j].k < x[i].k) {
      out.push_back({y[j].k, b * y[j].v});
      ++j;
    } else {
      out.push_back({x[i].k, a * x[i].v + b * y[j].v});
      ++i;
      ++j;
    }
  }
  for (; i < x.size(); ++i) out.push_back({x[i].k, a * x[i].v});
  for (; j < y.size(); ++j) out.push_back({y[j].k, b * y[j].v});
  return out;
}

// a x + b y of two sorted lower triangles.
Hess lin(double a, const Hess& x, double b, const Hess& y) {
  Hess out;
  out.reserve(x.size() + y.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < x.size() && j < y.size()) {
    if (before(x[i], y[j])) {
      out.push_back({x[i].r, x[i].s, a * x[i].v});
      ++i;
    } else if (before(y[j], x[i])) {
      out.push_back({y[j].r, y[j].s, b * y[j].v});
      ++j;
    } else {
      out.push_back({x[i].r, x[i].s, a * x[i].v + b * y[j].v});
      ++i;
      ++j;
    }
  }
  for (; i < x.size(); ++i) out.push_back({x[i].r, x[i].s, a * x[i].v});
  for (; j < y.size(); ++j) out.push_back({y[j].r, y[j].s, b * y[j].v});
  return out;
}

// c g g', lower triangle, in sorted order.
Hess outer(double c, const Grad& g) {
  Hess out;
  out.reserve(g.size() * (g.size() + 1) / 2);
  for (std::size_t i = 0; i < g.size(); ++i) {
    const double ci = c * g[i].v;
    for (std::size_t j = 0; j <= i; ++j) out.push_back({g[i].k, g[j].k, ci * g[j].v});
  }
  return out;
}

// c (a b' + b a'), lower triangle, in sorted order; only the elements that a product of an
// element of a and one of b reaches.
Hess sym_outer(double c, const Grad& a, const Grad& b) {
  struct Slot {
    Dir k;
    double va;
    double vb;
    bool ina;
    bool inb;
  };
  std::vector<Slot> u;
  u.reserve(a.size() + b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].k < b[j].k)) {
      u.push_back({a[i].k, a[i].v, 0.0, true, false});
      ++i;
    } else if (i == a.size() || b[j].k < a[i].k) {
      u.push_back({b[j].k, 0.0, b[j].v, false, true});
      ++j;
    } else {
      u.push_back({a[i].k, a[i].v, b[j].v, true, true});
      ++i;
      ++j;
    }
  }
  Hess out;
  for (std::size_t r = 0; r < u.size(); ++r) {
    for (std::size_t s = 0; s <= r; ++s) {
      const bool ab = u[r].ina && u[s].inb;
      const bool ba = u[r].inb && u[s].ina;
      if (!ab && !ba) continue;
      double v = 0.0;
      if (ab) v += u[r].va * u[s].vb;
      if (ba) v += u[r].vb * u[s].va;
      out.push_back({u[r].k, u[s].k, c * v});
    }
  }
  return out;
}

void scale(Grad& g, double c) {
  for (GradTerm& t : g) t.v *= c;
}

void scale(Hess& h, double c) {
  for (HessTerm& t : h) t.v *= c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Active

Active Active::direction(Dir k, double x) {
  Active a(x);
  a.g_.push_back({k, 1.0});
  return a;
}

double Active::d(Dir k) const {
  const auto it =
      std::lower_bound(g_.begin(), g_.end(), k, [](const GradTerm& t, Dir x) { return t.k < x; });
  return (it != g_.end() && it->k == k) ? it->v : 0.0;
}

double Active::dd(Dir r, Dir s) const {
  const HessTerm key{std::max(r, s), std::min(r, s), 0.0};
  const auto it = std::lower_bound(h_.begin(), h_.end(), key, before);
  return (it != h_.end() && it->r == key.r && it->s == key.s) ? it->v : 0.0;
}

Active& Active::operator+=(const Active& w) {
  v_ += w.v_;
  g_ = lin(1.0, g_, 1.0, w.g_);
  h_ = lin(1.0, h_, 1.0, w.h_);
  return *this;
}

Active& Active::operator-=(const Active& w) {
  v_ -= w.v_;
  g_ = lin(1.0, g_, -1.0, w.g_);
  h_ = lin(1.0, h_, -1.0, w.h_);
  return *this;
}

Active& Active::operator*=(const Active& w) {
  *this = *this * w;
  return *this;
}

Active operator*(double c, Active u) {
  u.v_ *= c;
  scale(u.g_, c);
  scale(u.h_, c);
  return u;
}

Active operator*(const Active& u, const Active& v) {
  Active w(u.v_ * v.v_);
  w.g_ = lin(v.v_, u.g_, u.v_, v.g_);
  w.h_ = lin(1.0, lin(v.v_, u.h_, u.v_, v.h_), 1.0, sym_outer(1.0, u.g_, v.g_));
  return w;
}

Active operator/(const Active& u, const Active& v) {
  const double vv = v.v_ * v.v_;
  Active w(u.v_ / v.v_);
  w.g_ = lin(1.0 / v.v_, u.g_, -u.v_ / vv, v.g_);
  Hess h = lin(1.0 / v.v_, u.h_, -u.v_ / vv, v.h_);
  h = lin(1.0, h, -1.0 / vv, sym_outer(1.0, u.g_, v.g_));
  w.h_ = lin(1.0, h, 1.0, outer(2.0 * u.v_ / (vv * v.v_), v.g_));
  return w;
}

Active unary(const Active& u, double f0, double d1, double d2) {
  Active w(f0);
  w.g_ = u.g_;
  scale(w.g_, d1);
  if (d2 == 0.0) {
    w.h_ = u.h_;
    scale(w.h_, d1);
  } else {
    w.h_ = lin(d1, u.h_, 1.0, outer(d2, u.g_));
  }
  return w;
}

Active sq(const Active& u) { return unary(u, u.value() * u.value(), 2.0 * u.value(), 2.0); }

Active fourth(const Active& u) {
  const double x = u.value();
  const double x2 = x * x;
  return unary(u, ((x * x) * x) * x, 4.0 * (x2 * x), 12.0 * x2);
}

Active recip(const Active& u) {
  const double x = u.value();
  return unary(u, 1.0 / x, -1.0 / (x * x), 2.0 / (x * x * x));
}

Active power(const Active& u, double e) {
  const double x = u.value();
  const double c2 = e * (e - 1.0);
  const double d1 = e == 0.0 ? 0.0 : e * std::pow(x, e - 1.0);
  const double d2 = c2 == 0.0 ? 0.0 : c2 * std::pow(x, e - 2.0);
  if (x == 0.0 && !(std::isfinite(d1) && std::isfinite(d2))) return Active(std::pow(x, e));
  return unary(u, std::pow(x, e), d1, d2);
}

Active xlogx(const Active& u) {
  const double x = u.value();
  // A subnormal argument counts as 0: its second derivative 1/x overflows, and the infinite
  // factor meets the tiny gradient in products that become NaN; at 0 and there alike the term
  // and its first derivative are within rounding of 0.
  if (!(x >= std::numeric_limits<double>::min() || std::isnan(x))) return Active();
  const double lx = std::log(x);
  return unary(u, x * lx, 1.0 + lx, 1.0 / x);
}

// ---------------------------------------------------------------------------------------------
// Directions and Total

Active Directions::intermediate(Active def) {
  KELM_ASSERT(def.grad().empty() || def.grad().back().k < n_);
  const Dir k = static_cast<Dir>(count());
  const double x = def.value();
  defs_.push_back(std::move(def));
  return Active::direction(k, x);
}

Total::Total(const Directions& dirs) : dirs_(dirs), g_(dirs.count(), 0.0), h_(dirs.count(), 0.0) {}

void Total::add(const Active& w, double c) {
  KELM_ASSERT(g_.size() == dirs_.count());
  f_ += c * w.value();
  double* g = g_.data();
  for (const GradTerm& t : w.grad()) g[t.k] += c * t.v;
  for (const HessTerm& t : w.hess()) h_.row(t.r + 1)[t.s] += c * t.v;
}

void Total::finish(Index p, Index m, double& f, ColMat& grad, PackedSym& hess) {
  const Index n = dirs_.loadings();
  const std::vector<Active>& defs = dirs_.definitions();
  const Index nq = static_cast<Index>(defs.size());
  KELM_ASSERT(p * m == n && g_.size() == n + nq);
  f = f_;
  grad.assign(p, m, 0.0);
  double* go = grad.data();
  const double* g = g_.data();
  for (Index k = 0; k < n; ++k) go[k] = g[k];
  if (nq == 0) {
    hess = std::move(h_);
    g_ = util::Vec();
    return;
  }

  // Gradient: g_a + sum_q g_q grad V_q.
  for (Index q = 0; q < nq; ++q) {
    const double gq = g[n + q];
    for (const GradTerm& t : defs[static_cast<std::size_t>(q)].grad()) go[t.k] += gq * t.v;
  }

  // With U the n x Q matrix of the intermediates' gradients, C the mixed block H(a, q) and B
  // the block H(q, r), the second derivatives are H_aa + C U' + U C' + U B U' + sum_q g_q
  // H(V_q) = H_aa + E U' + U E' + sum_q g_q H(V_q), E = C + U B / 2.
  std::vector<double> e(static_cast<std::size_t>(nq * n), 0.0);
  for (Index q = 0; q < nq; ++q) {
    double* eq = e.data() + q * n;
    const double* row = h_.row(n + q + 1);
    for (Index a = 0; a < n; ++a) eq[a] = row[a];
    for (Index r = 0; r < nq; ++r) {
      const double bqr = r <= q ? row[n + r] : h_.row(n + r + 1)[n + q];
      if (bqr == 0.0) continue;
      const double half = 0.5 * bqr;
      for (const GradTerm& t : defs[static_cast<std::size_t>(r)].grad()) eq[t.k] += half * t.v;
    }
  }

  hess.assign(n, 0.0);
  std::copy(h_.data(), h_.data() + util::packed_size(n), hess.data());
  for (Index q = 0; q < nq; ++q) {
    const double* eq = e.data() + q * n;
    for (const GradTerm& t : defs[static_cast<std::size_t>(q)].grad()) {
      const Index b = t.k;
      const double ub = t.v;
      // Row b, columns a < b: contiguous; column b, rows a > b: strided.
      double* rowb = hess.row(b + 1);
      for (Index a = 0; a < b; ++a) rowb[a] += eq[a] * ub;
      rowb[b] += 2.0 * (eq[b] * ub);
      for (Index a = b + 1; a < n; ++a) hess.row(a + 1)[b] += eq[a] * ub;
    }
    const double gq = g[n + q];
    for (const HessTerm& t : defs[static_cast<std::size_t>(q)].hess()) {
      hess.row(t.r + 1)[t.s] += gq * t.v;
    }
  }
  g_ = util::Vec();
  h_ = PackedSym();
}

}  // namespace kelm::rotderivs
