#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "formats/report.h"
#include "options.h"
#include "progress.h"
#include "run.h"

namespace tokscan {

// The list mode: the files of --each, or of the list that --files0-from or
// --files-from names, reported one after another in list order, each as
// its header (in the report format) and then exactly what the one-file
// command writes for it.  A file that cannot be opened or read gives the
// one-file command's message in its place, a message naming it on standard
// error, and exit status 1 once every other file is reported; the run goes
// on.  An empty name, a name too long to open, and "-" in a list read from
// standard input are each an error of that entry, reported as a file that
// cannot be opened.  Memory running out, the scanner's fault and a failed
// write end the whole run (they leave as exceptions, as for one file).  A
// list that cannot be opened or read is named on standard error; the files
// before a failed read are reported.  Returns the exit status: 0, or 1
// after any of these failures.  With a `progress` (for --progress), its
// status line is drawn, and its last line written after the report.
int ReportManyFiles(const CommandLine& options, std::size_t threads, Report* out,
                    Progress* progress);

// Why an entry of a list names no file to open.
enum class NameProblem {
  None,           // a name to open
  Empty,          // the empty name
  TooLong,        // longer than kMaxNameLength
  StandardInput,  // "-" in a list read from standard input
};

// An entry of the list.
struct ListedName {
  std::size_t index;      // from 0, in list order
  std::string_view name;  // as the list holds it
  NameProblem problem;
};

struct SummaryList;  // --summary's (summary.h)

// What a run over many files keeps between its files.
struct ManyFilesRun {
  OutputFormat format;              // of the output
  Report* out;                      // where the output goes
  Progress* progress;               // the status line; null without --progress
  std::size_t failed;               // entries that could not be opened or read
  bool lineList = false;            // the names come one a line (--files-from)
  bool saidCarriageReturn = false;  // the hint below a name ending in CR was given
  SummaryList* summary = nullptr;   // with --summary: the files' summaries in place of reports
};

// Why an entry gave no report, or only part of one, in words: empty when
// there is nothing to add to the message.
std::string ReasonOf(const ListedName& entry, const FileEnd& end);

}  // namespace tokscan
