// Wall-clock time of whole runs of the program, started as a child process with its thread
// count in OMP_NUM_THREADS (the benchmark's argument), on a correlation matrix generated here:
//   BM_RandomStarts  MWL with 10 factors on 120 variables, oblique GEOMIN (FPAR1 0.01) from 50
//                    random starts (the starts rotate side by side)
//   BM_DeltaTheorem  MWL with 10 factors on 60 variables, oblique GEOMIN (FPAR1 0.01) with
//                    delta-theorem standard errors by three-point differences (the 2pm
//                    perturbed rotations of the Jacobian rotate side by side)
// The correlations are those of 1,000 simulated cases of a weak simple structure (main
// loadings 0.35 to 0.6, cross loadings up to 0.2, correlated factors) with misfit (20 minor
// factors), so that the rotations take about as many cycles as on real data rather than the
// few of a crisp structure. Each run's report and console go to a scratch folder; a run that
// does not end with status 0 stops the benchmark with an error.
//
//   build:  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELM_BUILD_BENCH=ON
//           cmake --build build-bench --target kelm_whole_run_bench
//   run:    build-bench/bench/kelm_whole_run_bench
//           (KELM_PROGRAM=path runs another build of the program; KELM_BENCH_KEEP=1 leaves
//           the scratch folders, /tmp/kelm_whole_run_bench_*, with the last run's report)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/bench_inputs.h"
#include "utilities/matrix.h"

extern char** environ;

namespace {

using kelm::util::ColMat;
using kelm::util::Index;

constexpr int kCases = 1000;
constexpr Index kFactors = 10;
constexpr Index kMinorFactors = 20;

// Standard normal numbers by the polar method, from the benchmarks' fixed sequence.
class Normals {
 public:
  explicit Normals(std::uint64_t seed) : u_(seed) {}
  double operator()() {
    if (have_spare_) {
      have_spare_ = false;
      return spare_;
    }
    double x = 0.0;
    double y = 0.0;
    double s = 0.0;
    do {
      x = 2.0 * u_() - 1.0;
      y = 2.0 * u_() - 1.0;
      s = x * x + y * y;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = y * f;
    have_spare_ = true;
    return x * f;
  }

 private:
  kelm::bench::Uniforms u_;
  double spare_ = 0.0;
  bool have_spare_ = false;
};

// The lower triangle of the correlations of kCases simulated cases of p variables: major
// factors correlated 0.3 through a shared component, a main loading 0.35 to 0.6 and cross
// loadings up to 0.2 in magnitude on them, minor loadings up to 0.12 on kMinorFactors more, and
// a unique part that makes each variance about 1.
std::vector<std::vector<double>> simulated_correlations(Index p) {
  kelm::bench::Uniforms u(0x5eed0000ULL + static_cast<std::uint64_t>(p));
  ColMat major(p, kFactors);
  ColMat minor(p, kMinorFactors);
  std::vector<double> unique(static_cast<std::size_t>(p));
  for (Index i = 1; i <= p; ++i) {
    for (Index k = 1; k <= kFactors; ++k) {
      major(i, k) = k == (i - 1) % kFactors + 1 ? 0.35 + 0.25 * u() : 0.4 * u() - 0.2;
    }
    for (Index k = 1; k <= kMinorFactors; ++k) minor(i, k) = 0.24 * u() - 0.12;
  }
  const double phi = 0.3;
  for (Index i = 1; i <= p; ++i) {
    double common = 0.0;
    double s = 0.0;
    for (Index k = 1; k <= kFactors; ++k) {
      common += major(i, k) * major(i, k);
      s += major(i, k);
    }
    common = (1.0 - phi) * common + phi * s * s;
    for (Index k = 1; k <= kMinorFactors; ++k) common += minor(i, k) * minor(i, k);
    unique[static_cast<std::size_t>(i - 1)] = std::sqrt(std::max(0.15, 1.0 - common));
  }

  Normals z(0xca5e5ULL + static_cast<std::uint64_t>(p));
  std::vector<double> mean(static_cast<std::size_t>(p), 0.0);
  std::vector<double> cross(static_cast<std::size_t>(p * p), 0.0);
  std::vector<double> x(static_cast<std::size_t>(p));
  std::vector<double> f(static_cast<std::size_t>(kFactors));
  std::vector<double> g(static_cast<std::size_t>(kMinorFactors));
  for (int c = 0; c < kCases; ++c) {
    const double shared = z();
    for (double& v : f) v = std::sqrt(1.0 - phi) * z() + std::sqrt(phi) * shared;
    for (double& v : g) v = z();
    for (Index i = 1; i <= p; ++i) {
      double v = unique[static_cast<std::size_t>(i - 1)] * z();
      for (Index k = 1; k <= kFactors; ++k) v += major(i, k) * f[static_cast<std::size_t>(k - 1)];
      for (Index k = 1; k <= kMinorFactors; ++k) {
        v += minor(i, k) * g[static_cast<std::size_t>(k - 1)];
      }
      x[static_cast<std::size_t>(i - 1)] = v;
    }
    for (Index i = 0; i < p; ++i) {
      mean[static_cast<std::size_t>(i)] += x[static_cast<std::size_t>(i)];
      for (Index j = 0; j <= i; ++j) {
        cross[static_cast<std::size_t>(i * p + j)] +=
            x[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(j)];
      }
    }
  }
  const double n = static_cast<double>(kCases);
  std::vector<double> cov(static_cast<std::size_t>(p * p));
  for (Index i = 0; i < p; ++i) {
    for (Index j = 0; j <= i; ++j) {
      const auto at = static_cast<std::size_t>(i * p + j);
      cov[at] =
          (cross[at] - mean[static_cast<std::size_t>(i)] * mean[static_cast<std::size_t>(j)] / n) /
          (n - 1.0);
    }
  }
  std::vector<std::vector<double>> r(static_cast<std::size_t>(p));
  for (Index i = 0; i < p; ++i) {
    for (Index j = 0; j <= i; ++j) {
      const double d = std::sqrt(cov[static_cast<std::size_t>(i * p + i)] *
                                 cov[static_cast<std::size_t>(j * p + j)]);
      r[static_cast<std::size_t>(i)].push_back(
          i == j ? 1.0 : cov[static_cast<std::size_t>(i * p + j)] / d);
    }
  }
  return r;
}

// A data file of the correlations (type 1, a fixed seed of the random starts, default names).
void write_data_file(const std::filesystem::path& path, Index p) {
  std::ofstream out(path);
  out << kCases << ' ' << p << "\n1\n12345\n0\n0\n0\n";
  char cell[32];
  for (const std::vector<double>& row : simulated_correlations(p)) {
    for (std::size_t j = 0; j < row.size(); ++j) {
      std::snprintf(cell, sizeof cell, "%s%.6f", j == 0 ? "" : " ", row[j]);
      out << cell;
    }
    out << '\n';
  }
}

// One problem: a scratch folder with its data file and command file, removed at the end.
class Problem {
 public:
  Problem(const char* label, Index p, const std::string& keywords)
      : folder_(std::filesystem::temp_directory_path() /
                ("kelm_whole_run_bench_" + std::to_string(::getpid()) + "_" + label)) {
    std::filesystem::create_directories(folder_);
    write_data_file(folder_ / "bench.dat", p);
    std::ofstream cmd(folder_ / "job.cmd");
    cmd << "TITLE Whole-run benchmark " << label << "\nDATAFILE bench.dat\nNUMFACT " << kFactors
        << "\nDISCFUN 2\nMAXITER 500\nTYPROT 2\nFNAME GEOMIN\nFPAR1 0.01\n"
        << keywords << "STOP\n";
  }
  ~Problem() {
    if (std::getenv("KELM_BENCH_KEEP") != nullptr) return;  // left for a look at the runs
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

std::string program() {
  if (const char* given = std::getenv("KELM_PROGRAM")) return given;
  return KELM_PROGRAM;
}

// Runs the program on the problem with OMP_NUM_THREADS=threads; its exit status, or -1 when it
// could not be started or did not exit. cpu_seconds: the child's user and system time.
int run_program(const Problem& problem, int threads, double& cpu_seconds) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("OMP_NUM_THREADS=")) continue;
    env_text.emplace_back(*e);
  }
  env_text.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);

