// Temporary files: made without a name in the folder that TMPDIR names when a file can be made
// there, else in /tmp; the scratch file of raw cases among them.

#include "platform/temporary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/scratch.h"
#include "tests/platform/test_files.h"

namespace kelm::platform {
namespace {

using kelm::testing::EnvironmentSetting;
using kelm::testing::folder_of_open_file;
using kelm::testing::open_files_shown;
using kelm::testing::unnamed_open_files_in;
using kelm::testsupport::TempDir;
using kelm::testsupport::write_bytes;

// A file made where TMPDIR points is there, open, with no name in the folder.
TEST(TemporaryFiles, AreMadeWithoutANameInTheFolderThatTmpdirNames) {
  if (!open_files_shown()) GTEST_SKIP() << "the system does not show the open files";
  const TempDir dir;
  for (const std::string& named : {dir.path().string(), dir.path().string() + "/"}) {
    const EnvironmentSetting tmpdir("TMPDIR", named);
    const int fd = open_temporary_file();
    ASSERT_GE(fd, 0) << named;
    EXPECT_EQ(folder_of_open_file(fd), std::filesystem::canonical(dir.path())) << named;
    EXPECT_EQ(unnamed_open_files_in(dir.path()), 1) << named;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << named;
    ::close(fd);
  }
}

// TMPDIR unset, empty, naming nothing or naming a file that is not a folder: the file is made in
// /tmp.
TEST(TemporaryFiles, AreMadeInTmpWhenTmpdirNamesNoFolder) {
  if (!open_files_shown()) GTEST_SKIP() << "the system does not show the open files";
  const TempDir dir;
  write_bytes(dir.path() / "plain", "not a folder");
  const std::vector<std::optional<std::string>> settings{
      std::nullopt, "", (dir.path() / "missing").string(), (dir.path() / "plain").string()};
  for (const std::optional<std::string>& setting : settings) {
    const EnvironmentSetting tmpdir("TMPDIR", setting);
    const int fd = open_temporary_file();
    ASSERT_GE(fd, 0) << setting.value_or("(unset)");
    EXPECT_EQ(folder_of_open_file(fd), std::filesystem::canonical("/tmp"))
        << setting.value_or("(unset)");
    ::close(fd);
  }
}

// TMPDIR naming a folder in which no file can be made (/proc takes none, not even from root): the
// file is made in /tmp, and so is the scratch file of raw cases, which then works as anywhere.
TEST(TemporaryFiles, AreMadeInTmpWhenNoFileCanBeMadeInTheFolderThatTmpdirNames) {
  if (!open_files_shown()) GTEST_SKIP() << "the system does not show the open files";
  const std::filesystem::path tmp = std::filesystem::canonical("/tmp");
  const EnvironmentSetting tmpdir("TMPDIR", "/proc");
  const int fd = open_temporary_file();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(folder_of_open_file(fd), tmp);
  ::close(fd);
  const int before = unnamed_open_files_in(tmp);
  scratch_open();
  EXPECT_EQ(unnamed_open_files_in(tmp), before + 1);
  const double values[2] = {0.25, -4.0};
  scratch_write(values, 2);
  scratch_rewind();
  double back[2] = {};
  scratch_read(back, 2);
  EXPECT_EQ(back[1], -4.0);
  scratch_close();
}

// The scratch file of raw cases is one of them: open in TMPDIR while the cases are in it, gone
// once it is closed.
TEST(TemporaryFiles, TheScratchFileIsMadeInTheFolderThatTmpdirNames) {
  if (!open_files_shown()) GTEST_SKIP() << "the system does not show the open files";
  const TempDir dir;
  const EnvironmentSetting tmpdir("TMPDIR", dir.path().string());
  scratch_open();
  EXPECT_EQ(unnamed_open_files_in(dir.path()), 1);
  const double values[3] = {1.5, -2.0, 3.25};
  scratch_write(values, 3);
  scratch_rewind();
  double back[3] = {};
  scratch_read(back, 3);
  EXPECT_EQ(back[2], 3.25);
  scratch_close();
  EXPECT_EQ(unnamed_open_files_in(dir.path()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kelm::platform
