#pragma once

// --summary: in place of the report, the summary of each file (how many
// entries of each type its report holds, its bytes and lines) and, for a
// list, their total; with --top=N the most frequent identifiers too, over
// all the files of a list or in a single file's summary.  In the text
// form, a header row, a row per file as it finishes and a total row; in
// JSON Lines, one object per file and a total object: a list of N paths
// gives N entries before its total.  A file that cannot be opened or read
// (a folder, one whose first read fails) gives the list mode's message on
// standard error, no row, and in JSON Lines an object of type
// "unreadable"; one whose read fails part-way gives the row of what was
// read, then that message, and in JSON Lines its unreadable object holds
// those counts; they enter the total.  Exit status 1 after any such file.
// The files' waits for bytes end at the engine's stop, and the rows before
// a file that may wait are written before it.

#include <cstddef>
#include <memory>
#include <string>

#include "formats/report.h"
#include "many_files.h"
#include "options.h"
#include "summary/summary_files.h"
#include "summary/summary_writer.h"

namespace tokscan {

// The one-file command with --summary: returns the exit status.
int SummarizeOneFile(const CommandLine& options, std::size_t threads, Report* out);

// A list's summary, kept beside the list mode's run.  Its `filter` is the
// output the list's files are reported to: each file's record and text
// go in, the text goes on to the real output and the counts into the
// total.
struct SummaryList {
  OutputFormat format;
  std::size_t top;         // identifiers to give; 0: none
  std::size_t threads;     // for the merge of the tables
  Report* out;             // the real output
  IdentifierTable direct;  // the list's identifiers, on one thread
  IdentifierCounting counting;
  SummaryTotal total;
  SummaryListOutput filter;  // its report is the list's output

  SummaryList(const CommandLine& options, std::size_t threadCount, Report* output);
};

// Starts the list's output (the text form's header row).
void StartSummaryList(SummaryList* list);

// After the last entry: the total of `files` entries, `failed` of which
// failed, and the most frequent identifiers.
void FinishSummaryList(SummaryList* list, std::size_t files, std::size_t failed);

}  // namespace tokscan
