// Speed of the rotation drivers: oblique GEOMIN and orthogonal CF-VARIMAX on simple-structure
// loadings with p variables and m factors, from one start and from 50 random orthogonal
// starts (the time reported is per call; "per_start" gives the time of one start).
//
//   build:  cmake -S . -B build-bench -DKELM_BUILD_BENCH=ON -DKELM_BUILD_TESTS=OFF
//           cmake --build build-bench --target kelm_rotation_bench
//   run:    build-bench/bench/kelm_rotation_bench --benchmark_out=rotation.json > /dev/null
//           (the drivers rewrite their console progress line on standard output)

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_inputs.h"
#include "rotation/modrotation.h"
#include "utilities/matrix.h"

namespace {

using kelm::util::ColMat;
using kelm::util::Index;
using kelm::util::PackedSym;

void rotate_once(ColMat& a, bool oblique) {
  const std::vector<std::int32_t> colsgn(static_cast<std::size_t>(a.cols()), 0);
  double fval = 0.0;
  int ncyc = 0;
  if (oblique) {
    PackedSym phi = kelm::bench::identity_phi(a.cols());
    benchmark::DoNotOptimize(kelm::rotation::oblqrot(a,
                                                     phi,
                                                     {.name = "GEOMIN",
                                                      .nomin = 0,
                                                      .channel = 0,
                                                      .fval = fval,
                                                      .ncyc = ncyc,
                                                      .eps = 1e-6,
                                                      .par = 0.01,
                                                      .colsgn = colsgn}));
  } else {
    benchmark::DoNotOptimize(kelm::rotation::orthrot(a,
                                                     {.name = "CF-VARIMAX",
                                                      .nomin = 0,
                                                      .channel = 0,
                                                      .fval = fval,
                                                      .ncyc = ncyc,
                                                      .eps = 1e-6,
                                                      .par = -1.0,
                                                      .colsgn = colsgn}));
  }
  benchmark::DoNotOptimize(fval);
}

// state.range(0) = p, range(1) = m, range(2) = number of starts (1: from the loadings as
// given; more: random orthogonal starts from a fixed seed).
void run(benchmark::State& state, bool oblique) {
  const Index p = state.range(0);
  const Index m = state.range(1);
  const int starts = static_cast<int>(state.range(2));
  const ColMat a0 = kelm::bench::turned_simple_structure(p, m);
  for (auto _ : state) {
    std::int32_t seed = 20091;
    for (int k = 0; k < starts; ++k) {
      ColMat a = a0;
      if (starts > 1) kelm::rotation::rnddelta(a, seed);
      rotate_once(a, oblique);
    }
  }
  state.counters["per_start"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * starts,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GeominOblique(benchmark::State& state) { run(state, true); }
void BM_VarimaxOrthogonal(benchmark::State& state) { run(state, false); }

void sizes(benchmark::internal::Benchmark* b) {
  for (int starts : {1, 50}) {
    for (int p : {20, 60, 120}) {
      for (int m : {3, 6, 10}) b->Args({p, m, starts});
    }
  }
  b->ArgNames({"p", "m", "starts"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_GeominOblique)->Apply(sizes);
BENCHMARK(BM_VarimaxOrthogonal)->Apply(sizes);

BENCHMARK_MAIN();
