#pragma once

namespace tokscan {

// The whole program: loads the file named by the first argument, reports it
// on standard output and returns the exit status.  Arguments after the first
// are ignored; with none it does nothing and returns 0, whatever the
// environment.  With a file, TOKSCAN_THREADS (see ThreadsToUse) is checked
// first: a value it refuses is named on standard error and gives status 2,
// with nothing read or reported.  Does not return after a fatal message.
int RunTokscan(int argc, const char* const* argv);

}  // namespace tokscan
