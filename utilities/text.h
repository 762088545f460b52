#pragma once

// Text<N>: a fixed-length, blank-padded text of exactly N characters (labels Text<8>,
// criterion names Text<12>, keywords Text<25>, the title Text<80>, names and lines
// Text<255>). Assignment cuts or pads, so trailing blanks never drift; comparison is over
// all N characters, as a blank-padded field compares.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kelm::util {

// Moves a blank-padded field left in place: leading blanks removed, blanks appended.
inline void adjust_left(std::span<char> text) {
  std::size_t k = 0;
  while (k < text.size() && text[k] == ' ') ++k;
  if (k == 0) return;
  std::copy(text.begin() + static_cast<std::ptrdiff_t>(k), text.end(), text.begin());
  std::fill(text.end() - static_cast<std::ptrdiff_t>(k), text.end(), ' ');
}

template <std::size_t N>
class Text {
 public:
  Text() { buf_.fill(' '); }
  Text(std::string_view s) { assign(s); }  // NOLINT: implicit by design, like a field assignment
  Text(const char* s) { assign(s); }       // NOLINT

  template <std::size_t M>
  explicit Text(const Text<M>& other) {
    assign(other.view());
  }

  Text& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  Text& operator=(const char* s) {
    assign(s);
    return *this;
  }

  void assign(std::string_view s) {
    const std::size_t n = std::min(s.size(), N);
    std::copy_n(s.data(), n, buf_.data());
    std::fill(buf_.begin() + static_cast<std::ptrdiff_t>(n), buf_.end(), ' ');
  }

  static constexpr std::size_t size() { return N; }

  // All N characters, trailing blanks included.
  std::string_view view() const { return {buf_.data(), N}; }
  // Without trailing blanks.
  std::string_view trimmed() const {
    std::size_t n = N;
    while (n > 0 && buf_[n - 1] == ' ') --n;
    return {buf_.data(), n};
  }
  // Number of characters up to the last non-blank one.
  std::size_t len_trim() const { return trimmed().size(); }
  bool is_blank() const { return len_trim() == 0; }
  std::string str() const { return std::string(view()); }

  // Leading blanks removed, blanks appended (the text moved left in place).
  void adjust_left() { util::adjust_left(span()); }

  char& operator()(std::size_t i) { return buf_[i - 1]; }  // 1-based character position
  char operator()(std::size_t i) const { return buf_[i - 1]; }

  char* data() { return buf_.data(); }
  const char* data() const { return buf_.data(); }
  std::span<char> span() { return {buf_.data(), N}; }

  friend bool operator==(const Text& a, const Text& b) { return a.buf_ == b.buf_; }
  // Compares as a blank-padded field: s is padded (or must not be longer than N).
  bool operator==(std::string_view s) const {
    if (s.size() > N) return false;
    return view().substr(0, s.size()) == s &&
           view().find_first_not_of(' ', s.size()) == std::string_view::npos;
  }
  // The same for a literal (without it, text == "..." would be ambiguous).
  bool operator==(const char* s) const { return *this == std::string_view(s); }

 private:
  std::array<char, N> buf_;
};

using Label = Text<8>;
using CritName = Text<12>;

}  // namespace kelm::util
