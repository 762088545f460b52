// The common exit through which every run that the driver ends itself passes: the closing
// notes of a failed run (also of one whose measures of fit hold an ERROR), the release of the
// run's arrays, the closing heading of the report, the final pause, and the exit status.

#include <string>

#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/io.h"
#include "platform/process.h"
#include "utilities/modprintutil.h"

namespace kelm::driver {

int common_exit(RunState& st) {
  // A run whose measures of fit hold an ERROR went on to its end, but it has failed: a script
  // must not take its report for a success.
  if (st.FitError) st.ErrorFlag = true;
  if (st.ErrorFlag) {
    console_line("* KELM has encountered one or more errors.");
    console_line("* The output file may have additional details.");
    console_line("");
  }
  st.release_arrays();
  if (st.report_open) {
    // An existing file that the run has not yet emptied is left as it was.
    if (st.report_writable) util::printhead(platform::kReport, "KELM Completed");
    platform::close_unit(platform::kReport);
    st.report_open = false;
  }
  if (!st.no_pause) {
    console_line("* Press the <Enter> key to finish...");
    // The line's content is ignored; the end of keyboard input here ends the wait as well
    // (the console line then stays open until the ending of the run ends it).
    std::string line;
    (void)platform::read_keyboard_line(line);
  }
  return st.ErrorFlag ? platform::kExitFailed : platform::kExitSuccess;
}

}  // namespace kelm::driver
