#pragma once

// The command file's keyword lines: the first blank-delimited word of a line names a keyword,
// the rest of the line is its value. A word that names no keyword, an empty line and bad
// values are never an error: an integer that is not a whole integer gives 0, a real that is not
// a plain decimal number gives 0.0, a text is taken as it stands.

#include <string>
#include <string_view>

#include "driver/run_state.h"

namespace kelm::driver {

// What one line was.
enum class LineKind {
  kIgnored,  // no keyword (empty line, comment, lower case, a tab after the word, ...)
  kKeyword,  // a keyword; its value was stored
  kStop,     // the STOP line
};

// Applies one line of the command file, as read (any length; it is taken as 255 characters,
// longer lines cut). The DATAFILE value is also stored in full in `datafile_name`, so that a
// name on a line longer than 255 characters is never used cut.
LineKind apply_command_line(std::string_view raw, Keywords& kw, std::string& datafile_name);

}  // namespace kelm::driver
