// The head of the report, written right after the command file has been read.

#include "driver/stage_report_head.h"

#include <cstdio>

#include "driver/messages.h"
#include "driver/stages.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "utilities/modprintutil.h"

namespace kelm::driver {

namespace {

constexpr std::string_view kBorder = "o-------------------------------------------------o";

// Two digits (or four for the year) of a date or time field.
std::string digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

}  // namespace

std::string banner_line(std::string_view text) {
  if (text.size() > kBannerWidth) text = text.substr(0, kBannerWidth);
  const std::size_t free = kBannerWidth - text.size();
  const std::size_t right = free / 2;
  const std::size_t left = free - right;
  std::string line = "|";
  line.append(left, ' ');
  line += text;
  line.append(right, ' ');
  line += '|';
  return line;
}

std::array<std::string, 14> banner() {
  return {std::string(kBorder),
          banner_line("KELM: Quorvane"),
          banner_line(""),
          banner_line("Release Version 3.04"),
          banner_line("December 2009"),
          banner_line(""),
          banner_line("Mathematical Methods:"),
          banner_line("The KELM developers"),
          banner_line(""),
          banner_line(""),
          banner_line("Programming:"),
          banner_line("The KELM developers"),
          banner_line(""),
          std::string(kBorder)};
}

std::string date_line(const platform::LocalDateTime& t) {
  return "Date: " + digits(t.year, 4) + "-" + digits(t.month, 2) + "-" + digits(t.day, 2);
}

std::string time_line(const platform::LocalDateTime& t) {
  return "Time: " + digits(t.hour, 2) + ":" + digits(t.minute, 2) + ":" + digits(t.second, 2);
}

Next write_report_head(RunState& st) {
  for (const std::string& line : banner()) report_line(line);
  report_line("");
  report_line(date_line(st.start));
  report_line(time_line(st.start));
  report_line("");
  util::printtitle(platform::kReport, st.kw.TITLE.view());
  return Next::kGoOn;
}

}  // namespace kelm::driver
