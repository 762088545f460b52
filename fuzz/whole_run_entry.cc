// Fuzzing entry of a whole run: the command file and the data file go through every stage of
// the run in the order of driver::run, from the start-up (command line "-n job.cmd out.txt") to
// the common exit; endings inside the subsystems are caught.
//
// Input: the command file, then a line "%%DATA%%", then the data file (written as data.dat;
// the command file names it with "DATAFILE data.dat"). So that one input runs in
// milliseconds, the sizes are capped: NUMFACT at most kMaxFactors, MAXITER at most
// kMaxIterations, RNDSTARTS at most kMaxStarts, and a data file announcing more variables or
// cases than the shared caps is passed over; a DATAFILE naming anything but a plain name in
// the work folder is passed over as well (devices and other folders are not the data files
// being fuzzed).

#include <algorithm>
#include <string>

#include "driver/stages.h"
#include "fuzz/harness_support.h"
#include "platform/process.h"

namespace kelm::fuzz {

namespace {

constexpr std::int32_t kMaxFactors = 6;
constexpr std::int32_t kMaxIterations = 25;
constexpr std::int32_t kMaxStarts = 3;

bool plain_name(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != "..";
}

}  // namespace

void whole_run_entry(Bytes input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::string_view command_file;
  std::string_view data_file;
  split_at_marker(text, "%%DATA%%", command_file, data_file);
  write_file("job.cmd", command_file);
  write_file("data.dat", data_file);

  const Ending ending = run_guarded([] {
    static const char* const argv[] = {"kelm", "-n", "job.cmd", "out.txt"};
    driver::RunState st;
    using driver::Next;
    Next next = driver::start_up(st, 4, argv);
    if (next == Next::kGoOn) next = driver::read_command_file(st);
    if (next == Next::kGoOn) {
      driver::Keywords& kw = st.kw;
      kw.NUMFACT = std::min(kw.NUMFACT, kMaxFactors);
      kw.MAXITER = std::min(kw.MAXITER, kMaxIterations);
      kw.RNDSTARTS = std::min(kw.RNDSTARTS, kMaxStarts);
      if (!plain_name(st.datafile_name) || !sizes_within_caps(st.datafile_name)) {
        platform::end_process(platform::kExitSuccess);
      }
    }
    using Stage = Next (*)(driver::RunState&);
    static constexpr Stage kStages[] = {
        driver::write_report_head,
        driver::read_data_header,
        driver::details_and_checks,
        driver::data_stage,
        driver::fit_stage,
        driver::rotation_stage,
        driver::stderrors_stage,
        driver::intervals_stage,
    };
    for (Stage stage : kStages) {
      if (next == Next::kEndRun) break;
      next = stage(st);
    }
    const int status = driver::common_exit(st);
    KELM_FUZZ_CHECK(status == (st.ErrorFlag ? platform::kExitFailed : platform::kExitSuccess));
    platform::end_process(status);
  });
  KELM_FUZZ_CHECK(ending.inside);
}

}  // namespace kelm::fuzz
