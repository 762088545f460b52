// Polychoric correlations of ordinal data: the reader of the codes, the pair loop and its
// report.

#include "dataprep/modpolychor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "dataprep/modpolychor_table.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "utilities/modprintutil.h"

namespace kelm::dataprep {

namespace {

// Writes the same free-format lines to the report and then to the console, and ends the run.
[[noreturn]] void fail_reading(int report_unit, std::initializer_list<platform::ListOut> lines) {
  for (const platform::ListOut& line : lines) platform::write_list(report_unit, line);
  for (const platform::ListOut& line : lines) platform::write_list(platform::kConsole, line);
  platform::end_process(platform::kExitFailed);
}

[[noreturn]] void fail_read(int report_unit) {
  platform::ListOut l1, l2, l3;
  l1 << "*** Error: cannot read data file. Some possible causes:";
  l2 << "*** (1) Number of cases or variables is incorrect.";
  l3 << "*** (2) Data does not consist of integers.";
  fail_reading(report_unit, {l1, l2, l3});
}

[[noreturn]] void fail_span(int report_unit, std::int32_t variable) {
  platform::ListOut l1, l2, l3;
  l1 << "*** Error: range of values for variable number " << variable;
  l2 << "*** exceeds the limits of this program.";
  l3 << "***    MAX - MIN + 1 cannot exceed 10.";
  fail_reading(report_unit, {l1, l2, l3});
}

[[noreturn]] void fail_memory(int report_unit) {
  platform::ListOut line;
  line << "* Error: Not enough memory for this problem!";
  platform::write_list(report_unit, line);
  platform::end_process(platform::kExitFailed);
}

// Bytes of codes that the reader makes room for before the first case: the first block of
// cases, at least one.
constexpr util::Index kFirstCasesBytes = util::Index{64} * 1024;

// Gives the column-major datamatrix `rows` rows, keeping the codes of its first `kept` cases.
void grow_cases(util::IntMat& datamatrix, util::Index rows, util::Index kept) {
  util::IntMat larger(rows, datamatrix.cols());
  for (util::Index j = 1; j <= datamatrix.cols(); ++j) {
    std::copy_n(datamatrix.col(j), kept, larger.col(j));
  }
  datamatrix = std::move(larger);
}

// One threshold line: two blanks, the label, then the thresholds 1..n-1 in fields F8.2.
void write_thresholds(int report_unit,
                      const util::Label& label,
                      const std::array<double, kMaxCategories + 1>& thresholds,
                      std::int32_t categories) {
  platform::Record line;
  line.a(label.view(), 10);
  for (std::int32_t k = 1; k < categories; ++k) line.f(8, 2, thresholds[k]);
  platform::write_record(report_unit, line.str());
}

}  // namespace

void readordvars(int in_unit,
                 int report_unit,
                 std::int32_t ncases,
                 util::IntMat& datamatrix,
                 std::span<std::int32_t> sizevector) {
  const util::Index n = ncases;
  const util::Index p = static_cast<util::Index>(sizevector.size());
  // Without cases no code can be read and no span formed.
  if (n < 1) fail_read(report_unit);
  // The cases are stored as they are read, in a matrix that doubles its rows when it is full
  // and whose last size is exactly n: a file that holds fewer cases than it announces fails at
  // its last case having taken memory only for the cases it holds.
  const util::Index first_rows = kFirstCasesBytes / (4 * std::max<util::Index>(p, 1));
  datamatrix.assign(std::clamp<util::Index>(first_rows, 1, n), p);
  std::vector<platform::ListTarget> targets(static_cast<std::size_t>(p), platform::ListTarget{});
  for (util::Index k = 1; k <= n; ++k) {
    if (k > datamatrix.rows()) grow_cases(datamatrix, std::min(n, 2 * datamatrix.rows()), k - 1);
    for (util::Index j = 1; j <= p; ++j) {
      targets[static_cast<std::size_t>(j - 1)] = platform::ListTarget::of(datamatrix(k, j));
    }
    const platform::ListResult result = platform::read_list(in_unit, targets);
    // A case that a "/" or an empty item ends early leaves codes unread: it is unreadable too.
    if (result.status != platform::kStatusOk || result.assigned != p) fail_read(report_unit);
  }
  for (util::Index j = 1; j <= p; ++j) {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    smallest_largest(
        std::span<const std::int32_t>(datamatrix.col(j), static_cast<std::size_t>(n)), lo, hi);
    const std::int64_t span = hi - lo + 1;
    if (span > kMaxCategories) fail_span(report_unit, static_cast<std::int32_t>(j));
    sizevector[static_cast<std::size_t>(j - 1)] = static_cast<std::int32_t>(span);
  }
}

void estimate_polychoric(int report_unit,
                         const util::IntMat& datamatrix,
                         std::span<const std::int32_t> sizevector,
                         std::span<const util::Label> var_names,
                         util::PackedSym& S) {
  const util::Index n = datamatrix.rows();
  const std::int32_t p = static_cast<std::int32_t>(datamatrix.cols());
  KELM_ASSERT(static_cast<std::int32_t>(sizevector.size()) >= p);
  KELM_ASSERT(static_cast<std::int32_t>(var_names.size()) >= p);
  if (S.order() != p) S.assign(p);
  const std::int64_t pairs = static_cast<std::int64_t>(p) * (p - 1) / 2;
  std::int64_t empty_tables = 0;

  util::printhead(report_unit, "Estimated Thresholds for Discrete Variables");
  // The state of the table under estimation, one pair after another.
  PolychoricData state;
  TwoWayTable twoway;
  for (std::int32_t i = 2; i <= p; ++i) {
    const std::span<const std::int32_t> row_codes(datamatrix.col(i), static_cast<std::size_t>(n));
    for (std::int32_t j = 1; j < i; ++j) {
      const std::span<const std::int32_t> col_codes(datamatrix.col(j), static_cast<std::size_t>(n));
      twoway.declare(sizevector[static_cast<std::size_t>(i - 1)],
                     sizevector[static_cast<std::size_t>(j - 1)]);
      std::int32_t nrow = 0;
      std::int32_t ncol = 0;
      std::int32_t tableflag = 0;
      contingency1(row_codes, col_codes, twoway, nrow, ncol, tableflag);
      get_thresholds(state, twoway, nrow, ncol);
      // Each variable's line comes just before its first correlation as the row variable;
      // variable 1 (the column variable of the first pair) comes first.
      if (i == 2) {
        write_thresholds(report_unit, var_names[0], state.thresholdc, ncol);
        write_thresholds(report_unit, var_names[1], state.thresholdr, nrow);
      } else if (j == 1) {
        write_thresholds(
            report_unit, var_names[static_cast<std::size_t>(i - 1)], state.thresholdr, nrow);
      }
      double cor = 0.0;
      table_cor(state, cor, tableflag);
      S(i, j) = cor;
      if (tableflag == kTableCorrected) {
        ++empty_tables;
      } else if (tableflag == kTableNoSpread) {
        platform::ListOut pair_line;
        pair_line << "  Correlation between " << var_names[static_cast<std::size_t>(i - 1)].view()
                  << " and " << var_names[static_cast<std::size_t>(j - 1)].view();
        platform::write_list(report_unit, pair_line);
        platform::ListOut reason;
        reason << "One of the variables have zero variance.";
        platform::write_list(report_unit, reason);
      }
    }
  }
  if (empty_tables != 0) {
    platform::Record warning;
    warning.a("Warning: ")
        .i(4, empty_tables)
        .a(" out of ")
        .i(4, pairs)
        .a(" contingency tables had empty cells.");
    platform::write_record(report_unit, warning.str());
  }
  for (std::int32_t i = 1; i <= p; ++i) S(i, i) = 1.0;
  platform::write_list(report_unit, platform::ListOut());
}

void polychor(int in_unit,
              int report_unit,
              std::int32_t ncases,
              std::int32_t nvar,
              std::span<const util::Label> var_names,
              std::int32_t numfact,
              util::PackedSym& S) {
  (void)numfact;
  // Without cases or variables there is nothing to read: the sizes are wrong.
  if (ncases < 1 || nvar < 1) fail_read(report_unit);
  // The data matrix must be able to hold every case announced; it is made as they are read.
  const std::int64_t cells = static_cast<std::int64_t>(ncases) * nvar;
  if (cells > std::numeric_limits<std::ptrdiff_t>::max() / 8) fail_memory(report_unit);
  util::IntMat datamatrix;
  std::vector<std::int32_t> sizevector(static_cast<std::size_t>(nvar), 0);
  readordvars(in_unit, report_unit, ncases, datamatrix, sizevector);
  estimate_polychoric(report_unit, datamatrix, sizevector, var_names, S);
}

}  // namespace kelm::dataprep
