// Data preparation: the raw-case covariance pass on a large body (memory must not grow with
// the number of cases), the matrix branch of dprocess, and the fourth-moment passes.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELM_BUILD_BENCH=ON
//   -DKELM_BUILD_TESTS=OFF cmake --build build-bench -j4 --target kelm_dataprep_bench &&
//   build-bench/bench/kelm_dataprep_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dataprep/moddprocess.h"
#include "platform/io.h"
#include "utilities/matrix.h"
#include "utilities/text.h"

namespace {

using kelm::util::PackedSym;
using kelm::util::Vec;
namespace fs = std::filesystem;
namespace platform = kelm::platform;
namespace dataprep = kelm::dataprep;

// Makes one scratch directory per process, named after the process id, on the first call. The
// static keeps every later call on that same path, and main removes the directory after all
// benchmarks have run.
fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kelm_dataprep_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Raw cases of p correlated variables, written once per size and reused.
fs::path raw_file(long n, int p) {
  // The name holds both n and p, so each size gets its own file. A file that already exists in
  // this process's directory is reused rather than rewritten.
  const fs::path path = bench_dir() / ("raw_" + std::to_string(n) + "x" + std::to_string(p));
  if (fs::exists(path)) return path;
  std::FILE* f = std::fopen(path.c_str(), "w");
  // Each variable is 50 + 10(0.6 c + 0.8 e). Since 0.36 + 0.64 = 1, every variable has standard
  // deviation 10, and any two of them correlate at 0.36 through the shared c.
  std::mt19937_64 gen(12345);
  std::normal_distribution<double> z;
  std::vector<double> x(static_cast<std::size_t>(p));
  for (long c = 0; c < n; ++c) {
    const double common = z(gen);
    for (int i = 0; i < p; ++i) {
      x[static_cast<std::size_t>(i)] = 50.0 + 10.0 * (0.6 * common + 0.8 * z(gen));
      // Only the first value on a line has no leading space, so each line holds p values separated
      // by single spaces.
      std::fprintf(f, i ? " %.6f" : "%.6f", x[static_cast<std::size_t>(i)]);
    }
    std::fputc('\n', f);
  }
  std::fclose(f);
  return path;
}

// The lower triangle of a p x p correlation matrix with a one-factor structure.
fs::path matrix_file(int p) {
  const fs::path path = bench_dir() / ("matrix_" + std::to_string(p));
  if (fs::exists(path)) return path;
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::vector<double> load(static_cast<std::size_t>(p));
  // Loadings cycle through 0.3 + 0.6 k/7 for k = 0 to 6. For example, i = 3 gives about 0.557, and
  // i = 7 starts the cycle again at 0.3.
  for (int i = 0; i < p; ++i) load[static_cast<std::size_t>(i)] = 0.3 + 0.6 * (i % 7) / 7.0;
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < i; ++j)
      std::fprintf(
          f, "%.6f ", load[static_cast<std::size_t>(i)] * load[static_cast<std::size_t>(j)]);
    // Row i holds i products and then the unit diagonal, so the file lists the lower triangle by
    // rows.
    std::fprintf(f, "1\n");
  }
  std::fclose(f);
  return path;
}

void open_data(const fs::path& path) {
  std::string name = path.string();
  // Aborts on any open failure, so no benchmark ever times a run without its input.
  if (platform::open_input(platform::kInputUnit, name) != 0) std::abort();
}

double max_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Dividing by 1024 gives MiB on Linux, where ru_maxrss counts kilobytes. It is the peak of the
  // whole process so far, so later benchmarks inherit the earlier high-water mark.
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_CalcovRawCases(benchmark::State& state) {
  const long n = state.range(0);
  const int p = static_cast<int>(state.range(1));
  const fs::path path = raw_file(n, p);
  const auto bytes = static_cast<std::int64_t>(fs::file_size(path));
  for (auto _ : state) {
    // The unit is opened and closed inside the loop, so each iteration times one pass from the
    // start of the file, open included.
    open_data(path);
    std::int32_t ncases = static_cast<std::int32_t>(n);
    PackedSym S;
    Vec scale;
    Vec kurt;
    double mk = 0.0;
    dataprep::calcov(platform::kInputUnit, ncases, p, S, scale, kurt, mk);
    platform::close_unit(platform::kInputUnit);
    benchmark::DoNotOptimize(mk);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["cases_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["max_rss_MiB"] = max_rss_mib();
}
// The count is fixed at three passes per size. The two sizes differ tenfold in cases at the same
// p, so their max_rss counters can be compared.
BENCHMARK(BM_CalcovRawCases)
    ->Args({10'000, 50})
    ->Args({100'000, 50})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_DprocessMatrix(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  const fs::path path = matrix_file(p);
  std::vector<kelm::util::Label> names;
  for (int i = 1; i <= p; ++i) names.emplace_back("V" + std::to_string(i));
  const kelm::util::OptionCodes codes{.dispmat = 1,
                                      .discfun = kelm::util::Discrepancy::kMwl,
                                      .datatype = kelm::util::DataType::kMatrix,
                                      .datadist = 0};
  // The report goes into the scratch directory, is reopened on every iteration, and is removed
  // along with the directory.
  std::string report = (bench_dir() / "report.out").string();
  for (auto _ : state) {
    open_data(path);
    if (platform::open_output(platform::kReport, report) != 0) std::abort();
    // The matrix file holds no cases, so a case count is supplied here.
    std::int32_t ncases = 500;
    PackedSym S(p);
    Vec smcs(p), sdevs(p), seig(p);
    dataprep::dprocess({.decimals = 3,
                        .input_unit = platform::kInputUnit,
                        .report_unit = platform::kReport,
                        .ncases = ncases,
                        .p = p,
                        .VarNames = names,
                        .OptCodes = codes,
                        .S = S,
                        .SMCs = smcs,
                        .SDevs = sdevs,
                        .Seig = seig});
    platform::close_unit(platform::kInputUnit);
    platform::close_unit(platform::kReport);
    benchmark::DoNotOptimize(seig.data());
  }
  state.counters["max_rss_MiB"] = max_rss_mib();
}
BENCHMARK(BM_DprocessMatrix)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_CalmomAscovr(benchmark::State& state) {
  const long n = state.range(0);
  const int p = static_cast<int>(state.range(1));
  const fs::path path = raw_file(n, p);
  for (auto _ : state) {
    open_data(path);
    std::int32_t ncases = static_cast<std::int32_t>(n);
    PackedSym S, acov;
    Vec kurt;
    double mk = 0.0;
    dataprep::calmom(platform::kInputUnit, ncases, p, S, acov, kurt, mk);
    // ascovr works on the S and acov that calmom has just filled, so the two calls must keep this
    // order.
    dataprep::ascovr(p, ncases, S, acov);
    platform::close_unit(platform::kInputUnit);
    benchmark::DoNotOptimize(acov.data());
  }
}
BENCHMARK(BM_CalmomAscovr)->Args({2'000, 20})->Args({2'000, 50})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing after the benchmarks have
  // finished.
  fs::remove_all(bench_dir(), ec);
  return 0;
}
