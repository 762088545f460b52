// Speed of the delta-theorem standard errors with oblique GEOMIN (epsilon 0.01) for p
// variables and m factors: the covariances of the canonical solution, the Jacobian of the
// rotation by the three-point (2pm perturbed rotations) and five-point (4pm) schemes, the
// product CovRot = Jac CovCanon Jac', and all three together as a run computes them.
//
//   build:  cmake -S . -B build-bench -DKELM_BUILD_BENCH=ON -DKELM_BUILD_TESTS=OFF
//           cmake --build build-bench --target kelm_delta_bench
//   run:    build-bench/bench/kelm_delta_bench
//           (the console progress lines of the rotations and of the countdown are discarded)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bench/bench_inputs.h"
#include "platform/console_hooks.h"
#include "rotation/modrotation.h"
#include "stderrors/moddeltamthd.h"
#include "utilities/matrix.h"
#include "utilities/modmatutil.h"

namespace {

using kelm::util::ColMat;
using kelm::util::Index;
using kelm::util::PackedSym;
using kelm::util::Vec;

constexpr std::int32_t kCases = 500;
constexpr int kGeominOblique = 2;  // no row weights, oblique

struct Solution {
  ColMat L;
  Vec Psi;
  PackedSym Shat;
};

// A canonical solution: loadings of simple structure (0.5 to 0.75 on one factor, up to 0.12
// elsewhere) from a fixed linear congruential sequence, turned to the canonical orientation,
// with Psi = 1 - communalities and Shat = L L' + Psi.
Solution solution(Index p, Index m) {
  kelm::bench::Uniforms u = kelm::bench::Uniforms::for_size(p, m);
  Solution sol;
  sol.L = kelm::bench::simple_structure(p, m, 0.5, 0.25, 0.12, u);
  auto uniquenesses = [&] {
    sol.Psi.assign(p);
    for (Index i = 1; i <= p; ++i) {
      double h = 0.0;
      for (Index j = 1; j <= m; ++j) h += sol.L(i, j) * sol.L(i, j);
      sol.Psi(i) = 1.0 - h;
    }
  };
  uniquenesses();
  (void)kelm::rotation::rotcanon(sol.L, sol.Psi);
  uniquenesses();
  sol.Shat.assign(p);
  for (Index i = 1; i <= p; ++i) {
    for (Index j = 1; j < i; ++j) {
      double v = 0.0;
      for (Index k = 1; k <= m; ++k) v += sol.L(i, k) * sol.L(j, k);
      sol.Shat(i, j) = v;
    }
    sol.Shat(i, i) = 1.0;
  }
  return sol;
}

void quiet_console() {
  kelm::platform::set_console_sink([](std::string_view) {});
}

// One Jacobian; returns the summed cycles.
int jacobian(const Solution& sol, int typder, ColMat& A, ColMat& J) {
  A = sol.L;
  PackedSym phi = kelm::bench::identity_phi(sol.L.cols());
  const std::vector<std::int32_t> colsgn(static_cast<std::size_t>(sol.L.cols()), 0);
  double fval = 0.0;
  int cycles = 0;
  const auto st = kelm::stderrors::deljac({.FacMat = A,
                                           .Jac = J,
                                           .name = "GEOMIN",
                                           .RotMode = kGeominOblique,
                                           .TYPDER = typder,
                                           .channel = 0,
                                           .fval = fval,
                                           .cycles = cycles,
                                           .step = 0.001,
                                           .roteps = 1.0e-6,
                                           .par = 0.01,
                                           .PhiMat = phi,
                                           .T = nullptr,
                                           .W = nullptr,
                                           .colsgn = colsgn});
  benchmark::DoNotOptimize(st);
  return cycles;
}

// state.range(0) = p, range(1) = m.
void BM_Covfmml(benchmark::State& state) {
  const Solution sol = solution(state.range(0), state.range(1));
  PackedSym cov;
  ColMat cpsi;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelm::stderrors::covfmml(kCases, sol.L, sol.Psi, sol.Shat, cov, cpsi));
  }
}

// state.range(2) = TYPDER (1 three-point, 2 five-point).
void BM_Deljac(benchmark::State& state) {
  quiet_console();
  const Solution sol = solution(state.range(0), state.range(1));
  ColMat A, J;
  int cycles = 0;
  for (auto _ : state) cycles = jacobian(sol, static_cast<int>(state.range(2)), A, J);
  const double rotations = static_cast<double>(state.range(2) == 1 ? 2 : 4) *
                               static_cast<double>(state.range(0) * state.range(1)) +
                           1.0;
  state.counters["rotations"] = rotations;
  state.counters["cycles_per_rotation"] = cycles / rotations;
  kelm::platform::set_console_sink(nullptr);
}

void BM_CovRot(benchmark::State& state) {
  quiet_console();
  const Solution sol = solution(state.range(0), state.range(1));
  PackedSym cov;
  ColMat cpsi;
  (void)kelm::stderrors::covfmml(kCases, sol.L, sol.Psi, sol.Shat, cov, cpsi);
  ColMat A, J;
  (void)jacobian(sol, 1, A, J);
  PackedSym covrot;
  for (auto _ : state) {
    kelm::util::prodasap(cov, J, covrot);
    benchmark::DoNotOptimize(covrot.data());
  }
  kelm::platform::set_console_sink(nullptr);
}

// Everything the delta-theorem stage computes: covariances, Jacobian, CovRot.
void BM_DeltaTotal(benchmark::State& state) {
  quiet_console();
  const Solution sol = solution(state.range(0), state.range(1));
  PackedSym cov, covrot;
  ColMat cpsi, A, J;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelm::stderrors::covfmml(kCases, sol.L, sol.Psi, sol.Shat, cov, cpsi));
    (void)jacobian(sol, static_cast<int>(state.range(2)), A, J);
    kelm::util::prodasap(cov, J, covrot);
    benchmark::DoNotOptimize(covrot.data());
  }
  kelm::platform::set_console_sink(nullptr);
}

void sizes(benchmark::internal::Benchmark* b, bool with_scheme) {
  for (const int p : {20, 60}) {
    for (const int m : {3, 6, 10}) {
      if (with_scheme) {
        b->Args({p, m, 1});
        b->Args({p, m, 2});
      } else {
        b->Args({p, m});
      }
    }
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Covfmml)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });
BENCHMARK(BM_Deljac)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });
BENCHMARK(BM_CovRot)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });
BENCHMARK(BM_DeltaTotal)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });

}  // namespace

BENCHMARK_MAIN();
