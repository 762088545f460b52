#pragma once

// Internals shared by the platform's own sources (not for other folders): the input units'
// record cursors for the free-format reader, the closing steps of the process end, the task
// output that collects a side-by-side task's records and ending (parallel.h), and the
// correctly rounded decimal digits of a real for the field and free-format writers.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelm::platform::detail {

// The read position of an input unit: the current record and the next unread character.
struct InputCursor {
  std::string record;
  std::size_t pos = 0;
  bool in_record = false;  // a record has been started and not finished
};

// The cursor of an open input unit (the keyboard included), or null.
InputCursor* input_cursor(int unit);

// Loads the next record of the unit into its cursor (pos 0, in_record true). Returns 0,
// kStatusEof or a positive status.
int load_record(int unit);

// The text as the terminal is given it: every control character other than tab replaced by one
// "?": the C0 codes and DEL, a C1 control written in UTF-8, and a byte 0x80 to 0x9F that is not
// part of a UTF-8 sequence (a C1 control of an 8-bit encoding). Other bytes pass unchanged.
// Used for the console and for the diagnostics on standard error.
std::string shown_on_console(std::string_view text);

// Emits a pending console line end and flushes the console.
void finish_console_line();

// Flushes standard output at the end of the run. Returns false, after the diagnostic on
// standard error ("kelm: cannot write to the console"), when some output of the console could
// not be written since the last call (or since reset_console), and forgets that loss. The bytes
// of a test sink never fail.
bool console_all_written();

// Flushes and closes every open unit. Returns false when some output could not be written
// (the names of those files are then written to standard error).
bool close_all_units();

// Keeps a record written on this thread in the task output active on it; false when none is
// active (the record is then written as usual).
bool keep_record(int unit, std::string_view record);

// With a task output active on this thread: keeps the ending (the status, and for
// fail_unchecked its diagnostic) and stops the task; does not return. Without one it returns
// and the ending goes on as usual.
void end_inside_task(int status, std::string_view diagnostic, bool unchecked);

// The magnitude of a real (finite, not zero) with p + 1 significant digits, correctly rounded
// (ties to even): the digits and the decimal exponent of the first one.
void scientific_digits(double magnitude, int p, std::string& digits, int& exponent);

}  // namespace kelm::platform::detail
