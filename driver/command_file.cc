// The command file: keyword lines up to the STOP line.

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/keywords.h"
#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "utilities/modcnvtype.h"
#include "utilities/text.h"

namespace kelm::driver {

namespace {

using Line = util::Text<255>;

// Pairs a keyword's name with a pointer to the Keywords member that takes its integer value, so
// one loop can serve every integer keyword.
struct IntKeyword {
  std::string_view name;
  std::int32_t Keywords::*field;
};
struct RealKeyword {
  std::string_view name;
  double Keywords::*field;
};

// Looked up by an exact match of the first word, in table order, so the first entry whose name
// matches wins; a new integer keyword needs only one more entry here.
constexpr IntKeyword kIntKeywords[] = {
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

// These values are read by popstr2num from what is left of the line after the first word was
// popped.
constexpr RealKeyword kRealKeywords[] = {
    {"FPAR1", &Keywords::FPAR1},
    {"FPAR2", &Keywords::FPAR2},
    {"ROTEPS", &Keywords::ROTEPS},
    {"DEREPS", &Keywords::DEREPS},
};

// The value of a text keyword taken from the whole line as popstr2str and a move left would
// take it from an uncut one: after the first word and the one blank that ends it.
std::string full_text_value(std::string_view raw) {
  // Example: for "  DATAFILE   my data.txt  " the first word starts at 2 and its ending blank is
  // at 10. The value then starts at the next non-blank, 13, and ends at the last non-blank, giving
  // "my data.txt".
  std::size_t k = raw.find_first_not_of(' ');
  // A blank line, or one holding a single word, gives an empty name.
  if (k == std::string_view::npos) return {};
  k = raw.find(' ', k);
  if (k == std::string_view::npos) return {};
  k = raw.find_first_not_of(' ', k + 1);
  if (k == std::string_view::npos) return {};
  const std::size_t last = raw.find_last_not_of(' ');
  return std::string(raw.substr(k, last - k + 1));
}

}  // namespace

LineKind apply_command_line(std::string_view raw, Keywords& kw, std::string& datafile_name) {
  Line line(raw);
  util::Text<25> word;
  (void)util::popstr2str(line, word);
  // STOP is tested before any keyword, and only as the whole first word.
  if (word == "STOP") return LineKind::kStop;

  for (const IntKeyword& k : kIntKeywords) {
    if (word == k.name) {
      line.adjust_left();
      std::int32_t value = 0;
      (void)util::str2int(line, value);
      kw.*k.field = value;
      return LineKind::kKeyword;
    }
  }
  for (const RealKeyword& k : kRealKeywords) {
    if (word == k.name) {
      double value = 0.0;
      (void)util::popstr2num(line, value);
      kw.*k.field = value;
      return LineKind::kKeyword;
    }
  }
  if (word == "TITLE" || word == "DATAFILE" || word == "FNAME" || word == "FNAME2") {
    line.adjust_left();
    if (word == "TITLE") {
      kw.TITLE = line.view();
    } else if (word == "DATAFILE") {
      kw.DATAFILE = line.view();
      // When raw is longer than a Line holds, the name is recovered from raw itself; otherwise the
      // stored field, trimmed, serves as the full name.
      datafile_name =
          raw.size() > Line::size() ? full_text_value(raw) : std::string(kw.DATAFILE.trimmed());
    } else if (word == "FNAME") {
      kw.FNAME = line.view();
    } else {
      kw.FNAME2 = line.view();
    }
    return LineKind::kKeyword;
  }
  return LineKind::kIgnored;
}

Next read_command_file(RunState& st) {
  Line last_line;  // the last line read, whole, for the message when the file ends early
  for (;;) {
    std::string raw;
    const int status = platform::read_record(platform::kInputUnit, raw);
    // Any status other than kStatusOk ends the run as a failure, including the end of the file
    // before a STOP line, and echoes the last line read.
    if (status != platform::kStatusOk) {
      printioerror(status, st.command_name);
      console_line("Last line read:");
      console_line(last_line.trimmed());
      console_line("");
      return fail(st);
    }
    // It is kept only for that message; a later failed read shows the line before it.
    last_line = raw;
    if (apply_command_line(raw, st.kw, st.datafile_name) == LineKind::kStop) break;
  }

  // This runs only after STOP, so each option code takes the last value its keyword was given.
  set_option_codes(st);
  platform::close_unit(platform::kInputUnit);
  return Next::kGoOn;
}

void set_option_codes(RunState& st) {
  st.OptCodes(1) = st.kw.DISPMAT;
  st.OptCodes(2) = st.kw.DISCFUN;
  // This entry is always 3, whatever the command file holds.
  st.OptCodes(8) = 3;
  st.OptCodes(9) = st.kw.DATADIST;
}

}  // namespace kelm::driver
