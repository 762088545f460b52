/*
 * Tests how records written to the console unit look on the captured terminal. The first character
 * of each record acts as carriage control and is not shown, and control bytes in the rest of the
 * text are shown as question marks, while the report file keeps every byte. It also checks how
 * keyboard reads treat a pending prompt line and that keyboard input can be read as a free-format
 * list. ConsoleCapture collects the console text and supplies the typed lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/listio.h"
#include "tests/platform/test_files.h"

namespace kelm::platform {
namespace {

using kelm::testing::ConsoleCapture;

struct ControlCase {
  const char* name;
  std::vector<std::string> records;
  std::string shown;  // bytes on the console before the run ends
};

// Gives Google Test the case name, so a failing parameter is reported by name instead of as raw
// bytes.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class CarriageControl : public ::testing::TestWithParam<ControlCase> {};

// A record's line end is written only when the next record's first character decides it: blank or
// any other character gives a new line, + a carriage return, 0 a blank line and 1 a form feed. The
// last record of each case therefore has no line end yet.
TEST_P(CarriageControl, FirstCharacterControlsTheLine) {
  ConsoleCapture console;
  for (const std::string& r : GetParam().records) write_record(kConsole, r);
  EXPECT_EQ(console.text(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Console,
    CarriageControl,
    ::testing::Values(
        ControlCase{"BlankStartsANewLineAndTheEndWaits", {" one", " two"}, "one\ntwo"},
        ControlCase{"AnyOtherCharacterStartsANewLine", {"xone", "*two"}, "one\ntwo"},
        ControlCase{"PlusOverwritesTheCurrentLine",
                    {" count 3", "+count 2", "+count 1"},
                    "count 3\rcount 2\rcount 1"},
        ControlCase{
            "PlusThenANewLine", {"+* Function Value: 1", " * Done"}, "* Function Value: 1\n* Done"},
        ControlCase{"ZeroLeavesABlankLineFirst", {" a", "0b"}, "a\n\nb"},
        ControlCase{"ZeroAsFirstLine", {"0b"}, "\nb"},
        ControlCase{"OneStartsANewPage", {" a", "1b"}, "a\n\fb"},
        ControlCase{"EmptyRecordIsAnEmptyLine", {" a", "", " b"}, "a\n\nb"},
        ControlCase{"ControlCharacterAloneIsAnEmptyLine", {" ", " a"}, "\na"},
        ControlCase{"TrailingBlanksAreShown", {" a  ", " b"}, "a  \nb"}),
    [](const auto& c) { return std::string(c.param.name); });

// A record's text reaches the terminal without control characters, whatever file or argument
// it came from; tab and the characters of a text (UTF-8 or an 8-bit encoding) pass.
struct ShownCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class ConsoleShows : public ::testing::TestWithParam<ShownCase> {};

// The leading blank is the carriage control, so only the text's own bytes are checked.
TEST_P(ConsoleShows, ControlCharactersAsQuestionMarks) {
  ConsoleCapture console;
  write_record(kConsole, " " + GetParam().text);
  EXPECT_EQ(console.text(), GetParam().shown);
}

// A UTF-8 encoded C1 control becomes one question mark for its two bytes, and a lone byte from
// 0x80 to 0x9F also becomes ?, while 8-bit letters and other UTF-8 text pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Console,
    ConsoleShows,
    ::testing::Values(ShownCase{"EscapeSequence",
                                "a\x1b[2J\x1b]0;title\x07"
                                "b",
                                "a?[2J?]0;title?b"},
                      ShownCase{"CarriageReturnBackspaceFormFeed", "a\rb\bc\fd\ne", "a?b?c?d?e"},
                      ShownCase{"NulAndDelete", std::string("a\0b\x7f", 4), "a?b?"},
                      ShownCase{"TabIsKept", "a\tb", "a\tb"},
                      ShownCase{"Utf8C1Control",
                                "a\xc2\x9b"
                                "31mb\xc2\x85",
                                "a?31mb?"},
                      ShownCase{"Utf8TextIsKept",
                                "M\xc3\xbcller \xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80",
                                "M\xc3\xbcller \xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80"},
                      ShownCase{"SingleByteC1Control",
                                "a\x9b"
                                "31m\x80",
                                "a?31m?"},
                      ShownCase{
                          "EightBitLettersAreKept", "M\xfcller \xe9t\xe9", "M\xfcller \xe9t\xe9"},
                      ShownCase{"CutSequenceAtTheEnd", "a\xe2\x82", "a\xe2?"}),
    [](const auto& c) { return std::string(c.param.name); });

// Only the first character is control: escape bytes after + and 0 are still replaced, while +
// still returns the carriage and 0 still leaves a blank line.
TEST(Console, CarriageControlIsNotAffected) {
  ConsoleCapture console;
  write_record(kConsole, " count\x1b 2");
  write_record(kConsole, "+count\x1b 1");
  write_record(kConsole, "0\x1b");
  EXPECT_EQ(console.text(), "count? 2\rcount? 1\n\n?");
}

TEST(Console, ReportFileKeepsEveryByte) {
  testsupport::TempDir dir;
  std::string name = dir.file("report.out");
  ASSERT_EQ(open_output(kReport, name), kStatusOk);
  // The length 15 is given so that the embedded NUL stays in the string.
  const std::string text("a\x1b[2J\x07\r\b\0\x7f\xc2\x9b\x9b\tz", 15);
  write_record(kReport, text);
  close_unit(kReport);
  EXPECT_EQ(testsupport::read_bytes(name), text + "\r\n");
}

TEST(Console, FreeFormatLineShowsWithoutItsLeadingBlank) {
  ConsoleCapture console;
  ListOut line;
  line << "* Enter input file name:";
  write_list(kConsole, line);
  EXPECT_EQ(console.text(), "* Enter input file name:");
}

TEST(Console, KeyboardReadLeavesTheCursorBehindThePromptAndEndsThatLine) {
  ConsoleCapture console;
  // Two lines are queued for the keyboard; the third read finds none and returns false.
  console.type({"answer", "second"});
  write_record(kConsole, " * Enter input file name:");
  std::string line;
  ASSERT_TRUE(read_keyboard_line(line));
  EXPECT_EQ(line, "answer");
  // Before the next record, the prompt shows with no line end after it.
  EXPECT_EQ(console.text(), "* Enter input file name:");
  // The typed line's Enter ended the prompt's line: no second line end.
  write_record(kConsole, " next");
  EXPECT_EQ(console.text(), "* Enter input file name:next");
  ASSERT_TRUE(read_keyboard_line(line));
  EXPECT_EQ(line, "second");
  EXPECT_FALSE(read_keyboard_line(line));
}

// No Enter ends the prompt's line when the keyboard input ends: the next line begins a new one.
TEST(Console, EndOfKeyboardInputLeavesThePromptsLineOpen) {
  ConsoleCapture console;  // the keyboard gives no line
  write_record(kConsole, " * Press the <Enter> key to finish...");
  std::string line;
  EXPECT_FALSE(read_keyboard_line(line));
  write_record(kConsole, " next");
  EXPECT_EQ(console.text(), "* Press the <Enter> key to finish...\nnext");
}

TEST(Console, KeyboardIsReadFreeFormat) {
  ConsoleCapture console;
  console.type({"  'my file.cmd'  other"});
  char buf[20];
  const ListTarget targets[] = {ListTarget::of(std::span<char>(buf, sizeof buf))};
  // The quoted name keeps its inner blank and is padded with blanks to the 20-byte target; 'other'
  // is left unread because there is only one target.
  const ListResult r = read_list(kKeyboard, targets);
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(std::string(buf, sizeof buf), "my file.cmd         ");
}

}  // namespace
}  // namespace kelm::platform
