// Free-format (list-directed) output and input.

#include "platform/listio.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/io.h"
#include "platform/io_internal.h"

namespace kelm::platform {

// ---------------------------------------------------------------------------------------------
// Output

std::string list_real(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0.0) return "0.000000000000000E+00";
  // 16 significant digits, correctly rounded.
  std::string digits;
  int exponent = 0;
  detail::scientific_digits(std::fabs(value), 15, digits, exponent);
  std::string out = value < 0 ? "-" : "";
  if (exponent >= -1 && exponent <= 15) {
    // Fixed notation: k = exponent + 1 digits before the point, 16 - k after it.
    const std::size_t k = static_cast<std::size_t>(exponent + 1);
    if (k == 0) {
      out += "0." + digits;
    } else {
      out += digits.substr(0, k) + "." + digits.substr(k);
    }
    return out;
  }
  out += digits.substr(0, 1) + "." + digits.substr(1) + "E";
  out += exponent < 0 ? '-' : '+';
  const int mag = exponent < 0 ? -exponent : exponent;
  if (mag < 10) out += '0';
  out += std::to_string(mag);
  return out;
}

std::string list_int(std::int32_t value) { return std::to_string(value); }

ListOut::ListOut() : line_(" ") {}

ListOut& ListOut::operator<<(std::string_view text) {
  line_.append(text);
  last_was_number_ = false;
  return *this;
}

ListOut& ListOut::operator<<(std::int32_t value) { return put_number(list_int(value)); }

ListOut& ListOut::operator<<(double value) { return put_number(list_real(value)); }

ListOut& ListOut::put_number(std::string_view digits) {
  if (!last_was_number_ && line_.size() > 1) line_ += ' ';
  line_ += digits;
  line_ += ' ';
  last_was_number_ = true;
  return *this;
}

std::string ListOut::str() const {
  if (last_was_number_ && line_.size() > 1) return line_.substr(0, line_.size() - 1);
  return line_;
}

void write_list(int unit, const ListOut& record) { write_record(unit, record.str()); }

// ---------------------------------------------------------------------------------------------
// Input

namespace {

// Records of an input unit, starting at the unit's current position.
class UnitSource {
 public:
  explicit UnitSource(int unit) : unit_(unit), cur_(detail::input_cursor(unit)) {}
  bool valid() const { return cur_ != nullptr; }
  std::string_view record() const { return cur_->record; }
  std::size_t& pos() { return cur_->pos; }
  // Makes a record current: the rest of the one in progress, else the next one.
  int start() { return cur_->in_record ? kStatusOk : detail::load_record(unit_); }
  int next_record() { return detail::load_record(unit_); }
  void finish() { cur_->in_record = false; }

 private:
  int unit_;
  detail::InputCursor* cur_;
};

// One internal text as a single record.
class TextSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  std::string_view record() const { return text_; }
  std::size_t& pos() { return pos_; }
  int start() { return kStatusOk; }
  int next_record() {
    pos_ = text_.size();
    return kStatusEof;
  }
  void finish() {}

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A token as read: the characters of an unquoted item or the content of a quoted string.
struct Token {
  std::string text;
  bool quoted = false;
};

// Integer: optional sign and digits, within the 4-byte range.
bool parse_int(const Token& token, std::int32_t& out) {
  if (token.quoted) return false;
  std::string_view s = token.text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t value = 0;
  for (const char c : s) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) return false;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

// Real: optional sign, digits with an optional point (at least one digit), optional exponent
// E, e, D or d with an optional sign and at least one digit. A value beyond the range of an
// 8-byte real is not a number; one below it becomes a denormal value or zero.
bool parse_real(const Token& token, double& out) {
  if (token.quoted) return false;
  const std::string& s = token.text;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  std::string normal = s.substr(0, i);
  if (i < s.size()) {
    const char e = s[i];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
    ++i;
    const std::size_t exp_start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0 || i != s.size()) return false;
    normal += 'e';
    normal += s.substr(exp_start);
  }
  // strtod in the "C" locale (the program never changes the locale) rounds correctly.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(normal.c_str(), &end);
  if (end != normal.c_str() + normal.size() || std::isinf(value)) return false;
  out = value;
  return true;
}

void assign_text(const ListTarget& target, std::string_view text) {
  char* dst = static_cast<char*>(target.ptr);
  const std::size_t n = text.size() < target.len ? text.size() : target.len;
  if (n > 0) std::memcpy(dst, text.data(), n);
  if (target.len > n) std::memset(dst + n, ' ', target.len - n);
}

bool assign(const ListTarget& target, const Token& token) {
  switch (target.kind) {
    case ListTarget::Kind::kInt:
      return parse_int(token, *static_cast<std::int32_t*>(target.ptr));
    case ListTarget::Kind::kReal:
      return parse_real(token, *static_cast<double*>(target.ptr));
    case ListTarget::Kind::kText:
      assign_text(target, token.text);
      return true;
  }
  return false;
}

