// What a run does when the system refuses memory: in any stage, at any request, the run ends
// with "* Error: Not enough memory for this problem!" in the report after everything written
// before it, and with exit status 1. Reviewed whole-run cases are run again with one of their
// requests for memory refused, or every request from one on (random starts included, whose
// rotations run as side-by-side tasks that keep a refusal for the replay), and a run with
// standard errors goes beyond a limit on its address space.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "driver/driver.h"
#include "platform/console_hooks.h"
#include "platform/parallel.h"
#include "platform/process.h"
#include "stderrors/modcserrors.h"
#include "tests/driver/failing_allocation.h"
#include "tests/support/files.h"
#include "tests/support/process_memory.h"

namespace kelm::driver {
namespace {

using test::Refusal;
using testsupport::read_bytes;
using testsupport::TempDir;

constexpr std::string_view kNoMemory = " * Error: Not enough memory for this problem!\r\n";
constexpr std::string_view kClosingHeading =
    " o================o\r\n | KELM Completed |\r\n o================o\r\n";
constexpr std::string_view kClosingNote = "* KELM has encountered one or more errors.";

// What a run in a child process left behind.
struct Ending {
  int status = -1;
  std::uint64_t requests = 0;  // requests for memory counted during the run
  bool report_written = false;
  std::string report;
  std::string console;
};

// The end hook of the child: after the platform has closed the files, the status and the
// number of requests go to a file of the work folder, and the process ends with the status.
void record_ending(int status) {
  test::stop_failing();
  if (std::FILE* f = std::fopen("ending.txt", "w")) {
    std::fprintf(
        f, "%d %llu\n", status, static_cast<unsigned long long>(test::allocations_counted()));
    std::fclose(f);
  }
  std::_Exit(status);
}

bool exited_normally(int wait_status) { return WIFEXITED(wait_status); }

// Runs kelm with `args` in `dir` (which holds the run's files) in a child process, request k
// refused as `how` says (k = 0: none), the console going to console.txt.
Ending run_in(const TempDir& dir,
              const std::vector<std::string>& args,
              std::uint64_t k,
              Refusal how) {
  for (const char* leaf : {"out.txt", "console.txt", "ending.txt"}) {
    std::filesystem::remove(dir.path() / leaf);
  }
  std::vector<const char*> argv{"kelm"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  const auto body = [&] {
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(97);
    const int fd = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
    platform::set_console_sink(nullptr);
    // One thread, so that the requests come in the same order in every run.
    platform::set_thread_count(1);
    platform::set_end_hook(record_ending);
    test::fail_allocation(k, how);
    (void)run(static_cast<int>(argv.size()), argv.data());
    std::_Exit(98);  // run ends the process
  };
  // Any ending through the platform; an abort or a crash fails here.
  EXPECT_EXIT(body(), exited_normally, "");
  Ending e;
  std::ifstream ending(dir.path() / "ending.txt");
  unsigned long long requests = 0;
  ending >> e.status >> requests;
  e.requests = requests;
  e.report_written = std::filesystem::exists(dir.path() / "out.txt");
  e.report = read_bytes(dir.path() / "out.txt");
  e.console = read_bytes(dir.path() / "console.txt");
  return e;
}

// A whole-run case folder copied into a scratch folder, with its arguments, the report it
// must write and its exit status.
struct WholeRunCase {
  TempDir dir;
  std::vector<std::string> args;
  std::string expected_report;
  int expected_status = -1;

  explicit WholeRunCase(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string leaf = entry.path().filename().string();
      // The files that say how to run the case, as the case script leaves them out.
      if (leaf == "args" || leaf == "stdin" || leaf == "inputs" || leaf == "limit" ||
          leaf == "threads" || leaf == "links" || leaf.rfind("expect.", 0) == 0) {
        continue;
      }
      std::filesystem::copy(entry.path(), dir.path() / leaf);
    }
    std::ifstream in(folder / "args");
    for (std::string line; std::getline(in, line);) args.push_back(line);
    expected_report = read_bytes(folder / "expect.files" / "out.txt");
    std::ifstream status(folder / "expect.status");
    status >> expected_status;
  }
};

// Requests to refuse out of n: the first and the last three (the start-up and the ending) and
// a dozen spread evenly over the rest. (Every request of the five cases below was refused
// once, in both ways, when this test was written; the sample keeps the test short.)
std::vector<std::uint64_t> requests_to_refuse(std::uint64_t n) {
  const std::uint64_t stride = n > 6 ? (n - 6) / 12 + 1 : 1;
  std::vector<std::uint64_t> ks;
  for (std::uint64_t k = 1; k <= n; ++k) {
    if (k <= 3 || k + 3 > n || (k - 4) % stride == 0) ks.push_back(k);
  }
  return ks;
}

class RefusedRequest : public ::testing::TestWithParam<std::tuple<const char*, Refusal>> {};

// Each refused request ends the run as a failure whose report is what the run had written up
// to a line's end, then the message, then (unless the memory stays used up) the closing
// heading; or, for a request whose refusal the code can do without, as the run itself.
TEST_P(RefusedRequest, EndsTheRunWithTheMessageAfterEverythingWrittenBefore) {
  const auto [name, how] = GetParam();
  const WholeRunCase c(std::filesystem::path(KELM_SOURCE_ROOT) / "tests" / "runs" / name);
  ASSERT_EQ(c.args, (std::vector<std::string>{"-n", "job.cmd", "out.txt"}));

  const Ending reference = run_in(c.dir, c.args, 0, how);
  ASSERT_EQ(reference.status, c.expected_status);
  ASSERT_EQ(reference.report, c.expected_report);
  ASSERT_GT(reference.requests, 0u);

  for (const std::uint64_t k : requests_to_refuse(reference.requests)) {
    SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(reference.requests));
    const Ending e = run_in(c.dir, c.args, k, how);
    // A refusal that the code did without: the run itself (which may itself fail, as a run
    // whose measures of fit hold an ERROR does).
    if (e.status == c.expected_status && e.report == c.expected_report) continue;
    ASSERT_EQ(e.status, 1);
    const std::size_t at = e.report.find(kNoMemory);
    if (at == std::string::npos) {
      // Refused before the report was open (it may have been created): the message is on the
      // console, while there is memory to write it.
      EXPECT_EQ(e.report, "");
      if (how == Refusal::kOne) {
        EXPECT_NE(e.console.find(kNoMemory.substr(1, kNoMemory.size() - 3)), std::string::npos)
            << e.console;
      }
      continue;
    }
    EXPECT_EQ(e.report.find(kNoMemory, at + 1), std::string::npos) << "message written twice";
    const std::string_view before = std::string_view(e.report).substr(0, at);
    const std::string_view after = std::string_view(e.report).substr(at + kNoMemory.size());
    EXPECT_TRUE(std::string_view(c.expected_report).starts_with(before)) << e.report;
    EXPECT_TRUE(before.empty() || before.ends_with("\r\n"));
    if (after == kClosingHeading) {
      EXPECT_NE(e.console.find(kClosingNote), std::string::npos) << e.console;
    } else {
      EXPECT_EQ(after, "") << e.report;
      // With memory to spare after the one refusal the common exit runs, unless the refusal
      // came in the closing heading itself.
      if (how == Refusal::kOne) {
        EXPECT_GE(before.size() + kClosingHeading.size(), c.expected_report.size()) << e.report;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WholeRuns,
                         RefusedRequest,
                         ::testing::Values(std::tuple("se_kaiser_oblique", Refusal::kOne),
                                           std::tuple("data_raw_cases", Refusal::kOne),
                                           std::tuple("data_polychoric", Refusal::kOne),
                                           std::tuple("delta_orthogonal_varimax", Refusal::kOne),
                                           std::tuple("rotation_chained_weights_random_starts",
                                                      Refusal::kOne),
                                           std::tuple("se_kaiser_oblique", Refusal::kFromThenOn),
                                           std::tuple("data_polychoric", Refusal::kFromThenOn)),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param)) +
                                  (std::get<1>(param_info.param) == Refusal::kOne ? "_OneRequest"
                                                                                  : "_FromThenOn");
                         });

// The system's own refusal: with the address space limited to what the run holds before its
// standard errors plus far less than their matrices need, the bordered method fails its first
// large request (the memory check, against the array budget, lets it start).
TEST(AddressSpaceLimit, StandardErrorsBeyondTheLimitEndTheRunAsNotEnoughMemory) {
#ifdef KELM_SANITIZED
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  constexpr int p = 600;
  constexpr int m = 12;
  constexpr std::uint64_t kHeadroom = std::uint64_t{64} << 20;
  const std::int64_t need =
      stderrors::cserrors_bytes(p, m, stderrors::kNormalTheory, stderrors::kOrthogonal, 1, 1);
  ASSERT_GT(need, static_cast<std::int64_t>(4 * kHeadroom));

  const TempDir dir;
  {
    std::ofstream cmd(dir.path() / "job.cmd", std::ios::binary);
    cmd << "TITLE Beyond the address space\r\nDATAFILE data.dat\r\nNUMFACT " << m
        << "\r\nFNAME CF-VARIMAX\r\nSTOP\r\n";
    std::ofstream data(dir.path() / "data.dat", std::ios::binary);
    data << "200 " << p << "\n3\n12345\n0\n0\n0\n";
    for (int i = 1; i <= p; ++i) {
      for (int j = 1; j <= m; ++j) {
        const double main = 0.55 + 0.02 * static_cast<double>(i % 7);
        const double cross = 0.01 * static_cast<double>((i * j) % 9) - 0.04;
        data << ' ' << (j == (i - 1) % m + 1 ? main : cross);
      }
      data << '\n';
    }
  }
  const auto body = [&] {
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(97);
    const int fd = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
    platform::set_console_sink(nullptr);
    platform::set_thread_count(1);
    const rlim_t limit = static_cast<rlim_t>(testsupport::address_space_bytes()) + kHeadroom;
    const rlimit lim{limit, limit};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(96);
    const char* argv[] = {"kelm", "-n", "job.cmd", "out.txt"};
    (void)run(4, argv);
    std::_Exit(98);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(1), "");
  const std::string report = read_bytes(dir.path() / "out.txt");
  // The stage's title box and an empty line, then the message: nothing of the method.
  const std::string stars = " " + std::string(27, '*') + "\r\n";
  const std::string tail = " * Standard Errors Details *\r\n" + stars + " \r\n" +
                           std::string(kNoMemory) + std::string(kClosingHeading);
  EXPECT_TRUE(std::string_view(report).ends_with(tail)) << report.substr(report.size() / 2);
  EXPECT_NE(read_bytes(dir.path() / "console.txt").find(kClosingNote), std::string::npos);
}

}  // namespace
}  // namespace kelm::driver
