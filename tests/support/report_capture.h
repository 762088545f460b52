#pragma once

// Captures what a routine writes to the report channel: opens a temporary report file, and
// returns its lines (CR LF line ends removed) when done. Also the lines that a report shows
// for a boxed heading.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/io.h"
#include "tests/support/files.h"

namespace kelm::testsupport {

class ReportCapture {
 public:
  // The file is named after the tag, in a folder of the capture's own.
  explicit ReportCapture(const std::string& tag) : path_(dir_.file(tag + ".out")) {
    std::string name = path_;
    EXPECT_EQ(platform::open_output(platform::kReport, name), 0);
  }
  ~ReportCapture() { platform::close_unit(platform::kReport); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // Closes the report and returns its lines.
  std::vector<std::string> lines() {
    platform::close_unit(platform::kReport);
    return read_lines(path_);
  }

  // The lines of a file written with CR LF line ends (a last line without one is kept).
  static std::vector<std::string> read_lines(const std::string& path) {
    return crlf_lines(read_bytes(path), LastLine::kMayLackCrLf);
  }

 private:
  TempDir dir_;
  std::string path_;
};

// The three lines of a boxed heading.
inline std::vector<std::string> box(const std::string& text) {
  const std::string rule = " o" + std::string(text.size() + 2, '=') + "o";
  return {rule, " | " + text + " |", rule};
}

}  // namespace kelm::testsupport
