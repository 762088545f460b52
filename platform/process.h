#pragma once

// The one place where a run ends. Every ending finishes the pending console line, flushes and
// closes the report and every open file, and removes the scratch file, so nothing written
// before the ending is lost.
//
// Exit statuses: 0 a successful run; 1 a failed run (the error flag at the common exit, or an
// ending inside a subsystem after its own message); 2 a failure KELM does not check itself
// (keyboard input ended at a prompt, the scratch file failed, a report or a console that could
// not be written completely, ...), after a diagnostic on standard error.

#include <string_view>

namespace kelm::platform {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUnchecked = 2;

// Inside a side-by-side task (parallel.h) both endings below stop the task instead, and the
// ending happens when the task's output is replayed.

// Ends the process with the status after closing everything. When a file could not be
// written completely (a full disk, ...), the files' names go to standard error and the status
// becomes kExitUnchecked: a run whose report is incomplete never ends as a success. So does a
// run whose console (standard output) lost output, with "kelm: cannot write to the console"
// once, after those names: a failed write to the console does not stop the run, so its report
// is whole. A closed standard output opened on the null device loses nothing, and a pipe
// closed under SIGPIPE's default still ends the process by that signal at the write.
[[noreturn]] void end_process(int status);

// Writes the diagnostic to standard error and ends with kExitUnchecked.
[[noreturn]] void fail_unchecked(std::string_view diagnostic);

// Opens each of the standard descriptors 0, 1 and 2 that is closed (as a daemon or a job that
// closes its output leaves them) on the null device, so that no file the run opens later takes
// one of their numbers: the console would then write into the report, or a diagnostic land in
// it. To be called before any file is opened. When the null device cannot be opened the run
// ends as a failure KELM does not check.
void open_closed_standard_streams();

// Makes a write beyond the limit on file sizes (`ulimit -f`) fail as on a full disk (EFBIG),
// where the system would otherwise end the process by the signal SIGXFSZ without a word and with
// the report cut at a buffer's end: a report that does not fit then ends the run with its
// diagnostic, and records of side-by-side tasks that do not fit their file wait in memory. To be
// called when the run starts.
void ignore_file_size_signal();

// A harness (the fuzzer, death-free tests) may install a hook that is called, after the files
// are closed, in place of leaving the process; it must not return (it may throw or longjmp).
using EndHook = void (*)(int status);
void set_end_hook(EndHook hook);

}  // namespace kelm::platform
