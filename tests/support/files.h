#pragma once

// Files for the tests: a fresh folder per test, whole-file reads and writes, and the lines of a
// file the program wrote with CR LF line ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::testsupport {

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

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The whole file (empty when it cannot be read).
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Whether the last line of a file must end with CR LF (a file written to its end), or may lack
// it (a file still being written, or one whose end the test does not check).
enum class LastLine { kMustEndWithCrLf, kMayLackCrLf };

// The lines of a file written with CR LF line ends, the ends removed. A last line without CR LF
// is kept; with kMustEndWithCrLf it also fails the test.
inline std::vector<std::string> crlf_lines(std::string_view bytes,
                                           LastLine last = LastLine::kMustEndWithCrLf) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) {
      if (last == LastLine::kMustEndWithCrLf) {
        ADD_FAILURE() << "last line without CR LF: " << bytes.substr(start);
      }
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace kelm::testsupport
