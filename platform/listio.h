#pragma once

// Free-format (list-directed) output and input.
//
// Output (ListOut): column 1 holds one blank, then the items in order. Text items are copied
// exactly, trailing blanks included, and two adjacent text items are not separated. A number is
// written without blanks around it and followed by one blank, except that a blank left at the
// very end of the record after a number is removed; a number that follows a text item gets one
// blank before it. A record with no items, or only an empty text, is one blank.
// 4-byte integers: their digits, "-" when negative. 8-byte reals: 16 significant digits, fixed
// notation with 16 - k decimals when 0.1 <= |x| < 1e16 (k digits before the point, "0" before
// the point below 1), otherwise d.ddddddddddddddd, "E", a sign and two exponent digits (three
// beyond 99); zero is 0.000000000000000E+00. NaN is "NaN", infinities "Infinity"/"-Infinity".
//
// Input (read_list): values are separated by blanks, tabs or one comma; two commas in a row
// leave an item unchanged; a read that needs more values goes on to the next records and skips
// empty ones; whatever remains of the last record used is skipped; "/" ends the read at once
// (and ends an unquoted word); "r*v" stands for r copies of v and "r*" for r unchanged items;
// a text item is an unquoted word or a string in apostrophes or double quotes (a doubled quote
// stands for one), cut or padded with blanks to the item's length. Numbers: optional sign,
// digits, optional point, optional exponent (E, e, D or d with optional sign); an integer
// outside the 4-byte range, or anything else where a number is expected, is a read failure
// (kStatusBadValue). The result reports how many items were assigned.
//
// Details: an integer item is an optional sign and digits only; a real beyond the range of an
// 8-byte real is not a number (one below it becomes a denormal value or zero); a separator is
// blanks, tabs and record ends with at most one comma among them, so a comma at the start of
// the first record read also leaves an item unchanged; a quoted string must be followed by a
// separator and may go on over the end of its record (the record end is not part of it); extra
// copies of "r*v" beyond the last target are dropped; after a bad value the rest of the record
// is skipped.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kelm::platform {

// One free-format output record under construction.
class ListOut {
 public:
  ListOut();
  ListOut& operator<<(std::string_view text);
  ListOut& operator<<(const char* text) { return *this << std::string_view(text); }
  ListOut& operator<<(const std::string& text) { return *this << std::string_view(text); }
  ListOut& operator<<(std::int32_t value);
  ListOut& operator<<(double value);
  // The finished record (trailing blank after a final number removed).
  std::string str() const;

 private:
  ListOut& put_number(std::string_view digits);  // a number's text with its blanks
  std::string line_;
  bool last_was_number_ = false;
};

// The free-format text of a real (16 significant digits) and of an integer.
std::string list_real(double value);
std::string list_int(std::int32_t value);

// Writes one free-format record to a unit.
void write_list(int unit, const ListOut& record);

// One target of a free-format read.
struct ListTarget {
  enum class Kind { kInt, kReal, kText };
  Kind kind;
  void* ptr;
  std::size_t len;  // text length for kText

  static ListTarget of(std::int32_t& v) { return {Kind::kInt, &v, 0}; }
  static ListTarget of(double& v) { return {Kind::kReal, &v, 0}; }
  static ListTarget of(std::span<char> text) { return {Kind::kText, text.data(), text.size()}; }
};

struct ListResult {
  int status = 0;    // 0, -1 end of file, positive on a bad value or an I/O failure
  int assigned = 0;  // targets given a value; fewer than asked when a "/" or a null item
                     // (",,", "r*") left some unchanged
};

struct ListOptions {
  // When true a "/" is an ordinary character inside an unquoted word (file names typed at the
  // prompts on a system whose paths use "/"); a "/" at the start of an item still ends the read.
  bool slash_in_words = false;
};

// Reads the targets from a unit, starting at the current position.
[[nodiscard]] ListResult read_list(int unit,
                                   std::initializer_list<ListTarget> targets,
                                   ListOptions options = {});
[[nodiscard]] ListResult read_list(int unit,
                                   std::span<const ListTarget> targets,
                                   ListOptions options = {});

// Reads the targets from an internal text (a single record: reaching its end before every
// target has a value leaves the rest unchanged with status -1). `consumed`, when given,
// receives the number of characters the read used up, so a caller can continue after them:
// the last item read and its separator (blanks and at most one comma), or up to and including
// a "/" that ended the read, or the whole text when the read reached its end.
[[nodiscard]] ListResult read_list_text(std::string_view text,
                                        std::span<const ListTarget> targets,
                                        std::size_t* consumed = nullptr,
                                        ListOptions options = {});

}  // namespace kelm::platform
