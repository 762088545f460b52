#pragma once

// The one-dimensional searches of the rotation drivers (used inside rotation/ and by its
// tests): rotbrack, minimum bracketing by golden-ratio expansion with parabolic extrapolation,
// and rotbrent, Brent's parabolic interpolation and golden-section search inside a bracket
// (after Press et al., Numerical Recipes, mnbrak and brent).
//
// The function is any callable f(x, status) -> double; status is set by f (0 valid, non-zero
// a failed evaluation). rotbrack never looks at it; rotbrent stops at a failed evaluation and
// says so, and its caller ends the rotation.

#include <cmath>

namespace kelm::rotation {

// a := b, b := c, c := d, in that order.
inline void shft(double& a, double& b, double& c, double d) {
  a = b;
  b = c;
  c = d;
}

inline void swap(double& a, double& b) {
  const double t = a;
  a = b;
  b = t;
}

inline constexpr double kBrackGold = 1.618034;
inline constexpr double kBrackGrowthLimit = 100.0;
inline constexpr double kBrackTiny = 1e-20;
inline constexpr int kBrackMaxRounds = 1000;
inline constexpr double kBrentCGold = 0.381966;
inline constexpr double kBrentMinTol = 3e-8;
inline constexpr int kBrentMaxIter = 500;

// From ax and bx, finds ax, bx, cx with bx between ax and cx, fb = f(bx) below f(cx) and not
// above f(ax). Returns false, with the arguments in an unspecified state, when a function
// value is not finite or when 1000 rounds of expansion found no bracket (a function that does
// not change, or keeps falling): the caller then takes no step.
template <class F>
[[nodiscard]] bool rotbrack(double& ax, double& bx, double& cx, double& fb, F&& f) {
  int status = 0;  // never examined
  double fa = f(ax, status);
  fb = f(bx, status);
  if (fb > fa) {
    swap(ax, bx);
    swap(fa, fb);
  }
  cx = bx + kBrackGold * (bx - ax);
  double fc = f(cx, status);
  for (int round = 0;; ++round) {
    if (!std::isfinite(fa) || !std::isfinite(fb) || !std::isfinite(fc)) return false;
    if (fb < fc) return true;
    if (round >= kBrackMaxRounds) return false;
    const double r = (bx - ax) * (fb - fc);
    const double q = (bx - cx) * (fb - fa);
    const double qr = q - r;
    const double s =
        qr >= 0.0 ? std::fmax(std::fabs(qr), kBrackTiny) : -std::fmax(std::fabs(qr), kBrackTiny);
    double u = bx - ((bx - cx) * q - (bx - ax) * r) / (2.0 * s);
    const double ulim = bx + kBrackGrowthLimit * (cx - bx);
    double fu;
    if ((bx - u) * (u - cx) > 0.0) {
      fu = f(u, status);
      if (fu < fc) {
        ax = bx;
        bx = u;
        fb = fu;
        return std::isfinite(fb);
      }
      if (fu > fb) {
        cx = u;
        return std::isfinite(fb);
      }
      u = cx + kBrackGold * (cx - bx);
      fu = f(u, status);
    } else if ((cx - u) * (u - ulim) > 0.0) {
      fu = f(u, status);
      if (fu < fc) {
        bx = cx;
        cx = u;
        u = cx + kBrackGold * (cx - bx);
        shft(fb, fc, fu, f(u, status));
      }
    } else if ((u - ulim) * (ulim - cx) >= 0.0) {
      u = ulim;
      fu = f(u, status);
    } else {
      u = cx + kBrackGold * (cx - bx);
      fu = f(u, status);
    }
    shft(ax, bx, cx, u);
    shft(fa, fb, fc, fu);
  }
}

// Brent's method on the bracket (ax, bx, cx) with fb = f(bx) given (not re-evaluated). tol is
// raised to 3e-8 when smaller (written back); the stopping width is tol (|x| + 1). Returns 0
// with bx, fb the minimum found and iters the iteration in which the stopping test held, or 1
// after 500 iterations with iters 500 and bx, fb unchanged, or 2 at the first evaluation that
// f reports as failed, with iters the iteration of that evaluation and bx, fb unchanged.
template <class F>
[[nodiscard]] int rotbrent(
    double& tol, double ax, double& bx, double cx, double& fb, int& iters, F&& f) {
  if (tol < kBrentMinTol) tol = kBrentMinTol;
  double a = ax < cx ? ax : cx;
  double b = ax > cx ? ax : cx;
  double v = bx;
  double w = bx;
  double x = bx;
  double e = 0.0;
  double d = 0.0;
  double fx = fb;
  double fv = fb;
  double fw = fb;
  auto with_sign = [](double mag, double sgn) {
    return sgn >= 0.0 ? std::fabs(mag) : -std::fabs(mag);
  };
  for (int iter = 1; iter <= kBrentMaxIter; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = tol * (std::fabs(x) + 1.0);
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
      bx = x;
      fb = fx;
      iters = iter;
      return 0;
    }
    bool golden = true;
    if (std::fabs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double etemp = e;
      e = d;
      if (!(std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x))) {
        golden = false;
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = with_sign(tol1, xm - x);
      }
    }
    if (golden) {
      e = x >= xm ? a - x : b - x;
      d = kBrentCGold * e;
    }
    const double u = std::fabs(d) >= tol1 ? x + d : x + with_sign(tol1, d);
    int status = 0;
    const double fu = f(u, status);
    if (status != 0) {
      iters = iter;
      return 2;
    }
    if (fu <= fx) {
      if (u >= x) {
        a = x;
      } else {
        b = x;
      }
      shft(v, w, x, u);
      shft(fv, fw, fx, fu);
    } else {
      if (u < x) {
        a = u;
      } else {
        b = u;
      }
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  iters = kBrentMaxIter;
  return 1;
}

}  // namespace kelm::rotation
