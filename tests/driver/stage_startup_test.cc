// The start of a run with real files: which file the report may be, when an existing report is
// emptied, and what the console shows of the names and lines it echoes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/run_state.h"
#include "driver/stages.h"
#include "platform/console_hooks.h"
#include "platform/process.h"
#include "tests/platform/test_files.h"

namespace kelm::driver {
namespace {

using kelm::testing::ConsoleCapture;
using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

constexpr const char* kData = "6 200\n1\n12345\n0\n0\n0\n1.0\n";
constexpr const char* kOldReport = "an earlier report\n";

// A folder with the data file, a hard link and a symbolic link to it, an earlier report and a
// subfolder.
struct Folder {
  TempDir dir;
  Folder() {
    write_bytes(dir.file("data.dat"), kData);
    std::filesystem::create_hard_link(dir.path() / "data.dat", dir.path() / "hard.dat");
    std::filesystem::create_symlink("data.dat", dir.path() / "soft.dat");
    write_bytes(dir.file("old.txt"), kOldReport);
    std::filesystem::create_directory(dir.path() / "sub");
  }
};

// Start-up, command file and report head as a run meets them; the command file names the data
// file by `datafile`, or, with `typed`, has no DATAFILE line and the name is typed at the
// request.
struct HeadRun {
  Next head = Next::kGoOn;
  int status = -1;
  std::string console;
};

HeadRun run_to_head(const Folder& f,
                    const std::string& report,
                    const std::string& datafile,
                    bool typed = false) {
  write_bytes(
      f.dir.file("job.cmd"),
      typed ? std::string("TITLE t\nSTOP\n") : "TITLE t\nDATAFILE " + datafile + "\nSTOP\n");
  const std::string command = f.dir.file("job.cmd");
  const char* argv[] = {"kelm", "-n", command.c_str(), report.c_str()};
  ConsoleCapture console;
  if (typed) console.type({datafile});
  RunState st;
  HeadRun r;
  EXPECT_EQ(start_up(st, 4, argv), Next::kGoOn);
  EXPECT_EQ(read_command_file(st), Next::kGoOn);
  r.head = write_report_head(st);
  r.status = common_exit(st);
  r.console = console.text();
  return r;
}

struct SameFileCase {
  const char* name;
  const char* report;    // in the folder
  const char* datafile;  // in the folder
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class DataFileIsTheReport : public ::testing::TestWithParam<SameFileCase> {};

// Refused before the report is emptied: the data keep every byte, and the console shows the file
// message for the data file's name with the reason. The same for a name that the command file
// gives and for one typed at the request.
TEST_P(DataFileIsTheReport, IsRefusedAndTheDataAreKept) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed at the request" : "given by DATAFILE");
    Folder f;
    const std::string datafile = f.dir.file(GetParam().datafile);
    const HeadRun r = run_to_head(f, f.dir.file(GetParam().report), datafile, typed);
    EXPECT_EQ(r.head, Next::kEndRun);
    EXPECT_EQ(r.status, platform::kExitFailed);
    EXPECT_EQ(read_bytes(f.dir.file("data.dat")), kData);
    EXPECT_NE(r.console.find("* Error when processing file: " + datafile +
                             "\n\n* The output file must not be the data file.\n\n"
                             "* KELM has encountered one or more errors.\n"),
              std::string::npos)
        << r.console;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    DataFileIsTheReport,
    ::testing::Values(SameFileCase{"SameName", "data.dat", "data.dat"},
                      SameFileCase{"DotPath", "data.dat", "./data.dat"},
                      SameFileCase{"PathThroughAFolder", "data.dat", "sub/../data.dat"},
                      SameFileCase{"HardLink", "data.dat", "hard.dat"},
                      SameFileCase{"SymbolicLinkAsData", "data.dat", "soft.dat"},
                      SameFileCase{"SymbolicLinkAsReport", "soft.dat", "data.dat"}),
    [](const auto& c) { return std::string(c.param.name); });

// Another data file: the existing report is emptied for the head, and the run goes on.
TEST(ReportHead, EmptiesAnExistingReportOnlyWhenItIsWritten) {
  Folder f;
  const HeadRun r = run_to_head(f, f.dir.file("old.txt"), f.dir.file("data.dat"));
  EXPECT_EQ(r.head, Next::kGoOn);
  EXPECT_EQ(r.status, platform::kExitSuccess);
  const std::string report = read_bytes(f.dir.file("old.txt"));
  EXPECT_EQ(report.rfind(" o-----", 0), 0u) << report;
  EXPECT_EQ(report.find("earlier"), std::string::npos);
  EXPECT_EQ(read_bytes(f.dir.file("data.dat")), kData);
}

// A run that ends before the head leaves an existing report as it was; a report the run created
// itself receives the closing heading.
TEST(StartUp, RunEndingBeforeTheHeadKeepsAnExistingReport) {
  Folder f;
  write_bytes(f.dir.file("job.cmd"), "TITLE no STOP line\n");
  for (const char* command : {"job.cmd", "missing.cmd"}) {
    for (const char* report : {"old.txt", "new.txt"}) {
      const std::string c = f.dir.file(command);
      const std::string o = f.dir.file(report);
      const char* argv[] = {"kelm", "-n", c.c_str(), o.c_str()};
      ConsoleCapture console;
      RunState st;
      if (start_up(st, 4, argv) == Next::kGoOn) {
        EXPECT_EQ(read_command_file(st), Next::kEndRun);
      }
      EXPECT_EQ(common_exit(st), platform::kExitFailed);
      if (std::string(report) == "old.txt") {
        EXPECT_EQ(read_bytes(o), kOldReport) << command;
      } else {
        EXPECT_EQ(read_bytes(o),
                  " o================o\r\n | KELM Completed |\r\n o================o\r\n")
            << command;
        std::filesystem::remove(o);
      }
    }
  }
}

// A whole run in a child process in `dir`, with the standard descriptors in `closed` closed
// and the others on files of the folder (the keyboard on an empty file); returns the report.
std::string report_of_run(const TempDir& dir, const std::vector<int>& closed) {
  std::filesystem::remove(dir.path() / "out.txt");
  const auto body = [&] {
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(97);
    const char* streams[] = {"keyboard.txt", "console.txt", "stderr.txt"};
    for (int fd = 0; fd <= 2; ++fd) {
      const int file = ::open(streams[fd], fd == 0 ? O_RDONLY | O_CREAT : O_WRONLY | O_CREAT, 0600);
      if (file < 0 || ::dup2(file, fd) != fd) std::_Exit(96);
      ::close(file);
    }
    for (int fd : closed) ::close(fd);
    platform::set_console_sink(nullptr);
    platform::set_keyboard_source(nullptr);
    const char* argv[] = {"kelm", "-n", "job.cmd", "out.txt"};
    (void)run(4, argv);
    std::_Exit(98);  // run ends the process
  };
  EXPECT_EXIT(
      body(), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) < 3; }, "");
  return read_bytes(dir.file("out.txt"));
}

