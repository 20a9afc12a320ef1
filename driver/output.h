#pragma once

#include <string_view>

#include "options.h"
#include "report.h"

namespace tokscan {

// The program's report on standard output.  A write that fails there ends the
// process with "Couldn't write output\n" on standard error and status 1.
Report* StandardReport();

// Writes `message` after everything reported so far, in the report's format
// (as {"fatal":"..."} in JSON Lines), flushes, and ends the process with
// status 1.
[[noreturn]] void FatalError(std::string_view message, OutputFormat format = OutputFormat::Report);

// Flushes the standard report; a failed write ends the process as above.
void FinishStandardReport();

// Writes `message` on standard error, as far as it can: there is nowhere
// else to say that it could not.
void WriteToStandardError(std::string_view message);

}  // namespace tokscan
