// Speed of the polychoric correlations: the whole estimation (tables, thresholds, searches and
// the thresholds report) for p = 20, 60 and 120 ordinal variables of n = 1000 cases with 5
// categories, and the pair loop alone with a count of its heap allocations (expected 0).
//
// Data: one common factor with loadings 0.7, each latent variable cut at -1.5, -0.5, 0.5, 1.5.
// The strong pair loop takes loadings 0.95 and 0.99 (correlations 0.90 and 0.98) and 8
// categories cut at -2.2, -1.6, -0.9, -0.2, 0.4, 1.1, 1.9: sparse tables with empty cells, whose
// small cell probabilities are integrated one by one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dataprep/modpolychor.h"
#include "dataprep/modpolychor_table.h"
#include "utilities/matrix.h"
#include "utilities/text.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Every heap allocation of the program is counted. (GCC cannot see that the replaced operator
// new is malloc and warns about the matching free.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using kelm::util::IntMat;
using kelm::util::Label;

constexpr int kCases = 1000;

constexpr double kModerateCuts[] = {-1.5, -0.5, 0.5, 1.5};
constexpr double kSparseCuts[] = {-2.2, -1.6, -0.9, -0.2, 0.4, 1.1, 1.9};

IntMat ordinal_data(int p,
                    std::vector<std::int32_t>& sizes,
                    double loading = 0.7,
                    std::span<const double> cuts = kModerateCuts) {
  std::mt19937_64 gen(12345u);
  std::normal_distribution<double> normal(0.0, 1.0);
  IntMat data(kCases, p);
  const double unique = std::sqrt(1.0 - loading * loading);
  for (int k = 1; k <= kCases; ++k) {
    const double f = normal(gen);
    for (int j = 1; j <= p; ++j) {
      const double z = loading * f + unique * normal(gen);
      data(k, j) = 1;
      for (const double cut : cuts) data(k, j) += z > cut;
    }
  }
  sizes.assign(static_cast<std::size_t>(p), 0);
  for (int j = 1; j <= p; ++j) {
    std::int32_t lo = data(1, j), hi = data(1, j);
    for (int k = 1; k <= kCases; ++k) {
      lo = std::min(lo, data(k, j));
      hi = std::max(hi, data(k, j));
    }
    sizes[static_cast<std::size_t>(j - 1)] = hi - lo + 1;
  }
  return data;
}

std::vector<Label> names(int p) {
  std::vector<Label> v;
  for (int j = 1; j <= p; ++j) v.emplace_back("V" + std::to_string(j));
  return v;
}

void set_pair_counters(benchmark::State& state, int p) {
  const double pairs = p * (p - 1) / 2.0;
  state.counters["pairs"] = pairs;
  state.counters["time_per_pair"] =
      benchmark::Counter(pairs * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole estimation as polychor runs it after reading (its report goes to a channel that is
// not open, so the lines are formed and dropped).
void BM_EstimatePolychoric(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  std::vector<std::int32_t> sizes;
  const IntMat data = ordinal_data(p, sizes);
  const auto labels = names(p);
  kelm::util::PackedSym S(p);
  for (auto _ : state) {
    kelm::dataprep::estimate_polychoric(99, data, sizes, labels, S);
    benchmark::DoNotOptimize(S.data());
  }
  set_pair_counters(state, p);
}
BENCHMARK(BM_EstimatePolychoric)->Arg(20)->Arg(60)->Arg(120)->Unit(benchmark::kMillisecond);

// The pair loop alone: table, thresholds and correlation of every pair.
void pair_loop(benchmark::State& state,
               const IntMat& data,
               const std::vector<std::int32_t>& sizes) {
  using namespace kelm::dataprep;
  const int p = static_cast<int>(data.cols());
  kelm::util::PackedSym S(p);
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations.load();
    PolychoricData table;
    TwoWayTable twoway;
    for (int i = 2; i <= p; ++i) {
      for (int j = 1; j < i; ++j) {
        twoway.declare(sizes[static_cast<std::size_t>(i - 1)],
                       sizes[static_cast<std::size_t>(j - 1)]);
        std::int32_t nrow = 0, ncol = 0, flag = 0;
        contingency1(std::span<const std::int32_t>(data.col(i), kCases),
                     std::span<const std::int32_t>(data.col(j), kCases),
                     twoway,
                     nrow,
                     ncol,
                     flag);
        get_thresholds(table, twoway, nrow, ncol);
        double cor = 0.0;
        table_cor(table, cor, flag);
        S(i, j) = cor;
      }
    }
    allocations += g_allocations.load() - before;
    benchmark::DoNotOptimize(S.data());
  }
  set_pair_counters(state, p);
  state.counters["allocations"] = static_cast<double>(allocations);
}

void BM_PairLoop(benchmark::State& state) {
  std::vector<std::int32_t> sizes;
  const IntMat data = ordinal_data(static_cast<int>(state.range(0)), sizes);
  pair_loop(state, data, sizes);
}
BENCHMARK(BM_PairLoop)->Arg(20)->Arg(60)->Arg(120)->Unit(benchmark::kMillisecond);

// Strongly correlated sparse tables, p = 20; the argument is the loading in hundredths.
void BM_PairLoopStrong(benchmark::State& state) {
  std::vector<std::int32_t> sizes;
  const IntMat data =
      ordinal_data(20, sizes, static_cast<double>(state.range(0)) / 100.0, kSparseCuts);
  pair_loop(state, data, sizes);
}
BENCHMARK(BM_PairLoopStrong)->Arg(95)->Arg(99)->Unit(benchmark::kMillisecond);

// One likelihood evaluation of a 5 x 5 table (func, then dfunc, as the search does).
void BM_FuncAndDfunc(benchmark::State& state) {
  using namespace kelm::dataprep;
  std::vector<std::int32_t> sizes;
  const IntMat data = ordinal_data(2, sizes);
  TwoWayTable twoway;
  twoway.declare(sizes[1], sizes[0]);
  std::int32_t nrow = 0, ncol = 0, flag = 0;
  contingency1(std::span<const std::int32_t>(data.col(2), kCases),
               std::span<const std::int32_t>(data.col(1), kCases),
               twoway,
               nrow,
               ncol,
               flag);
  PolychoricData table;
  get_thresholds(table, twoway, nrow, ncol);
  const double rho = static_cast<double>(state.range(0)) / 100.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(func(table, rho));
    benchmark::DoNotOptimize(dfunc(table, rho));
  }
}
BENCHMARK(BM_FuncAndDfunc)->Arg(20)->Arg(50)->Arg(95);

}  // namespace

BENCHMARK_MAIN();
