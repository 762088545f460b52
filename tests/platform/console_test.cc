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

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class CarriageControl : public ::testing::TestWithParam<ControlCase> {};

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

TEST(Console, FreeFormatLineShowsWithoutItsLeadingBlank) {
  ConsoleCapture console;
  ListOut line;
  line << "* Enter input file name:";
  write_list(kConsole, line);
  EXPECT_EQ(console.text(), "* Enter input file name:");
}

TEST(Console, KeyboardReadLeavesTheCursorBehindThePromptAndEndsThatLine) {
  ConsoleCapture console;
  console.type({"answer", "second"});
  write_record(kConsole, " * Enter input file name:");
  std::string line;
  ASSERT_TRUE(read_keyboard_line(line));
  EXPECT_EQ(line, "answer");
  EXPECT_EQ(console.text(), "* Enter input file name:");
  // The typed line's Enter ended the prompt's line: no second line end.
  write_record(kConsole, " next");
  EXPECT_EQ(console.text(), "* Enter input file name:next");
  ASSERT_TRUE(read_keyboard_line(line));
  EXPECT_EQ(line, "second");
  EXPECT_FALSE(read_keyboard_line(line));
}

TEST(Console, KeyboardIsReadFreeFormat) {
  ConsoleCapture console;
  console.type({"  'my file.cmd'  other"});
  char buf[20];
  const ListTarget targets[] = {ListTarget::of(std::span<char>(buf, sizeof buf))};
  const ListResult r = read_list(kKeyboard, targets);
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(std::string(buf, sizeof buf), "my file.cmd         ");
}

}  // namespace
}  // namespace kelm::platform
