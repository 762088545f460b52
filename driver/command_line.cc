#include "driver/command_line.h"

#include <algorithm>

#include "driver/messages.h"
#include "platform/listio.h"

namespace kelm::driver {

namespace {

// Digits and "*" at the start of an unquoted item are a repeat count ("2*a.cmd" reads as
// "a.cmd", "0*a" as no value at all), so such an argument is quoted too.
bool starts_with_repeat_count(std::string_view arg) {
  const std::size_t digits = arg.find_first_not_of("0123456789");
  return digits != std::string_view::npos && digits > 0 && arg[digits] == '*';
}

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t,/'\"") != std::string_view::npos ||
         starts_with_repeat_count(arg);
}

void append_item(std::string& line, std::string_view arg) {
  if (!needs_quotes(arg)) {
    line += arg;
    return;
  }
  line += '"';
  for (char c : arg) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

bool all_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Reads one free-format text item from `text` into a field long enough that no name is cut;
// returns it without trailing blanks, and the number of characters the read used up.
std::string read_name(std::string_view text, std::size_t& consumed) {
  std::string field(std::max(text.size(), kMaxNameLength + 1), ' ');
  const platform::ListTarget target = platform::ListTarget::of(std::span<char>(field));
  consumed = 0;
  // A read that fails leaves whatever it assigned; an unassigned name stays blank.
  (void)platform::read_list_text(
      text, std::span<const platform::ListTarget>(&target, 1), &consumed);
  consumed = std::min(consumed, text.size());
  return std::string(trim_right(field));
}

}  // namespace

std::string rebuild_command_line(std::span<const std::string_view> args) {
  std::string line;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (k > 0) line += ' ';
    std::string_view arg = args[k];
    if (k == 0 && !arg.empty() && arg.front() == '-') {
      // The switch and the character after it are removed as two characters; they stay
      // outside any quotes so that a name written right after them is still read whole.
      const std::size_t sw = std::min<std::size_t>(2, arg.size());
      line += arg.substr(0, sw);
      arg.remove_prefix(sw);
      if (arg.empty()) continue;
    }
    append_item(line, arg);
  }
  if (line.size() < kCommandLineLength) line.resize(kCommandLineLength, ' ');
  return line;
}

CommandLineNames split_command_line(std::string_view line) {
  CommandLineNames names;
  if (!line.empty() && line.front() == '-') {
    names.no_pause = true;
    line.remove_prefix(std::min<std::size_t>(2, line.size()));
    const std::size_t first = line.find_first_not_of(' ');
    line.remove_prefix(first == std::string_view::npos ? line.size() : first);
  }
  if (all_blank(line)) return names;
  std::size_t consumed = 0;
  names.command_name = read_name(line, consumed);
  line.remove_prefix(consumed);
  if (!all_blank(line)) {
    names.report_name = read_name(line, consumed);
  }
  return names;
}

}  // namespace kelm::driver
