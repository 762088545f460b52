// One run: the start-up, the stages in order and the common exit, with the one place where a
// request for memory that the system refuses ends the run.

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>

#include "driver/driver.h"
#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/io.h"
#include "platform/process.h"

namespace kelm::driver {

namespace {

// Memory held from the start of the run and given back when the memory has run out, so that
// the few small requests of the ending (its console lines, the closing heading, the pause)
// find room even when the request that failed was a small one.
constexpr std::size_t kEndingReserveBytes = std::size_t{64} * 1024;

// Runs step(); false when a request for memory failed in it. Everything that step had made
// is then released (its owners have been left). A size too large for any container
// (std::length_error) counts as memory refused too: every size comes from the user's files.
template <class Step>
bool with_memory(Step&& step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

// The start-up and the stages, up to the first that ends the run.
void run_stages(RunState& st, int argc, const char* const* argv) {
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
}

// "* Error: Not enough memory for this problem!" in the report, or on the console while no
// report may be written: none is open, or an existing file awaits the report head, which alone
// may change it; the run has failed.
void write_no_memory(RunState& st) {
  st.ErrorFlag = true;
  if (st.report_open && st.report_writable) {
    report_no_memory(st);
  } else {
    platform::write_record(platform::kConsole, " * Error: Not enough memory for this problem!");
  }
}

}  // namespace

int run(int argc, const char* const* argv) {
  RunState st;
  std::unique_ptr<char[]> reserve(new (std::nothrow) char[kEndingReserveBytes]);

  // A stage that ran out of memory ends the run as after every failure of a stage, through
  // the common exit: the arrays of the run go first, then the message.
  bool reported = false;
  if (!with_memory([&] { run_stages(st, argc, argv); })) {
    reserve.reset();
    st.release_arrays();
    reported = with_memory([&] { write_no_memory(st); });
  }

  int status = platform::kExitFailed;
  if (!with_memory([&] { status = common_exit(st); })) {
    // Not even the ending found memory: the message, unless written already, is the last
    // line, and the platform closes the report as every ending does.
    reserve.reset();
    st.release_arrays();
    if (!reported) (void)with_memory([&] { write_no_memory(st); });
    status = platform::kExitFailed;
  }
  platform::end_process(status);
}

}  // namespace kelm::driver
