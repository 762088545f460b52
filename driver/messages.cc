/*
 * Turns option codes into display names and writes single free-format lines to the console or the
 * report. pick maps codes 1..N to table entries; any other code is shown as its digits from
 * list_int. The discrepancy-function names come from extraction's discfun_name, but only for codes
 * from kTgls to kPace. The file error messages are built from console_line.
 */
#include "driver/messages.h"

#include <array>

#include "extraction/modefa_est.h"
#include "platform/io.h"
#include "platform/listio.h"

namespace kelm::driver {

namespace {

// Example: pick(kRowwt, 2) gives "Kaiser", while 0 or 4 gives "0" or "4". Testing code >= 1 before
// the cast keeps a negative code from wrapping to a huge index.
template <std::size_t N>
std::string pick(const std::array<std::string_view, N>& table, std::int32_t code) {
  if (code >= 1 && static_cast<std::size_t>(code) <= N) {
    return std::string(table[static_cast<std::size_t>(code - 1)]);
  }
  return platform::list_int(code);
}

constexpr std::array<std::string_view, 5> kTyprot = {
    "Orthogonal", "Oblique", "Orthogonal+Orthogonal", "Orthogonal+Oblique", "Oblique+Oblique"};
constexpr std::array<std::string_view, 3> kRowwt = {"None", "Kaiser", "Cureton-Mulaik"};
constexpr std::array<std::string_view, 4> kTypder = {
    "Numerical 3-point", "Numerical 5-point", "Automatic", "Analytic"};
constexpr std::array<std::string_view, 4> kDatatype = {"Covariance/correlation matrix",
                                                       "Raw data",
                                                       "Factor loading matrix",
                                                       "Raw data for polychoric correlations"};

}  // namespace

void console_line(std::string_view text) {
  platform::write_list(platform::kConsole, platform::ListOut() << text);
}

void report_line(std::string_view text) {
  platform::write_list(platform::kReport, platform::ListOut() << text);
}

std::string_view trim_right(std::string_view s) {
  // Only spaces are trimmed; an all-blank or empty text gives an empty view.
  const std::size_t n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

void printioerror(int status, std::string_view name) {
  platform::write_list(platform::kConsole,
                       platform::ListOut() << "* Error when processing file: " << trim_right(name));
  // This extra line appears only for a negative status.
  if (status < 0) console_line("* Possible error in the contents of the file.");
  console_line("");
}

void print_data_file_is_report(std::string_view name) {
  printioerror(platform::kStatusOpenFailed, name);
  console_line("* The output file must not be the data file.");
  console_line("");
}

std::string discfun_label(std::int32_t code) {
  // Trims the four-character form, so "MWL " becomes "MWL".
  return std::string(trim_right(discfun_label4(code)));
}

// The names come from extraction's one table; a code outside it is shown as its number.
std::string discfun_label4(std::int32_t code) {
  if (code >= extraction::kTgls && code <= extraction::kPace) {
    return std::string(extraction::discfun_name(code));
  }
  return platform::list_int(code);
}
std::string typrot_label(std::int32_t code) { return pick(kTyprot, code); }
std::string rowwt_label(std::int32_t code) { return pick(kRowwt, code); }
std::string typder_label(std::int32_t code) { return pick(kTypder, code); }
std::string datatype_label(std::int32_t code) { return pick(kDatatype, code); }

}  // namespace kelm::driver
