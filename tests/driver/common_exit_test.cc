// The common exit: the closing notes of a failed run, the release of the arrays, the closing
// heading of a report that the run may write, the final pause and the exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_state.h"
#include "driver/stages.h"
#include "platform/io.h"
#include "platform/process.h"
#include "tests/platform/test_files.h"

namespace kelm::driver {
namespace {

using kelm::testing::ConsoleCapture;
using testsupport::read_bytes;
using testsupport::TempDir;

constexpr const char* kNotes =
    "* KELM has encountered one or more errors.\n"
    "* The output file may have additional details.\n"
    "\n";
constexpr const char* kPause = "* Press the <Enter> key to finish...";
constexpr const char* kSoFar = "written so far\r\n";
constexpr const char* kClosing =
    " o================o\r\n | KELM Completed |\r\n o================o\r\n";

enum class Report { kNotOpen, kWritable, kKept };

struct ExitCase {
  bool error;
  Report report;
  bool no_pause;
  std::vector<std::string> keyboard;  // lines typed at the pause
  // The measures of fit held an ERROR: the run went on to its end and fails here.
  bool fit_error = false;
};

TEST(CommonExit, NotesHeadingPauseAndStatus) {
  const std::vector<ExitCase> cases = {
      {false, Report::kWritable, true, {}},
      {true, Report::kWritable, true, {}},
      {false, Report::kKept, true, {}},
      {true, Report::kKept, true, {}},
      {false, Report::kNotOpen, true, {}},
      {true, Report::kNotOpen, true, {}},
      {false, Report::kWritable, false, {"any text"}},
      {true, Report::kNotOpen, false, {}},
      {false, Report::kWritable, true, {}, true},
      {true, Report::kWritable, true, {}, true},
      {false, Report::kWritable, false, {"any text"}, true},
  };
  for (const ExitCase& c : cases) {
    const bool failed = c.error || c.fit_error;
    const std::string what =
        std::string(c.error ? "failed" : "successful") +
        (c.fit_error ? " run with an error in its fit, report " : " run, report ") +
        std::to_string(static_cast<int>(c.report)) + (c.no_pause ? ", no pause" : ", pause");
    TempDir dir;
    const std::string name = dir.file("out.txt");
    ConsoleCapture console;
    console.type(c.keyboard);
    RunState st;
    st.ErrorFlag = c.error;
    st.FitError = c.fit_error;
    st.no_pause = c.no_pause;
    st.S.assign(3);
    st.FacMat.assign(3, 2);
    st.kw.NUMFACT = 2;
    if (c.report != Report::kNotOpen) {
      std::string opened = name;
      ASSERT_EQ(platform::open_output(platform::kReport, opened), 0);
      platform::write_record(platform::kReport, "written so far");
      st.report_open = true;
      st.report_writable = c.report == Report::kWritable;
    }

    const int status = common_exit(st);
    EXPECT_EQ(status, failed ? platform::kExitFailed : platform::kExitSuccess) << what;
    EXPECT_EQ(st.ErrorFlag, failed) << what;
    EXPECT_TRUE(st.S.empty() && st.FacMat.empty()) << what;
    EXPECT_EQ(st.kw.NUMFACT, 2) << what;
    EXPECT_FALSE(st.report_open) << what;
    EXPECT_FALSE(platform::is_open(platform::kReport)) << what;
    if (c.report != Report::kNotOpen) {
      // The report keeps what was written; the heading follows where the run may write it.
      EXPECT_EQ(read_bytes(name),
                std::string(kSoFar) + (c.report == Report::kWritable ? kClosing : ""))
          << what;
    }
    // The console's last line is left open: the ending of the run ends it.
    std::string shown = failed ? kNotes : "";
    if (c.no_pause) {
      if (!shown.empty()) shown.pop_back();
    } else {
      shown += kPause;
    }
    EXPECT_EQ(console.text(), shown) << what;
  }
}

}  // namespace
}  // namespace kelm::driver
