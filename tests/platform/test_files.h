#pragma once

// Console and keyboard redirection for tests that capture the console (the file helpers they
// use beside it are in tests/support/files.h).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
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

// Whether the system shows the process's open files (/proc/self/fd), which the helpers below read.
inline bool open_files_shown() { return std::filesystem::exists("/proc/self/fd"); }

// What the system shows of the open file `fd` (/proc/self/fd): its path, where a file without a
// name, or whose name was removed, shows in the folder it was made in with " (deleted)" after
// it; empty when unknown.
inline std::string shown_path_of_open_file(int fd) {
  std::error_code ec;
  const std::filesystem::path link =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : link.string();
}

// The folder that holds the open file `fd` as the system shows it; empty when unknown.
inline std::filesystem::path folder_of_open_file(int fd) {
  return std::filesystem::path(shown_path_of_open_file(fd)).parent_path();
}

// The process's open files without a name that were made in `folder`.
inline int unnamed_open_files_in(const std::filesystem::path& folder) {
  const std::filesystem::path wanted = std::filesystem::canonical(folder);
  constexpr std::string_view kRemoved = " (deleted)";
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string shown = shown_path_of_open_file(std::atoi(entry.path().filename().c_str()));
    if (shown.size() > kRemoved.size() && shown.ends_with(kRemoved) &&
        std::filesystem::path(shown).parent_path() == wanted) {
      ++count;
    }
  }
  return count;
}

// Sets an environment variable (nullopt: removes it) for the life of the object.
class EnvironmentSetting {
 public:
  EnvironmentSetting(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value);
  }
  ~EnvironmentSetting() { apply(old_); }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kelm::testing
