#pragma once

#include <cstddef>
#include <string_view>

#include "formats/report.h"
#include "options.h"
#include "progress.h"
#include "tokscan/tokscan.h"

namespace tokscan {

// The whole program: reads the options (see ParseOptions), then loads the
// file they name, reports it on standard output and returns the exit status:
// 0 after the report, --help or --version, or with no arguments, when it does
// nothing; 2 after a usage error, printed on standard error.  Arguments after
// the path are ignored.  With a file, TOKSCAN_THREADS (see ThreadsToUse) is
// checked first: a value it refuses is named on standard error and gives
// status 2, with nothing read or reported.  Does not return after a fatal
// message.  With --each or a list, reports many files (ReportManyFiles).
int RunTokscan(int argc, const char* const* argv);

// What became of one file's report.
struct FileResult {
  FileEnd end;        // how the report ended, and why a failed one failed
  std::size_t bytes;  // the bytes read from the file
};

// One file's report, each of a list's (the one-file command's is the
// facade's Write of its path): reads
// the file at `path` as a stream and writes its report in `format` to
// `out`, on up to `threads` threads.  Given a `name`, every object of JSON
// Lines names the file so.  A file that cannot be opened gives no output
// here, and one whose read fails only the report of what was read: the
// result says so and why, and the caller prints what it must.  Memory
// running out, the scanner's fault and a failed write of `out` leave as
// exceptions (std::bad_alloc, ScannerFault, OutputFailed) after what was
// written before them.  A wait on a pipe or a FIFO ends, as a read failure,
// once `stopFd` (if given) is readable.  With a `progress`, the bytes read
// are counted there as they are read.
FileResult ReportOneFile(const char* path, OutputFormat format, std::size_t threads, Report* out,
                         std::string_view name = {}, int stopFd = -1, Progress* progress = nullptr);

}  // namespace tokscan
