#pragma once

// Captures what a routine writes to the report channel: opens a temporary report file,
// and returns its lines (CR LF line ends removed) when done.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io.h"

namespace kelm::extraction::testing_support {

class ReportCapture {
 public:
  explicit ReportCapture(const std::string& tag) {
    path_ = ::testing::TempDir() + "kelm_extraction_" + tag + ".out";
    std::string name = path_;
    EXPECT_EQ(platform::open_output(platform::kReport, name), 0);
  }
  ~ReportCapture() {
    platform::close_unit(platform::kReport);
    std::remove(path_.c_str());
  }

  // Closes the report and returns its lines.
  std::vector<std::string> lines() {
    platform::close_unit(platform::kReport);
    return read_lines(path_);
  }

  const std::string& path() const { return path_; }

  static std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
      const std::size_t end = all.find("\r\n", start);
      if (end == std::string::npos) {
        out.push_back(all.substr(start));
        break;
      }
      out.push_back(all.substr(start, end - start));
      start = end + 2;
    }
    return out;
  }

 private:
  std::string path_;
};

}  // namespace kelm::extraction::testing_support
