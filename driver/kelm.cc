// kelm: exploratory factor analysis as a batch job.

#include "driver/driver.h"

int main(int argc, char** argv) { return kelm::driver::run(argc, argv); }
