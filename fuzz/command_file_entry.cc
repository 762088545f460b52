// Fuzzing entry of the command line and of the command file: the split of the command line
// into the switch and the two names, the start-up with its prompts, the keyword lines up to STOP
// with their conversions, the report head with the title, and the option checks of the details
// on the values read.
//
// Input: byte 0 chooses the header values that the option checks see (data type 0..5, and a
// small number of variables and cases); the first line after it holds command-line arguments
// separated by "|"; the rest is the command file, up to a line "%%KEYBOARD%%" after which come
// the lines that the keyboard gives at the start-up's prompts.

#include <algorithm>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/keywords.h"
#include "driver/stages.h"
#include "fuzz/harness_support.h"
#include "platform/io.h"
#include "platform/process.h"

namespace kelm::fuzz {

namespace {

// Sizes of the option checks' arrays stay small whatever NUMFACT says.
constexpr std::int32_t kMaxFactors = 64;

std::vector<std::string_view> split_args(std::string_view line) {
  std::vector<std::string_view> args;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    args.push_back(line.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return args;
}

bool readable_name(std::string_view s) {
  return !s.empty() && s.back() != ' ' && s.find('\n') == std::string_view::npos;
}

// The command line rebuilt from the arguments gives back the names that were passed: a name
// that is not empty and does not end with a blank is read whole, whatever characters it holds.
void check_command_line(const std::vector<std::string_view>& args) {
  std::string text = driver::rebuild_command_line(args);
  KELM_FUZZ_CHECK(text.size() >= driver::kCommandLineLength);
  // Moved left as the start-up does.
  const std::size_t first = text.find_first_not_of(' ');
  if (first != std::string::npos && first > 0) text.erase(0, first);
  const driver::CommandLineNames names = driver::split_command_line(text);
  KELM_FUZZ_CHECK(names.command_name.empty() || names.command_name.back() != ' ');
  KELM_FUZZ_CHECK(names.report_name.empty() || names.report_name.back() != ' ');

  const bool has_switch = !args.empty() && !args[0].empty() && args[0].front() == '-';
  KELM_FUZZ_CHECK(names.no_pause == has_switch);
  if (has_switch) return;  // the switch may be glued to the first name
  if (args.size() >= 2 && readable_name(args[0]) && readable_name(args[1])) {
    KELM_FUZZ_CHECK(names.command_name == args[0]);
    KELM_FUZZ_CHECK(names.report_name == args[1]);
  }
}

// The start-up on the same arguments: the echo of the command line, the prompts for the names
// that are missing (the keyboard gives the lines after a "%%KEYBOARD%%" line of the input),
// the report and the command file opened under the names given, the command file read. Only
// names without "/" are tried, so that every file stays inside the work folder; the files the
// run made are removed afterwards.
void start_up_run(const std::vector<std::string_view>& args, std::string_view keyboard) {
  std::vector<std::string> lines;
  for (std::string_view rest = keyboard; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const auto has_slash = [](std::string_view s) { return s.find('/') != std::string_view::npos; };
  if (std::any_of(args.begin(), args.end(), has_slash) ||
      std::any_of(lines.begin(), lines.end(), has_slash)) {
    return;
  }
  std::vector<std::string> arg_texts(args.begin(), args.end());
  std::vector<const char*> argv = {"kelm"};
  for (const std::string& a : arg_texts) argv.push_back(a.c_str());

  (void)run_guarded([&] {
    set_keyboard_lines(lines);
    driver::RunState st;
    if (driver::start_up(st, static_cast<int>(argv.size()), argv.data()) == driver::Next::kGoOn) {
      KELM_FUZZ_CHECK(st.report_open && platform::is_open(platform::kInputUnit));
      KELM_FUZZ_CHECK(!platform::same_file(st.report_name, st.command_name));
      (void)driver::read_command_file(st);
    }
    const int status = driver::common_exit(st);
    platform::end_process(status);
  });
  remove_work_files_except({"job.cmd"});
}

}  // namespace

void command_file_entry(Bytes input) {
  ByteReader reader(input);
  const std::uint8_t choice = reader.byte();
  const std::string_view rest = reader.rest();
  const std::size_t eol = rest.find('\n');
  const std::string_view args_line = rest.substr(0, eol);
  std::string_view command_file;
  std::string_view keyboard;
  split_at_marker(eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1),
                  "%%KEYBOARD%%",
                  command_file,
                  keyboard);

  std::vector<std::string_view> args = split_args(args_line);
  if (args.size() > 4) args.resize(4);
  check_command_line(args);

  write_file("job.cmd", command_file);
  if (args.size() == 1 && args[0].empty()) args.clear();
  start_up_run(args, keyboard);
  (void)run_guarded([&] {
    driver::RunState st;
    st.no_pause = true;
    st.command_name = "job.cmd";
    st.report_name = "out.txt";
    KELM_FUZZ_CHECK(platform::open_output(platform::kReport, st.report_name) == 0);
    st.report_open = true;
    st.report_writable = true;
    KELM_FUZZ_CHECK(platform::open_input(platform::kInputUnit, st.command_name) == 0);

    if (driver::read_command_file(st) == driver::Next::kEndRun) {
      KELM_FUZZ_CHECK(st.ErrorFlag);
      (void)driver::common_exit(st);
      return;
    }
    KELM_FUZZ_CHECK(!platform::is_open(platform::kInputUnit));
    // The data file's name is never cut: the keyword's 255-character value begins it.
    KELM_FUZZ_CHECK(std::string_view(st.datafile_name).starts_with(st.kw.DATAFILE.trimmed()));
    KELM_FUZZ_CHECK(st.datafile_name.size() <= driver::kMaxNameLength ||
                    st.kw.DATAFILE.len_trim() < st.datafile_name.size());

    // A blank DATAFILE is asked for at the report head: the keyboard gives a name that is not
    // the report, so that the option checks are reached.
    set_keyboard_lines({"data.dat"});
    (void)driver::write_report_head(st);

    // The option checks with header values chosen by the input and no data file behind them.
    st.kw.NUMFACT = std::min(st.kw.NUMFACT, kMaxFactors);
    st.DataType = choice % 6;
    st.Nvar = 1 + (choice / 6) % 5;
    st.Ncases = static_cast<std::int32_t>(choice / 30) - 1;
    st.VarNames.assign(static_cast<std::size_t>(st.Nvar), {});
    st.data_name = "data.dat";
    if (driver::details_and_checks(st) == driver::Next::kGoOn) {
      // Every numeric value was read, and a run that goes on can rotate and extract.
      KELM_FUZZ_CHECK(st.unread_values.empty());
      KELM_FUZZ_CHECK((st.kw.TYPROT >= 1 && st.kw.TYPROT <= 5) || st.kw.NOROT != 0 ||
                      st.kw.NUMFACT == 0);
      KELM_FUZZ_CHECK(st.kw.NUMFACT < st.Nvar || st.DataType == driver::kDataLoadings);
      KELM_FUZZ_CHECK(st.S.order() == st.Nvar);
    }
    (void)driver::common_exit(st);
  });
}

}  // namespace kelm::fuzz
