#include "driver/keywords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run_state.h"
#include "driver/stages.h"
#include "tests/driver/matrix_header_state.h"
#include "tests/support/files.h"
#include "tests/support/report_capture.h"

namespace kelm::driver {
namespace {

struct Applied {
  Keywords kw;
  std::string datafile;
  UnreadValues unread;
  LineKind kind;
};

Applied apply(const std::string& line) {
  Applied a;
  a.kind = apply_command_line(line, a.kw, a.datafile, a.unread);
  return a;
}

// The text kept for a value that was not read, or "(read)" when it was.
std::string unread_text(const Applied& a) {
  if (a.unread.empty()) return "(read)";
  EXPECT_EQ(a.unread.size(), 1u);
  return a.unread.begin()->second.keyword + "|" + a.unread.begin()->second.text;
}

TEST(Keywords, DefaultsAreThoseTheRunStartsFrom) {
  const Keywords kw;
  EXPECT_EQ(kw.TITLE, "KELM Untitled Analysis");
  EXPECT_TRUE(kw.DATAFILE.is_blank());
  EXPECT_EQ(kw.DISCFUN, 2);
  EXPECT_EQ(kw.DISPMAT, 1);
  EXPECT_EQ(kw.MAXITER, 100);
  EXPECT_EQ(kw.ROTEPS, 1.0e-6);
  EXPECT_EQ(kw.DEREPS, 1.0e-3);
  EXPECT_EQ(kw.SERMETH, 1);
  EXPECT_EQ(kw.TYPDER, 1);
  EXPECT_EQ(kw.NUMDP, 3);
  EXPECT_EQ(kw.FPAR1, -1.0);
  EXPECT_EQ(kw.FPAR2, -1.0);
  for (std::int32_t v : {kw.NUMFACT,
                         kw.DATADIST,
                         kw.TYPROT,
                         kw.RNDSTARTS,
                         kw.ROWWT1,
                         kw.ROWWT2,
                         kw.USEORDMAT,
                         kw.NOMIN,
                         kw.NOROT,
                         kw.NOSER,
                         kw.ITERINFO}) {
    EXPECT_EQ(v, 0);
  }
  EXPECT_TRUE(kw.FNAME.is_blank());
  EXPECT_TRUE(kw.FNAME2.is_blank());
}

// ---------------------------------------------------------------------------------------------
// The keyword table of the user's manual (docs/usage.md) against the program: every keyword the
// manual lists is read into a field of its own, of the kind of value and with the default that
// the manual gives, and every field is reached by a keyword of the manual.

// One keyword of the manual's table: its word and the cells "value" and "default" of its row.
struct ManualKeyword {
  std::string word;
  std::string value;
  std::string default_value;
};

void PrintTo(const ManualKeyword& k, std::ostream* os) { *os << k.word; }

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The rows of the table headed "| keyword | value | default | meaning |", one entry per word in
// backticks of the first cell (a row may name two keywords). Empty when the manual cannot be
// read or has no such table.
std::vector<ManualKeyword> manual_keywords() {
  std::istringstream in(testsupport::read_bytes(KELM_MANUAL_PATH));
  std::vector<ManualKeyword> rows;
  std::string line;
  bool in_table = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!in_table) {
      in_table = line.rfind("| keyword | value | default | meaning |", 0) == 0;
      continue;
    }
    if (line.rfind("|---", 0) == 0) continue;
    if (line.rfind("|", 0) != 0) break;
    std::vector<std::string> cells;
    std::size_t from = 1;
    for (std::size_t bar; cells.size() < 3 && (bar = line.find('|', from)) != std::string::npos;
         from = bar + 1) {
      cells.push_back(trim(line.substr(from, bar - from)));
    }
    if (cells.size() < 3) {
      ADD_FAILURE() << "short row of the keyword table: " << line;
      continue;
    }
    for (std::size_t a = cells[0].find('`'); a != std::string::npos;) {
      const std::size_t b = cells[0].find('`', a + 1);
      if (b == std::string::npos) break;
      rows.push_back({cells[0].substr(a + 1, b - a - 1), cells[1], cells[2]});
      a = cells[0].find('`', b + 1);
    }
  }
  return rows;
}

