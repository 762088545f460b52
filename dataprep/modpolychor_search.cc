// Line search on the likelihood of the current table, and the stop of a search that fails.

#include "dataprep/modpolychor_search.h"

#include <cstdio>

#include "dataprep/modpolychor_table.h"
#include "platform/io.h"
#include "platform/listio.h"
#include "platform/process.h"

namespace kelm::dataprep {

// Writes the message to the console first, then the fixed line on standard error, flushed before
// the process ends with the failure status so that neither text is lost.
void nrerror(std::string_view message) {
  platform::ListOut line;
  line << "nrerror: " << message;
  platform::write_list(platform::kConsole, line);
  std::fputs("program terminated by nrerror\n", stderr);
  std::fflush(stderr);
  platform::end_process(platform::kExitFailed);
}

void mnbrak(
    PolychoricData& s, double& a, double& b, double& c, double& fa, double& fb, double& fc) {
  // The lambda holds the table state by reference, so each trial point reloads the cell
  // probabilities of s through func; dbrent below does the same with dfunc for slopes.
  mnbrak_on([&s](double x) { return func(s, x); }, a, b, c, fa, fb, fc);
}

double dbrent(PolychoricData& s, double a, double b, double c, double tol, double& xmin) {
  return dbrent_on([&s](double x) { return func(s, x); },
                   [&s](double x) { return dfunc(s, x); },
                   a,
                   b,
                   c,
                   tol,
                   xmin);
}

}  // namespace kelm::dataprep
