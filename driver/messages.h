#pragma once

// The driver's console message for a file that cannot be opened or read, the texts that name
// the codes of the options in the report and on the console, and the one-line writers that the
// stages share.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelm::driver {

// One free-format line holding the text (so a blank, then the text), on the console or in the
// report; an empty text gives a line of one blank.
void console_line(std::string_view text);
void report_line(std::string_view text);

// The text without its trailing blanks.
std::string_view trim_right(std::string_view s);

// Console: "* Error when processing file: " and the name without trailing blanks; when the
// status is negative (end of a line or of the file) "* Possible error in the contents of the
// file."; then an empty line.
void printioerror(int status, std::string_view name);

// The refusal of a data file that is the report itself (reading it would read the report the
// run writes, and emptying the report would destroy the data): the file message for the name,
// then "* The output file must not be the data file." and an empty line.
void print_data_file_is_report(std::string_view name);

// Names of the codes. A code outside its table is named by its digits, so that no table is
// ever indexed out of range (the option checks refuse such codes after the details).
std::string discfun_label(std::int32_t code);   // "TGLS", "MWL", ... (four characters, trimmed)
std::string discfun_label4(std::int32_t code);  // the same with its trailing blank: "MWL "
std::string typrot_label(std::int32_t code);    // "Orthogonal", ... "Oblique+Oblique"
std::string rowwt_label(std::int32_t code);     // "None", "Kaiser", "Cureton-Mulaik"
std::string typder_label(std::int32_t code);    // "Numerical 3-point", ... "Analytic"
std::string datatype_label(std::int32_t code);  // "Covariance/correlation matrix", ...

}  // namespace kelm::driver
