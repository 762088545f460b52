/*
 * Tests the unit-numbered file layer: output files written as CR LF records, kept outputs that
 * stay untouched until empty_output, input files read as records or as single characters, reuse of
 * a unit, file identity through same_file, and the console prompt for a blank file name. Both open
 * calls take the name by reference; when it is blank they ask for one on the console and store the
 * typed name back into it. Writes to a unit that is not open are ignored and reads from one report
 * kStatusNotOpen, while a failed write or an ended keyboard ends the process.
 */
#include "platform/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/platform/test_files.h"

namespace kelm::platform {
namespace {

using kelm::testing::ConsoleCapture;
using testsupport::read_bytes;
using testsupport::TempDir;
using testsupport::write_bytes;

// Unit numbers used for the input and output files; the file-name prompts show them as UNIT 8 and
// UNIT 9.
constexpr int kUnit = 8;
constexpr int kOut = 9;

TEST(OutputFile, RecordsEndWithCrLfAndKeepEveryCharacter) {
  TempDir dir;
  std::string name = dir.file("report.out");
  ASSERT_EQ(open_output(kOut, name), kStatusOk);
  EXPECT_TRUE(is_open(kOut));
  const std::string long_line(5000, 'x');
  write_record(kOut, "  leading blanks, trailing blanks  ");
  write_record(kOut, "");
  write_record(kOut, "+0 1 are not control characters in a file\t");
  write_record(kOut, long_line);
  close_unit(kOut);
  EXPECT_FALSE(is_open(kOut));
  // Files get no carriage control: leading blanks, +, 0 and 1 are kept as written, an empty record
  // gives a bare CR LF, and a 5000-character record is not cut.
  EXPECT_EQ(read_bytes(name),
            "  leading blanks, trailing blanks  \r\n\r\n"
            "+0 1 are not control characters in a file\t\r\n" +
                long_line + "\r\n");
}

// Opening for output truncates: the old LF-ended contents are gone and only the new CR LF record
// remains.
TEST(OutputFile, OpeningEmptiesAnExistingFile) {
  TempDir dir;
  std::string name = dir.file("report.out");
  write_bytes(name, "old contents\n");
  ASSERT_EQ(open_output(kOut, name), kStatusOk);
  write_record(kOut, "new");
  close_unit(kOut);
  EXPECT_EQ(read_bytes(name), "new\r\n");
}

// An existing file opened to be kept receives nothing until it is emptied, so that an early
// ending leaves it as it was; a file that the opening created is written at once.
TEST(OutputFile, AKeptFileReceivesNothingUntilItIsEmptied) {
  TempDir dir;
  std::string old_name = dir.file("old.out");
  write_bytes(old_name, "line one of an earlier report\nline two\n");
  bool created = true;
  ASSERT_EQ(open_output_kept(kOut, old_name, created), kStatusOk);
  EXPECT_FALSE(created);
  write_record(kOut, "too early");
  // The flush shows that the record is held back, not merely buffered, because the old file is
  // still unchanged.
  flush_all();
  EXPECT_EQ(read_bytes(old_name), "line one of an earlier report\nline two\n");
  // After the emptying the file holds only later records; the record written too early does not
  // appear.
  ASSERT_EQ(empty_output(kOut), kStatusOk);
  write_record(kOut, "new");
  close_unit(kOut);
  EXPECT_EQ(read_bytes(old_name), "new\r\n");

  std::string new_name = dir.file("new.out");
  // A file that did not exist is reported through created and is written without any emptying.
  ASSERT_EQ(open_output_kept(kOut, new_name, created), kStatusOk);
  EXPECT_TRUE(created);
  write_record(kOut, "first");
  close_unit(kOut);
  EXPECT_EQ(read_bytes(new_name), "first\r\n");
}

// A kept file that is not a regular file (a pipe) is left as it is by the emptying, which still
// ends the keeping: every record written after it comes out of the pipe.
TEST(OutputFile, AKeptPipeReceivesEveryRecordAfterTheEmptying) {
  TempDir dir;
  const std::string fifo = dir.file("report.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // The reading end opens and reads without waiting for a writer, so the test cannot hang; the
  // records fit in the smallest buffer a pipe has (one page), so no write waits for the reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  std::string name = fifo;
  bool created = true;
  ASSERT_EQ(open_output_kept(kOut, name, created), kStatusOk);
  EXPECT_FALSE(created);
  // The emptying succeeds on a pipe even though there is nothing to truncate.
  ASSERT_EQ(empty_output(kOut), kStatusOk);
  const std::vector<std::string> records = {" o======o", " | head |", "", std::string(1000, 'x')};
  std::string expected;
  for (const std::string& record : records) {
    write_record(kOut, record);
    expected += record + "\r\n";
  }
  // Closing the writer first lets the reader's loop stop at the end of the data; with O_NONBLOCK,
  // a read that finds nothing also ends the loop instead of waiting.
  close_unit(kOut);
  std::string got;
  char buffer[512];
  ssize_t k = 0;
  while ((k = ::read(reader, buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<std::size_t>(k));
  ::close(reader);
  EXPECT_EQ(got, expected);
}

TEST(OutputFile, TrailingBlanksOfTheNameAreNotPartOfIt) {
  TempDir dir;
  // Four trailing blanks are appended, yet the file is created under the trimmed name.
  std::string name = dir.file("padded.out") + "    ";
  ASSERT_EQ(open_output(kOut, name), kStatusOk);
  write_record(kOut, "x");
  close_unit(kOut);
  EXPECT_EQ(read_bytes(dir.file("padded.out")), "x\r\n");
}

TEST(OutputFile, FolderThatDoesNotExistFailsToOpen) {
  TempDir dir;
  std::string name = dir.file("missing/report.out");
  EXPECT_EQ(open_output(kOut, name), kStatusOpenFailed);
  EXPECT_FALSE(is_open(kOut));
}

// Unit 42 is never opened; writing, closing and flushing it must neither fail nor open it.
TEST(OutputFile, WritesToUnitsThatAreNotOpenAreIgnored) {
  write_record(42, "nowhere");
  close_unit(42);
  flush_all();
  EXPECT_FALSE(is_open(42));
}

TEST(InputFile, MissingFileOrFolderFailsToOpen) {
  TempDir dir;
  std::string missing = dir.file("none.dat");
  EXPECT_EQ(open_input(kUnit, missing), kStatusOpenFailed);
  // An empty file part names the directory itself, which cannot be opened as input.
  std::string folder = dir.file("");
  EXPECT_EQ(open_input(kUnit, folder), kStatusOpenFailed);
  EXPECT_FALSE(is_open(kUnit));
}

TEST(InputFile, IsOpenedForReadingOnly) {
  TempDir dir;
  std::string name = dir.file("in.dat");
  write_bytes(name, "a\n");
  ASSERT_EQ(open_input(kUnit, name), kStatusOk);
  // A write to an input unit is ignored, so the file's bytes stay as they were.
  write_record(kUnit, "must not reach the file");
  close_unit(kUnit);
  EXPECT_EQ(read_bytes(name), "a\n");
}

struct LineCase {
  const char* name;
  const char* bytes;
  std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class InputLines : public ::testing::TestWithParam<LineCase> {};

// Reads until the status is no longer kStatusOk; end of file must be the only way out and must
// repeat on a further read.
TEST_P(InputLines, ReadAsRecordsWithoutTheirEnds) {
  TempDir dir;
  std::string name = dir.file("in.dat");
  write_bytes(name, GetParam().bytes);
  ASSERT_EQ(open_input(kUnit, name), kStatusOk);
  std::vector<std::string> got;
  std::string line;
  int status = 0;
  while ((status = read_record(kUnit, line)) == kStatusOk) got.push_back(line);
  EXPECT_EQ(status, kStatusEof);
  EXPECT_EQ(got, GetParam().lines);
  EXPECT_EQ(read_record(kUnit, line), kStatusEof) << "end of file stays the end";
  close_unit(kUnit);
}

// LF and CR LF both end a record, a CR not followed by LF stays in the text, and a final record
// without an end still counts. A UTF-8 byte-order mark is dropped only as the file's first three
// bytes, and a file holding just the mark reads as one empty record.
INSTANTIATE_TEST_SUITE_P(
    Endings,
    InputLines,
    ::testing::Values(
        LineCase{"Lf", "one\ntwo\n", {"one", "two"}},
        LineCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
        LineCase{"Mixed", "one\r\ntwo\nthree\r\n", {"one", "two", "three"}},
        LineCase{"LastLineWithoutEnd", "one\ntwo", {"one", "two"}},
        LineCase{"EmptyLinesKept", "\n\r\nx\n\n", {"", "", "x", ""}},
        LineCase{"EmptyFile", "", {}},
        LineCase{"InnerCarriageReturnKept", "a\rb\n", {"a\rb"}},
        LineCase{"BlanksKept", "  a  \r\n", {"  a  "}},
        // A UTF-8 byte-order mark is skipped at the very start of the file only.
        LineCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBFone\r\ntwo\n", {"one", "two"}},
        LineCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", {""}},
        LineCase{"ByteOrderMarkOnceOnly", "\xEF\xBB\xBF\xEF\xBB\xBFz\n", {"\xEF\xBB\xBFz"}},
        LineCase{
            "ByteOrderMarkOfALaterLineKept", "one\n\xEF\xBB\xBFtwo\n", {"one", "\xEF\xBB\xBFtwo"}},
        LineCase{"PartOfAByteOrderMarkKept", "\xEF\xBBz\n", {"\xEF\xBBz"}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(InputFile, CharacterReadsStayWithinARecord) {
  TempDir dir;
  std::string name = dir.file("in.dat");
  write_bytes(name, "ab\n\nc");
  ASSERT_EQ(open_input(kUnit, name), kStatusOk);
  struct Step {
    int status;
    char c;
  };
  // Each record end gives kStatusEol with a blank character, once even for an empty record and
  // also for the last record without an LF; only after that comes kStatusEof.
  const std::vector<Step> expected = {{kStatusOk, 'a'},
                                      {kStatusOk, 'b'},
                                      {kStatusEol, ' '},
                                      {kStatusEol, ' '},  // the empty record
                                      {kStatusOk, 'c'},
                                      {kStatusEol, ' '},
                                      {kStatusEof, ' '}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    char c = '?';
    const int status = read_char(kUnit, c);
    EXPECT_EQ(status, expected[k].status) << "step " << k;
    if (status != kStatusEof) {
      EXPECT_EQ(c, expected[k].c) << "step " << k;
    }
  }
  close_unit(kUnit);
}

// Character reads, as the names of a data file are read, begin after a byte-order mark, and a
// file opened again on the unit has its own mark skipped.
TEST(InputFile, CharacterReadsBeginAfterAByteOrderMark) {
  TempDir dir;
  std::string name = dir.file("in.dat");
  write_bytes(name, "\xEF\xBB\xBFx\n");
  // The second pass opens the unit again without closing it, checking that the new file's mark is
  // skipped too.
  for (int opening = 0; opening < 2; ++opening) {
    ASSERT_EQ(open_input(kUnit, name), kStatusOk);
    char c = '?';
    EXPECT_EQ(read_char(kUnit, c), kStatusOk);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(read_char(kUnit, c), kStatusEol);
  }
  close_unit(kUnit);
}

TEST(InputFile, RecordReadAfterCharacterReadsTakesTheRestOfTheRecord) {
  TempDir dir;
  std::string name = dir.file("in.dat");
  write_bytes(name, "name rest of line\nnext\n");
  ASSERT_EQ(open_input(kUnit, name), kStatusOk);
  char c = 0;
  // Five character reads take "name " including its blank, so the record read returns what
  // follows.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(read_char(kUnit, c), kStatusOk);
  EXPECT_EQ(c, ' ');
  std::string line;
  ASSERT_EQ(read_record(kUnit, line), kStatusOk);
  EXPECT_EQ(line, "rest of line");
  ASSERT_EQ(read_record(kUnit, line), kStatusOk);
  EXPECT_EQ(line, "next");
  close_unit(kUnit);
}

TEST(InputFile, ReadsFromUnitsThatAreNotOpenReportIt) {
  std::string line;
  char c = 0;
  EXPECT_EQ(read_record(31, line), kStatusNotOpen);
  EXPECT_EQ(read_char(31, c), kStatusNotOpen);
}

TEST(InputFile, ReopeningAUnitStartsTheNewFile) {
  TempDir dir;
  std::string first = dir.file("a.dat");
  std::string second = dir.file("b.dat");
  write_bytes(first, "first\n");
  write_bytes(second, "second\n");
  ASSERT_EQ(open_input(kUnit, first), kStatusOk);
  // Opening a unit that is already open replaces its file, and reading starts at the new file's
  // first record.
  ASSERT_EQ(open_input(kUnit, second), kStatusOk);
  std::string line;
  ASSERT_EQ(read_record(kUnit, line), kStatusOk);
  EXPECT_EQ(line, "second");
  close_unit(kUnit);
}

// Files are compared, not names: a ./ path and trailing blanks still match, two files with equal
// contents do not, and a missing file matches nothing, not even itself.
TEST(SameFile, ComparesTheFilesNotTheNames) {
  TempDir dir;
  const std::string a = dir.file("a.dat");
  write_bytes(a, "x");
  write_bytes(dir.file("b.dat"), "x");
  EXPECT_TRUE(same_file(a, a));
  EXPECT_TRUE(same_file(a, dir.file("./a.dat")));
  EXPECT_TRUE(same_file(a + "   ", a));
  EXPECT_FALSE(same_file(a, dir.file("b.dat")));
  EXPECT_FALSE(same_file(a, dir.file("missing.dat")));
  EXPECT_FALSE(same_file(dir.file("missing.dat"), dir.file("missing.dat")));
}

TEST(FileNameRequest, BlankNameIsAskedForUntilALineIsTyped) {
  TempDir dir;
  const std::string path = dir.file("typed.dat");
  write_bytes(path, "content\n");
  ConsoleCapture console;
  // The empty and the all-blank typed lines are refused and the prompt repeats; the third line is
  // taken and stored in name.
  console.type({"", "   ", path});
  std::string name = "     ";
  ASSERT_EQ(open_input(kUnit, name), kStatusOk);
  EXPECT_EQ(name, path);
  EXPECT_EQ(console.text(),
            "Please enter file name\n UNIT 8:"
            "Please enter file name\n UNIT 8:"
            "Please enter file name\n UNIT 8:");
  close_unit(kUnit);
}

TEST(FileNameRequest, OutputUnitNumberIsShown) {
  TempDir dir;
  const std::string path = dir.file("typed.out");
  ConsoleCapture console;
  console.type({path});
  std::string name;
  ASSERT_EQ(open_output(kOut, name), kStatusOk);
  EXPECT_EQ(name, path);
  EXPECT_EQ(console.text(), "Please enter file name\n UNIT 9:");
  close_unit(kOut);
}

// The process must end with kExitUnchecked, and its error output must match the given text.
TEST(FileNameRequestDeathTest, EndOfKeyboardInputIsAnUncheckedFailure) {
  EXPECT_EXIT(
      {
        ConsoleCapture console;
        console.type({});
        std::string name;
        (void)open_input(kUnit, name);
      },
      ::testing::ExitedWithCode(kExitUnchecked),
      "keyboard input ended");
}

TEST(OutputFileDeathTest, AWriteThatFailsEndsTheRunAsAnUncheckedFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // /dev/full opens, but writes to it fail; the writes or the close must end the run with
  // kExitUnchecked before end_process is reached.
  EXPECT_EXIT(
      {
        std::string name = "/dev/full";
        if (open_output(kOut, name) != kStatusOk) std::exit(0);
        const std::string line(1000, 'x');
        for (int k = 0; k < 100; ++k) write_record(kOut, line);
        close_unit(kOut);
        end_process(kExitSuccess);
      },
      ::testing::ExitedWithCode(kExitUnchecked),
      "cannot write to file /dev/full");
}

}  // namespace
}  // namespace kelm::platform
