/*
 * Tests list-directed reading. read_list_text parses values from one string into a span of typed
 * targets and reports the status, how many targets were assigned and how many characters it used.
 * read_list does the same from an open unit, going on over records and dropping the rest of the
 * last record used. The parameterized cases cover separators, null items, slash, repeat counts,
 * quoted and unquoted text, integer and real syntax and ranges, and the end of the text. Targets
 * builds the target list from a kind string and afterward checks every value, including untouched
 * ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "platform/io.h"
#include "platform/listio.h"
#include "tests/support/files.h"

namespace kelm::platform {
namespace {

using testsupport::TempDir;
using testsupport::write_bytes;

// Targets described by letters: 'i' a 4-byte integer (starting at 99), 'r' a real (starting
// at -1), 't' a text of 6 characters (starting as "------"). Expected values are written as
// text: integers and reals in decimal, texts as their 6 characters.
class Targets {
 public:
  // The reads write through the targets into ints_, reals_ and texts_, so each vector is filled to
  // its final size before any target is taken from it and is never resized after. Every index has
  // a slot in all three, but only the slot of its kind is used.
  explicit Targets(std::string_view kinds) : kinds_(kinds) {
    ints_.assign(kinds.size(), 99);
    reals_.assign(kinds.size(), -1.0);
    texts_.assign(kinds.size(), std::string(6, '-'));
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      switch (kinds[k]) {
        case 'i':
          list_.push_back(ListTarget::of(ints_[k]));
          break;
        case 'r':
          list_.push_back(ListTarget::of(reals_[k]));
          break;
        default:
          // Each text gets a span of exactly six characters, so a longer value is cut and a
          // shorter one padded to six.
          list_.push_back(ListTarget::of(std::span<char>(texts_[k].data(), texts_[k].size())));
          break;
      }
    }
  }
  std::span<const ListTarget> list() const { return list_; }

  // Reals are compared exactly against the double that strtod gives for the expected text, so a
  // case such as 0.1 checks correct rounding, not closeness.
  void expect(const std::vector<std::string>& expected) const {
    ASSERT_EQ(expected.size(), kinds_.size());
    for (std::size_t k = 0; k < kinds_.size(); ++k) {
      switch (kinds_[k]) {
        case 'i':
          EXPECT_EQ(ints_[k], std::stol(expected[k])) << "item " << k + 1;
          break;
        case 'r':
          EXPECT_EQ(reals_[k], std::strtod(expected[k].c_str(), nullptr))
              << "item " << k + 1 << std::setprecision(17) << " got " << reals_[k];
          break;
        default:
          EXPECT_EQ(texts_[k], expected[k]) << "item " << k + 1;
          break;
      }
    }
  }

 private:
  std::string kinds_;
  std::vector<std::int32_t> ints_;
  std::vector<double> reals_;
  std::vector<std::string> texts_;
  std::vector<ListTarget> list_;
};

// Marks a case whose consumed count is not checked.
constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

struct ReadCase {
  const char* name;
  const char* text;
  const char* kinds;
  std::vector<std::string> values;
  int status;
  // Number of targets that received a value; targets left by a null item or never reached are not
  // counted.
  int assigned;
  // Characters used from the text, including the separator after the last item; kAny skips the
  // check.
  std::size_t consumed = kAny;
  // When set, a slash inside an unquoted word is part of the word instead of ending the read.
  bool slash_in_words = false;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadListText : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadListText, ValuesStatusAndCounts) {
  const ReadCase& c = GetParam();
  Targets targets(c.kinds);
  std::size_t consumed = 0;
  ListOptions options;
  options.slash_in_words = c.slash_in_words;
  const ListResult r = read_list_text(c.text, targets.list(), &consumed, options);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.assigned, c.assigned);
  if (c.consumed != kAny) {
    EXPECT_EQ(consumed, c.consumed);
  }
  targets.expect(c.values);
}

// A comma next to another comma, or at the start, is a null item that leaves its target unchanged
// and is not counted as assigned. Trailing nulls that reach the end of the text give kStatusEof,
// and values beyond the last target are ignored.
INSTANTIATE_TEST_SUITE_P(
    Separators,
    ReadListText,
    ::testing::Values(
        ReadCase{"Blanks", "  1   2  3", "iii", {"1", "2", "3"}, 0, 3},
        ReadCase{"Tabs", "1\t2 \t 3", "iii", {"1", "2", "3"}, 0, 3},
        ReadCase{"Commas", "1,2 , 3", "iii", {"1", "2", "3"}, 0, 3},
        ReadCase{"TwoCommasLeaveAnItem", "1,,3", "iii", {"1", "99", "3"}, 0, 2},
        ReadCase{"CommaWithBlanksBetween", "1, ,3", "iii", {"1", "99", "3"}, 0, 2},
        ReadCase{"LeadingCommaLeavesTheFirst", ",2,3", "iii", {"99", "2", "3"}, 0, 2},
        ReadCase{"TrailingCommasDoNotEndTheRead", "1,,", "iii", {"1", "99", "99"}, kStatusEof, 1},
        ReadCase{"ExtraValuesIgnored", "1 2 3 4", "ii", {"1", "2"}, 0, 2}),
    [](const auto& c) { return std::string(c.param.name); });

// A slash ends the read at once, and consumed counts up to and including it: in "1 / 3" that is
// three characters. With slash_in_words, a slash inside a word is kept, but one that starts an
// item or follows a number still ends the read. r*v repeats v r times, r* repeats a null, a repeat
// larger than the targets left is cut short, and a zero count is bad.
INSTANTIATE_TEST_SUITE_P(
    SlashAndRepeats,
    ReadListText,
    ::testing::Values(
        ReadCase{"SlashEndsTheRead", "1 / 3", "iii", {"1", "99", "99"}, 0, 1, 3},
        ReadCase{"SlashRightAfterAValue", "1/3", "iii", {"1", "99", "99"}, 0, 1, 2},
        ReadCase{"SlashFirst", "/", "ii", {"99", "99"}, 0, 0, 1},
        ReadCase{"SlashEndsAWord", "ab/cd", "tt", {"ab    ", "------"}, 0, 1, 3},
        ReadCase{"SlashInWordsWhenAsked", "a/b/c x", "tt", {"a/b/c ", "x     "}, 0, 2, 7, true},
        ReadCase{"SlashStartingAnItemStillEnds", "a /b", "tt", {"a     ", "------"}, 0, 1, 3, true},
        ReadCase{"SlashInWordsNotInNumbers", "1/ 2", "ii", {"1", "99"}, 0, 1, 2, true},
        ReadCase{"RepeatedValue", "3*7 8", "iiii", {"7", "7", "7", "8"}, 0, 4},
        ReadCase{"RepeatedReal", "2*0.5", "rr", {"0.5", "0.5"}, 0, 2},
        ReadCase{"RepeatedNull", "2* 5", "iii", {"99", "99", "5"}, 0, 1},
        ReadCase{"RepeatedNullThenComma", "2*,5", "iii", {"99", "99", "5"}, 0, 1},
        ReadCase{"RepeatBeyondTheTargets", "5*1", "ii", {"1", "1"}, 0, 2},
        ReadCase{"RepeatedText", "2*ab", "tt", {"ab    ", "ab    "}, 0, 2},
        ReadCase{"RepeatedQuotedText", "2*'a b'", "tt", {"a b   ", "a b   "}, 0, 2},
        ReadCase{"RepeatAcrossKinds", "2*4", "ir", {"4", "4"}, 0, 2},
        ReadCase{"ZeroRepeatIsBad", "0*4", "i", {"99"}, kStatusBadValue, 0},
        ReadCase{"StarInsideAWord", "a*b", "t", {"a*b   "}, 0, 1}),
    [](const auto& c) { return std::string(c.param.name); });

// Text targets are padded with blanks or cut to six characters. Quotes of either kind allow
// blanks, commas and slashes, a doubled quote stands for one, and the closing quote must be
// followed by a separator. An unclosed quote runs to the end of the text and gives kStatusEof with
// all four characters used, and a quoted value never reads as a number.
INSTANTIATE_TEST_SUITE_P(
    Texts,
    ReadListText,
    ::testing::Values(
        ReadCase{"UnquotedWordPadded", "abc", "t", {"abc   "}, 0, 1},
        ReadCase{"UnquotedWordCut", "abcdefghij", "t", {"abcdef"}, 0, 1},
        ReadCase{"Apostrophes", "'a b,c' x", "tt", {"a b,c ", "x     "}, 0, 2},
        ReadCase{"DoubleQuotes", "\"a/b\" x", "tt", {"a/b   ", "x     "}, 0, 2},
        ReadCase{"DoubledApostrophe", "'it''s'", "t", {"it's  "}, 0, 1},
        ReadCase{"DoubledDoubleQuote", "\"a\"\"b\"", "t", {"a\"b   "}, 0, 1},
        ReadCase{"OtherQuoteInside", "'say \"hi\"'", "t", {"say \"h"}, 0, 1},
        ReadCase{"EmptyQuoted", "'' x", "tt", {"      ", "x     "}, 0, 2},
        ReadCase{"NumberAsText", "12.5", "t", {"12.5  "}, 0, 1},
        ReadCase{"TextEndsAtComma", "ab,cd", "tt", {"ab    ", "cd    "}, 0, 2},
        ReadCase{"QuoteMustEndTheItem", "'ab'cd", "t", {"------"}, kStatusBadValue, 0},
        ReadCase{"UnclosedQuoteReachesTheEnd", "'abc", "t", {"------"}, kStatusEof, 0, 4},
        ReadCase{"QuotedTextIsNotANumber", "'5'", "i", {"99"}, kStatusBadValue, 0}),
    [](const auto& c) { return std::string(c.param.name); });

// Integers must fit int32 and have no point or exponent. Reals accept E or D exponents, which need
// both the letter and digits, and may lack digits on one side of the point but not on both.
// Infinity and overflow are bad, while underflow gives zero. When a value is bad, those read
// before it stay assigned and the later targets stay untouched.
INSTANTIATE_TEST_SUITE_P(
    Numbers,
    ReadListText,
    ::testing::Values(
        ReadCase{"SignedIntegers", "+5 -6 007", "iii", {"5", "-6", "7"}, 0, 3},
        ReadCase{
            "IntegerRange", "2147483647 -2147483648", "ii", {"2147483647", "-2147483648"}, 0, 2},
        ReadCase{"IntegerAboveRange", "2147483648", "i", {"99"}, kStatusBadValue, 0},
        ReadCase{"IntegerBelowRange", "-2147483649", "i", {"99"}, kStatusBadValue, 0},
        ReadCase{"HugeIntegerIsBad", "99999999999999999999999", "i", {"99"}, kStatusBadValue, 0},
        ReadCase{"PointInIntegerIsBad", "1 2.0", "ii", {"1", "99"}, kStatusBadValue, 1},
        ReadCase{"ExponentInIntegerIsBad", "1e3", "i", {"99"}, kStatusBadValue, 0},
        ReadCase{"WordWhereIntegerIsBad", "abc", "i", {"99"}, kStatusBadValue, 0},
        ReadCase{"SignAloneIsBad", "- 5", "i", {"99"}, kStatusBadValue, 0},
        ReadCase{"RealForms", "1 -2. .5 +0.25", "rrrr", {"1", "-2", "0.5", "0.25"}, 0, 4},
        ReadCase{"Exponents", "1E2 1e-2 2.5D+1 -4d0", "rrrr", {"100", "0.01", "25", "-4"}, 0, 4},
        ReadCase{"ExponentWithoutDigitsIsBad", "1.5E", "r", {"-1"}, kStatusBadValue, 0},
        ReadCase{"PointAloneIsBad", ".", "r", {"-1"}, kStatusBadValue, 0},
        ReadCase{"TwoPointsAreBad", "1.2.3", "r", {"-1"}, kStatusBadValue, 0},
        ReadCase{"ExponentWithoutLetterIsBad", "1.0+5", "r", {"-1"}, kStatusBadValue, 0},
        ReadCase{"InfinityIsNotANumber", "Inf", "r", {"-1"}, kStatusBadValue, 0},
        ReadCase{"OverflowIsBad", "1e999", "r", {"-1"}, kStatusBadValue, 0},
        ReadCase{"UnderflowGivesZero", "1e-999", "r", {"0"}, 0, 1},
        ReadCase{"CorrectlyRounded",
                 "0.1 2.675 1.7976931348623157e308",
                 "rrr",
                 {"0.1", "2.675", "1.7976931348623157e308"},
                 0,
                 3},
        ReadCase{
            "ValuesBeforeABadOneAreKept", "1 x 3", "iii", {"1", "99", "99"}, kStatusBadValue, 1}),
    [](const auto& c) { return std::string(c.param.name); });

// consumed takes the one separator after the item: blanks with at most one comma, so "a , b" uses
// 3 and "a,,b" stops at 2.
INSTANTIATE_TEST_SUITE_P(
    EndOfText,
    ReadListText,
    ::testing::Values(
        ReadCase{"EmptyText", "", "i", {"99"}, kStatusEof, 0, 0},
        ReadCase{"BlankText", "    ", "i", {"99"}, kStatusEof, 0, 4},
        ReadCase{"FewerValuesThanTargets", "5", "ii", {"5", "99"}, kStatusEof, 1, 1},
        ReadCase{"ConsumedIncludesTheSeparator", "a.cmd b.out", "t", {"a.cmd "}, 0, 1, 6},
        ReadCase{"ConsumedIncludesBlanksAndAComma", "a , b", "t", {"a     "}, 0, 1, 3},
        ReadCase{"ConsumedStopsBeforeASecondComma", "a,,b", "t", {"a     "}, 0, 1, 2},
        ReadCase{"ConsumedAfterQuotes", "'a b' c", "t", {"a b   "}, 0, 1, 6},
        ReadCase{"ConsumedAtTheEnd", "abc", "t", {"abc   "}, 0, 1, 3}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(ReadListText, ConsumedCountLetsTheCallerContinue) {
  const std::string line = "first.cmd  'second file.out' third";
  char first[12];
  char second[16];
  std::size_t used = 0;
  const ListTarget a[] = {ListTarget::of(std::span<char>(first, sizeof first))};
  ASSERT_EQ(read_list_text(line, a, &used).status, kStatusOk);
  const ListTarget b[] = {ListTarget::of(std::span<char>(second, sizeof second))};
  // The second read starts where the first one stopped, so two names on one line can be read in
  // turn.
  ASSERT_EQ(read_list_text(std::string_view(line).substr(used), b).status, kStatusOk);
  EXPECT_EQ(std::string(first, sizeof first), "first.cmd   ");
  EXPECT_EQ(std::string(second, sizeof second), "second file.out ");
}

TEST(ReadListText, NoTargetsReadsNothing) {
  std::size_t used = 7;
  // With no targets nothing is read, the status is kStatusOk and the used count is set to 0.
  const ListResult r = read_list_text("1 2", {}, &used);
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(r.assigned, 0);
  EXPECT_EQ(used, 0u);
}

// Reads from a file: records, continuation and the skipped rest of the last record used.
class ReadListFile : public ::testing::Test {
 protected:
  // Writes the bytes to a fresh file and opens it on kInputUnit; TearDown closes the unit so the
  // next test finds it free.
  void open(std::string_view bytes) {
    std::string name = dir_.file("in.dat");
    write_bytes(name, bytes);
    ASSERT_EQ(open_input(kInputUnit, name), kStatusOk);
  }
  void TearDown() override { close_unit(kInputUnit); }
  TempDir dir_;
};

TEST_F(ReadListFile, EachReadStartsAtTheNextRecord) {
  open("1 2 3\n4 5\n");
  std::int32_t a = 0;
  std::int32_t b = 0;
  // Only 1 is taken; 2 and 3 are dropped with the rest of the record, so the next read begins at
  // 4.
  ListResult r = read_list(kInputUnit, {ListTarget::of(a)});
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(a, 1);
  r = read_list(kInputUnit, {ListTarget::of(a), ListTarget::of(b)});
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 5);
  r = read_list(kInputUnit, {ListTarget::of(a)});
  EXPECT_EQ(r.status, kStatusEof);
  EXPECT_EQ(r.assigned, 0);
}

TEST_F(ReadListFile, AReadGoesOnOverRecordsAndSkipsEmptyOnes) {
  open("1\r\n\r\n   \r\n2,\n,4 9\n10\n");
  std::int32_t v[4] = {0, 0, -8, 0};
  // Empty and blank records are skipped. The comma ending the record with 2 and the one starting
  // the next record make a null item, so the third target stays -8 and only three are assigned.
  ListResult r = read_list(
      kInputUnit,
      {ListTarget::of(v[0]), ListTarget::of(v[1]), ListTarget::of(v[2]), ListTarget::of(v[3])});
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(r.assigned, 3);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], -8) << "the comma after 2 and the one on the next line leave an item";
  EXPECT_EQ(v[3], 4);
  r = read_list(kInputUnit, {ListTarget::of(v[0])});
  EXPECT_EQ(v[0], 10) << "the 9 after the last value used is skipped";
}

TEST_F(ReadListFile, EndOfFileInsideAReadKeepsWhatWasRead) {
  open("1 2\n");
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 77;
  // End of file after two values gives kStatusEof, keeps both values and leaves c unchanged.
  const ListResult r =
      read_list(kInputUnit, {ListTarget::of(a), ListTarget::of(b), ListTarget::of(c)});
  EXPECT_EQ(r.status, kStatusEof);
  EXPECT_EQ(r.assigned, 2);
  EXPECT_EQ(c, 77);
}

TEST_F(ReadListFile, QuotedTextGoesOnOverTheRecordEnd) {
  open("'ab\ncd' 5\n");
  char text[6];
  std::int32_t n = 0;
  // The record end inside the quotes adds nothing to the text: ab and cd join as abcd.
  const ListResult r = read_list(
      kInputUnit, {ListTarget::of(std::span<char>(text, sizeof text)), ListTarget::of(n)});
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(std::string(text, sizeof text), "abcd  ");
  EXPECT_EQ(n, 5);
}

TEST_F(ReadListFile, ReadAfterCharacterReadsContinuesInTheRecord) {
  open("Var1 Var2 3 4\n5\n");
  char c = 0;
  // Ten character reads take "Var1 Var2 ", and the list read goes on from there in the same
  // record.
  for (int k = 0; k < 10; ++k) ASSERT_EQ(read_char(kInputUnit, c), kStatusOk);
  std::int32_t a = 0;
  std::int32_t b = 0;
  ListResult r = read_list(kInputUnit, {ListTarget::of(a), ListTarget::of(b)});
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  r = read_list(kInputUnit, {ListTarget::of(a)});
  EXPECT_EQ(a, 5);
}

TEST_F(ReadListFile, CharacterReadAtTheEndOfARecordMovesToTheNext) {
  open("Var1\n7\n");
  char c = 0;
  for (int k = 0; k < 4; ++k) ASSERT_EQ(read_char(kInputUnit, c), kStatusOk);
  // After kStatusEol, the list read starts on the next record instead of reading an empty
  // remainder.
  ASSERT_EQ(read_char(kInputUnit, c), kStatusEol);
  std::int32_t a = 0;
  EXPECT_EQ(read_list(kInputUnit, {ListTarget::of(a)}).status, kStatusOk);
  EXPECT_EQ(a, 7);
}

TEST_F(ReadListFile, BadValueSkipsTheRestOfTheRecord) {
  open("1 x 3\n4\n");
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;
  ListResult r = read_list(kInputUnit, {ListTarget::of(a), ListTarget::of(b), ListTarget::of(c)});
  EXPECT_EQ(r.status, kStatusBadValue);
  EXPECT_EQ(r.assigned, 1);
  // The bad value skipped the rest of its record, 3 included, so this read starts at 4.
  r = read_list(kInputUnit, {ListTarget::of(a)});
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(a, 4);
}

TEST_F(ReadListFile, SlashEndsTheReadAndTheRecord) {
  open("1 / 2\n3\n");
  std::int32_t a = 0;
  std::int32_t b = -5;
  // The slash ends the read with b untouched, and the 2 after it is dropped with the rest of the
  // record.
  ListResult r = read_list(kInputUnit, {ListTarget::of(a), ListTarget::of(b)});
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(r.assigned, 1);
  EXPECT_EQ(b, -5);
  r = read_list(kInputUnit, {ListTarget::of(a)});
  EXPECT_EQ(a, 3);
}

TEST_F(ReadListFile, NoTargetsSkipsOneRecord) {
  open("1\n2\n");
  // An empty target list still uses up one record.
  EXPECT_EQ(read_list(kInputUnit, std::span<const ListTarget>()).status, kStatusOk);
  std::int32_t a = 0;
  EXPECT_EQ(read_list(kInputUnit, {ListTarget::of(a)}).status, kStatusOk);
  EXPECT_EQ(a, 2);
}

TEST(ReadList, UnitThatIsNotOpen) {
  std::int32_t a = 0;
  // A read from a unit that was never opened reports kStatusNotOpen in its result.
  EXPECT_EQ(read_list(33, {ListTarget::of(a)}).status, kStatusNotOpen);
}

}  // namespace
}  // namespace kelm::platform
