#pragma once

// Helpers for tests that write and read real files and capture the console: a fresh folder
// per test, whole-file reads and writes, and console and keyboard redirection.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_hooks.h"

namespace kelm::testing {

// A folder of its own under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::ostringstream name;
    name << "kelm_" << (info != nullptr ? info->name() : "test") << "_" << rd() << rd();
    std::string clean = name.str();
    for (char& c : clean) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / clean;
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The lines of a file written with CR LF line ends (each line must end with CR LF).
inline std::vector<std::string> crlf_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without CR LF: " << bytes.substr(start);
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Collects what the console writes while it lives; the keyboard gives the queued lines.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    bytes().clear();
    lines().clear();
    next() = 0;
    platform::reset_console();
    platform::set_console_sink(&sink);
    platform::set_keyboard_source(&source);
  }
  ~ConsoleCapture() {
    platform::set_console_sink(nullptr);
    platform::set_keyboard_source(nullptr);
    platform::reset_console();
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Lines the keyboard will give, in order; after them the keyboard input ends.
  void type(std::vector<std::string> keyboard_lines) {
    lines() = std::move(keyboard_lines);
    next() = 0;
  }
  const std::string& text() const { return bytes(); }

 private:
  static std::string& bytes() {
    static std::string b;
    return b;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static std::size_t& next() {
    static std::size_t n = 0;
    return n;
  }
  static void sink(std::string_view b) { bytes().append(b); }
  static bool source(std::string& line) {
    if (next() >= lines().size()) return false;
    line = lines()[next()++];
    return true;
  }
};

}  // namespace kelm::testing