const std::vector<ManualKeyword>& manual_table() {
  static const std::vector<ManualKeyword> table = manual_keywords();
  return table;
}

// The manual's keywords without the STOP line.
std::vector<ManualKeyword> manual_value_keywords() {
  std::vector<ManualKeyword> v;
  for (const ManualKeyword& k : manual_table()) {
    if (k.word != "STOP") v.push_back(k);
  }
  return v;
}

// One field of Keywords with its name, shown as text (numbers with 17 significant digits) and,
// when it holds a number, read as one.
struct Field {
  enum class Kind { kInteger, kReal, kText };
  const char* name;
  Kind kind;
  std::function<std::string(const Keywords&)> show;
  std::function<double(const Keywords&)> number;  // empty for a text
};

Field integer_field(const char* name, std::int32_t Keywords::*f) {
  return {name,
          Field::Kind::kInteger,
          [f](const Keywords& kw) { return std::to_string(kw.*f); },
          [f](const Keywords& kw) { return static_cast<double>(kw.*f); }};
}

Field real_field(const char* name, double Keywords::*f) {
  return {name,
          Field::Kind::kReal,
          [f](const Keywords& kw) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", kw.*f);
            return std::string(buf);
          },
          [f](const Keywords& kw) { return kw.*f; }};
}

template <std::size_t N>
Field text_field(const char* name, util::Text<N> Keywords::*f) {
  return {name,
          Field::Kind::kText,
          [f](const Keywords& kw) { return std::string((kw.*f).trimmed()); },
          nullptr};
}

#define KELM_KEYWORD_FIELD(kind, member) kind##_field(#member, &Keywords::member)

// Every field of Keywords. Which keyword reaches which field the test finds out from what a
// keyword line changes; the fields carry the keywords' names, so the word must match.
const std::vector<Field>& keyword_fields() {
  static const std::vector<Field> fields = {
      KELM_KEYWORD_FIELD(text, TITLE),        KELM_KEYWORD_FIELD(text, DATAFILE),
      KELM_KEYWORD_FIELD(integer, DISCFUN),   KELM_KEYWORD_FIELD(integer, DISPMAT),
      KELM_KEYWORD_FIELD(integer, NUMFACT),   KELM_KEYWORD_FIELD(integer, MAXITER),
      KELM_KEYWORD_FIELD(integer, DATADIST),  KELM_KEYWORD_FIELD(integer, TYPROT),
      KELM_KEYWORD_FIELD(text, FNAME),        KELM_KEYWORD_FIELD(text, FNAME2),
      KELM_KEYWORD_FIELD(real, FPAR1),        KELM_KEYWORD_FIELD(real, FPAR2),
      KELM_KEYWORD_FIELD(real, ROTEPS),       KELM_KEYWORD_FIELD(integer, RNDSTARTS),
      KELM_KEYWORD_FIELD(integer, ROWWT1),    KELM_KEYWORD_FIELD(integer, ROWWT2),
      KELM_KEYWORD_FIELD(integer, USEORDMAT), KELM_KEYWORD_FIELD(integer, NOMIN),
      KELM_KEYWORD_FIELD(integer, NOROT),     KELM_KEYWORD_FIELD(integer, NOSER),
      KELM_KEYWORD_FIELD(integer, ITERINFO),  KELM_KEYWORD_FIELD(integer, SERMETH),
      KELM_KEYWORD_FIELD(integer, TYPDER),    KELM_KEYWORD_FIELD(real, DEREPS),
      KELM_KEYWORD_FIELD(integer, NUMDP),
  };
  return fields;
}

