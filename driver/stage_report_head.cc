// The head of the report, written right after the command file has been read: the report's
// file is emptied here, not when it is opened, once the data file's name is known.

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
  // Only now, with the command file read and the data file's name known, is an existing report
  // emptied; a data file that is the report is refused first, so that it is never destroyed.
  // A data file that the command file does not name is asked for here, before the report is
  // touched, and the name typed is checked against an existing report in the same way. (A
  // report that this run created holds nothing to lose: a typed name of it is refused after
  // the head, when the data-file header opens the data file.)
  const bool given = st.datafile_name.find_first_not_of(' ') != std::string::npos;
  if (!given) st.data_name = platform::ask_file_name(platform::kInputUnit);
  const std::string& data_name = given ? st.datafile_name : st.data_name;
  if ((given || !st.report_writable) && platform::names_open_file(platform::kReport, data_name)) {
    print_data_file_is_report(data_name);
    return fail(st);
  }
  const int status = platform::empty_output(platform::kReport);
  if (status != platform::kStatusOk) {
    printioerror(status, st.report_name);
    return fail(st);
  }
  st.report_writable = true;

  for (const std::string& line : banner()) report_line(line);
  report_line("");
  report_line(date_line(st.start));
  report_line(time_line(st.start));
  report_line("");
  util::printtitle(platform::kReport, st.kw.TITLE.view());
  return Next::kGoOn;
}

}  // namespace kelm::driver
