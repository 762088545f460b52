#include "driver/keywords.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm::driver {
namespace {

struct Applied {
  Keywords kw;
  std::string datafile;
  LineKind kind;
};

Applied apply(const std::string& line) {
  Applied a;
  a.kind = apply_command_line(line, a.kw, a.datafile);
  return a;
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

// Each integer keyword reaches its own field.
TEST(Keywords, EveryIntegerKeywordSetsItsField) {
  struct Case {
    const char* word;
    std::int32_t Keywords::*field;
  };
  const Case cases[] = {
      {"DISCFUN", &Keywords::DISCFUN},
      {"DISPMAT", &Keywords::DISPMAT},
      {"NUMFACT", &Keywords::NUMFACT},
      {"MAXITER", &Keywords::MAXITER},
      {"DATADIST", &Keywords::DATADIST},
      {"TYPROT", &Keywords::TYPROT},
      {"RNDSTARTS", &Keywords::RNDSTARTS},
      {"ROWWT1", &Keywords::ROWWT1},
      {"ROWWT2", &Keywords::ROWWT2},
      {"USEORDMAT", &Keywords::USEORDMAT},
      {"NOMIN", &Keywords::NOMIN},
      {"NOROT", &Keywords::NOROT},
      {"NOSER", &Keywords::NOSER},
      {"ITERINFO", &Keywords::ITERINFO},
      {"SERMETH", &Keywords::SERMETH},
      {"TYPDER", &Keywords::TYPDER},
      {"NUMDP", &Keywords::NUMDP},
  };
  for (const Case& c : cases) {
    const Applied a = apply(std::string(c.word) + " 17");
    EXPECT_EQ(a.kind, LineKind::kKeyword) << c.word;
    EXPECT_EQ(a.kw.*c.field, 17) << c.word;
  }
}

TEST(Keywords, EveryRealKeywordSetsItsField) {
  struct Case {
    const char* word;
    double Keywords::*field;
  };
  const Case cases[] = {{"FPAR1", &Keywords::FPAR1},
                        {"FPAR2", &Keywords::FPAR2},
                        {"ROTEPS", &Keywords::ROTEPS},
                        {"DEREPS", &Keywords::DEREPS}};
  for (const Case& c : cases) {
    const Applied a = apply(std::string(c.word) + " 0.25");
    EXPECT_EQ(a.kw.*c.field, 0.25) << c.word;
  }
}

struct IntCase {
  const char* name;
  std::string line;
  std::int32_t numfact;
};

class IntegerValueTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerValueTest, TakesTheWholeRestOrZero) {
  EXPECT_EQ(apply(GetParam().line).kw.NUMFACT, GetParam().numfact);
}

INSTANTIATE_TEST_SUITE_P(Values,
                         IntegerValueTest,
                         ::testing::Values(IntCase{"plain", "NUMFACT 3", 3},
                                           IntCase{"alone", "NUMFACT", 0},
                                           IntCase{"second_word", "NUMFACT 3 factors", 0},
                                           IntCase{"several_blanks", "NUMFACT     3", 3},
                                           IntCase{"plus_sign", "NUMFACT +3", 0},
                                           IntCase{"decimal_point", "NUMFACT 3.0", 0},
                                           IntCase{"negative", "NUMFACT -2", -2},
                                           IntCase{"leading_blanks", "   NUMFACT 4", 4},
                                           IntCase{"trailing_blanks", "NUMFACT 4    ", 4}),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct RealCase {
  const char* name;
  std::string line;
  double roteps;
};

class RealValueTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealValueTest, TakesTheFirstWordOrZero) {
  EXPECT_EQ(apply(GetParam().line).kw.ROTEPS, GetParam().roteps);
}

INSTANTIATE_TEST_SUITE_P(Values,
                         RealValueTest,
                         ::testing::Values(RealCase{"fraction", "ROTEPS 0.00001", 0.00001},
                                           RealCase{"second_word_ignored", "ROTEPS 0.5 x", 0.5},
                                           RealCase{"exponent_gives_zero", "ROTEPS 1.0E-6", 0.0},
                                           RealCase{"alone_gives_zero", "ROTEPS", 0.0},
                                           RealCase{"negative", "ROTEPS -0.5", -0.5}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(Keywords, FparAloneIsZeroNotTheDefault) { EXPECT_EQ(apply("FPAR1").kw.FPAR1, 0.0); }

TEST(Keywords, DiscfunAloneIsZeroNotTheDefault) { EXPECT_EQ(apply("DISCFUN").kw.DISCFUN, 0); }

TEST(Keywords, TextValuesKeepInnerBlanks) {
  EXPECT_EQ(apply("TITLE    Two  words   ").kw.TITLE, "Two  words");
  EXPECT_EQ(apply("FNAME GEOMIN extra").kw.FNAME, "GEOMIN extra");
  EXPECT_EQ(apply("FNAME2 CF-VARIMAX").kw.FNAME2, "CF-VARIMAX");
  const Applied a = apply("DATAFILE  my data/file one.dat");
  EXPECT_EQ(a.kw.DATAFILE, "my data/file one.dat");
  EXPECT_EQ(a.datafile, "my data/file one.dat");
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
       {"", "   ", "numfact 3", "NUMFACT\t3", "# NUMFACT 3", "NUMFACTS 3", "NUM 3"}) {
    const Applied a = apply(line);
    EXPECT_EQ(a.kind, LineKind::kIgnored) << line;
    EXPECT_EQ(a.kw.NUMFACT, 0) << line;
  }
}

TEST(Keywords, StopEndsWhateverFollowsIt) {
  EXPECT_EQ(apply("STOP").kind, LineKind::kStop);
  EXPECT_EQ(apply("  STOP now").kind, LineKind::kStop);
  EXPECT_EQ(apply("STOPPED").kind, LineKind::kIgnored);
  EXPECT_EQ(apply("stop").kind, LineKind::kIgnored);
}

TEST(Keywords, ALaterLineReplacesAnEarlierOne) {
  Keywords kw;
  std::string datafile;
  (void)apply_command_line("NUMFACT 2", kw, datafile);
  (void)apply_command_line("NUMFACT 5", kw, datafile);
  EXPECT_EQ(kw.NUMFACT, 5);
}

}  // namespace
}  // namespace kelm::driver