#undef KELM_KEYWORD_FIELD

// The indices of the fields that differ between two keyword sets.
std::vector<std::size_t> changed_fields(const Keywords& before, const Keywords& after) {
  std::vector<std::size_t> changed;
  for (std::size_t k = 0; k < keyword_fields().size(); ++k) {
    if (keyword_fields()[k].show(before) != keyword_fields()[k].show(after)) changed.push_back(k);
  }
  return changed;
}

// The field that the line "<word> 17" sets (17 differs from every default), if it is one.
std::optional<std::size_t> field_of(const std::string& word) {
  const std::vector<std::size_t> changed = changed_fields(Keywords{}, apply(word + " 17").kw);
  if (changed.size() != 1) return std::nullopt;
  return changed[0];
}

// The keywords as a run works with them when the command file gives none: the start values as
// the option checks leave them (they stand in for codes that were not given).
Keywords effective_defaults() {
  RunState st = test::after_matrix_header(10, 3);
  testsupport::ReportCapture capture("manual_defaults");
  EXPECT_EQ(details_and_checks(st), Next::kGoOn);
  return st.kw;
}

TEST(ManualKeywordTable, NamesEveryFieldOnceAndEndsWithStop) {
  const std::vector<ManualKeyword> words = manual_value_keywords();
  ASSERT_FALSE(words.empty()) << "no keyword table in " << KELM_MANUAL_PATH;
  EXPECT_EQ(manual_table().size(), words.size() + 1) << "the table lists STOP once";
  EXPECT_EQ(apply("STOP").kind, LineKind::kStop);
  std::set<std::string> seen;
  std::vector<int> claimed(keyword_fields().size(), 0);
  for (const ManualKeyword& k : words) {
    EXPECT_TRUE(seen.insert(k.word).second) << k.word << " is listed twice";
    const std::optional<std::size_t> f = field_of(k.word);
    if (!f) {
      ADD_FAILURE() << "the line \"" << k.word << " 17\" does not set exactly one field";
      continue;
    }
    ++claimed[*f];
    EXPECT_EQ(keyword_fields()[*f].name, k.word) << "the field that " << k.word << " sets";
  }
  // A field that no keyword of the manual reaches is a keyword the manual does not list.
  for (std::size_t k = 0; k < claimed.size(); ++k) {
    EXPECT_EQ(claimed[k], 1) << "Keywords::" << keyword_fields()[k].name << " is reached by "
                             << claimed[k] << " keywords of the manual";
  }
}

class ManualKeywordTest : public ::testing::TestWithParam<ManualKeyword> {};

