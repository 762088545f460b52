#pragma once

// Files for the tests: a fresh folder per test inside a folder of the test program's own,
// whole-file reads and writes, and the lines of a file the program wrote with CR LF line ends.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::testsupport {

namespace detail {

// The environment variable that gives a death test's child the name of its program's folder.
inline constexpr const char* kRunFolderVariable = "KELM_TEST_FOLDER";

// The folder of this test program's own: made under the system's temporary folder on first use
// (a fresh name, so that two copies of a program running at once never share one) and removed
// with everything in it when the program that made it ends. Its name goes to the environment,
// where the child of a death test that runs the program again (the "threadsafe" style) finds it
// and takes the same folder; a forked child shares it anyway. Only the process that made the
// folder removes it.
class RunFolder {
 public:
  static const RunFolder& get() {
    static const RunFolder folder;
    return folder;
  }
  const std::filesystem::path& path() const { return path_; }
  // True in the process that made the folder, false in a death test's child.
  bool own() const { return maker_ == ::getpid(); }

  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

 private:
  RunFolder() {
    const char* given = std::getenv(kRunFolderVariable);
    if (given != nullptr && *given != '\0' && !GTEST_FLAG_GET(internal_run_death_test).empty()) {
      path_ = given;
      return;
    }
    std::string name = (std::filesystem::temp_directory_path() / "kelm_tests_XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      std::perror("kelm tests: cannot make a temporary folder");
      std::abort();
    }
    path_ = name;
    maker_ = ::getpid();
    ::setenv(kRunFolderVariable, name.c_str(), 1);
  }
  ~RunFolder() {
    if (!own()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::filesystem::path path_;
  ::pid_t maker_ = -1;
};

// The number of folders made during the current test, set back to 0 when a test starts, so
// that a death test's child, which runs the test again from its start, names them as the test
// did.
inline int& folders_of_this_test() {
  static int count = 0;
  return count;
}

class FolderCountReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { folders_of_this_test() = 0; }
};

inline const bool kFolderCountResetInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FolderCountReset);
  return true;
}();

}  // namespace detail

// A fresh folder for one test, inside the test program's own folder (above), removed at the
// end of the test. It is named after the test and the number of folders the test made before
// it; a death test's child gets the very folder of the test it runs in.
class TempDir {
 public:
  TempDir() {
    const detail::RunFolder& run = detail::RunFolder::get();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                       : std::string("outside_tests");
    // Test names are identifiers joined by '/' and '.': with '/' as '-' no two share a folder.
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    name += "." + std::to_string(++detail::folders_of_this_test());
    path_ = run.path() / name;
    own_ = run.own();
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    if (!own_) return;  // a death test's child: the test's own process removes the folder
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  bool own_ = true;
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
