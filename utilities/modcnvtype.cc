// Text-number conversion and the command-file tokenizer.

#include "utilities/modcnvtype.h"

#include <algorithm>
#include <charconv>

namespace kelm::util {

namespace {

constexpr std::int64_t kMagnitudeLimit = 2147483648LL;  // |most negative 4-byte value|

bool all_blank(std::span<const char> text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// Length of the first word of a text that has been moved left.
std::size_t word_length(std::span<const char> text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] != ' ') ++n;
  return n;
}

// Removes the first word (of length n) and the one blank after it; what followed moves to the
// start and blanks fill the end.
void remove_word(std::span<char> text, std::size_t n) {
  const std::size_t from = std::min(n + 1, text.size());
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), text.begin());
  std::fill(text.end() - static_cast<std::ptrdiff_t>(from), text.end(), ' ');
}

}  // namespace

bool int2str(std::int32_t value, std::span<char> text) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const auto n = static_cast<std::size_t>(res.ptr - buf);
  std::fill(text.begin(), text.end(), ' ');
  if (n > text.size()) {
    if (!text.empty()) text[0] = '*';
    return true;
  }
  std::copy(buf, res.ptr, text.begin());
  return false;
}

bool str2int(std::string_view text, std::int32_t& value) {
  value = 0;
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  std::int64_t v = 0;
  std::int64_t place = 1;  // stops growing once past the range: only zeros may follow there
  for (std::size_t k = n; k > 0; --k) {
    const char c = text[k - 1];
    if (c >= '0' && c <= '9') {
      const int d = c - '0';
      if (d != 0) {
        if (place > kMagnitudeLimit) return true;
        v += d * place;
        if (v > kMagnitudeLimit || v < -kMagnitudeLimit) return true;
      }
      if (place <= kMagnitudeLimit) place *= 10;
    } else if (c == '-') {
      v = -v;
    } else {
      return true;
    }
  }
  if (v > 2147483647LL || v < -kMagnitudeLimit) return true;
  value = static_cast<std::int32_t>(v);
  return false;
}

bool popstr2num(std::span<char> text, double& value) {
  value = 0.0;
  adjust_left(text);
  if (all_blank(text)) return false;
  const std::size_t n = word_length(text);
  const std::string_view word(text.data(), n);
  const std::size_t point = word.find('.');
  const std::string_view integer_part = word.substr(0, point);
  double fraction = 0.0;
  if (point != std::string_view::npos) {
    double divisor = 10.0;
    for (const char c : word.substr(point + 1)) {
      std::int32_t digit = 0;
      if (str2int(std::string_view(&c, 1), digit)) return true;
      fraction += digit / divisor;
      divisor *= 10.0;
    }
  }
  std::int32_t whole = 0;
  if (str2int(integer_part, whole)) return true;
  if (whole > 0) {
    value = whole + fraction;
  } else if (whole < 0) {
    value = whole - fraction;
  } else {
    // An integer part of 0 carries no sign: the word's own "-" gives it (a zero stays +0).
    value = word.front() == '-' && fraction != 0.0 ? -fraction : fraction;
  }
  remove_word(text, n);
  return false;
}

bool popstr2str(std::span<char> text, std::span<char> word) {
  adjust_left(text);
  std::fill(word.begin(), word.end(), ' ');
  if (all_blank(text)) return false;
  const std::size_t n = word_length(text);
  const std::size_t copied = std::min(n, word.size());
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(copied), word.begin());
  remove_word(text, n);
  return n > word.size();
}

}  // namespace kelm::util
