/*
 * Checks the fixed-width text conversions: int2str writes an integer left-justified into a
 * character field, str2int reads an integer back, and popstr2num and popstr2str take the first
 * blank-separated word off a line. Each routine returns true when it has trouble. The expected
 * fields show that a number too wide for its field becomes a single star followed by blanks. The
 * pop routines move what is left of the line to the left and fill its end with blanks, so
 * consecutive calls walk a line word by word.
 */
#include "utilities/modcnvtype.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "utilities/text.h"

namespace kelm::util {
namespace {

// One parameterised case: the value written into a five-character field, the field expected
// afterwards and the expected trouble flag.
struct Int2StrCase {
  std::int32_t value;
  const char* text;  // the 5-character result
  bool trouble;
};

void PrintTo(const Int2StrCase& c, std::ostream* os) { *os << c.value; }

class Int2Str : public ::testing::TestWithParam<Int2StrCase> {};

TEST_P(Int2Str, LeftJustifiedOrStar) {
  // The field starts filled with other characters, so each case also shows that every position is
  // overwritten, the unused ones with blanks.
  Text<5> text("junk!");
  EXPECT_EQ(int2str(GetParam().value, text), GetParam().trouble);
  EXPECT_EQ(text.view(), GetParam().text);
}

// 12345 exactly fills five positions. 123456 and -12345 need six, because the minus takes a
// position, so they become a star with trouble. -1234 fits exactly.
INSTANTIATE_TEST_SUITE_P(FiveCharacters,
                         Int2Str,
                         ::testing::Values(Int2StrCase{7, "7    ", false},
                                           Int2StrCase{-42, "-42  ", false},
                                           Int2StrCase{0, "0    ", false},
                                           Int2StrCase{12345, "12345", false},
                                           Int2StrCase{123456, "*    ", true},
                                           Int2StrCase{-12345, "*    ", true},
                                           Int2StrCase{-1234, "-1234", false}));

TEST(Int2Str, ExtremeValuesAndOtherLengths) {
  Text<11> wide;
  // The most negative 32-bit value needs eleven characters with its sign, so it exactly fills this
  // field. In the ten-character field below, the same value reports trouble.
  EXPECT_FALSE(int2str(std::numeric_limits<std::int32_t>::min(), wide));
  EXPECT_EQ(wide.view(), "-2147483648");
  EXPECT_FALSE(int2str(std::numeric_limits<std::int32_t>::max(), wide));
  EXPECT_EQ(wide.view(), "2147483647 ");
  Text<10> narrow;
  EXPECT_TRUE(int2str(std::numeric_limits<std::int32_t>::min(), narrow));
  EXPECT_EQ(narrow.view(), "*         ");
  Text<1> one;
  EXPECT_TRUE(int2str(10, one));
  EXPECT_EQ(one.view(), "*");
  // An empty span has no room even for the star, and it still reports trouble.
  EXPECT_TRUE(int2str(5, std::span<char>()));
  // The default labels: "Var" followed by the number.
  Text<5> digits;
  EXPECT_FALSE(int2str(12, digits));
  // Builds a default label from the trimmed digits. The expected view shows the label padded with
  // blanks to eight characters.
  const Label label(std::string("Var") + std::string(digits.trimmed()));
  EXPECT_EQ(label.view(), "Var12   ");
}

struct Str2IntCase {
  const char* text;
  std::int32_t value;
  bool trouble;
};

void PrintTo(const Str2IntCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Str2Int : public ::testing::TestWithParam<Str2IntCase> {};

TEST_P(Str2Int, RightToLeft) {
  // The starting 77 shows that the result is written on every call: each case with trouble expects
  // 0, not the old value.
  std::int32_t value = 77;
  EXPECT_EQ(str2int(GetParam().text, value), GetParam().trouble);
  EXPECT_EQ(value, GetParam().value);
}

// Trailing blanks are ignored. A leading or embedded blank, a plus sign, a point, an exponent or a
// tab is trouble. Empty or blank text gives 0 without trouble. Reading from the right, a minus
// negates what has been summed so far: "1-2" gives -2 + 10 = 8, and "--5" gives 5. Leading zeros
// never overflow, while a value outside the 32-bit range is trouble.
INSTANTIATE_TEST_SUITE_P(
    Texts,
    Str2Int,
    ::testing::Values(Str2IntCase{"5    ", 5, false},
                      Str2IntCase{" 5", 0, true},
                      Str2IntCase{"-45", -45, false},
                      Str2IntCase{"007", 7, false},
                      Str2IntCase{"+5", 0, true},
                      Str2IntCase{"5.0", 0, true},
                      Str2IntCase{"1E3", 0, true},
                      Str2IntCase{"1\t", 0, true},
                      Str2IntCase{"1-2", 8, false},
                      Str2IntCase{"-", 0, false},
                      Str2IntCase{"--5", 5, false},
                      Str2IntCase{"", 0, false},
                      Str2IntCase{"     ", 0, false},
                      Str2IntCase{"12 34", 0, true},
                      Str2IntCase{"2147483647", 2147483647, false},
                      Str2IntCase{"-2147483648", std::numeric_limits<std::int32_t>::min(), false},
                      Str2IntCase{"2147483648", 0, true},
                      Str2IntCase{"-2147483649", 0, true},
                      Str2IntCase{"99999999999", 0, true},
                      Str2IntCase{"00000000000000000000000012", 12, false},
                      Str2IntCase{"10000000000000000000000000", 0, true},
                      Str2IntCase{"1-9999999999", 0, true}));

// popstr2num and popstr2str on a 20-character line.
using Line = Text<20>;

// One case: the line before the call, the expected value and trouble flag, and the line expected
// after the call.
struct PopNumCase {
  const char* before;
  double value;
  bool trouble;
  const char* after;
};

void PrintTo(const PopNumCase& c, std::ostream* os) { *os << '"' << c.before << '"'; }

class PopStr2Num : public ::testing::TestWithParam<PopNumCase> {};

TEST_P(PopStr2Num, TakesTheFirstWord) {
  Line line(GetParam().before);
  double value = 99.0;
  EXPECT_EQ(popstr2num(line, value), GetParam().trouble);
  EXPECT_EQ(value, GetParam().value);
  EXPECT_EQ(line, GetParam().after);
}

// The leading blanks, the word and one following blank are removed, so "  -1.25   2" leaves "  2".
// On trouble the value is 0 and only the leading blanks go. A minus after the point takes a
// decimal place without adding to the sum, so "1.-5" gives 1 + 0/10 + 5/100 = 1.05. A lone point
// gives 0. An exponent, a plus sign, a comma or a second point is trouble.
INSTANTIATE_TEST_SUITE_P(Words,
                         PopStr2Num,
                         ::testing::Values(PopNumCase{"  -1.25   2", -1.25, false, "  2"},
                                           PopNumCase{"2", 2.0, false, ""},
                                           PopNumCase{"12 x", 12.0, false, "x"},
                                           PopNumCase{"-3", -3.0, false, ""},
                                           PopNumCase{"0.5", 0.5, false, ""},
                                           PopNumCase{"-0.5", -0.5, false, ""},
                                           PopNumCase{"-00.5", -0.5, false, ""},
                                           PopNumCase{"-.5", -0.5, false, ""},
                                           PopNumCase{".5", 0.5, false, ""},
                                           PopNumCase{"5.", 5.0, false, ""},
                                           PopNumCase{"-1.5", -1.5, false, ""},
                                           PopNumCase{".", 0.0, false, ""},
                                           PopNumCase{"1.-5", 1.05, false, ""},
                                           PopNumCase{"1.2.3 x", 0.0, true, "1.2.3 x"},
                                           PopNumCase{"  1.0E-6 x", 0.0, true, "1.0E-6 x"},
                                           PopNumCase{"+5", 0.0, true, "+5"},
                                           PopNumCase{"1,5", 0.0, true, "1,5"},
                                           PopNumCase{"", 0.0, false, ""},
                                           PopNumCase{"   ", 0.0, false, ""},
                                           PopNumCase{"99999999999.5", 0.0, true, "99999999999.5"},
                                           PopNumCase{"0.25 0.75", 0.25, false, "0.75"}));

TEST(PopStr2Num, AWordEndingAtTheLastPositionLeavesTheTextBlank) {
  // Seventeen blanks and a three-character word fill all twenty positions, so nothing follows the
  // word.
  Line line("                 1.5");
  double value = 0.0;
  EXPECT_FALSE(popstr2num(line, value));
  EXPECT_EQ(value, 1.5);
  EXPECT_TRUE(line.is_blank());
  Line full("12345678901234567890");
  // Twenty digits exceed the ten-digit limit of the whole part.
  EXPECT_TRUE(popstr2num(full, value)) << "more than ten digits";
  Line almost("1234567 9          x");
  EXPECT_FALSE(popstr2num(almost, value));
  EXPECT_EQ(value, 1234567.0);
  EXPECT_EQ(almost, "9          x");
}

TEST(PopStr2Num, ConsecutiveCallsWalkTheLine) {
  Line line("  -1.25   2");
  double first = 0.0;
  double second = 0.0;
  EXPECT_FALSE(popstr2num(line, first));
  EXPECT_FALSE(popstr2num(line, second));
  EXPECT_EQ(first, -1.25);
  EXPECT_EQ(second, 2.0);
  EXPECT_TRUE(line.is_blank());
}

TEST(PopStr2Num, FractionIsSummedDigitByDigit) {
  // Each digit adds d / 10^k to the sum, held as an 8-byte real.
  Line line("0.123");
  double value = 0.0;
  EXPECT_FALSE(popstr2num(line, value));
  // The comparison is exact, so the expected sum is built by adding the digits in order from the
  // point outward.
  EXPECT_EQ(value, 1.0 / 10.0 + 2.0 / 100.0 + 3.0 / 1000.0);
  Line negative("-2.75");
  EXPECT_FALSE(popstr2num(negative, value));
  // The fraction is summed on its own and then taken from the negative whole part.
  EXPECT_EQ(value, -2.0 - (7.0 / 10.0 + 5.0 / 100.0));
}

TEST(PopStr2Str, TakesTheFirstWord) {
  struct Case {
    const char* before;
    const char* word;
    bool trouble;
    const char* after;
  };
  // A tab counts as part of a word. A word longer than the eight-character target is cut and
  // reported as trouble, but it is still removed from the line whole. A word of exactly eight
  // characters is not trouble.
  const Case cases[] = {
      {"  TITLE  My run", "TITLE", false, " My run"},
      {"STOP", "STOP", false, ""},
      {"ab\tc d", "ab\tc", false, "d"},
      {"", "", false, ""},
      {"     ", "", false, ""},
      {"123456789 rest", "12345678", true, "rest"},
      {"                  ab", "ab", false, ""},
      {"12345678 x", "12345678", false, "x"},
  };
  for (const Case& c : cases) {
    Line line(c.before);
    // The target starts full, so every case also shows that the leftover positions are blanked.
    Text<8> word("previous");
    EXPECT_EQ(popstr2str(line, word), c.trouble) << c.before;
    EXPECT_EQ(word, c.word) << c.before;
    EXPECT_EQ(line, c.after) << c.before;
  }
}

TEST(PopStr2Str, LongWordIsCutAndRemovedWhole) {
  // Built in place: GCC 12 warns falsely about string + literal here.
  std::string text(30, 'k');
  text.append(" next");
  Text<40> line(text);
  Text<25> word;
  // The 30-character word is cut to the 25-character target. All of it and the blank after it
  // leave the line.
  EXPECT_TRUE(popstr2str(line, word));
  EXPECT_EQ(word.view(), std::string(25, 'k'));
  EXPECT_EQ(line, "next");
}

TEST(PopStr2Str, WorksOnPlainSpans) {
  std::string line = "DATAFILE  data.dat";
  char word[10];
  EXPECT_FALSE(popstr2str(line, std::span<char>(word, sizeof word)));
  // The plain buffer gets the word followed by blanks up to its ten characters.
  EXPECT_EQ(std::string(word, sizeof word), "DATAFILE  ");
  // The string keeps its eighteen characters. Once the word and one blank are removed, the rest
  // moves left and the end is filled with blanks.
  EXPECT_EQ(line, " data.dat         ");
}

}  // namespace
}  // namespace kelm::util