// The line "<word> value" stores the value in the keyword's field as the manual's "value" cell
// says: an integer only as the whole rest of the line, a real as a plain decimal number, a text
// whole with its inner blanks and cut to its length. A numeric value that is missing or does not
// convert completely is kept as unread.
TEST_P(ManualKeywordTest, ReadsTheKindOfValueTheManualGives) {
  const ManualKeyword& k = GetParam();
  const Applied a = apply(k.word + " 17");
  EXPECT_EQ(a.kind, LineKind::kKeyword);
  const std::optional<std::size_t> index = field_of(k.word);
  ASSERT_TRUE(index) << "the line sets " << changed_fields(Keywords{}, a.kw).size()
                     << " fields instead of one";
  const Field& field = keyword_fields()[*index];
  auto value_after = [&](const std::string& rest) {
    return field.show(apply(k.word + " " + rest).kw);
  };

  if (k.value.rfind("text, ", 0) == 0) {
    ASSERT_EQ(field.kind, Field::Kind::kText);
    const std::size_t n = std::strtoul(k.value.c_str() + 6, nullptr, 10);
    ASSERT_EQ(k.value, "text, " + std::to_string(n) + " characters");
    EXPECT_EQ(value_after("Two  words"), "Two  words");
    // Lines are read as 255 characters: a value longer than its field is cut to it when the
    // line holds it; a field as long as the line keeps what the line holds.
    const std::size_t room = 255 - k.word.size() - 1;
    if (n < room) {
      EXPECT_EQ(value_after(std::string(n + 1, 'v')), std::string(n, 'v'));
    } else {
      EXPECT_EQ(value_after(std::string(room, 'v')), std::string(room, 'v'));
    }
  } else if (k.value.rfind("real", 0) == 0) {
    ASSERT_EQ(field.kind, Field::Kind::kReal);
    EXPECT_EQ(field.number(apply(k.word + " 0.25").kw), 0.25);
    EXPECT_EQ(field.number(apply(k.word + " -0.5").kw), -0.5);
    EXPECT_EQ(field.number(apply(k.word + " 1.0E-6").kw), 0.0);  // no exponent
    EXPECT_EQ(unread_text(apply(k.word + " 1.0E-6")), k.word + "|1.0E-6");
    EXPECT_EQ(unread_text(apply(k.word + " -0.5")), "(read)");
    EXPECT_EQ(unread_text(apply(k.word)), k.word + "|");  // missing: unread, not 0
  } else {
    ASSERT_EQ(field.kind, Field::Kind::kInteger) << "value cell \"" << k.value << "\"";
    EXPECT_EQ(field.number(apply(k.word + " -3").kw), -3.0);
    EXPECT_EQ(field.number(apply(k.word + " 0.25").kw), 0.0);
    EXPECT_EQ(field.number(apply(k.word + " 4 5").kw), 0.0);
    EXPECT_EQ(unread_text(apply(k.word + " 4 5")), k.word + "|4 5");
    EXPECT_EQ(unread_text(apply(k.word + " -3")), "(read)");
    EXPECT_EQ(unread_text(apply(k.word)), k.word + "|");  // missing: unread, not 0
  }
}

// A run whose command file does not give the keyword works with the manual's default.
TEST_P(ManualKeywordTest, RunStartsFromTheManualsDefault) {
  const ManualKeyword& k = GetParam();
  const std::optional<std::size_t> index = field_of(k.word);
  ASSERT_TRUE(index);
  const Field& field = keyword_fields()[*index];
  static const Keywords defaults = effective_defaults();
  const std::string& d = k.default_value;
  if (d.size() >= 2 && d.front() == '`' && d.back() == '`') {
    EXPECT_EQ(field.show(defaults), d.substr(1, d.size() - 2));
  } else if (d.rfind("none", 0) == 0) {
    ASSERT_EQ(field.kind, Field::Kind::kText);
    EXPECT_EQ(field.show(defaults), "");
  } else if (d == "not given") {
    // The parameters' "not given" is any negative value.
    ASSERT_EQ(field.kind, Field::Kind::kReal);
    EXPECT_LT(field.number(defaults), 0.0);
  } else {
    ASSERT_TRUE(field.number) << "a number as the default of a text: \"" << d << "\"";
    char* end = nullptr;
    const double expected = std::strtod(d.c_str(), &end);
    ASSERT_TRUE(!d.empty() && *end == '\0') << "default cell \"" << d << "\"";
    EXPECT_EQ(field.number(defaults), expected) << field.show(defaults);
  }
}

INSTANTIATE_TEST_SUITE_P(Manual,
                         ManualKeywordTest,
                         ::testing::ValuesIn(manual_value_keywords()),
                         [](const auto& tc) { return tc.param.word; });

// A numeric value as written: the number it gives, and whether it was read (an unread value is
// kept with its text for the option checks to refuse).
struct ValueCase {
  const char* name;
  std::string line;
  double value;
  std::string unread;  // "(read)", or the keyword and the text kept, "NUMFACT|3 x"
};

class IntegerValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(IntegerValueTest, IsTheWholeRestOfTheLine) {
  const Applied a = apply(GetParam().line);
  EXPECT_EQ(a.kind, LineKind::kKeyword);
  EXPECT_EQ(a.kw.NUMFACT, GetParam().value);
  EXPECT_EQ(unread_text(a), GetParam().unread);
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    IntegerValueTest,
    ::testing::Values(
        ValueCase{"plain", "NUMFACT 3", 3, "(read)"},
        ValueCase{"negative", "NUMFACT -2", -2, "(read)"},
        ValueCase{"several_blanks", "NUMFACT     3", 3, "(read)"},
        ValueCase{"leading_blanks", "   NUMFACT 4", 4, "(read)"},
        ValueCase{"trailing_blanks", "NUMFACT 4    ", 4, "(read)"},
        ValueCase{"tab_separates", "NUMFACT\t3", 3, "(read)"},
        ValueCase{"blanks_and_tabs_around", "NUMFACT \t 3\t \t", 3, "(read)"},
        ValueCase{"alone", "NUMFACT", 0, "NUMFACT|"},
        ValueCase{"tab_alone", "NUMFACT\t", 0, "NUMFACT|"},
        ValueCase{
            "trailing_comment", "NUMFACT 3   ! three factors", 0, "NUMFACT|3   ! three factors"},
        ValueCase{"plus_sign", "NUMFACT +3", 0, "NUMFACT|+3"},
        ValueCase{"sign_alone", "NUMFACT -", 0, "NUMFACT|-"},
        ValueCase{"signs_alone", "NUMFACT --", 0, "NUMFACT|--"},
        // A "-" only leads: str2int alone would read "1-2" as 8 and "5-" as 5.
        ValueCase{"sign_inside", "NUMFACT 1-2", 0, "NUMFACT|1-2"},
        ValueCase{"sign_after", "NUMFACT 5-", 0, "NUMFACT|5-"},
        ValueCase{"two_signs", "NUMFACT --3", 0, "NUMFACT|--3"},
        ValueCase{"zero", "NUMFACT 0", 0, "(read)"},
        ValueCase{"negative_zero", "NUMFACT -0", 0, "(read)"},
        ValueCase{"decimal_point", "NUMFACT 3.0", 0, "NUMFACT|3.0"},
        ValueCase{"tab_inside", "NUMFACT 3\t4", 0, "NUMFACT|3\t4"},
        ValueCase{"beyond_four_bytes", "NUMFACT 99999999999", 0, "NUMFACT|99999999999"}),
    [](const auto& tc) { return std::string(tc.param.name); });

class RealValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RealValueTest, IsOnePlainDecimalNumber) {
  const Applied a = apply(GetParam().line);
  EXPECT_EQ(a.kind, LineKind::kKeyword);
  EXPECT_EQ(a.kw.ROTEPS, GetParam().value);
  EXPECT_EQ(unread_text(a), GetParam().unread);
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    RealValueTest,
    ::testing::Values(ValueCase{"fraction", "ROTEPS 0.00001", 0.00001, "(read)"},
                      ValueCase{"negative", "ROTEPS -0.5", -0.5, "(read)"},
                      ValueCase{"final_point", "ROTEPS 5.", 5.0, "(read)"},
                      ValueCase{"tab_separates", "ROTEPS\t.25\t", 0.25, "(read)"},
                      ValueCase{"exponent", "ROTEPS 1.0E-6", 0.0, "ROTEPS|1.0E-6"},
                      ValueCase{"short_exponent", "ROTEPS 1E-2", 0.0, "ROTEPS|1E-2"},
                      ValueCase{"alone", "ROTEPS", 0.0, "ROTEPS|"},
                      // The first word is converted as before, but the value is still unread.
                      ValueCase{"second_word", "ROTEPS 0.5 x", 0.5, "ROTEPS|0.5 x"},
                      ValueCase{
                          "trailing_comment", "ROTEPS 0.5\t! tight", 0.0, "ROTEPS|0.5\t! tight"},
                      ValueCase{"two_points", "ROTEPS 1.2.3", 0.0, "ROTEPS|1.2.3"},
                      // A number needs a digit: a sign or a point alone is no 0.
                      ValueCase{"sign_alone", "ROTEPS -", 0.0, "ROTEPS|-"},
                      ValueCase{"point_alone", "ROTEPS .", 0.0, "ROTEPS|."},
                      ValueCase{"sign_and_point", "ROTEPS -.", 0.0, "ROTEPS|-."},
                      ValueCase{"sign_and_point_tab", "ROTEPS\t-.\t", 0.0, "ROTEPS|-."},
                      // A "-" only leads: popstr2num alone would read "0.-5" as 0.05.
                      ValueCase{"sign_in_fraction", "ROTEPS 0.-5", 0.0, "ROTEPS|0.-5"},
                      ValueCase{"sign_after", "ROTEPS 0.5-", 0.0, "ROTEPS|0.5-"},
                      ValueCase{"sign_inside_then_word", "ROTEPS 1-2 x", 0.0, "ROTEPS|1-2 x"},
                      ValueCase{"zero_point", "ROTEPS 0.", 0.0, "(read)"},
                      ValueCase{"point_zero", "ROTEPS -.0", 0.0, "(read)"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The first unread value is the first of the keyword table, whatever the order of the lines.
TEST(Keywords, UnreadValuesAreInTheOrderOfTheKeywordTable) {
  Keywords kw;
  std::string datafile;
  UnreadValues unread;
  for (const char* line : {"NUMDP x", "DEREPS 1E-3", "FPAR1 1E-2", "TYPROT 2 !", "NOROT"}) {
    (void)apply_command_line(line, kw, datafile, unread);
  }
  std::string order;
  for (const auto& [place, value] : unread) order += value.keyword + " ";
  EXPECT_EQ(order, "TYPROT FPAR1 NOROT DEREPS NUMDP ");
}

// A keyword given twice keeps its last value, read or not.
TEST(Keywords, TheLastLineOfAKeywordDecidesWhetherItWasRead) {
  Keywords kw;
  std::string datafile;
  UnreadValues unread;
  (void)apply_command_line("NUMFACT 3 factors", kw, datafile, unread);
  (void)apply_command_line("NUMFACT 3", kw, datafile, unread);
  EXPECT_TRUE(unread.empty());
  EXPECT_EQ(kw.NUMFACT, 3);
  (void)apply_command_line("NUMFACT two", kw, datafile, unread);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread.begin()->second.text, "two");
}

// A numeric value is taken whole, also past the 255 characters of a text value.
TEST(Keywords, ANumericValueOnALongLineIsTakenWhole) {
  const Applied a = apply("FPAR1 0.5" + std::string(300, ' ') + "x");
  EXPECT_EQ(unread_text(a), "FPAR1|0.5" + std::string(300, ' ') + "x");
  EXPECT_TRUE(apply("FPAR1 0.5" + std::string(300, ' ')).unread.empty());
}

TEST(Keywords, TextValuesKeepInnerBlanks) {
  EXPECT_EQ(apply("TITLE    Two  words   ").kw.TITLE, "Two  words");
  EXPECT_EQ(apply("FNAME GEOMIN extra").kw.FNAME, "GEOMIN extra");
  EXPECT_EQ(apply("FNAME2 CF-VARIMAX").kw.FNAME2, "CF-VARIMAX");
  const Applied a = apply("DATAFILE  my data/file one.dat");
  EXPECT_EQ(a.kw.DATAFILE, "my data/file one.dat");
  EXPECT_EQ(a.datafile, "my data/file one.dat");
}

// A tab after a text keyword separates it from its value; a tab inside the value is kept.
TEST(Keywords, ATabSeparatesATextKeywordFromItsValue) {
  EXPECT_EQ(apply("TITLE\tTwo\twords").kw.TITLE, "Two\twords");
  EXPECT_EQ(apply("FNAME \t GEOMIN").kw.FNAME, "GEOMIN");
  const Applied a = apply("DATAFILE\tsix.dat");
  EXPECT_EQ(a.kind, LineKind::kKeyword);
  EXPECT_EQ(a.datafile, "six.dat");
  EXPECT_EQ(a.kw.DATAFILE, "six.dat");
  EXPECT_TRUE(a.unread.empty());
}

// A tab counts as a blank before the keyword, and trailing blanks and tabs are no part of a
// text value: a data-file name with a tab after it is the file of that name.
TEST(Keywords, TabsCountAsBlanksAroundAKeywordLine) {
  EXPECT_EQ(apply("\tNUMFACT 2").kw.NUMFACT, 2);
  EXPECT_EQ(apply(" \t STOP").kind, LineKind::kStop);
  EXPECT_EQ(apply("\tTITLE\tTwo\twords \t\t").kw.TITLE, "Two\twords");
  EXPECT_EQ(apply("FNAME TARGET\t").kw.FNAME, "TARGET");
  EXPECT_EQ(apply("FNAME2\tGEOMIN \t").kw.FNAME2, "GEOMIN");
  const Applied a = apply("\tDATAFILE six.dat\t \t");
  EXPECT_EQ(a.datafile, "six.dat");
  EXPECT_EQ(a.kw.DATAFILE, "six.dat");
  // The whole name, past the 255 characters of the line, loses its trailing tabs too.
  const std::string name(300, 'd');
  EXPECT_EQ(apply("DATAFILE " + name + "\t\t").datafile, name);
  EXPECT_EQ(apply("\t\t").kind, LineKind::kIgnored);
}

TEST(Keywords, TextValuesAreCutToTheirFields) {
  EXPECT_EQ(apply("FNAME ABCDEFGHIJKLMNOP").kw.FNAME, "ABCDEFGHIJKL");
  EXPECT_EQ(apply("TITLE " + std::string(100, 't')).kw.TITLE.trimmed(), std::string(80, 't'));
}

TEST(Keywords, ADataFileNameOnALongLineIsKeptWhole) {
  const std::string name(250, 'd');
  const Applied a = apply("DATAFILE " + name);
  EXPECT_EQ(a.datafile, name);
  EXPECT_EQ(a.kw.DATAFILE.trimmed(), name.substr(0, 255 - 9));
}

TEST(Keywords, LinesWithoutAKeywordChangeNothing) {
  for (const char* line :
       {"", "   ", "numfact 3", "NUMFACT,3", "# NUMFACT 3", "NUMFACTS 3", "NUM 3"}) {
    const Applied a = apply(line);
    EXPECT_EQ(a.kind, LineKind::kIgnored) << line;
    EXPECT_EQ(a.kw.NUMFACT, 0) << line;
    EXPECT_TRUE(a.unread.empty()) << line;
  }
}

TEST(Keywords, StopEndsWhateverFollowsIt) {
  EXPECT_EQ(apply("STOP").kind, LineKind::kStop);
  EXPECT_EQ(apply("  STOP now").kind, LineKind::kStop);
  EXPECT_EQ(apply("STOP\tnow").kind, LineKind::kStop);
  EXPECT_EQ(apply("STOPPED").kind, LineKind::kIgnored);
  EXPECT_EQ(apply("stop").kind, LineKind::kIgnored);
}

TEST(Keywords, ALaterLineReplacesAnEarlierOne) {
  Keywords kw;
  std::string datafile;
  UnreadValues unread;
  (void)apply_command_line("NUMFACT 2", kw, datafile, unread);
  (void)apply_command_line("NUMFACT 5", kw, datafile, unread);
  EXPECT_EQ(kw.NUMFACT, 5);
}

}  // namespace
}  // namespace kelm::driver
