#pragma once

// Files for the data-preparation tests: a data file open on the input channel, a report open
// on the report channel, and the console redirected to a file inside death tests.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io.h"

namespace kelm::dataprep::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits a file written by the program into its lines (CR LF ends removed).
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A scratch directory with a data file on channel 8 and a report on channel 9; both are
// closed and the directory removed at the end of the test.
class RunFiles {
 public:
  explicit RunFiles(const std::string& data_text) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("kelm_dataprep_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    {
      std::ofstream out(data_path(), std::ios::binary);
      out << data_text;
    }
    std::string name = data_path().string();
    ok_ = platform::open_input(platform::kInputUnit, name) == 0;
    std::string report = report_path().string();
    ok_ = platform::open_output(platform::kReport, report) == 0 && ok_;
  }
  ~RunFiles() {
    platform::close_unit(platform::kInputUnit);
    platform::close_unit(platform::kReport);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  bool ok() const { return ok_; }
  std::filesystem::path data_path() const { return dir_ / "data.dat"; }
  std::filesystem::path report_path() const { return dir_ / "report.out"; }
  std::filesystem::path console_path() const { return dir_ / "console.txt"; }

  // The report as written so far (the report is flushed first).
  std::vector<std::string> report_lines() const {
    platform::flush_all();
    return split_lines(read_file(report_path()));
  }
  std::string console_text() const { return read_file(console_path()); }

  // Inside a death test: sends standard output (the console) to console_path().
  void capture_console() const {
    const int fd = ::open(console_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
  }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace kelm::dataprep::testing
