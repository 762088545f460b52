// Start-up of a run: console heading, command line, file names, report and command file.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "driver/command_line.h"
#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"
#include "utilities/modprintutil.h"

namespace kelm::driver {

namespace {

// Reads one file name typed at a prompt: one free-format text item ("/" belongs to an unquoted
// name, as in a path), moved left. The end of keyboard input is a failure the run cannot
// recover from.
std::string prompt_name() {
  std::string field(kMaxNameLength + 1, ' ');
  const platform::ListTarget target = platform::ListTarget::of(std::span<char>(field));
  platform::ListOptions options;
  options.slash_in_words = true;
  const platform::ListResult r = platform::read_list(
      platform::kKeyboard, std::span<const platform::ListTarget>(&target, 1), options);
  if (r.status < 0) platform::fail_unchecked("kelm: end of keyboard input at a file-name prompt");
  const std::size_t first = field.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = field.find_last_not_of(' ');
  return field.substr(first, last - first + 1);
}

// Whether the report's name names the command file: the same existing file, or the same path
// when no file has that name yet (creating the report would then make the command file).
bool names_command_file(std::string_view report, std::string_view command) {
  if (platform::same_file(report, command)) return true;
  std::error_code ec;
  const std::filesystem::path r =
      std::filesystem::absolute(std::string(trim_right(report)), ec).lexically_normal();
  if (ec) return false;
  const std::filesystem::path c =
      std::filesystem::absolute(std::string(trim_right(command)), ec).lexically_normal();
  return !ec && r == c;
}

// The refusal of a report that is the command file: the file message for the name, then the
// reason.
Next refuse_report_as_command_file(RunState& st, std::string_view name) {
  printioerror(platform::kStatusOpenFailed, name);
  console_line("* The output file must not be the command file.");
  console_line("");
  return fail(st);
}

// Refuses a name that is too long to be opened whole: the file message for the name.
bool name_too_long(const std::string& name) {
  if (name.size() <= kMaxNameLength) return false;
  printioerror(platform::kStatusOpenFailed, name);
  return true;
}

}  // namespace

Next start_up(RunState& st, int argc, const char* const* argv) {
  // Before any file is opened: a closed standard stream must not become the report.
  platform::open_closed_standard_streams();
  platform::ignore_file_size_signal();
  st.start = platform::clock_now();

  util::printhead(platform::kConsole, "KELM 3.04");
  console_line("");

  std::vector<std::string_view> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  st.command_line = rebuild_command_line(args);
  const std::size_t first = st.command_line.find_first_not_of(' ');
  if (first != std::string::npos && first > 0) {
    st.command_line.erase(0, first);
    st.command_line.resize(std::max(st.command_line.size(), kCommandLineLength), ' ');
  }

  console_line("KELM invoked as:");
  platform::write_list(platform::kConsole, platform::ListOut() << "> KELM " << st.command_line);
  console_line("");

  const CommandLineNames names = split_command_line(st.command_line);
  st.no_pause = names.no_pause;
  st.command_name = names.command_name;
  st.report_name = names.report_name;

  if (st.command_name.empty()) {
    console_line("* Enter input file name:");
    st.command_name = prompt_name();
    console_line("* Enter output file name:");
    st.report_name = prompt_name();
  }

  st.kw = Keywords{};

  // The report. A name that would be cut, or that names the command file itself, is refused
  // before anything is created: the command file must never be emptied by its own run. The
  // file is opened without being emptied: an existing one is emptied only by the report head,
  // once the command file has been read and the data file's name is known (it must not be
  // the report either).
  if (st.report_name.empty()) st.report_name = platform::ask_file_name(platform::kReport);
  if (name_too_long(st.report_name)) return fail(st);
  if (names_command_file(st.report_name, st.command_name)) {
    return refuse_report_as_command_file(st, st.report_name);
  }
  bool created = false;
  int status = platform::open_output_kept(platform::kReport, st.report_name, created);
  if (status != platform::kStatusOk) {
    printioerror(status, st.report_name);
    return fail(st);
  }
  st.report_open = true;
  st.report_writable = created;

  if (st.command_name.empty()) st.command_name = platform::ask_file_name(platform::kInputUnit);
  if (name_too_long(st.command_name)) return fail(st);
  // A name asked for only now may name the report just created: it is not read as commands.
  if (names_command_file(st.report_name, st.command_name)) {
    return refuse_report_as_command_file(st, st.command_name);
  }
  status = platform::open_input(platform::kInputUnit, st.command_name);
  if (status != platform::kStatusOk) {
    printioerror(status, st.command_name);
    return fail(st);
  }
  return Next::kGoOn;
}

}  // namespace kelm::driver
