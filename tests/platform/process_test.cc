#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

TEST(EndHook, IsCalledAfterEverythingIsClosed) {
  TempDir dir;
  std::string name = dir.file("report.out");
  ConsoleCapture console;
  ASSERT_EQ(open_output(kReport, name), kStatusOk);
  write_record(kReport, " text");
  write_record(kConsole, " pending line");
  scratch_open();
  set_end_hook(&throwing_hook);
  int status = -1;
  try {
    end_process(kExitFailed);
  } catch (const Ended& e) {
    status = e.status;
  }
  set_end_hook(nullptr);
  EXPECT_EQ(status, kExitFailed);
  EXPECT_FALSE(is_open(kReport));
  EXPECT_EQ(read_bytes(name), " text\r\n");
  EXPECT_EQ(console.text(), "pending line\n");
}

TEST(EndHook, FailUncheckedPassesItsStatus) {
  ConsoleCapture console;
  set_end_hook(&throwing_hook);
  int status = -1;
  ::testing::internal::CaptureStderr();
  try {
    fail_unchecked("kelm: test diagnostic");
  } catch (const Ended& e) {
    status = e.status;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  set_end_hook(nullptr);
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
  set_end_hook(&throwing_hook);
  try {
    end_process(kExitSuccess);
  } catch (const Ended&) {
  }
  set_end_hook(nullptr);
  EXPECT_EQ(console.text(), "* Press the <Enter> key to finish...\n");
}

TEST(EndHook, DiagnosticShowsControlCharactersAsQuestionMarks) {
  ConsoleCapture console;
  set_end_hook(&throwing_hook);
  ::testing::internal::CaptureStderr();
  try {
    fail_unchecked(
        "kelm: cannot write to file a\x1b[2J\x07"
        "b\tc");
  } catch (const Ended&) {
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  set_end_hook(nullptr);
  EXPECT_EQ(err, "kelm: cannot write to file a?[2J?b\tc\n");
}

}  // namespace
}  // namespace kelm::platform
