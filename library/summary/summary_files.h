#pragma once

// Summaries of files, one or a list, for the program and the facade alike.
// A list's files are the engine's tasks: each is summarized whole by the
// thread that takes it, its identifiers counted in a table of its own that
// joins the thread's table once the file is done; what it hands on is a
// record (its counts and how it ended) and any text its caller formed for
// it, which a SummaryListOutput takes in list order on the calling thread.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/parallel.h"
#include "formats/report.h"
#include "input/stream.h"
#include "summary/summary_writer.h"
#include "tokscan/tokscan.h"

namespace tokscan {

// A file's summary, or why it has none.
struct FileSummary {
  FileEnd end;
  SummaryCounts counts;
  // `counts` hold what was read: the file was opened, and read to its end
  // (or a NUL's) or part-way before a read failed.  Not for one whose first
  // read failed (a folder), as for one that could not be opened: a path is
  // one entry, which then has no counts.
  bool summarized;
};

// The summary of the file at `path` on `threads` threads, its identifiers
// counted as `counting` says.  A wait for its bytes ends, as a failed read,
// once `stopFd` (if given) is readable; it polls the caller's `poll` (null:
// none), whose stop ends it as a read failure with ECANCELED; before a file
// that may keep it waiting (a pipe, a FIFO, a terminal), what `beforeWait`
// (if given) holds goes out.  Memory running out throws std::bad_alloc.
FileSummary SummarizePath(const char* path, std::size_t threads, IdentifierCounting* counting,
                          int stopFd = -1, Report* beforeWait = nullptr,
                          CallerPoll* poll = nullptr);

// The same for any stream source, its stop and poll its own.
FileSummary SummarizeSource(StreamSource source, std::size_t threads, IdentifierCounting* counting,
                            Report* beforeWait = nullptr);

// The same for an open descriptor, read from where it stands.
FileSummary SummarizeOpenInput(int fd, std::size_t threads, IdentifierCounting* counting,
                               int stopFd = -1, Report* beforeWait = nullptr,
                               CallerPoll* poll = nullptr);

// A file of a list, on the thread that took its task, read as the list's
// report reads one: on that thread alone, its waits ended by the engine's
// stop and polling the caller's poll, and the task's `report` written before
// a wait, which on the calling thread (where it is the list's output) holds
// the files before it, and on a worker nothing yet.
inline FileSummary SummarizeListedPath(const Task& task, Report* report,
                                       IdentifierCounting* counting) {
  return SummarizePath(task.name.c_str(), 1, counting, task.stopFd, report, task.poll);
}

// One file of a list, on the thread that took it.  Start gives the table to
// count its identifiers in (Into; null when the list counts none): on one
// thread, where no file is summarized in vain, the list's own; else one of
// the file's, which Finish, having written its record and `text` into
// `report`, merges into the thread's.
struct ListedFileCounting {
  ThreadTables* tables;     // the thread's, for the list
  StagedTable* staged;      // the file's own
  IdentifierTable* direct;  // or the list's, on one thread
};

inline IdentifierTable* Into(const ListedFileCounting& counting) {
  return counting.staged != nullptr ? &counting.staged->table : counting.direct;
}

// How the file's own summary counts: straight into Into's table, or not at all.
inline IdentifierCounting FileCounting(const ListedFileCounting& counting) {
  IdentifierTable* const into = Into(counting);
  return IdentifierCounting(
      into != nullptr ? IdentifierCounting::Mode::Direct : IdentifierCounting::Mode::None, into);
}

// The mode a summary, of one input or of a list, counts its identifiers in
// for `top` of them on `threads`: none for none, straight into one table on
// one thread, else staged.
IdentifierCounting::Mode CountingMode(std::size_t top, std::size_t threads);

ListedFileCounting StartListedFile(IdentifierCounting* list);

void FinishListedFile(const ListedFileCounting& counting, const FileSummary& summary,
                      std::string_view text, Report* report);

// A list's output: the engine's report, whose sink takes each file's record
// in list order, tells `onFile` of it and of its table (null when none),
// which `onFile` marks written once the file counts, and hands the text
// after it on to `text` (when given).
struct SummaryListOutput {
  using OnFile = void (*)(void* context, const FileSummary& summary, StagedTable* staged);

  std::unique_ptr<Report> report;
  OnFile onFile;
  void* context;
  Report* text;
  RecordReader reader;
  std::size_t textLeft = 0;  // bytes of text still to hand on after a record

  SummaryListOutput(OnFile call, void* callContext, Report* textOut);
};

// ---- The output of a file's summary ----

inline bool Failed(const FileEnd& end) {
  return end.outcome == FileOutcome::OpenFailed || end.outcome == FileOutcome::ReadFailed;
}

inline std::string_view MessageOf(const FileEnd& end) {
  return end.outcome == FileOutcome::OpenFailed ? kOpenFailedMessage : kReadFailedMessage;
}

// A file's part of the output, one entry: its row, for counts; in JSON
// Lines its summary object, or the unreadable object of a failure (`reason`
// its errno's text), with the counts of what was read before it.
void WriteFileSummary(Report* report, bool jsonLines, std::string_view name,
                      const FileSummary& summary, std::string_view reason,
                      const std::vector<IdentifierCount>* top);

// One input's summary as `tokscan --summary` prints it: the header, its row
// and, when asked (`top` not null), its most frequent identifiers; or its
// JSON Lines object.
void WriteOneSummary(Report* report, bool jsonLines, std::string_view name,
                     const FileSummary& summary, std::string_view reason,
                     const std::vector<IdentifierCount>* top);

}  // namespace tokscan
