#pragma once

// Fixed-layout output fields and records.
//
// Every field is right-justified in its width. A value that does not fit fills the field with
// "*". A negative value that rounds to zero at the given decimals loses its minus sign. Integer
// fields show "-" and never "+". Rounding is correct rounding of the exact binary value, ties
// to even. NaN is written "NaN" and infinities "Infinity"/"-Infinity" (or "Inf"/"-Inf" where
// the field is too narrow), right-justified; where even that does not fit, "*".
//
//   fmt_i(w, v)      Iw
//   fmt_f(w, d, v)   Fw.d   a 0 before the point when there is room
//   fmt_e(w, d, v)   Ew.d   "0.", d digits, "E", sign, two exponent digits (2.5 in E12.4 is
//                           "  0.2500E+01"); the 0 is left out when there is no room for it;
//                           an exponent beyond 99 in magnitude is a sign and three digits
//                           without the "E"
//   fmt_es(w, d, v)  ESw.d  one non-zero digit before the point
//   fmt_g(w, d, v)   Gw.d   F form for 0.1 <= |v| < 10^d (with 4 trailing blanks), else E form
//   fmt_a(s, w)      Aw     s right-justified in w, or its first w characters when longer

#include <cstdint>
#include <string>
#include <string_view>

namespace kelm::platform {

std::string fmt_i(int w, std::int64_t v);
std::string fmt_f(int w, int d, double v);
std::string fmt_e(int w, int d, double v);
std::string fmt_es(int w, int d, double v);
std::string fmt_g(int w, int d, double v);
std::string fmt_a(std::string_view s, int w);

// A fixed-layout record built field by field; t(col) moves to column col (1-based) of the
// record, padding with blanks (a move back overwrites from there, as a T edit does).
class Record {
 public:
  Record& a(std::string_view s) { return put(s); }
  Record& a(std::string_view s, int w) { return put(fmt_a(s, w)); }
  Record& i(int w, std::int64_t v) { return put(fmt_i(w, v)); }
  Record& f(int w, int d, double v) { return put(fmt_f(w, d, v)); }
  Record& e(int w, int d, double v) { return put(fmt_e(w, d, v)); }
  Record& es(int w, int d, double v) { return put(fmt_es(w, d, v)); }
  Record& g(int w, int d, double v) { return put(fmt_g(w, d, v)); }
  Record& x(int n) { return put(std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' ')); }
  Record& t(int col);
  const std::string& str() const { return line_; }

 private:
  Record& put(std::string_view s);
  std::string line_;
  std::size_t pos_ = 0;
};

}  // namespace kelm::platform
