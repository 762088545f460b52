#pragma once

// Channels and files: the record-oriented input/output that every subsystem writes through.
//
// A channel (unit) is a small integer: 6 the console (standard output), 5 the keyboard
// (standard input), 8 the command file and then the data file, 9 the report, 10 the scratch
// file. Every write is one whole record (line); every read starts at the next unread record,
// except after character reads, which leave the rest of the current record for the next read.
//
// Files that KELM writes receive every character unchanged, lines end with CR LF and are never
// wrapped. Input lines may end with LF or CR LF (the CR is not part of the line); the last line
// may lack its end. A UTF-8 byte-order mark at the very start of an input file is skipped.
//
// The console never receives a control character from a record's text: every control character
// other than tab (the C0 codes, DEL, and the C1 codes, in UTF-8 or as single bytes 0x80 to
// 0x9F outside a UTF-8 sequence) is shown as "?", so that a name or a line from a file cannot
// send the terminal an escape sequence. Files receive every byte.
//
// Console output uses carriage control: the first character of each record is not shown but
// controls it: '+' returns to the start of the current line and overwrites it, '0' leaves one
// blank line first, '1' starts a new page (form feed), any other character starts a new line.
// A line's end ("\n" on standard output; "+" emits "\r" instead, "0" two line ends, "1" a line
// end and a form feed) is emitted only when the next line is written or when the run ends, so
// the cursor waits behind a prompt. A keyboard read first makes the console's text visible with
// the cursor behind it; the Enter that ends the typed line also ends that console line, so no
// line end is pending after the read. When the keyboard input ends instead, no Enter ended the
// line: it stays open, and the next line or the end of the run ends it.
//
// Read status: 0 success, -1 end of file, -2 end of record during a character read, positive
// for any other failure (an open that fails, a value that is not a number, ...).

#include <cstdint>
#include <string>
#include <string_view>

namespace kelm::platform {

inline constexpr int kKeyboard = 5;
inline constexpr int kConsole = 6;
inline constexpr int kInputUnit = 8;
inline constexpr int kReport = 9;
inline constexpr int kScratchUnit = 10;

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusEof = -1;
inline constexpr int kStatusEol = -2;
inline constexpr int kStatusOpenFailed = 2;  // the file could not be opened or created
inline constexpr int kStatusBadValue = 3;    // a free-format item that is not of its type
inline constexpr int kStatusNotOpen = 4;     // no file is open on the channel
inline constexpr int kStatusIoError = 5;     // the system reported a read or write error

// Opens an existing file for reading only on `unit`. When `name` is all blanks the opening
// asks for it on the console ("Please enter file name", then " UNIT <unit>:" with the cursor
// waiting behind it), reads one line as the name and asks again while the line is empty; the
// name typed is returned in `name`. End of keyboard input there ends the run as a failure KELM
// does not check (see process.h). Returns 0, or kStatusOpenFailed.
[[nodiscard]] int open_input(int unit, std::string& name);

// Creates (or empties) a file for writing only on `unit`; blank names are asked for as above.
[[nodiscard]] int open_output(int unit, std::string& name);

// Opens the file for writing on `unit` without changing it yet: a missing file is created
// (empty), an existing one keeps its contents until empty_output, and records written to it
// before then are dropped. `created` tells whether this opening made the file. Blank names are
// asked for as above. Returns 0, or kStatusOpenFailed.
[[nodiscard]] int open_output_kept(int unit, std::string& name, bool& created);

// Empties the file open for output on `unit` (a regular file is cut to length 0; a device or a
// pipe is left as it is) so that the next record is its first. Returns 0, kStatusNotOpen, or
// kStatusIoError.
[[nodiscard]] int empty_output(int unit);

// The request that the openings make for a blank name: "Please enter file name", then
// " UNIT <unit>:" with the cursor waiting behind it, until a non-blank line is typed; returns
// that line. For a caller that must check a name before anything is opened under it.
[[nodiscard]] std::string ask_file_name(int unit);

// True when both names refer to the same existing file on disk.
[[nodiscard]] bool same_file(std::string_view a, std::string_view b);

// True when `name` (trailing blanks removed) refers to the file open on `unit`: the same name,
// another path to it, a hard link or a symbolic link. False when either is missing.
[[nodiscard]] bool names_open_file(int unit, std::string_view name);

bool is_open(int unit);
void close_unit(int unit);  // flushes; a closed or unknown unit is ignored

// Writes one record to a file unit or, with carriage control, to the console. A record for a
// unit that is not open for output, or for an existing file that open_output_kept keeps until
// empty_output, is dropped. When the system cannot write a file the run
// ends as a failure KELM does not check (process.h), so a report is never silently cut short.
// Console output that standard output does not take is lost, and the run goes on to its ending,
// which then fails in the same way (end_process): the report does not depend on the console.
void write_record(int unit, std::string_view record);

// Reads the rest of the current record (or the next record) without its line end.
[[nodiscard]] int read_record(int unit, std::string& line);

// Reads one character of the current record. At the end of the record returns kStatusEol with
// c = ' ' and the next read continues with the following record; at the end of the file
// returns kStatusEof.
[[nodiscard]] int read_char(int unit, char& c);

// Keyboard: reads one line from standard input (the console as for every keyboard read, see
// above). Returns false at the end of input. The keyboard is also unit kKeyboard for
// read_record and read_list.
[[nodiscard]] bool read_keyboard_line(std::string& line);

// Flushes every open output unit and the console (does not end the pending console line).
void flush_all();

}  // namespace kelm::platform
