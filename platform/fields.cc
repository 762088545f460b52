// Fixed-layout output fields.

#include "platform/fields.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/io_internal.h"

namespace kelm::platform {

namespace {

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

// Right-justifies s in w columns, or fills them with "*" when s is longer. A width of 0 or
// less means the field is as wide as its text.
std::string justify(const std::string& s, int w) {
  if (w <= 0) return s;
  const auto width = static_cast<std::size_t>(w);
  if (s.size() > width) return stars(w);
  return std::string(width - s.size(), ' ') + s;
}

// NaN and the infinities: the long form, a short form where that does not fit, else "*".
std::string special(int w, double v) {
  if (std::isnan(v)) return justify("NaN", w);
  const bool negative = v < 0;
  const std::string long_form = negative ? "-Infinity" : "Infinity";
  if (w <= 0 || static_cast<std::size_t>(w) >= long_form.size()) return justify(long_form, w);
  return justify(negative ? "-Inf" : "Inf", w);
}

// The magnitude of v with d decimals, correctly rounded (ties to even).
std::string fixed_digits(double magnitude, int d) {
  std::vector<char> buf(static_cast<std::size_t>(d) + 340);
  const auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::fixed, d);
  return std::string(buf.data(), res.ptr);
}

bool has_nonzero_digit(const std::string& s) {
  return s.find_first_of("123456789") != std::string::npos;
}

// "E", a sign and two digits; beyond 99 a sign and three digits; empty when even that does
// not suffice.
std::string exponent_text(int e) {
  const int mag = std::abs(e);
  const char sign = e < 0 ? '-' : '+';
  if (mag <= 99) return std::string("E") + sign + (mag < 10 ? "0" : "") + std::to_string(mag);
  if (mag <= 999) return std::string(1, sign) + std::to_string(mag);
  return {};
}

std::string fit(const std::string& full, const std::string& shorter, int w) {
  if (w <= 0 || full.size() <= static_cast<std::size_t>(w)) return justify(full, w);
  if (!shorter.empty() && shorter.size() <= static_cast<std::size_t>(w)) return justify(shorter, w);
  return stars(w);
}

}  // namespace

namespace detail {

void scientific_digits(double magnitude, int p, std::string& digits, int& exponent) {
  std::vector<char> buf(static_cast<std::size_t>(p) + 40);
  const auto res = std::to_chars(
      buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::scientific, p);
  const std::string s(buf.data(), res.ptr);
  const std::size_t epos = s.find('e');
  digits = s.substr(0, 1) + (epos > 2 ? s.substr(2, epos - 2) : std::string());
  exponent = std::atoi(s.c_str() + epos + 1);
}

}  // namespace detail

std::string fmt_i(int w, std::int64_t v) { return justify(std::to_string(v), w); }

std::string fmt_f(int w, int d, double v) {
  if (!std::isfinite(v)) return special(w, v);
  if (d < 0) d = 0;
  std::string body = fixed_digits(std::fabs(v), d);
  if (d == 0) body += '.';
  const std::string sign = std::signbit(v) && has_nonzero_digit(body) ? "-" : "";
  // The 0 before the point is optional when it is the only digit there (and not the only
  // digit of the field).
  std::string shorter;
  if (d > 0 && body.size() > 1 && body[0] == '0' && body[1] == '.') shorter = sign + body.substr(1);
  return fit(sign + body, shorter, w);
}

std::string fmt_e(int w, int d, double v) {
  if (!std::isfinite(v)) return special(w, v);
  if (d < 1) return stars(w);
  std::string digits(static_cast<std::size_t>(d), '0');
  int exponent = 0;
  if (v != 0.0) {
    detail::scientific_digits(std::fabs(v), d - 1, digits, exponent);
    exponent += 1;  // 0.d1d2... rather than d1.d2...
  }
  const std::string exp = exponent_text(exponent);
  if (exp.empty()) return stars(w);
  const std::string sign = v < 0 ? "-" : "";
  return fit(sign + "0." + digits + exp, sign + "." + digits + exp, w);
}

std::string fmt_es(int w, int d, double v) {
  if (!std::isfinite(v)) return special(w, v);
  if (d < 0) d = 0;
  std::string digits(static_cast<std::size_t>(d) + 1, '0');
  int exponent = 0;
  if (v != 0.0) detail::scientific_digits(std::fabs(v), d, digits, exponent);
  const std::string exp = exponent_text(exponent);
  if (exp.empty()) return stars(w);
  const std::string sign = v < 0 ? "-" : "";
  return fit(sign + digits.substr(0, 1) + "." + digits.substr(1) + exp, {}, w);
}

std::string fmt_g(int w, int d, double v) {
  if (!std::isfinite(v)) return special(w, v);
  if (d < 1) return fmt_e(w, d, v);
  int decimals = d - 1;  // zero
  if (v != 0.0) {
    std::string digits;
    int exponent = 0;
    detail::scientific_digits(std::fabs(v), d - 1, digits, exponent);
    const int k = exponent + 1;  // digits before the point after rounding to d digits
    if (k < 0 || k > d) return fmt_e(w, d, v);
    decimals = d - k;
  }
  if (w > 0 && w <= 4) return stars(w);
  const std::string f = fmt_f(w > 0 ? w - 4 : 0, decimals, v);
  if (f.find('*') != std::string::npos) return stars(w);
  return f + "    ";
}

std::string fmt_a(std::string_view s, int w) {
  if (w <= 0) return {};
  const auto width = static_cast<std::size_t>(w);
  if (s.size() >= width) return std::string(s.substr(0, width));
  return std::string(width - s.size(), ' ') + std::string(s);
}

Record& Record::t(int col) {
  const std::size_t target = col > 1 ? static_cast<std::size_t>(col - 1) : 0;
  if (line_.size() < target) line_.resize(target, ' ');
  pos_ = target;
  return *this;
}

Record& Record::put(std::string_view s) {
  if (line_.size() < pos_) line_.resize(pos_, ' ');
  const std::size_t overlap = line_.size() - pos_ < s.size() ? line_.size() - pos_ : s.size();
  line_.replace(pos_, overlap, s.substr(0, overlap));
  line_.append(s.substr(overlap));
  pos_ += s.size();
  return *this;
}

}  // namespace kelm::platform
