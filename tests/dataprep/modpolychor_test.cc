// The polychoric correlations of ordinal data files: the reader, the thresholds report, the
// pair loop and the endings on data that cannot be used.

#include "dataprep/modpolychor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dataprep/modpolychor_table.h"
#include "platform/io.h"
#include "tests/support/files.h"

namespace kelm::dataprep {
namespace {

using testsupport::crlf_lines;
using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;
using Lines = std::vector<std::string>;

constexpr int kData = 8;
constexpr int kReport = 9;

const Lines kHeading = {" o=============================================o",
                        " | Estimated Thresholds for Discrete Variables |",
                        " o=============================================o"};

std::vector<util::Label> labels(int p) {
  std::vector<util::Label> v;
  for (int k = 1; k <= p; ++k) v.emplace_back("ITEM" + std::to_string(k));
  return v;
}

Lines with_heading(const Lines& body) {
  Lines all = kHeading;
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

// Runs polychor on a data body in a fresh folder; the report's lines and S come back.
struct PolyRun {
  Lines report;
  util::PackedSym S;
};

PolyRun run_polychor(const std::string& body, std::int32_t n, std::int32_t p) {
  TempDir dir;
  std::string data = dir.file("ordinal.dat");
  std::string out = dir.file("report.out");
  write_bytes(data, body);
  EXPECT_EQ(platform::open_input(kData, data), platform::kStatusOk);
  EXPECT_EQ(platform::open_output(kReport, out), platform::kStatusOk);
  PolyRun run;
  const auto names = labels(p);
  polychor(kData, kReport, n, p, names, 1, run.S);
  platform::close_unit(kData);
  platform::close_unit(kReport);
  run.report = crlf_lines(read_bytes(out));
  return run;
}

std::string cases_text(const std::vector<std::vector<int>>& cases) {
  std::ostringstream s;
  for (const auto& c : cases) {
    for (std::size_t j = 0; j < c.size(); ++j) s << (j ? " " : "") << c[j];
    s << "\n";
  }
  return s.str();
}

// ---------------------------------------------------------------------------------------------
// The report section and S

TEST(Polychor, OneVariableHasNoThresholdLine) {
  const PolyRun run = run_polychor("1\n2\n2\n3\n", 4, 1);
  EXPECT_EQ(run.report, with_heading({" "}));
  ASSERT_EQ(run.S.order(), 1);
  EXPECT_EQ(run.S(1, 1), 1.0);
}

// Two variables: variable 1 (the column variable of the only table) first. Variable 1 has 3,
// 5 and 2 cases in its categories (cumulative 0.3 and 0.8), variable 2 codes 5 and 7 with 5
// cases each (code 6 is no category).
TEST(Polychor, TwoVariablesInTheOrderOfTheVariables) {
  const PolyRun run = run_polychor(
      cases_text({{1, 5}, {1, 5}, {1, 7}, {2, 5}, {2, 5}, {2, 7}, {2, 7}, {2, 5}, {3, 7}, {3, 7}}),
      10,
      2);
  // The table has an empty cell (code 3 of variable 1 never meets code 5 of variable 2).
  EXPECT_EQ(run.report,
            with_heading({"  ITEM1      -0.52    0.84",
                          "  ITEM2       0.00",
                          "Warning:    1 out of    1 contingency tables had empty cells.",
                          " "}));
  EXPECT_EQ(run.S(1, 1), 1.0);
  EXPECT_EQ(run.S(2, 2), 1.0);
  EXPECT_GT(run.S(2, 1), 0.0);
  EXPECT_LT(run.S(2, 1), 0.999);
}

// Three variables with 2, 3 and 4 categories: one line each, in variable order, with one
// threshold fewer than categories.
TEST(Polychor, ThreeVariablesOneLineEach) {
  const PolyRun run = run_polychor(
      cases_text(
          {{0, 1, 1}, {0, 1, 2}, {0, 2, 2}, {0, 2, 3}, {1, 2, 3}, {1, 3, 3}, {1, 3, 4}, {1, 3, 4}}),
      8,
      3);
  // Variable 1: 0.5; variable 2: 0.25, 0.625; variable 3: 0.125, 0.375, 0.75.
  EXPECT_EQ(run.report,
            with_heading({"  ITEM1       0.00",
                          "  ITEM2      -0.67    0.32",
                          "  ITEM3      -1.15   -0.32    0.67",
                          "Warning:    3 out of    3 contingency tables had empty cells.",
                          " "}));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(run.S(i, i), 1.0);
  for (int i = 2; i <= 3; ++i) {
    for (int j = 1; j < i; ++j) {
      EXPECT_GT(run.S(i, j), 0.0) << i << "," << j;
      EXPECT_LT(run.S(i, j), 0.999) << i << "," << j;
    }
  }
}

// Codes need not start at 1 and may be negative; a code inside the span that no case takes is
// no category (codes 1, 2, 4: span 4, three categories, two thresholds).
TEST(Polychor, CodesWithGapsAndNegativeCodes) {
  const PolyRun run = run_polychor(
      cases_text(
          {{-2, 1}, {-1, 1}, {0, 2}, {1, 2}, {2, 4}, {-2, 4}, {-1, 2}, {0, 1}, {1, 4}, {2, 2}}),
      10,
      2);
  // Variable 1: 0.2, 0.4, 0.6, 0.8; variable 2: 0.3, 0.7.
  EXPECT_EQ(run.report,
            with_heading({"  ITEM1      -0.84   -0.25    0.25    0.84",
                          "  ITEM2      -0.52    0.52",
                          "Warning:    1 out of    1 contingency tables had empty cells.",
                          " "}));
}

// Ten codes (0 to 9) are the most a variable may span.
TEST(Polychor, SpanOfTenIsAccepted) {
  std::vector<std::vector<int>> cases;
  for (int k = 0; k < 20; ++k) cases.push_back({k % 10, k % 2, (k * 7) % 10});
  const PolyRun run = run_polychor(cases_text(cases), 20, 3);
  ASSERT_GE(run.report.size(), 7u);
  EXPECT_EQ(run.report[3].size(), 10u + 9u * 8u);
  EXPECT_EQ(run.report[5].size(), 10u + 9u * 8u);
}

// A case may continue on the next line; values beyond p on a case's last line are skipped;
// commas separate like blanks.
TEST(Polychor, CasesInFreeFormat) {
  const std::string spread = "1\n2\n2 1 99\n1,2\n2\t2\n1 1\n";
  const std::string plain = "1 2\n2 1\n1 2\n2 2\n1 1\n";
  const PolyRun a = run_polychor(spread, 5, 2);
  const PolyRun b = run_polychor(plain, 5, 2);
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.S(2, 1), b.S(2, 1));
}

// Exchanging the two variables transposes the table and leaves the correlation (up to the
// tolerance of the search) unchanged.
TEST(Polychor, CorrelationDoesNotDependOnTheOrderOfThePair) {
  const std::vector<std::vector<int>> cases = {{1, 1},
                                               {1, 1},
                                               {1, 2},
                                               {2, 2},
                                               {2, 3},
                                               {2, 3},
                                               {3, 3},
                                               {3, 2},
                                               {1, 1},
                                               {2, 2},
                                               {3, 3},
                                               {3, 1}};
  std::vector<std::vector<int>> swapped;
  for (const auto& c : cases) swapped.push_back({c[1], c[0]});
  const PolyRun a = run_polychor(cases_text(cases), 12, 2);
  const PolyRun b = run_polychor(cases_text(swapped), 12, 2);
  EXPECT_NEAR(a.S(2, 1), b.S(2, 1), 1e-7);
  EXPECT_EQ(a.report[3].substr(10), b.report[4].substr(10));
  EXPECT_EQ(a.report[4].substr(10), b.report[3].substr(10));
}

// A variable with the same code in every case: its line holds only its label, and each pair
// with it gets the two lines right after that pair's threshold lines and the correlation 0.
TEST(Polychor, VariableWithoutSpread) {
  const PolyRun run = run_polychor(cases_text({{1, 4, 1}, {2, 4, 1}, {1, 4, 2}, {2, 4, 2}}), 4, 3);
  EXPECT_EQ(run.report,
            with_heading({"  ITEM1       0.00",
                          "  ITEM2   ",
                          "   Correlation between ITEM2    and ITEM1   ",
                          " One of the variables have zero variance.",
                          "  ITEM3       0.00",
                          "   Correlation between ITEM3    and ITEM2   ",
                          " One of the variables have zero variance.",
                          " "}));
  EXPECT_EQ(run.S(2, 1), 0.0);
  EXPECT_EQ(run.S(3, 2), 0.0);
  EXPECT_NEAR(run.S(3, 1), 0.0, 1e-6);
  EXPECT_EQ(run.S(2, 2), 1.0);
}

// Perfectly associated pairs keep their start value of +1 or -1 and are not counted as tables
// with empty cells, although theirs are empty.
TEST(Polychor, PerfectAssociationIsNotAnEmptyCellTable) {
  const PolyRun run = run_polychor(cases_text({{1, 1, 2}, {1, 1, 2}, {2, 2, 1}, {2, 2, 1}}), 4, 3);
  EXPECT_EQ(run.report,
            with_heading({"  ITEM1       0.00", "  ITEM2       0.00", "  ITEM3       0.00", " "}));
  EXPECT_NEAR(run.S(2, 1), 1.0, 1e-15);
  EXPECT_NEAR(run.S(3, 1), -1.0, 1e-15);
  EXPECT_NEAR(run.S(3, 2), -1.0, 1e-15);
}

// Five variables whose ten tables include three with an empty cell.
TEST(Polychor, WarningCountsTheTablesWithEmptyCells) {
  const std::string data =
      "2 2 2 1 1\n3 3 2 1 2\n3 2 1 1 1\n1 1 3 1 1\n3 2 2 2 2\n3 2 2 2 2\n"
      "3 3 2 2 1\n2 1 3 2 2\n1 1 1 2 2\n2 2 2 1 1\n2 1 1 2 2\n2 3 3 2 2\n";
  const PolyRun run = run_polychor(data, 12, 5);
  ASSERT_EQ(run.report.size(), 3u + 5u + 2u);
  EXPECT_EQ(run.report[8], "Warning:    3 out of   10 contingency tables had empty cells.");
  EXPECT_EQ(run.report[9], " ");
}

TEST(Polychor, NoWarningWithoutEmptyCells) {
  const PolyRun run = run_polychor(cases_text({{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 2}}), 5, 2);
  for (const std::string& line : run.report) EXPECT_EQ(line.find("Warning"), std::string::npos);
}

// 142 variables give 10011 tables, more than the pair-count field of 4 columns holds.
TEST(Polychor, PairCountBeyondItsFieldIsStars) {
  const int p = 142;
  const int n = 8;
  std::mt19937 gen(20240611u);  // its sequence is fixed by the standard
  std::vector<std::vector<int>> cases(n, std::vector<int>(p));
  for (int j = 0; j < p; ++j) {
    for (int k = 0; k < n; ++k) cases[k][j] = k == 0 ? 0 : (k == 1 ? 2 : gen() % 3);
  }
  const PolyRun run = run_polychor(cases_text(cases), n, p);
  ASSERT_GE(run.report.size(), 2u);
  const std::string& warning = run.report[run.report.size() - 2];
  EXPECT_TRUE(std::regex_match(
      warning,
      std::regex("Warning: [ 0-9*]{4} out of \\*\\*\\*\\* contingency tables had empty "
                 "cells\\.")))
      << warning;
}

// The reader keeps every case as written while its matrix grows from its first block (5461
// cases of 3 codes) through several doublings, and ends with exactly the cases announced.
TEST(Polychor, ReaderKeepsEveryCaseWhileItsMatrixGrows) {
  constexpr std::int32_t n = 50000;
  constexpr std::int32_t p = 3;
  std::mt19937 gen(4242);
  std::vector<std::vector<int>> cases(n, std::vector<int>(p));
  for (auto& c : cases) {
    for (int j = 0; j < p; ++j)
      c[j] = static_cast<int>(gen() % static_cast<unsigned>(3 + 3 * j)) - j;
  }
  TempDir dir;
  std::string data = dir.file("ordinal.dat");
  std::string out = dir.file("report.out");
  write_bytes(data, cases_text(cases));
  ASSERT_EQ(platform::open_input(kData, data), platform::kStatusOk);
  ASSERT_EQ(platform::open_output(kReport, out), platform::kStatusOk);
  util::IntMat codes;
  std::vector<std::int32_t> spans(p, 0);
  readordvars(kData, kReport, n, codes, spans);
  platform::close_unit(kData);
  platform::close_unit(kReport);
  ASSERT_EQ(codes.rows(), n);
  ASSERT_EQ(codes.cols(), p);
  int wrong = 0;
  for (std::int32_t k = 1; k <= n; ++k) {
    for (std::int32_t j = 1; j <= p; ++j) {
      if (codes(k, j) != cases[k - 1][j - 1] && ++wrong <= 5) {
        ADD_FAILURE() << "case " << k << " variable " << j << ": " << codes(k, j) << ", written "
                      << cases[k - 1][j - 1];
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(spans, (std::vector<std::int32_t>{3, 6, 9}));
  EXPECT_EQ(read_bytes(out), "");
}

// ---------------------------------------------------------------------------------------------
// Data that cannot be used end the run with exit status 1 after their messages: the report
// gets them first (and nothing of the section), then the console.

struct Failure {
  const char* name;
  std::string body;
  std::int32_t n, p;
  Lines lines;  // in the report, then on the console unless report_only
  bool report_only = false;
  // A limit on the address space of the call, above what the process maps when it starts (0:
  // none; never under the address sanitizer, which reserves more than any limit leaves).
  std::uint64_t address_headroom = 0;
};

const Lines kUnreadable = {" *** Error: cannot read data file. Some possible causes:",
                           " *** (1) Number of cases or variables is incorrect.",
                           " *** (2) Data does not consist of integers."};

Lines span_lines(int variable) {
  return {" *** Error: range of values for variable number  " + std::to_string(variable),
          " *** exceeds the limits of this program.",
          " ***    MAX - MIN + 1 cannot exceed 10."};
}

class PolychorFailure : public ::testing::TestWithParam<Failure> {};

void polychor_to_files(const std::string& data,
                       const std::string& out,
                       const std::string& console,
                       std::int32_t n,
                       std::int32_t p,
                       std::uint64_t address_headroom) {
  if (std::freopen(console.c_str(), "w", stdout) == nullptr) std::abort();
#ifndef KELM_SANITIZED
  if (address_headroom > 0) {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const rlim_t limit =
        pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + address_headroom;
    const rlimit lim{limit, limit};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) std::abort();
  }
#endif
  std::string d = data, o = out;
  if (platform::open_input(kData, d) != platform::kStatusOk) std::abort();
  if (platform::open_output(kReport, o) != platform::kStatusOk) std::abort();
  util::PackedSym S;
  const auto names = labels(std::min(p, 100));
  polychor(kData, kReport, n, p, names, 1, S);
  std::exit(0);  // not reached
}

TEST_P(PolychorFailure, EndsAfterItsMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Failure f = GetParam();
  // The child of the death test runs the test again and is given the same folder.
  const TempDir dir;
  const std::string data = dir.file("ordinal.dat");
  const std::string out = dir.file("report.out");
  const std::string console = dir.file("console.txt");
  write_bytes(data, f.body);
  EXPECT_EXIT(polychor_to_files(data, out, console, f.n, f.p, f.address_headroom),
              ::testing::ExitedWithCode(1),
              "");
  EXPECT_EQ(crlf_lines(read_bytes(out)), f.lines);
  std::string shown;
  for (const std::string& line : f.lines) shown += line.substr(1) + "\n";
  EXPECT_EQ(read_bytes(console), f.report_only ? "" : shown);
}

INSTANTIATE_TEST_SUITE_P(
    Data,
    PolychorFailure,
    ::testing::Values(
        Failure{"FewerCasesThanAnnounced", "1 2\n2 1\n", 3, 2, kUnreadable},
        // 4 GB for the cases announced, memory for 2 taken: the read fails at once.
        Failure{"FarMoreCasesAnnouncedThanGiven",
                "1 2\n2 1\n",
                500000000,
                2,
                kUnreadable,
                false,
                std::uint64_t{256} << 20},
        Failure{"LastCaseShort", "1 2\n2 1\n1\n", 3, 2, kUnreadable},
        Failure{"NotAnInteger", "1 2\n2 1.5\n1 1\n", 3, 2, kUnreadable},
        Failure{"BeyondFourBytes", "1 2\n2 2147483648\n1 1\n", 3, 2, kUnreadable},
        Failure{"EndedBySlash", "1 2\n2 /\n1 1\n2 2\n", 3, 2, kUnreadable},
        Failure{"EmptyItem", "1 2\n2,,1\n1 1\n2 2\n", 3, 2, kUnreadable},
        Failure{"ReadFailureBeforeSpan", "0 1\n10 1\n1 x\n", 3, 2, kUnreadable},
        Failure{"NoCases", "", 0, 2, kUnreadable},
        Failure{"SpanOfEleven", "0 1\n10 2\n5 1\n", 3, 2, span_lines(1)},
        Failure{"FirstWideVariableIsNamed", "1 0 5\n1 10 -7\n1 3 0\n", 3, 3, span_lines(2)},
        Failure{"SpanBeyondFourBytes", "1 -2147483648\n2 2147483647\n", 2, 2, span_lines(2)},
        Failure{"DataMatrixTooLarge",
                "",
                2000000000,
                2000000000,
                {" * Error: Not enough memory for this problem!"},
                true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kelm::dataprep
