#pragma once

// Files for the data-preparation tests: a data file open on the input channel, a report open
// on the report channel, and the console redirected to a file inside death tests.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/io.h"
#include "tests/support/files.h"

namespace kelm::dataprep::testing {

// A scratch directory with a data file on channel 8 and a report on channel 9; both are
// closed and the directory removed at the end of the test.
class RunFiles {
 public:
  explicit RunFiles(const std::string& data_text) {
    testsupport::write_bytes(data_path(), data_text);
    std::string name = data_path().string();
    ok_ = platform::open_input(platform::kInputUnit, name) == 0;
    std::string report = report_path().string();
    ok_ = platform::open_output(platform::kReport, report) == 0 && ok_;
  }
  ~RunFiles() {
    platform::close_unit(platform::kInputUnit);
    platform::close_unit(platform::kReport);
  }
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  bool ok() const { return ok_; }
  std::filesystem::path data_path() const { return dir_.path() / "data.dat"; }
  std::filesystem::path report_path() const { return dir_.path() / "report.out"; }
  std::filesystem::path console_path() const { return dir_.path() / "console.txt"; }

  // The report as written so far (the report is flushed first).
  std::vector<std::string> report_lines() const {
    platform::flush_all();
    return testsupport::crlf_lines(testsupport::read_bytes(report_path()),
                                   testsupport::LastLine::kMayLackCrLf);
  }
  std::string console_text() const { return testsupport::read_bytes(console_path()); }

  // Inside a death test: sends standard output (the console) to console_path().
  void capture_console() const {
    const int fd = ::open(console_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
  }

 private:
  testsupport::TempDir dir_;
  bool ok_ = false;
};

}  // namespace kelm::dataprep::testing
