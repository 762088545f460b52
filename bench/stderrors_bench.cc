// Speed of the bordered standard errors on simple-structure loadings with p variables and m
// factors: the information matrices (normal theory and least squares), the least-squares
// sandwich middle matrix, the guarded inversion, and the whole method (MWL and OLS, orthogonal
// CF-VARIMAX and oblique GEOMIN, with numerical 3-point and analytic criterion derivatives).
// The whole method writes its diagnostics to channel 0, which is not open, so they are dropped.
// The direct O(n^2 p^3) middle matrix is timed at p = 20 for comparison.
//
//   build:  cmake -S . -B build-bench -DKELM_BUILD_BENCH=ON -DKELM_BUILD_TESTS=OFF
//           cmake --build build-bench --target kelm_stderrors_bench
//   run:    build-bench/bench/kelm_stderrors_bench --benchmark_out=stderrors.json

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_inputs.h"
#include "stderrors/modcserrors.h"
#include "utilities/matrix.h"
#include "utilities/modmatutil.h"

namespace {

using kelm::util::ColMat;
using kelm::util::Index;
using kelm::util::PackedSym;
using kelm::util::Vec;
namespace se = kelm::stderrors;

// Loadings of simple structure (0.5 to 0.7 on one factor, up to 0.1 elsewhere) from a fixed
// linear congruential sequence, and factor correlations of 0.2 for an oblique solution.
struct Solution {
  ColMat L;
  PackedSym Phi;
  PackedSym R;
  Index npar = 0;
};

Solution solution(Index p, Index m, bool oblique) {
  kelm::bench::Uniforms u = kelm::bench::Uniforms::for_size(p, m);
  Solution sol;
  sol.L = kelm::bench::simple_structure(p, m, 0.5, 0.2, 0.1, u);
  sol.Phi.assign(m, 0.0);
  for (Index i = 1; i <= m; ++i) {
    sol.Phi(i, i) = 1.0;
    for (Index j = 1; j < i; ++j) sol.Phi(i, j) = oblique ? 0.2 : 0.0;
  }
  kelm::util::prodasap(sol.Phi, sol.L, sol.R);
  for (Index i = 1; i <= p; ++i) sol.R(i, i) = 1.0;
  sol.npar = p * m + (oblique ? m * (m - 1) / 2 : 0);
  return sol;
}

int rotkind(bool oblique) { return oblique ? se::kOblique : se::kOrthogonal; }

// Arguments: p, m, oblique (0/1).
void BM_InformationNormal(benchmark::State& state) {
  const bool oblique = state.range(2) != 0;
  const Solution sol = solution(state.range(0), state.range(1), oblique);
  PackedSym I(sol.npar);
  for (auto _ : state) {
    se::h_of_pinv(sol.L, sol.Phi, rotkind(oblique), sol.R, I);
    benchmark::DoNotOptimize(I.data());
  }
}

void BM_InformationLeastSquares(benchmark::State& state) {
  const bool oblique = state.range(2) != 0;
  const Solution sol = solution(state.range(0), state.range(1), oblique);
  PackedSym I(sol.npar);
  for (auto _ : state) {
    se::h_of_i(sol.L, sol.Phi, rotkind(oblique), I);
    benchmark::DoNotOptimize(I.data());
  }
}

void BM_SandwichMiddle(benchmark::State& state) {
  const bool oblique = state.range(2) != 0;
  const Solution sol = solution(state.range(0), state.range(1), oblique);
  PackedSym D;
  for (auto _ : state) {
    se::dpgammad(sol.R, sol.L, sol.Phi, rotkind(oblique), D);
    benchmark::DoNotOptimize(D.data());
  }
}

// The middle matrix element by element with dpgd_ijkl (orthogonal, loadings only).
void BM_SandwichMiddleDirect(benchmark::State& state) {
  const Solution sol = solution(state.range(0), state.range(1), false);
  const Index p = sol.L.rows(), m = sol.L.cols(), n = p * m;
  std::vector<Vec> x, y;
  for (Index k = 1; k <= m; ++k) {
    for (Index i = 1; i <= p; ++i) {
      Vec e(p, 0.0), col(p);
      e(i) = 1.0;
      for (Index r = 1; r <= p; ++r) col(r) = sol.L(r, k);
      x.push_back(e);
      y.push_back(col);
    }
  }
  PackedSym D(n);
  for (auto _ : state) {
    for (Index a = 1; a <= n; ++a) {
      for (Index b = 1; b <= a; ++b) {
        D(a, b) = se::dpgd_ijkl(sol.R,
                                x[static_cast<std::size_t>(a - 1)],
                                y[static_cast<std::size_t>(a - 1)],
                                x[static_cast<std::size_t>(b - 1)],
                                y[static_cast<std::size_t>(b - 1)]);
      }
    }
    benchmark::DoNotOptimize(D.data());
  }
}

// The information matrix bordered by random constraint rows, inverted.
void BM_GuardedInversion(benchmark::State& state) {
  const bool oblique = state.range(2) != 0;
  const Solution sol = solution(state.range(0), state.range(1), oblique);
  const Index m = sol.L.cols();
  const Index ncons = oblique ? m * (m - 1) : m * (m - 1) / 2;
  const Index nbord = sol.npar + ncons;
  PackedSym B(nbord, 0.0);
  se::h_of_pinv(sol.L, sol.Phi, rotkind(oblique), sol.R, B);
  kelm::bench::Uniforms u(12345);
  for (Index r = sol.npar + 1; r <= nbord; ++r) {
    for (Index c = 1; c <= sol.npar; ++c) B(r, c) = u() - 0.5;
  }
  for (auto _ : state) {
    state.PauseTiming();
    PackedSym A = B;
    state.ResumeTiming();
    int nredpar = 0, nredcon = 0;
    se::bordinv(0, A, nbord, ncons, nredpar, nredcon);
    benchmark::DoNotOptimize(A.data());
  }
}

// The whole method. Arguments: p, m, oblique (0/1), OLS (0/1), TYPDER (1 numerical 3-point,
// 4 analytic); CF-VARIMAX for an orthogonal, GEOMIN (epsilon 0.01) for an oblique solution.
void BM_Cserrors(benchmark::State& state) {
  const bool oblique = state.range(2) != 0;
  const int infokind = state.range(3) != 0 ? se::kLeastSquares : se::kNormalTheory;
  const int typder = static_cast<int>(state.range(4));
  const Solution sol = solution(state.range(0), state.range(1), oblique);
  const kelm::util::CritName name(oblique ? "GEOMIN" : "CF-VARIMAX");
  ColMat SERMat;
  PackedSym SERPhi;
  for (auto _ : state) {
    se::cserrors(se::CserrorsArgs{.unit = 0,
                                  .N = 200,
                                  .FacMat = sol.L,
                                  .PhiMat = sol.Phi,
                                  .InfoKind = infokind,
                                  .RotKind = rotkind(oblique),
                                  .name = name,
                                  .par = oblique ? 0.01 : -1.0,
                                  .RowWtCode = 1,
                                  .TYPDER = typder,
                                  .TarMat = nullptr,
                                  .MaskMat = nullptr,
                                  .DEREPS = 1e-3},
                 SERMat,
                 SERPhi);
    benchmark::DoNotOptimize(SERMat.data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int p : {20, 60, 100}) {
    for (int m : {3, 6, 10}) {
      for (int oblique : {0, 1}) b->Args({p, m, oblique});
    }
  }
  b->ArgNames({"p", "m", "oblique"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_InformationNormal)->Apply(Sizes);
BENCHMARK(BM_InformationLeastSquares)->Apply(Sizes);
BENCHMARK(BM_SandwichMiddle)->Apply(Sizes);
BENCHMARK(BM_SandwichMiddleDirect)
    ->Args({20, 3})
    ->ArgNames({"p", "m"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardedInversion)->Apply(Sizes);
BENCHMARK(BM_Cserrors)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int p : {20, 60, 100}) {
        for (int m : {3, 6, 10}) {
          for (int oblique : {0, 1}) {
            for (int ols : {0, 1}) {
              for (int typder : {1, 4}) b->Args({p, m, oblique, ols, typder});
            }
          }
        }
      }
      b->ArgNames({"p", "m", "oblique", "ols", "typder"})->Unit(benchmark::kMillisecond);
    })
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