template <class Source>
class ListReader {
 public:
  ListReader(Source& src, std::span<const ListTarget> targets, ListOptions options)
      : src_(src), targets_(targets), options_(options) {}

  ListResult run() {
    ListResult result;
    result.status = src_.start();
    if (result.status != kStatusOk) return result;
    if (targets_.empty()) {
      src_.finish();
      return result;
    }
    bool need_separator = false;  // a value was read and its separator not yet passed
    std::size_t t = 0;
    while (t < targets_.size()) {
      // Find the start of the next item.
      bool null_item = false;
      for (;;) {
        skip_spaces();
        if (at_end()) {
          const int status = src_.next_record();
          if (status != kStatusOk) {
            result.status = status;
            src_.finish();
            return result;
          }
          continue;
        }
        const char c = peek();
        if (c == ',') {
          ++pos();
          if (need_separator) {
            need_separator = false;
            continue;
          }
          null_item = true;
          break;
        }
        if (c == '/') {
          ++pos();
          src_.finish();
          return result;
        }
        break;
      }
      if (null_item) {
        ++t;
        continue;
      }
      // An optional repeat count "r*".
      std::int64_t repeat = 1;
      {
        const std::string_view rec = src_.record();
        std::size_t j = pos();
        std::int64_t r = 0;
        bool overflow = false;
        while (j < rec.size() && is_digit(rec[j])) {
          r = r * 10 + (rec[j] - '0');
          if (r > 2147483647LL) overflow = true, r = 2147483647LL;
          ++j;
        }
        if (j > pos() && j < rec.size() && rec[j] == '*') {
          if (overflow || r == 0) return bad_value(result);
          repeat = r;
          pos() = j + 1;
          if (at_end() || is_separator(peek())) {
            // "r*": r items left unchanged.
            t += static_cast<std::size_t>(repeat < static_cast<std::int64_t>(targets_.size() - t)
                                              ? repeat
                                              : targets_.size() - t);
            need_separator = true;
            continue;
          }
        }
      }
      Token token;
      const int status = read_token(targets_[t].kind == ListTarget::Kind::kText, token);
      if (status != kStatusOk) {
        result.status = status;
        src_.finish();
        return result;
      }
      for (std::int64_t k = 0; k < repeat && t < targets_.size(); ++k, ++t) {
        if (!assign(targets_[t], token)) return bad_value(result);
        ++result.assigned;
      }
      need_separator = true;
    }
    // The separator after the last value belongs to the read (blanks and one comma).
    if (need_separator) {
      skip_spaces();
      if (!at_end() && peek() == ',') ++pos();
    }
    src_.finish();
    return result;
  }

 private:
  std::size_t& pos() { return src_.pos(); }
  bool at_end() { return pos() >= src_.record().size(); }
  char peek() { return src_.record()[pos()]; }
  void skip_spaces() {
    while (!at_end() && is_space(peek())) ++pos();
  }
  static bool is_separator(char c) { return is_space(c) || c == ',' || c == '/'; }

  ListResult& bad_value(ListResult& result) {
    result.status = kStatusBadValue;
    src_.finish();
    return result;
  }

  // Reads a quoted string (which may go on over the end of its record) or an unquoted item.
  int read_token(bool text_target, Token& token) {
    const char first = peek();
    if (first == '\'' || first == '"') {
      token.quoted = true;
      ++pos();
      for (;;) {
        if (at_end()) {
          const int status = src_.next_record();
          if (status != kStatusOk) return status;
          continue;
        }
        const char c = peek();
        ++pos();
        if (c != first) {
          token.text += c;
          continue;
        }
        if (!at_end() && peek() == first) {  // a doubled quote stands for one
          token.text += c;
          ++pos();
          continue;
        }
        break;
      }
      if (!at_end() && !is_separator(peek())) return kStatusBadValue;
      return kStatusOk;
    }
    const bool slash_is_text = text_target && options_.slash_in_words;
    while (!at_end()) {
      const char c = peek();
      if (is_space(c) || c == ',' || (c == '/' && !slash_is_text)) break;
      token.text += c;
      ++pos();
    }
    return kStatusOk;
  }

  Source& src_;
  std::span<const ListTarget> targets_;
  ListOptions options_;
};

}  // namespace

ListResult read_list(int unit, std::initializer_list<ListTarget> targets, ListOptions options) {
  return read_list(unit, std::span<const ListTarget>(targets.begin(), targets.size()), options);
}

ListResult read_list(int unit, std::span<const ListTarget> targets, ListOptions options) {
  UnitSource src(unit);
  if (!src.valid()) return {kStatusNotOpen, 0};
  ListReader<UnitSource> reader(src, targets, options);
  return reader.run();
}

ListResult read_list_text(std::string_view text,
                          std::span<const ListTarget> targets,
                          std::size_t* consumed,
                          ListOptions options) {
  TextSource src(text);
  ListReader<TextSource> reader(src, targets, options);
  const ListResult result = reader.run();
  if (consumed != nullptr) *consumed = src.pos() < text.size() ? src.pos() : text.size();
  return result;
}

}  // namespace kelm::platform
