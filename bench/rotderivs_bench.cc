// Speed of the criterion derivatives (value, gradient and all second derivatives) of GEOMIN
// (epsilon 0.01) and CF-VARIMAX for p = 60 variables and m = 10 factors (n = 600 loadings,
// 180,300 packed second derivatives) by each method: numerical 3-point and 5-point (2n(n+1)
// and 8n(n+1) trials, each updated from the bound criterion for its one or two changed
// loadings), automatic and analytic. Also at p = 20, m = 4 for comparison, and the numerical
// derivatives of the entropy criteria and of the target at p = 60, m = 10.
//
//   build:  cmake -S . -B build-bench -DKELM_BUILD_BENCH=ON -DKELM_BUILD_TESTS=OFF
//           cmake --build build-bench --target kelm_rotderivs_bench
//   run:    build-bench/bench/kelm_rotderivs_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/bench_inputs.h"
#include "rotation/modrotation.h"
#include "rotderivs/modrotcritders.h"
#include "utilities/matrix.h"

namespace {

using kelm::util::ColMat;
using kelm::util::Index;
using kelm::util::PackedSym;

// range(0) = typder, range(1) = p, range(2) = m.
template <bool kGeomin>
void BM_SecondDerivatives(benchmark::State& state) {
  const int typder = static_cast<int>(state.range(0));
  const ColMat a = kelm::bench::turned_simple_structure(state.range(1), state.range(2));
  double f = 0.0;
  ColMat grad;
  PackedSym hess;
  for (auto _ : state) {
    const auto status = kGeomin ? kelm::rotderivs::evalders_reg(
                                      typder, "GEOMIN", 0.01, a, f, grad, hess, 1e-3, 1e-3)
                                : kelm::rotderivs::evalders_reg(
                                      typder, "CF-VARIMAX", -1.0, a, f, grad, hess, 1e-3, 1e-3);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(hess.data());
  }
  state.SetLabel(typder == 1   ? "numerical 3-point"
                 : typder == 2 ? "numerical 5-point"
                 : typder == 3 ? "automatic"
                               : "analytic");
}

void numerical_args(benchmark::internal::Benchmark* b) {
  b->Args({1, 60, 10})->Args({2, 60, 10})->Args({1, 20, 4})->Args({2, 20, 4});
  b->Unit(benchmark::kMillisecond);
}

void exact_args(benchmark::internal::Benchmark* b) {
  b->Args({3, 60, 10})->Args({4, 60, 10})->Args({3, 20, 4})->Args({4, 20, 4});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_SecondDerivatives, true)->Name("GEOMIN/numerical")->Apply(numerical_args);
BENCHMARK_TEMPLATE(BM_SecondDerivatives, true)->Name("GEOMIN/exact")->Apply(exact_args);
BENCHMARK_TEMPLATE(BM_SecondDerivatives, false)
    ->Name("CF-VARIMAX/numerical")
    ->Apply(numerical_args);
BENCHMARK_TEMPLATE(BM_SecondDerivatives, false)->Name("CF-VARIMAX/exact")->Apply(exact_args);

// The entropy criteria, whose derivatives are dense: automatic only (and MINENT1's ratio).
void BM_EntropyAutomatic(benchmark::State& state) {
  const ColMat a = kelm::bench::turned_simple_structure(state.range(1), state.range(2));
  const char* name = state.range(0) == 0 ? "MINENT1" : "INFOMAX";
  double f = 0.0;
  ColMat grad;
  PackedSym hess;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelm::rotderivs::evalders_reg(3, name, -1.0, a, f, grad, hess));
    benchmark::DoNotOptimize(hess.data());
  }
  state.SetLabel(name);
}
BENCHMARK(BM_EntropyAutomatic)->Args({0, 60, 10})->Args({1, 60, 10})->Unit(benchmark::kMillisecond);

// Numerical derivatives of the entropy criteria (range(0): 0 MINENT1, 1 INFOMAX) and of the
// target (2; half of the elements specified), range(1) = typder 1 or 2, at p = 60, m = 10.
void BM_OtherNumerical(benchmark::State& state) {
  const int typder = static_cast<int>(state.range(1));
  const ColMat a = kelm::bench::turned_simple_structure(60, 10);
  ColMat t(60, 10, 9.0);
  kelm::util::IntMat w(60, 10, 0);
  for (Index k = 0; k < a.size(); k += 2) {
    t.data()[k] = 0.0;
    w.data()[k] = 1;
  }
  const char* name = state.range(0) == 0 ? "MINENT1" : state.range(0) == 1 ? "INFOMAX" : "TARGET";
  double f = 0.0;
  ColMat grad;
  PackedSym hess;
  for (auto _ : state) {
    const auto status =
        state.range(0) == 2
            ? kelm::rotderivs::evalders_tar(typder, a, t, w, f, grad, hess, 1e-3, 1e-3)
            : kelm::rotderivs::evalders_reg(typder, name, -1.0, a, f, grad, hess, 1e-3, 1e-3);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(hess.data());
  }
  state.SetLabel(std::string(name) + (typder == 1 ? " numerical 3-point" : " numerical 5-point"));
}
BENCHMARK(BM_OtherNumerical)->ArgsProduct({{0, 1, 2}, {1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
