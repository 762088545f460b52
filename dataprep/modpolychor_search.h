#pragma once

// Line search of the polychoric correlations: bracketing of a minimum by golden-ratio expansion
// with parabolic extrapolation (mnbrak), then Brent's one-dimensional minimisation with first
// derivatives (dbrent); see Press et al., Numerical Recipes, sections 10.1 and 10.3. Internal to
// modpolychor; declared here for its tests.
//
// mnbrak and dbrent work on the table likelihood func / dfunc of the table state they are
// given. The templates mnbrak_on and dbrent_on are the same searches on any objective f (and
// derivative g), so that they can be checked on analytic functions; mnbrak and dbrent
// instantiate them with callables that capture the state and call func and dfunc, without
// any indirection.

#include <cmath>
#include <string_view>
#include <utility>

namespace kelm::dataprep {

struct PolychoricData;

// Ends the run: the console line "nrerror: " followed by the message, the text
// "program terminated by nrerror" on standard error, exit status 1.
[[noreturn]] void nrerror(std::string_view message);

// a = b, b = c, c = d.
inline void shft(double& a, double& b, double& c, double d) {
  a = b;
  b = c;
  c = d;
}

// a = d, b = e, c = f.
inline void mov3(double& a, double& b, double& c, double d, double e, double f) {
  a = d;
  b = e;
  c = f;
}

inline constexpr double kGold = 1.618034;       // golden ratio of the expansion steps
inline constexpr double kGrowthLimit = 100.0;   // farthest parabolic step, in units of c - b
inline constexpr double kDivisorGuard = 1e-20;  // keeps the parabola's divisor away from 0
inline constexpr long kMaxExpansions = 10000;   // a walk this long finds no bracket
inline constexpr int kMaxBrentIterations = 100;
// The golden-section fraction (3 - sqrt(5)) / 2 of a step that only function values choose.
inline constexpr double kGoldenSection = 0.3819660112501051;
// 0.001 held as a 4-byte real (0.0010000000474974513) times the machine epsilon 2^-52.
inline constexpr double kBrentAbsTol = 2.220446154715841e-19;

// Brackets a minimum of f from the distinct start points a and b: on return b lies strictly
// between a and c (a on either side) with fb <= fa and fb < fc. Ends the run through nrerror
// ("mnbrak: no bracket found") when a value of f is not finite or when 10,000 expansions have
// found no bracket.
template <class F>
void mnbrak_on(F&& f, double& a, double& b, double& c, double& fa, double& fb, double& fc) {
  const auto eval = [&f](double x) {
    const double v = f(x);
    if (!std::isfinite(v)) nrerror("mnbrak: no bracket found");
    return v;
  };
  fa = eval(a);
  fb = eval(b);
  if (fb > fa) {
    std::swap(a, b);
    std::swap(fb, fa);
  }
  c = b + kGold * (b - a);
  fc = eval(c);
  for (long expansions = 0;; ++expansions) {
    if (fb < fc) return;
    if (expansions >= kMaxExpansions) nrerror("mnbrak: no bracket found");
    const double t1 = (b - a) * (fb - fc);
    const double t2 = (b - c) * (fb - fa);
    const double diff = t2 - t1;
    const double mag = std::fmax(std::fabs(diff), kDivisorGuard);
    const double s = diff >= 0.0 ? mag : -mag;
    double u = b - ((b - c) * t2 - (b - a) * t1) / (2.0 * s);
    const double ulim = b + kGrowthLimit * (c - b);
    double fu;
    if ((b - u) * (u - c) > 0.0) {
      fu = eval(u);
      if (fu < fc) {
        a = b;
        fa = fb;
        b = u;
        fb = fu;
        return;
      }
      if (fu > fb) {
        c = u;
        fc = fu;
        return;
      }
      u = c + kGold * (c - b);
      fu = eval(u);
    } else if ((c - u) * (u - ulim) > 0.0) {
      fu = eval(u);
      if (fu < fc) {
        b = c;
        c = u;
        u = c + kGold * (c - b);
        shft(fb, fc, fu, eval(u));
      }
    } else if ((u - ulim) * (ulim - c) >= 0.0) {
      u = ulim;
      fu = eval(u);
    } else {
      u = c + kGold * (c - b);
      fu = eval(u);
    }
    shft(a, b, c, u);
    shft(fa, fb, fc, fu);
  }
}

// Minimises f inside the bracket (a, b, c), given in either orientation, to the relative
// tolerance tol, using the derivative g to choose its steps. A derivative that is not finite
// (infinite or not a number) chooses nothing: where g(x) is not finite the step is a golden
// section of the larger part of the interval, chosen by function values alone, and no secant
// step is taken through a point whose derivative is not finite. Returns the smallest value
// found and its abscissa in xmin (always a point where f was evaluated). Ends the run through
// nrerror ("dbrent: exceeded maximum iterations") when 100 iterations do not converge.
template <class F, class G>
double dbrent_on(F&& f, G&& g, double a, double b, double c, double tol, double& xmin) {
  double lo = a < c ? a : c;
  double hi = a > c ? a : c;
  double x = b;
  double w = b;
  double v = b;
  double e = 0.0;
  double d = 0.0;
  double fx = f(x);
  double fw = fx;
  double fv = fx;
  double gx = g(x);
  double gw = gx;
  double gv = gx;
  for (int iter = 1; iter <= kMaxBrentIterations; ++iter) {
    const double xm = 0.5 * (lo + hi);
    const double tol1 = tol * std::fabs(x) + kBrentAbsTol;
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (hi - lo)) {
      xmin = x;
      return fx;
    }
    // A derivative that is not finite steers nothing: without one at x the step is a golden
    // section of the larger part of the interval, and a secant through a point without one is
    // never taken.
    const bool slope_known = std::isfinite(gx);
    bool bisect = true;
    if (std::fabs(e) > tol1 && slope_known) {
      double d1 = 2.0 * (hi - lo);
      double d2 = d1;
      if (gw != gx) d1 = (w - x) * gx / (gx - gw);
      if (gv != gx) d2 = (v - x) * gx / (gx - gv);
      const double u1 = x + d1;
      const double u2 = x + d2;
      const bool ok1 = std::isfinite(gw) && (lo - u1) * (u1 - hi) > 0.0 && gx * d1 <= 0.0;
      const bool ok2 = std::isfinite(gv) && (lo - u2) * (u2 - hi) > 0.0 && gx * d2 <= 0.0;
      const double olde = e;
      e = d;
      if (ok1 || ok2) {
        if (ok1 && ok2) {
          d = std::fabs(d1) < std::fabs(d2) ? d1 : d2;
        } else if (ok1) {
          d = d1;
        } else {
          d = d2;
        }
        if (std::fabs(d) <= std::fabs(0.5 * olde)) {
          bisect = false;
          const double u = x + d;
          if (u - lo < tol2 || hi - u < tol2) d = xm - x >= 0.0 ? tol1 : -tol1;
        }
      }
    }
    if (!slope_known) {
      e = x >= xm ? lo - x : hi - x;
      d = kGoldenSection * e;
    } else if (bisect) {
      e = gx >= 0.0 ? lo - x : hi - x;
      d = 0.5 * e;
    }
    double u;
    double fu;
    if (std::fabs(d) >= tol1) {
      u = x + d;
      fu = f(u);
    } else {
      u = x + (d >= 0.0 ? tol1 : -tol1);
      fu = f(u);
      if (fu > fx) {
        xmin = x;
        return fx;
      }
    }
    const double gu = g(u);
    if (fu <= fx) {
      if (u >= x) {
        lo = x;
      } else {
        hi = x;
      }
      mov3(v, fv, gv, w, fw, gw);
      mov3(w, fw, gw, x, fx, gx);
      mov3(x, fx, gx, u, fu, gu);
    } else {
      if (u < x) {
        lo = u;
      } else {
        hi = u;
      }
      if (fu <= fw || w == x) {
        mov3(v, fv, gv, w, fw, gw);
        mov3(w, fw, gw, u, fu, gu);
      } else if (fu <= fv || v == x || v == w) {
        mov3(v, fv, gv, u, fu, gu);
      }
    }
  }
  nrerror("dbrent: exceeded maximum iterations");
}

// The searches on the likelihood (func and dfunc) of the table loaded in s.
void mnbrak(PolychoricData& s, double& a, double& b, double& c, double& fa, double& fb, double& fc);
double dbrent(PolychoricData& s, double a, double b, double c, double tol, double& xmin);

}  // namespace kelm::dataprep
