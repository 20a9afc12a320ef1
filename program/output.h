#pragma once

#include <chrono>
#include <exception>
#include <string_view>

#include "formats/report.h"
#include "options.h"

namespace tokscan {

// A write to standard output failed.  It unwinds to the entry function,
// past every thread the run started, which then ends with FailOutput.
class OutputFailed : public std::exception {
 public:
  const char* what() const noexcept override { return "Couldn't write output"; }
};

// The program's report on standard output.  A write that fails there throws
// OutputFailed.
Report* StandardReport();

// Writes `message` (one of the program's own, without a line feed) after
// everything reported so far, in the report's format: a line of its own in
// the report, {"fatal":"...","reason":"..."} in JSON Lines, where `reason`
// (the C library's text for an errno, say) has a key of its own, and is
// left out when empty.  Then flushes, draws the status line's last line,
// if one is drawn, and ends the process with status 1 (or as FailOutput
// does, if that write fails).
[[noreturn]] void FatalError(std::string_view message, OutputFormat format = OutputFormat::Report,
                             std::string_view reason = {});

// Flushes the standard report; a failed write throws OutputFailed.
void FinishStandardReport();

// `bytes` on standard output after the standard report's, unbuffered: the
// sink of a facade entry's output.  A failed write throws OutputFailed.
bool PutOnStandardOutput(std::string_view bytes);

// Writes `message` on standard error, as far as it can: there is nowhere
// else to say that it could not.
void WriteToStandardError(std::string_view message);

// Ends the process after a failed write of standard output: the status
// line's last line, if one is drawn, then "tokscan: Couldn't write
// output\n" on standard error and status 1.
[[noreturn]] void FailOutput();

// The last byte written to standard output, or -1 before the first.
int LastByteOnStandardOutput();

// Stops the report's writes to standard output for good, once a write in
// progress is done (waiting for it no longer than `patience`: it may wait
// on a reader that does not read): for the status line's last line, which
// must be the last thing a run that dies by a signal writes.
void HoldStandardOutput(std::chrono::milliseconds patience);

}  // namespace tokscan
