#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console_hooks.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/scratch.h"
#include "tests/platform/test_files.h"

namespace kelm::platform {
namespace {

using kelm::testing::ConsoleCapture;
using testsupport::crlf_lines;
using testsupport::read_bytes;
using testsupport::TempDir;

// A process ending inside a subsystem keeps everything written before it.
TEST(EndProcessDeathTest, ClosesTheReportWithEverythingWritten) {
  TempDir dir;
  const std::string report = dir.file("report.out");
  EXPECT_EXIT(
      {
        std::string name = report;
        if (open_output(kReport, name) != kStatusOk) std::exit(7);
        for (int k = 0; k < 2000; ++k) write_record(kReport, " line of the report");
        write_record(kReport, " * Error: the last line");
        scratch_open();
        end_process(kExitFailed);
      },
      ::testing::ExitedWithCode(kExitFailed),
      "");
  const auto lines = crlf_lines(read_bytes(report));
  ASSERT_EQ(lines.size(), 2001u);
  EXPECT_EQ(lines.back(), " * Error: the last line");
}

TEST(EndProcessDeathTest, StatusIsKept) {
  EXPECT_EXIT(end_process(kExitSuccess), ::testing::ExitedWithCode(kExitSuccess), "");
  EXPECT_EXIT(end_process(kExitFailed), ::testing::ExitedWithCode(kExitFailed), "");
}

TEST(EndProcessDeathTest, FinishesThePendingConsoleLine) {
  EXPECT_EXIT(
      {
        write_record(kConsole, " * Press the <Enter> key to finish...");
        end_process(kExitSuccess);
      },
      ::testing::ExitedWithCode(kExitSuccess),
      "");
}

TEST(FailUncheckedDeathTest, WritesTheDiagnosticAndEndsWithItsOwnStatus) {
  EXPECT_EXIT(fail_unchecked("kelm: something KELM does not check"),
              ::testing::ExitedWithCode(kExitUnchecked),
              "^kelm: something KELM does not check\n$");
}

// Whether two file states are of the same file (the same device and file number).
bool same_node(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Each closed standard descriptor is opened on the null device, an open one is left as it was,
// and the next file opened gets a number above them. In a child, whose exit code tells what
// was wrong: 1 a descriptor closed afterwards, 2 a closed one not on the null device, 3 an open
// one changed, 4 a file opened under a standard number.
TEST(StandardStreamsDeathTest, ClosedOnesAreOpenedOnTheNullDevice) {
  TempDir dir;
  const std::string file = dir.file("some.file");
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closings) {
    SCOPED_TRACE("closed: " + std::to_string(closed.size()) + " from " +
                 std::to_string(closed.front()));
    EXPECT_EXIT(
        {
          struct stat before[3]{};
          for (int fd = 0; fd <= 2; ++fd) (void)::fstat(fd, &before[fd]);
          for (int fd : closed) ::close(fd);
          open_closed_standard_streams();
          struct stat null {};
          (void)::stat("/dev/null", &null);
          for (int fd = 0; fd <= 2; ++fd) {
            struct stat now {};
            if (::fstat(fd, &now) != 0) std::_Exit(1);
            const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            if (was_closed && !same_node(now, null)) std::_Exit(2);
            if (!was_closed && !same_node(now, before[fd])) std::_Exit(3);
          }
          const int opened = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
          std::_Exit(opened > 2 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0),
        "");
  }
}

// With all three open nothing changes.
TEST(StandardStreams, OpenOnesAreLeftAsTheyAre) {
  struct stat before[3]{};
  for (int fd = 0; fd <= 2; ++fd) ASSERT_EQ(::fstat(fd, &before[fd]), 0);
  open_closed_standard_streams();
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat now {};
    ASSERT_EQ(::fstat(fd, &now), 0);
    EXPECT_TRUE(same_node(now, before[fd])) << fd;
  }
}

// With a hook the harness sees the ending in the same process.
struct Ended {
  int status;
};

void throwing_hook(int status) { throw Ended{status}; }

// Runs `ending` (end_process or fail_unchecked) with the throwing hook installed and returns the
// status it ended with (-1 when it did not end).
template <class Ending>
int ending_status(Ending&& ending) {
  set_end_hook(&throwing_hook);
  int status = -1;
  try {
    ending();
  } catch (const Ended& e) {
    status = e.status;
  }
  set_end_hook(nullptr);
  return status;
}

TEST(EndHook, IsCalledAfterEverythingIsClosed) {
  TempDir dir;
  std::string name = dir.file("report.out");
  ConsoleCapture console;
  ASSERT_EQ(open_output(kReport, name), kStatusOk);
  write_record(kReport, " text");
  write_record(kConsole, " pending line");
  scratch_open();
  EXPECT_EQ(ending_status([] { end_process(kExitFailed); }), kExitFailed);
  EXPECT_FALSE(is_open(kReport));
  EXPECT_EQ(read_bytes(name), " text\r\n");
  EXPECT_EQ(console.text(), "pending line\n");
}

TEST(EndHook, FailUncheckedPassesItsStatus) {
  ConsoleCapture console;
  ::testing::internal::CaptureStderr();
  const int status = ending_status([] { fail_unchecked("kelm: test diagnostic"); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitUnchecked);
  EXPECT_EQ(err, "kelm: test diagnostic\n");
}

// No Enter ended the line of a prompt whose keyboard input ended: the ending ends it.
TEST(EndHook, EndsTheConsoleLineThatTheEndOfKeyboardInputLeftOpen) {
  ConsoleCapture console;  // the keyboard gives no line
  write_record(kConsole, " * Press the <Enter> key to finish...");
  std::string line;
  EXPECT_FALSE(read_keyboard_line(line));
  EXPECT_EQ(console.text(), "* Press the <Enter> key to finish...");
  EXPECT_EQ(ending_status([] { end_process(kExitSuccess); }), kExitSuccess);
  EXPECT_EQ(console.text(), "* Press the <Enter> key to finish...\n");
}

TEST(EndHook, DiagnosticShowsControlCharactersAsQuestionMarks) {
  ConsoleCapture console;
  ::testing::internal::CaptureStderr();
  (void)ending_status([] {
    fail_unchecked(
        "kelm: cannot write to file a\x1b[2J\x07"
        "b\tc");
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kelm: cannot write to file a?[2J?b\tc\n");
}

// The console sent to `path` for the rest of a death test's child: standard output opened there
// (created or emptied), what the child held for it written before.
void console_to(const char* path) {
  std::fflush(stdout);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) std::_Exit(96);
  ::close(fd);
  reset_console();
}

// The console sent into a pipe whose reading end is closed.
void console_into_a_pipe_without_reader() {
  std::fflush(stdout);
  int ends[2];
  if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) std::_Exit(96);
  ::close(ends[0]);
  ::close(ends[1]);
  reset_console();
}

// What a run writes before its ending: console lines, some rewritten in place, each followed by
// a line of the report opened at `report`.
void console_and_report_lines(const std::string& report) {
  std::string name = report;
  if (open_output(kReport, name) != kStatusOk) std::_Exit(95);
  for (int k = 0; k < 200; ++k) {
    write_record(kConsole, (k % 4 == 0 ? " line " : "+* Function Value: ") + std::to_string(k));
    write_record(kReport, " report line " + std::to_string(k));
  }
}

// How a run whose console lost its output ends, and what standard error then holds (whole).
struct LostConsoleCase {
  const char* name;
  void (*ending)();
  const char* diagnostics;
};

void PrintTo(const LostConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleLostDeathTest : public ::testing::TestWithParam<LostConsoleCase> {};

// A console on a device that takes nothing (/dev/full): the run goes on to its ending, the
// report is whole, and the ending fails the run with the console's diagnostic once, however many
// writes failed and whatever status the run reached. Another file that lost its output has its
// own diagnostic first.
TEST_P(ConsoleLostDeathTest, TheReportIsWholeAndTheEndingFailsTheRunOnce) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const LostConsoleCase c = GetParam();
  TempDir dir;
  const std::string report = dir.file("report.out");
  EXPECT_EXIT(
      {
        console_to("/dev/full");
        console_and_report_lines(report);
        c.ending();
      },
      ::testing::ExitedWithCode(kExitUnchecked),
      c.diagnostics);
  const auto lines = crlf_lines(read_bytes(report));
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.back(), " report line 199");
}

// A second output file on /dev/full, its records in its buffer until the ending closes it.
constexpr int kOtherFile = 11;

void another_file_on_the_full_device() {
  std::string name = "/dev/full";
  if (open_output(kOtherFile, name) != kStatusOk) std::_Exit(94);
  write_record(kOtherFile, " a record that waits in the buffer");
}

INSTANTIATE_TEST_SUITE_P(
    Platform,
    ConsoleLostDeathTest,
    ::testing::Values(
        LostConsoleCase{"SuccessfulRun",
                        [] { end_process(kExitSuccess); },
                        "^kelm: cannot write to the console\n$"},
        LostConsoleCase{
            "FailedRun", [] { end_process(kExitFailed); }, "^kelm: cannot write to the console\n$"},
        LostConsoleCase{"FailureNotChecked",
                        [] { fail_unchecked("kelm: the scratch file cannot be written"); },
                        "^kelm: the scratch file cannot be written\n"
                        "kelm: cannot write to the console\n$"},
        LostConsoleCase{"AnotherFileLostAtItsClosing",
                        [] {
                          another_file_on_the_full_device();
                          end_process(kExitSuccess);
                        },
                        "^kelm: cannot write to file /dev/full\n"
                        "kelm: cannot write to the console\n$"},
        LostConsoleCase{"AnotherFileLostAtAWrite",
                        [] {
                          another_file_on_the_full_device();
                          const std::string line(1000, 'x');
                          for (int k = 0; k < 100; ++k) write_record(kOtherFile, line);
                          std::_Exit(93);  // the failed write ends the run
                        },
                        "^kelm: cannot write to file /dev/full\n"
                        "kelm: cannot write to the console\n$"}),
    [](const auto& c) { return std::string(c.param.name); });

// The console's last bytes lost only at the ending: the pending line's text fitted a limit on
// file sizes, its line end, which the ending writes, does not.
TEST(ConsoleNotWrittenDeathTest, ALineEndLostAtTheEndingFailsTheRun) {
  TempDir dir;
  const std::string console = dir.file("console.txt");
  const std::string text(1000, 'v');
  const rlimit limit{text.size(), text.size()};
  EXPECT_EXIT(
      {
        console_to(console.c_str());
        ignore_file_size_signal();
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(96);
        write_record(kConsole, " " + text);
        end_process(kExitSuccess);
      },
      ::testing::ExitedWithCode(kExitUnchecked),
      "^kelm: cannot write to the console\n$");
  EXPECT_EQ(read_bytes(console), text);
}

// A pipe whose reader has gone: with SIGPIPE ignored its writes fail as on a full disk, and the
// run ends as above; under SIGPIPE's default the signal ends the process at the first write.
TEST(ConsoleNotWrittenDeathTest, APipeWithoutReader) {
  EXPECT_EXIT(
      {
        console_into_a_pipe_without_reader();
        (void)std::signal(SIGPIPE, SIG_IGN);
        write_record(kConsole, " * Doing EFA...");
        write_record(kConsole, " * Done");
        end_process(kExitSuccess);
      },
      ::testing::ExitedWithCode(kExitUnchecked),
      "^kelm: cannot write to the console\n$");
  EXPECT_EXIT(
      {
        console_into_a_pipe_without_reader();
        (void)std::signal(SIGPIPE, SIG_DFL);
        write_record(kConsole, " * Doing EFA...");
        end_process(kExitSuccess);
      },
      ::testing::KilledBySignal(SIGPIPE),
      "^$");
}

// A console that takes every byte (a file with room, the null device on which a closed standard
// output is opened) ends the run with its own status and nothing on standard error.
TEST(ConsoleNotWrittenDeathTest, AConsoleThatTakesEveryByteChangesNothing) {
  TempDir dir;
  const std::string console = dir.file("console.txt");
  for (const std::string& path : {console, std::string("/dev/null")}) {
    for (const int status : {kExitSuccess, kExitFailed}) {
      EXPECT_EXIT(
          {
            console_to(path.c_str());
            write_record(kConsole, " * Doing EFA...");
            write_record(kConsole, "+* Done");
            end_process(status);
          },
          ::testing::ExitedWithCode(status),
          "^$")
          << path;
    }
  }
  EXPECT_EQ(read_bytes(console), "* Doing EFA...\r* Done\n");
}

// The ending forgets the loss once it has told of it: a harness whose end hook comes back for
// another run sees the next ending succeed, and the diagnostic only once.
TEST(ConsoleNotWrittenDeathTest, TheEndingForgetsTheLossItToldOf) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EXIT(
      {
        console_to("/dev/full");
        write_record(kConsole, " * Doing EFA...");
        if (ending_status([] { end_process(kExitSuccess); }) != kExitUnchecked) std::_Exit(5);
        end_process(kExitSuccess);
      },
      ::testing::ExitedWithCode(kExitSuccess),
      "^kelm: cannot write to the console\n$");
}

}  // namespace
}  // namespace kelm::platform
