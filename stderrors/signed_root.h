#pragma once

// The signed square root that turns a variance into a standard error, shared by both
// standard-error methods.

#include <cmath>

namespace kelm::stderrors {

// The standard error of a variance v: sqrt(v), or -sqrt(-v) for a negative v, so that a
// variance that came out negative shows as a negative standard error instead of NaN.
inline double signed_root(double v) { return v < 0.0 ? -std::sqrt(-v) : std::sqrt(v); }

}  // namespace kelm::stderrors
