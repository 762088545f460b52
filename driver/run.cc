#include "driver/driver.h"
#include "driver/stages.h"
#include "platform/process.h"

namespace kelm::driver {

int run(int argc, const char* const* argv) {
  RunState st;

  using Stage = Next (*)(RunState&);
  static constexpr Stage kStages[] = {
      read_command_file,
      write_report_head,
      read_data_header,
      details_and_checks,
      data_stage,
      fit_stage,
      rotation_stage,
      stderrors_stage,
      intervals_stage,
  };

  Next next = start_up(st, argc, argv);
  for (Stage stage : kStages) {
    if (next == Next::kEndRun) break;
    next = stage(st);
  }
  const int status = common_exit(st);
  platform::end_process(status);
}

}  // namespace kelm::driver
