#pragma once

// Console and keyboard redirection for tests that capture the console (the file helpers they
// use beside it are in tests/support/files.h).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/console_hooks.h"
#include "tests/support/files.h"

namespace kelm::testing {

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
