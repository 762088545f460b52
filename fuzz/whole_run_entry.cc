// Fuzzing entry of a whole run: the command file and the data file go through every stage of
// the run in the order of driver::run, from the start-up (command line "-n job.cmd out.txt") to
// the common exit; endings inside the subsystems are caught.
//
// Input: the command file, then a line "%%DATA%%", then the data file (written as data.dat;
// the command file names it with "DATAFILE data.dat"). So that one input runs in
// milliseconds, the sizes are capped: NUMFACT at most kMaxFactors, MAXITER at most
// kMaxIterations, RNDSTARTS at most kMaxStarts, and a data file announcing more variables or
// cases than the shared caps is passed over; a DATAFILE naming anything but a plain name in
// the work folder is passed over as well (devices and other folders are not the data files
// being fuzzed).
//
// Property: a run that ends as a success shows no NaN and no infinity in its report. A value
// that cannot be computed makes the run fail with a message; it is never printed as a result.
// The seeds and the dictionary carry values from 1e-300 up to 1e308 (make_seeds.sh, kelm.dict),
// so that the property is tried on values whose squares and products overflow or underflow.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/stages.h"
#include "fuzz/harness_support.h"
#include "platform/process.h"

namespace kelm::fuzz {

namespace {

constexpr std::int32_t kMaxFactors = 6;
constexpr std::int32_t kMaxIterations = 25;
constexpr std::int32_t kMaxStarts = 3;

bool plain_name(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != "..";
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Calls f(word, offset) for every word (a maximal run of letters) of the text.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_letter(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_letter(text[j])) ++j;
    f(text.substr(i, j - i), i);
    i = j;
  }
}

bool non_finite_word(std::string_view word) {
  return word == "NaN" || word == "Inf" || word == "Infinity";
}

// The line of the report that shows a NaN or an infinity as a number (the words that the
// number fields and the free-format writer give them), or an empty text when there is none.
// Such a word that the user wrote in a text the report repeats (the title, a file name, a
// variable or factor name) does not count.
std::string non_finite_line(std::string_view report, const std::vector<std::string>& user_texts) {
  std::vector<std::string_view> user_words;
  for (const std::string& t : user_texts) {
    for_each_word(t, [&](std::string_view w, std::size_t) {
      if (non_finite_word(w)) user_words.push_back(w);
    });
  }
  std::string found;
  for_each_word(report, [&](std::string_view w, std::size_t at) {
    if (!found.empty() || !non_finite_word(w)) return;
    if (std::find(user_words.begin(), user_words.end(), w) != user_words.end()) return;
    const std::size_t begin = report.rfind('\n', at);
    const std::size_t start = begin == std::string_view::npos ? 0 : begin + 1;
    found = std::string(report.substr(start, report.find('\n', at) - start));
  });
  return found;
}

std::string read_whole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The texts of the user's that the report repeats: the title, the data file's names, the
// variable and factor names. Taken before the common exit, which lets the run's arrays (the
// names among them) go.
std::vector<std::string> user_texts_of(const driver::RunState& st) {
  std::vector<std::string> user_texts = {st.kw.TITLE.str(), st.datafile_name, st.data_name};
  for (const util::Label& name : st.VarNames) user_texts.push_back(name.str());
  for (const util::Label& name : st.FacNames) user_texts.push_back(name.str());
  return user_texts;
}

// Aborts, naming the line, when the successful run's report shows a NaN or an infinity.
void check_report_finite(const driver::RunState& st, const std::vector<std::string>& user_texts) {
  const std::string line = non_finite_line(read_whole(st.report_name), user_texts);
  if (!line.empty()) std::fprintf(stderr, "report line: %s\n", line.c_str());
  KELM_FUZZ_CHECK(line.empty());
}

}  // namespace

void whole_run_entry(Bytes input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::string_view command_file;
  std::string_view data_file;
  split_at_marker(text, "%%DATA%%", command_file, data_file);
  write_file("job.cmd", command_file);
  write_file("data.dat", data_file);

  const Ending ending = run_guarded([] {
    static const char* const argv[] = {"kelm", "-n", "job.cmd", "out.txt"};
    driver::RunState st;
    using driver::Next;
    Next next = driver::start_up(st, 4, argv);
    if (next == Next::kGoOn) next = driver::read_command_file(st);
    if (next == Next::kGoOn) {
      driver::Keywords& kw = st.kw;
      kw.NUMFACT = std::min(kw.NUMFACT, kMaxFactors);
      kw.MAXITER = std::min(kw.MAXITER, kMaxIterations);
      kw.RNDSTARTS = std::min(kw.RNDSTARTS, kMaxStarts);
      if (!plain_name(st.datafile_name) || !sizes_within_caps(st.datafile_name)) {
        platform::end_process(platform::kExitSuccess);
      }
    }
    using Stage = Next (*)(driver::RunState&);
    static constexpr Stage kStages[] = {
        driver::write_report_head,
        driver::read_data_header,
        driver::details_and_checks,
        driver::data_stage,
        driver::fit_stage,
        driver::rotation_stage,
        driver::stderrors_stage,
        driver::intervals_stage,
    };
    for (Stage stage : kStages) {
      if (next == Next::kEndRun) break;
      next = stage(st);
    }
    const std::vector<std::string> user_texts = user_texts_of(st);
    const int status = driver::common_exit(st);
    KELM_FUZZ_CHECK(status == (st.ErrorFlag ? platform::kExitFailed : platform::kExitSuccess));
    if (status == platform::kExitSuccess) check_report_finite(st, user_texts);
    platform::end_process(status);
  });
  KELM_FUZZ_CHECK(ending.inside);
}

}  // namespace kelm::fuzz
