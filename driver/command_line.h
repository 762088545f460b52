#pragma once

// The command line of kelm: rebuilt from the process arguments as one line, then split into the
// no-pause switch, the command file's name and the report's name.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kelm::driver {

// Longest file name the program accepts; a longer one is refused, never cut.
inline constexpr std::size_t kMaxNameLength = 255;
// The command line is held as (at least) this many characters, blank-padded.
inline constexpr std::size_t kCommandLineLength = 255;

// Joins the arguments (without the program's own name) by single blanks. An argument holding a
// blank, a tab, ",", "/", an apostrophe or a double quote, one that begins with digits and "*"
// (a repeat count), or an empty one, is written in double quotes with its inner double quotes
// doubled, so that a free-format read returns it whole.
// When the first argument begins with "-" its first two characters (the switch) stay outside
// the quotes. The result is padded with blanks to kCommandLineLength and is never cut.
std::string rebuild_command_line(std::span<const std::string_view> args);

struct CommandLineNames {
  bool no_pause = false;
  std::string command_name;  // blank when the line names no command file
  std::string report_name;   // blank when the line names no report
};

// Splits a command line (already moved left): a leading "-" and the character after it are the
// switch; then the command file's name and the report's name, each one free-format text item,
// the second read from right after the characters that the first read consumed. Further words
// are ignored. Names are returned without trailing blanks and are not cut.
CommandLineNames split_command_line(std::string_view line);

}  // namespace kelm::driver
