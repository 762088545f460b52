#pragma once

// The command file's keyword lines, in which a tab counts as a blank: the first word of a line
// (after leading blanks, up to a blank) names a keyword, and the blanks after it separate it
// from its value, the rest of the line. A word that names no keyword and an empty line are
// comments. A numeric value is the whole rest of the line (blanks around it aside): an integer
// is digits with an optional "-", a real a plain decimal number such as 0.001, -.5 or 5. (no
// exponent), with at least one digit either way. A numeric value that is empty, has no digit
// or does not convert completely is kept as unread, with its text, for the option checks to
// refuse; its keyword receives what the conversion gave (0 or 0.0, or for a real followed by
// more words the first word's value). A text is taken as it stands, without its trailing
// blanks.

#include <string>
#include <string_view>

#include "driver/run_state.h"

namespace kelm::driver {

// What one line was.
enum class LineKind {
  kIgnored,  // no keyword (empty line, comment, lower case, a word glued to the keyword, ...)
  kKeyword,  // a keyword; its value was stored (or, for a numeric value, kept as unread)
  kStop,     // the STOP line
};

// Applies one line of the command file, as read (any length). Text values are taken from the
// line's first 255 characters, cut to their fields; numeric values are taken whole. The
// DATAFILE value is also stored in full in `datafile_name`, so that a name on a line longer
// than 255 characters is never used cut. A numeric keyword's entry in `unread` is set when its
// value was not read and removed when it was: a keyword given twice keeps its last value.
LineKind apply_command_line(std::string_view raw,
                            Keywords& kw,
                            std::string& datafile_name,
                            UnreadValues& unread);

}  // namespace kelm::driver
