#pragma once

namespace tokscan {

// The whole program: reads the options (see ParseOptions), then loads the
// file they name, reports it on standard output and returns the exit status:
// 0 after the report, --help or --version, or with no arguments, when it does
// nothing; 2 after a usage error, printed on standard error.  Arguments after
// the path are ignored.  With a file, TOKSCAN_THREADS (see ThreadsToUse) is
// checked first: a value it refuses is named on standard error and gives
// status 2, with nothing read or reported.  Does not return after a fatal
// message.
int RunTokscan(int argc, const char* const* argv);

}  // namespace tokscan
