/*
 * Checks both directions of the command line. rebuild_command_line joins arguments into one
 * blank-padded line and quotes any argument that holds a blank, tab, comma, apostrophe, slash or
 * double quote, is empty, or starts with digits and a '*'. split_command_line reads such a line
 * back into the no-pause switch, the command name and the report name. The round-trip tests feed
 * one into the other, so an argument that one side quotes must come back whole from the other.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelm::driver {
namespace {

// Strips the trailing blanks of the padded line so the cases can state the line without its
// padding. The padding itself is checked here against kCommandLineLength.
std::string rebuilt(std::vector<std::string_view> args) {
  std::string line = rebuild_command_line(args);
  EXPECT_GE(line.size(), kCommandLineLength);
  // On an all-blank line, such as the one rebuilt from no arguments, find_last_not_of gives npos
  // and the helper returns an empty string instead of calling substr(0, npos + 1).
  const std::size_t end = line.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

// The name becomes the test's name through the instantiation lambda, so it must be a valid
// identifier and unique among the cases.
struct RebuildCase {
  const char* name;
  std::vector<std::string_view> args;
  std::string line;
};

class RebuildTest : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(RebuildTest, JoinsAndQuotes) { EXPECT_EQ(rebuilt(GetParam().args), GetParam().line); }

// Traced examples: say"hi" gets outer quotes and each inner quote doubled. 2*a.cmd is quoted
// because digits come before its star, while a*2, *b and 1x*c are left bare. In -nruns/a.cmd only
// the part after -n is quoted.
INSTANTIATE_TEST_SUITE_P(
    Arguments,
    RebuildTest,
    ::testing::Values(
        RebuildCase{"none", {}, ""},
        RebuildCase{"plain", {"a.cmd", "b.out"}, "a.cmd b.out"},
        RebuildCase{"slash", {"-n", "runs/a.cmd", "out/a.txt"}, "-n \"runs/a.cmd\" \"out/a.txt\""},
        RebuildCase{"blank", {"my job.cmd", "r"}, "\"my job.cmd\" r"},
        RebuildCase{"tab", {"a\tb"}, "\"a\tb\""},
        RebuildCase{"comma", {"a,b"}, "\"a,b\""},
        RebuildCase{"apostrophe", {"it's"}, "\"it's\""},
        RebuildCase{"double_quote", {"say\"hi\""}, "\"say\"\"hi\"\"\""},
        RebuildCase{"empty", {"", "b"}, "\"\" b"},
        RebuildCase{"repeat_count", {"2*a.cmd", "0*b"}, "\"2*a.cmd\" \"0*b\""},
        RebuildCase{"star_not_a_count", {"a*2", "*b", "1x*c"}, "a*2 *b 1x*c"},
        RebuildCase{"switch_glued_to_name", {"-nruns/a.cmd", "b"}, "-n\"runs/a.cmd\" b"},
        RebuildCase{"lone_dash", {"-", "a"}, "- a"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A 300-character argument comes back in full, with no cut at a fixed width.
TEST(RebuildCommandLine, NeverCutsALongLine) {
  const std::string name(300, 'x');
  EXPECT_EQ(rebuilt({name}), name);
}

struct SplitCase {
  const char* name;
  std::string line;
  bool no_pause;
  std::string command;
  std::string report;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, FindsSwitchAndNames) {
  const SplitCase& c = GetParam();
  const CommandLineNames names = split_command_line(c.line);
  EXPECT_EQ(names.no_pause, c.no_pause);
  EXPECT_EQ(names.command_name, c.command);
  EXPECT_EQ(names.report_name, c.report);
}

// A comma separates the names as a blank does, and a third word is dropped. A word with a leading
// dash sets no_pause even when glued to a name, as -xa.cmd shows. Apostrophes quote like double
// quotes, and a doubled quote inside quotes gives one quote.
INSTANTIATE_TEST_SUITE_P(
    Lines,
    SplitTest,
    ::testing::Values(
        SplitCase{"empty", "", false, "", ""},
        SplitCase{"blank", std::string(255, ' '), false, "", ""},
        SplitCase{"two_names", "a.cmd b.out", false, "a.cmd", "b.out"},
        SplitCase{"one_name", "a.cmd", false, "a.cmd", ""},
        SplitCase{"comma", "a.cmd,b.out", false, "a.cmd", "b.out"},
        SplitCase{"third_word_ignored", "a b c", false, "a", "b"},
        SplitCase{"switch", "-n a.cmd b.out", true, "a.cmd", "b.out"},
        SplitCase{"switch_alone", "-n", true, "", ""},
        SplitCase{"switch_glued", "-xa.cmd b.out", true, "a.cmd", "b.out"},
        SplitCase{"quoted", "\"my job.cmd\" out.txt", false, "my job.cmd", "out.txt"},
        SplitCase{
            "quoted_slash", "-n \"runs/a.cmd\" \"out/a.txt\"", true, "runs/a.cmd", "out/a.txt"},
        SplitCase{"doubled_quote", "\"a\"\"b\" c", false, "a\"b", "c"},
        SplitCase{"apostrophes", "'x y' z", false, "x y", "z"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The arguments hold a blank, a comma, a slash, an apostrophe and double quotes, so each quoting
// rule has to be undone by the split.
TEST(SplitCommandLine, RoundTripsEveryArgumentWhole) {
  const std::vector<std::string_view> args = {"-n", "dir one/job,1.cmd", "it's \"here\"/r.txt"};
  const CommandLineNames names = split_command_line(rebuild_command_line(args));
  EXPECT_TRUE(names.no_pause);
  EXPECT_EQ(names.command_name, "dir one/job,1.cmd");
  EXPECT_EQ(names.report_name, "it's \"here\"/r.txt");
}

// Quoting keeps 3*job.cmd and 12* whole on the way back.
TEST(SplitCommandLine, RoundTripsNamesThatLookLikeRepeatCounts) {
  const std::vector<std::string_view> args = {"3*job.cmd", "12*"};
  const CommandLineNames names = split_command_line(rebuild_command_line(args));
  EXPECT_EQ(names.command_name, "3*job.cmd");
  EXPECT_EQ(names.report_name, "12*");
}

// kMaxNameLength limits nothing on this path, and the longer name survives the round trip whole.
TEST(SplitCommandLine, KeepsANameLongerThanTheLimitWhole) {
  const std::string name(kMaxNameLength + 20, 'y');
  const std::vector<std::string_view> args = {name, "r"};
  const CommandLineNames names = split_command_line(rebuild_command_line(args));
  EXPECT_EQ(names.command_name, name);
  EXPECT_EQ(names.report_name, "r");
}

}  // namespace
}  // namespace kelm::driver
