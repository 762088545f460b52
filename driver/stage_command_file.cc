// The command file: keyword lines up to the STOP line.

#include <cstdint>
#include <iterator>
#include <span>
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

// A numeric keyword and the member it sets: an integer or a real one (the other is null).
struct NumericKeyword {
  std::string_view name;
  std::int32_t Keywords::*int_field;
  double Keywords::*real_field;
};

// In the order of the keyword table, which is the order in which values that were not read are
// refused.
constexpr NumericKeyword kNumericKeywords[] = {
    {"DISCFUN", &Keywords::DISCFUN, nullptr},     {"DISPMAT", &Keywords::DISPMAT, nullptr},
    {"NUMFACT", &Keywords::NUMFACT, nullptr},     {"MAXITER", &Keywords::MAXITER, nullptr},
    {"DATADIST", &Keywords::DATADIST, nullptr},   {"TYPROT", &Keywords::TYPROT, nullptr},
    {"FPAR1", nullptr, &Keywords::FPAR1},         {"FPAR2", nullptr, &Keywords::FPAR2},
    {"ROTEPS", nullptr, &Keywords::ROTEPS},       {"RNDSTARTS", &Keywords::RNDSTARTS, nullptr},
    {"ROWWT1", &Keywords::ROWWT1, nullptr},       {"ROWWT2", &Keywords::ROWWT2, nullptr},
    {"USEORDMAT", &Keywords::USEORDMAT, nullptr}, {"NOMIN", &Keywords::NOMIN, nullptr},
    {"NOROT", &Keywords::NOROT, nullptr},         {"NOSER", &Keywords::NOSER, nullptr},
    {"ITERINFO", &Keywords::ITERINFO, nullptr},   {"SERMETH", &Keywords::SERMETH, nullptr},
    {"TYPDER", &Keywords::TYPDER, nullptr},       {"DEREPS", nullptr, &Keywords::DEREPS},
    {"NUMDP", &Keywords::NUMDP, nullptr},
};

// A tab counts as a blank everywhere in a keyword line.
bool separates(char c) { return c == ' ' || c == '\t'; }

// The text without its trailing blanks and tabs.
std::string_view cut_trailing(std::string_view text) {
  while (!text.empty() && separates(text.back())) text.remove_suffix(1);
  return text;
}

// A line taken apart: its first word (after leading blanks and tabs, up to a blank or a tab)
// and where its value begins, after the blanks and tabs that follow the word (the line's end
// when there is no value).
struct KeywordLine {
  std::string_view word;
  std::size_t value_start;
};

KeywordLine split_keyword_line(std::string_view raw) {
  std::size_t k = raw.find_first_not_of(" \t");
  if (k == std::string_view::npos) return {{}, raw.size()};
  const std::size_t word_start = k;
  while (k < raw.size() && !separates(raw[k])) ++k;
  const std::string_view word = raw.substr(word_start, k - word_start);
  while (k < raw.size() && separates(raw[k])) ++k;
  return {word, k};
}

// The value of a numeric keyword, whole: from its start to the last character that is neither a
// blank nor a tab.
std::string_view numeric_value(std::string_view raw, std::size_t value_start) {
  return cut_trailing(raw.substr(value_start));
}

// Whether a value is written as the manual gives numbers: an optional leading "-", then digits,
// and for a real at most one decimal point among or after them; at least one digit. The
// conversions alone are more lenient: they read "-", "." and "-." as 0, and str2int lets a "-"
// inside the digits negate the value so far ("1-2" would be 8).
bool written_as_number(std::string_view value, bool real) {
  if (!value.empty() && value.front() == '-') value.remove_prefix(1);
  bool digit = false;
  bool point = false;
  for (const char c : value) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && real && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Converts a numeric value into its member. Returns true when the value converted completely:
// an integer is the whole value as str2int reads it, a real one word of the form popstr2num
// reads with nothing after it, and either is written as a number (written_as_number). On
// trouble the member receives 0, or for a real whose first word is a number followed by more,
// the value of that word, as the details then show it.
bool convert_value(const NumericKeyword& k, std::string_view value, Keywords& kw) {
  if (k.int_field != nullptr) {
    std::int32_t number = 0;
    const bool read = !util::str2int(value, number) && written_as_number(value, false);
    kw.*k.int_field = read ? number : 0;
    return read;
  }
  std::string text(value);
  double number = 0.0;
  const bool trouble = util::popstr2num(std::span<char>(text), number);
  const bool word_read = !trouble && written_as_number(value.substr(0, value.find(' ')), true);
  kw.*k.real_field = word_read ? number : 0.0;
  return word_read && text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

LineKind apply_command_line(std::string_view raw,
                            Keywords& kw,
                            std::string& datafile_name,
                            UnreadValues& unread) {
  const KeywordLine line = split_keyword_line(raw);
  if (line.word == "STOP") return LineKind::kStop;

  for (std::size_t order = 0; order < std::size(kNumericKeywords); ++order) {
    const NumericKeyword& k = kNumericKeywords[order];
    if (line.word != k.name) continue;
    const std::string_view value = numeric_value(raw, line.value_start);
    if (convert_value(k, value, kw)) {
      unread.erase(static_cast<int>(order));
    } else {
      unread[static_cast<int>(order)] = UnreadValue{std::string(k.name), std::string(value)};
    }
    return LineKind::kKeyword;
  }

  if (line.word == "TITLE" || line.word == "DATAFILE" || line.word == "FNAME" ||
      line.word == "FNAME2") {
    // A text value as the 255-character line holds it, without its trailing blanks and tabs,
    // cut or padded to its field.
    const std::string_view value =
        line.value_start < Line::size()
            ? cut_trailing(raw.substr(line.value_start, Line::size() - line.value_start))
            : std::string_view{};
    if (line.word == "TITLE") {
      kw.TITLE = value;
    } else if (line.word == "DATAFILE") {
      kw.DATAFILE = value;
      // The name in full, however long the line, without its trailing blanks and tabs.
      datafile_name = std::string(cut_trailing(raw.substr(line.value_start)));
    } else if (line.word == "FNAME") {
      kw.FNAME = value;
    } else {
      kw.FNAME2 = value;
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
    if (status != platform::kStatusOk) {
      printioerror(status, st.command_name);
      console_line("Last line read:");
      console_line(last_line.trimmed());
      console_line("");
      return fail(st);
    }
    last_line = raw;
    if (apply_command_line(raw, st.kw, st.datafile_name, st.unread_values) == LineKind::kStop) {
      break;
    }
  }

  platform::close_unit(platform::kInputUnit);
  return Next::kGoOn;
}

}  // namespace kelm::driver
