#pragma once

// modcnvtype: conversions between numbers and fixed-length, blank-padded texts, and the
// blank-delimited tokenizer of command-file lines.
//
// Texts are fixed-length fields of the caller's length; the blank is the space character only
// (a tab is an ordinary character). Every routine returns a flag that is true on trouble and
// writes no message; the caller decides what the trouble means. No state is kept.
//
//   int2str(value, text)     the decimal text of value, left-justified, "-" when negative,
//                            never "+"; true (and text "*" then blanks) when it does not fit.
//   str2int(text, value)     text up to its last non-blank, read from right to left: a digit
//                            adds its value times a place factor (then x10), a "-" negates the
//                            value so far; any other character (a blank included) gives 0 and
//                            true. An all-blank text gives 0. A value outside the 4-byte range
//                            (or one whose digits, read from the right, pass 2147483648 in
//                            magnitude) also gives 0 and true.
//   popstr2num(text, value)  moves text left, takes its first word as a number of the form
//                            [-]digits[.digits] (no "+", no exponent; each fraction character
//                            is converted on its own by str2int, so "-" there counts as 0) and
//                            removes the word and the one blank after it. On trouble value is
//                            0.0 and the word stays at the start of text. An all-blank text
//                            gives 0.0 and stays unchanged.
//   popstr2str(text, word)   moves text left, copies its first word into word (cut or padded)
//                            and removes the word and the one blank after it; true when the
//                            word was longer than its field (it is still removed whole).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "utilities/text.h"

namespace kelm::util {

[[nodiscard]] bool int2str(std::int32_t value, std::span<char> text);
[[nodiscard]] bool str2int(std::string_view text, std::int32_t& value);
[[nodiscard]] bool popstr2num(std::span<char> text, double& value);
[[nodiscard]] bool popstr2str(std::span<char> text, std::span<char> word);

template <std::size_t N>
[[nodiscard]] bool int2str(std::int32_t value, Text<N>& text) {
  return int2str(value, text.span());
}

template <std::size_t N>
[[nodiscard]] bool str2int(const Text<N>& text, std::int32_t& value) {
  return str2int(text.view(), value);
}

template <std::size_t N>
[[nodiscard]] bool popstr2num(Text<N>& text, double& value) {
  return popstr2num(text.span(), value);
}

template <std::size_t N, std::size_t M>
[[nodiscard]] bool popstr2str(Text<N>& text, Text<M>& word) {
  return popstr2str(text.span(), word.span());
}

}  // namespace kelm::util
