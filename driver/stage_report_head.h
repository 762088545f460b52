#pragma once

// The head of the report: the banner box, the date and time of the run, the boxed title.

#include <array>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kelm::driver {

// Width of the banner's content between its two edges.
inline constexpr std::size_t kBannerWidth = 49;

// "|", the text centred in kBannerWidth columns (the odd blank on the left), "|".
std::string banner_line(std::string_view text);

// The 14 lines of the banner, each 51 characters.
std::array<std::string, 14> banner();

// "Date: CCYY-MM-DD" and "Time: hh:mm:ss".
std::string date_line(const platform::LocalDateTime& t);
std::string time_line(const platform::LocalDateTime& t);

}  // namespace kelm::driver