  const std::string exe = program();
  std::string a0 = exe;
  std::string a1 = "-n";
  std::string a2 = "job.cmd";
  std::string a3 = "out.txt";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, problem.folder().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1.0e-6 * static_cast<double>(t.tv_usec);
  };
  cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WEXITSTATUS(status);
}

// The mean of the numbers after key in the report's lines ("Number of cycles:" of the delta
// theorem's rotations, "Cycles:" of the random starts shown), for the counters.
double mean_after(const Problem& problem, const std::string& key) {
  std::ifstream in(problem.folder() / "out.txt");
  std::string line;
  double total = 0.0;
  int count = 0;
  while (std::getline(in, line)) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    total += std::strtod(line.c_str() + at + key.size(), nullptr);
    ++count;
  }
  return count == 0 ? 0.0 : total / count;
}

// Times the runs; the counter child_cpu_s is the child's processor time per run (all its
// threads), which with the wall time shows how many cores the run kept busy.
void time_runs(benchmark::State& state, const Problem& problem) {
  double cpu = 0.0;
  for (auto _ : state) {
    double run_cpu = 0.0;
    if (run_program(problem, static_cast<int>(state.range(0)), run_cpu) != 0) {
      state.SkipWithError("the run did not end with status 0");
      break;
    }
    cpu += run_cpu;
  }
  state.counters["child_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void BM_RandomStarts(benchmark::State& state) {
  static const Problem problem("random_starts", 120, "RNDSTARTS 50\n");
  time_runs(state, problem);
  state.counters["cycles_per_shown_start"] = mean_after(problem, "Cycles:");
}

void BM_DeltaTheorem(benchmark::State& state) {
  static const Problem problem("delta_theorem", 60, "SERMETH 2\nTYPDER 1\n");
  time_runs(state, problem);
  const double rotations = 2.0 * 60.0 * static_cast<double>(kFactors) + 1.0;
  state.counters["cycles_per_rotation"] = mean_after(problem, "Number of cycles:") / rotations;
}

void settings(benchmark::internal::Benchmark* b) {
  for (const int threads : {1, 2, 4, 8}) b->Arg(threads);
  b->ArgName("threads");
  b->Iterations(1);
  b->Repetitions(3);
  b->UseRealTime();
  b->Unit(benchmark::kSecond);
}

BENCHMARK(BM_RandomStarts)->Apply(settings);
BENCHMARK(BM_DeltaTheorem)->Apply(settings);

}  // namespace

BENCHMARK_MAIN();
