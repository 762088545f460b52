// The one place where a run ends.

#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/io_internal.h"
#include "platform/scratch.h"

namespace kelm::platform {

namespace {

EndHook g_end_hook = nullptr;
bool g_ending = false;  // an ending is closing the files (a failure there must not recurse)

}  // namespace

void end_process(int status) {
  // Inside a side-by-side task the ending waits for the replay of the task's output.
  detail::end_inside_task(status, {}, false);
  if (!g_ending) {
    g_ending = true;
    detail::finish_console_line();
    scratch_close();
    if (!detail::close_all_units()) {
      // Output was lost: the run cannot count as successful, whatever it reached.
      status = kExitUnchecked;
    }
    // The same for the console, which may also lose its last bytes only here, at the final
    // flush; its one diagnostic comes after those of the files.
    if (!detail::console_all_written()) status = kExitUnchecked;
    std::fflush(stderr);
    g_ending = false;
  }
  if (g_end_hook != nullptr) g_end_hook(status);
  std::exit(status);
}

void fail_unchecked(std::string_view diagnostic) {
  detail::end_inside_task(kExitUnchecked, diagnostic, true);
  if (!g_ending) detail::finish_console_line();
  const std::string text = detail::shown_on_console(diagnostic);
  std::fprintf(stderr, "%s\n", text.c_str());
  end_process(kExitUnchecked);
}

void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is fd itself: the numbers below it are open.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) fail_unchecked("kelm: cannot open the null device for a closed standard stream");
    if (null != fd) {
      const bool moved = ::dup2(null, fd) == fd;
      ::close(null);
      if (!moved) fail_unchecked("kelm: cannot open the null device for a closed standard stream");
    }
  }
}

void ignore_file_size_signal() { (void)std::signal(SIGXFSZ, SIG_IGN); }

void set_end_hook(EndHook hook) { g_end_hook = hook; }

}  // namespace kelm::platform
