// The target or order matrix block of the data file's header.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "dataprep/moddprocess.h"
#include "platform/fields.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "utilities/codes.h"
#include "utilities/text.h"

namespace kelm::dataprep {

namespace {

constexpr std::size_t kLineLength = 256;

using Entry = util::Text<10>;

// The three lines of a row that cannot be used, then the end of the run.
[[noreturn]] void bad_row(int report_unit, const std::string& line) {
  platform::write_list(report_unit, platform::ListOut() << "* ERROR READING TARGET MATRIX:");
  platform::write_record(report_unit, line);
  platform::write_list(report_unit, platform::ListOut() << "* Errors in reading the above row.");
  platform::end_process(platform::kExitFailed);
}

// Reads the next line of the block that is not all blanks, as 256 characters. The end of the
// file (or a failed read) before it is a bad row shown as a line of blanks.
std::string next_row_line(int in_unit, int report_unit) {
  for (;;) {
    std::string raw;
    const int status = platform::read_record(in_unit, raw);
    std::string line = raw.substr(0, std::min(raw.size(), kLineLength));
    line.resize(kLineLength, ' ');
    if (status != platform::kStatusOk) bad_row(report_unit, std::string(kLineLength, ' '));
    if (line.find_first_not_of(' ') != std::string::npos) return line;
  }
}

// A specified value above util::kLargestDataValue in magnitude: the three lines of its row,
// the last one naming the bound, then the end of the run.
[[noreturn]] void value_too_large(int report_unit, const std::string& line) {
  platform::write_list(report_unit, platform::ListOut() << "* ERROR READING TARGET MATRIX:");
  platform::write_record(report_unit, line);
  platform::write_list(report_unit,
                       platform::ListOut()
                           << "* A value of the above row is above 1E+30 in magnitude.");
  platform::end_process(platform::kExitFailed);
}

}  // namespace

void read_target(int in_unit,
                 int report_unit,
                 std::span<std::int32_t> ColSgn,
                 util::ColMat& TarMat) {
  const util::Index p = TarMat.rows();
  const util::Index m = TarMat.cols();
  for (std::int32_t& c : ColSgn) c = 0;

  // All rows are read before any entry is converted. The lines and entries are kept as they
  // are read, row after row (entry (i, j) at (i - 1) m + j - 1), in storage reserved for the
  // whole block but written only as the rows arrive: a file that ends inside the block has
  // taken memory for the rows it holds.
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(p));
  std::vector<Entry> tem_target;
  tem_target.reserve(static_cast<std::size_t>(p * m));
  std::vector<platform::ListTarget> targets(static_cast<std::size_t>(m));
  for (util::Index i = 1; i <= p; ++i) {
    const std::string& line = lines.emplace_back(next_row_line(in_unit, report_unit));
    for (util::Index j = 1; j <= m; ++j) {
      Entry& e = tem_target.emplace_back();
      targets[static_cast<std::size_t>(j - 1)] = platform::ListTarget::of(e.span());
    }
    // A row must give all m entries: one that ends early, or leaves an entry without a value
    // (",,", "/", "r*"), cannot be used.
    const platform::ListResult r = platform::read_list_text(line, targets);
    if (r.status != 0 || r.assigned < m) bad_row(report_unit, line);
  }

  for (util::Index j = 1; j <= m; ++j) {
    for (util::Index i = 1; i <= p; ++i) {
      const Entry& e = tem_target[static_cast<std::size_t>((i - 1) * m + (j - 1))];
      if (e == "?") {
        TarMat(i, j) = util::kUnspecifiedTarget;
      } else if (e == "+") {
        TarMat(i, j) = util::kUnspecifiedTarget;
        std::int32_t& sgn = ColSgn[static_cast<std::size_t>(j - 1)];
        if (sgn != 0) {
          platform::Record warning;
          warning.a("* WARNING: More than one + is specified in column ")
              .i(3, j)
              .a(" of the target/order matrix");
          platform::write_record(report_unit, warning.str());
          platform::write_list(report_unit, platform::ListOut() << "* Only the first + is used.");
        } else {
          sgn = static_cast<std::int32_t>(i);
        }
      } else {
        double value = 0.0;
        const platform::ListTarget t = platform::ListTarget::of(value);
        const platform::ListResult r =
            platform::read_list_text(e.view(), std::span<const platform::ListTarget>(&t, 1));
        if (r.status != 0 || r.assigned != 1) {
          bad_row(report_unit, lines[static_cast<std::size_t>(i - 1)]);
        }
        if (!(std::fabs(value) <= util::kLargestDataValue)) {
          value_too_large(report_unit, lines[static_cast<std::size_t>(i - 1)]);
        }
        TarMat(i, j) = value;
      }
    }
  }
}

void skip_target(int in_unit, int report_unit, util::Index p) {
  for (util::Index i = 1; i <= p; ++i) (void)next_row_line(in_unit, report_unit);
}

}  // namespace kelm::dataprep