// A closed standard output or standard error never becomes the report: the report of the run
// is the one with every stream open (the console transcript does not go into it, nor the
// diagnostic of the keyboard's end at the request for the data file's name).
TEST(StartUpDeathTest, AClosedStandardStreamIsNotTheReport) {
  for (const char* job : {"TITLE t\nDATAFILE data.dat\nSTOP\n", "TITLE t\nSTOP\n"}) {
    SCOPED_TRACE(job);
    TempDir dir;
    write_bytes(dir.file("job.cmd"), job);
    write_bytes(dir.file("data.dat"), kData);
    const std::string reference = report_of_run(dir, {});
    for (const std::vector<int>& closed :
         std::vector<std::vector<int>>{{0}, {1}, {2}, {1, 2}, {0, 1, 2}}) {
      SCOPED_TRACE("first closed: " + std::to_string(closed.front()) + ", " +
                   std::to_string(closed.size()) + " closed");
      EXPECT_EQ(report_of_run(dir, closed), reference);
    }
  }
}

// The echo of the command line shows a control character of an argument as "?".
TEST(StartUp, EchoShowsControlCharactersAsQuestionMarks) {
  TempDir dir;
  const std::string command = dir.file("a\x1b[2Jb.cmd");
  const std::string report = dir.file("out.txt");
  const char* argv[] = {"kelm", "-n", command.c_str(), report.c_str()};
  ConsoleCapture console;
  RunState st;
  EXPECT_EQ(start_up(st, 4, argv), Next::kEndRun);
  (void)common_exit(st);
  const std::string shown = console.text();
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.find("> KELM -n \"" + dir.file("a?[2Jb.cmd") + "\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("* Error when processing file: " + dir.file("a?[2Jb.cmd") + "\n"),
            std::string::npos)
      << shown;
}

}  // namespace
}  // namespace kelm::driver
