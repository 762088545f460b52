// Speed of the dense matrix kernels at the sizes the analysis meets: eigen-decompositions of
// correlation matrices (24 to 400 variables), sweeps of row-packed information matrices of
// order 500 and 1000, the congruence A S A' of a 120 x 10 loading matrix, and the Cholesky
// factorisations.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "utilities/matrix.h"
#include "utilities/modmatutil.h"
#include "utilities/modmatutil2.h"

namespace {

using kelm::util::ColMat;
using kelm::util::Index;
using kelm::util::PackedSym;
using kelm::util::Vec;

// A well-conditioned symmetric positive definite matrix B B'/n + I/2.
ColMat spd(Index n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  ColMat b(n, n);
  for (Index k = 0; k < b.size(); ++k) b.data()[k] = dist(gen);
  ColMat a(n, n);
  for (Index j = 1; j <= n; ++j) {
    for (Index i = j; i <= n; ++i) {
      double s = 0.0;
      for (Index k = 1; k <= n; ++k) s += b(i, k) * b(j, k);
      s = s / static_cast<double>(n) + (i == j ? 0.5 : 0.0);
      a(i, j) = s;
      a(j, i) = s;
    }
  }
  return a;
}

PackedSym packed(const ColMat& a) {
  PackedSym s(a.rows());
  for (Index i = 1; i <= a.rows(); ++i) {
    for (Index j = 1; j <= i; ++j) s(i, j) = a(i, j);
  }
  return s;
}

// tred2 + tqli on a fresh copy of the matrix each time (the copy is n^2, the work n^3).
void BM_Tred2Tqli(benchmark::State& state) {
  const Index n = state.range(0);
  const ColMat a = spd(n, 1);
  ColMat z;
  Vec d(n);
  Vec e(n);
  for (auto _ : state) {
    z = a;
    kelm::util::tred2(z, d, e);
    kelm::util::tqli(d, e, z);
    benchmark::DoNotOptimize(z.data());
    benchmark::DoNotOptimize(d.data());
  }
}
BENCHMARK(BM_Tred2Tqli)->Arg(24)->Arg(120)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_Tred2evTqliev(benchmark::State& state) {
  const Index n = state.range(0);
  const ColMat a = spd(n, 1);
  ColMat z;
  Vec d(n);
  Vec e(n);
  for (auto _ : state) {
    z = a;
    kelm::util::tred2ev(z, d, e);
    kelm::util::tqliev(d, e);
    benchmark::DoNotOptimize(d.data());
  }
}
BENCHMARK(BM_Tred2evTqliev)->Arg(24)->Arg(120)->Arg(400)->Unit(benchmark::kMicrosecond);

// One sweep of a row-packed matrix of order n; the pivots cycle through 1 .. n, so the matrix
// runs from itself to its inverse and back.
void BM_Sweeps(benchmark::State& state) {
  const Index n = state.range(0);
  PackedSym s = packed(spd(n, 2));
  std::vector<std::int32_t> signs(static_cast<std::size_t>(n), 1);
  Index k = 0;
  for (auto _ : state) {
    k = k % n + 1;
    kelm::util::sweeps(s, signs, n, k);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * kelm::util::packed_size(n));
}
BENCHMARK(BM_Sweeps)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One sweep of a full matrix of order n (pivots cycling as above).
void BM_SweepFull(benchmark::State& state) {
  const Index n = state.range(0);
  ColMat a = spd(n, 3);
  Index k = 0;
  for (auto _ : state) {
    k = k % n + 1;
    const auto status = kelm::util::sweep(a, k, k);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_SweepFull)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Prodasap(benchmark::State& state) {
  const Index n = state.range(0);
  const Index m = state.range(1);
  std::mt19937_64 gen(4);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  ColMat a(n, m);
  for (Index k = 0; k < a.size(); ++k) a.data()[k] = dist(gen);
  const PackedSym phi = packed(spd(m, 5));
  PackedSym c(n);
  for (auto _ : state) {
    kelm::util::prodasap(phi, a, c);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_Prodasap)->Args({120, 10})->Unit(benchmark::kMicrosecond);

void BM_Choleski(benchmark::State& state) {
  const Index n = state.range(0);
  const ColMat a = spd(n, 6);
  ColMat l;
  for (auto _ : state) {
    l = a;
    const auto status = kelm::util::choleski(l);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(l.data());
  }
}
BENCHMARK(BM_Choleski)->Arg(120)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Tri(benchmark::State& state) {
  const Index n = state.range(0);
  const PackedSym a = packed(spd(n, 7));
  PackedSym u(n);
  double logdet = 0.0;
  int nullity = 0;
  double ratio = 0.0;
  for (auto _ : state) {
    kelm::util::tri(a, n, u, logdet, nullity, ratio);
    benchmark::DoNotOptimize(u.data());
  }
}
BENCHMARK(BM_Tri)->Arg(120)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Jkeigen(benchmark::State& state) {
  const Index n = state.range(0);
  const PackedSym a = packed(spd(n, 8));
  ColMat v;
  Vec d;
  for (auto _ : state) {
    const auto status = kelm::util::jkeigen(a, v, d);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_Jkeigen)->Arg(24)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
