// The list entries (see <tokscan/tokscan.h>): one list mode over the
// engine's tasks for WriteList and SummarizeList, in which the list's files
// share the threads, and one file after another for ScanList, whose events
// come in order on the calling thread.

#include "api/list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/input_run.h"
#include "formats/json_writer.h"
#include "input/stream.h"
#include "summary/summary_writer.h"

namespace tokscan {
namespace {

Status StatusOf(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Complete: break;
    case FileOutcome::EndedAtNul: return Status::EndedAtNul;
    case FileOutcome::OpenFailed: return Status::OpenFailed;
    case FileOutcome::ReadFailed: return Status::ReadFailed;
  }
  return Status::Complete;
}

// EndedAtNul is not a failure: the file was read up to its NUL, so it gets no failure message and
// does not raise ListOutcome::failed.
bool FailedStatus(Status status) {
  return status == Status::OpenFailed || status == Status::ReadFailed;
}

// Text made into a string, through a report of its own.
struct CollectedText {
  std::string text;
  // The report's callback holds the address of `text`, so a CollectedText has to stay where it was
  // built. Bytes can wait in the report's buffer, so `text` is complete only after FlushReport.
  std::unique_ptr<Report> report = std::make_unique_for_overwrite<Report>();

  CollectedText() {
    InitReport(
        report.get(),
        [](void* context, const char* bytes, std::size_t count) {
          static_cast<std::string*>(context)->append(bytes, count);
        },
        &text);
  }
};

}  // namespace

TaskEnd api_detail::WriteListedReport(bool jsonLines, const Task& task, const ListedEntry& entry,
                                      Report* report, std::atomic<std::uint64_t>* bytesRead) {
  if (!jsonLines) {
    ReportFileHeader(report, entry.name);
  }
  // The closing JSON Lines object takes its line count from here, also for a file that never
  // opened; without the reset such a file would show whatever the report held before.
  report->lastLine = 0;
  Outcome outcome;
  int fd = -1;
  // The cases go from what is already known to what must be tried: a failure given with the entry,
  // a name that cannot be passed on whole, then the open itself. In the first two `fd` stays -1,
  // which skips the reading below.
  if (entry.failed != nullptr) {
    outcome = {StatusOf(entry.failed->outcome), entry.failed->error, 0, 0};
  } else if (task.name.find('\0') != std::string::npos) {
    outcome = {Status::OpenFailed, EINVAL, 0, 0};  // the system would see only the part before it
  } else if (fd = OpenInput(task.name.c_str()); fd < 0) {
    outcome = {Status::OpenFailed, errno, 0, 0};
  }
  if (fd >= 0) {
    const OpenFile file(fd);
    CountedSource counted{DescriptorSource(&fd), bytesRead};
    // Set before the stream is built, because without a counter the stream is built from
    // `counted.inner` itself.
    counted.inner.stopFd = task.stopFd;
    counted.inner.poll = task.poll;
    StreamOf input(bytesRead != nullptr ? CountingSource(&counted) : counted.inner);
    PieceFormat pieces = jsonLines ? PiecesInJsonLines() : PiecesInReportFormat();
    if (jsonLines) {
      pieces.file = entry.name;
    }
    // One thread, the one that took the task: a list's parallelism is between files, not within
    // one.
    const ReportOutcome end = ReportStream(&input.stream, pieces, 1, report);
    outcome.bytesRead = input.stream.bytesRead;
    switch (end) {
      case ReportOutcome::Complete: break;
      case ReportOutcome::EndedAtNul: outcome.status = Status::EndedAtNul; break;
      case ReportOutcome::OutOfMemory: throw std::bad_alloc();
      case ReportOutcome::Stopped:
        // Only the caller's own stop leaves here, before any failure message or closing object,
        // and it carries ECANCELED.
        if (Stopped(task.poll)) {
          return {static_cast<int>(Status::Stopped), ECANCELED, outcome.bytesRead};
        }
        [[fallthrough]];  // the engine's stop: the read ended there
      case ReportOutcome::ReadFailed:
        outcome.status = Status::ReadFailed;
        outcome.error = input.stream.error;
        break;
    }
  }
  // A read can fail partway, so the message may follow output the file has already written.
  if (FailedStatus(outcome.status)) {
    const std::string_view message =
        outcome.status == Status::OpenFailed ? kOpenFailedMessage : kReadFailedMessage;
    if (!jsonLines) {
      ReportLine(report, message);
    } else {
      const std::string_view reason =
          entry.failed != nullptr ? entry.reason : FailureReason(outcome.error);
      JsonWriter writer{report};
      writer.SetFile(entry.name);
      writer.FileError(message, reason);
    }
  }
  if (jsonLines) {
    // Failed files get their closing object too; of the returns, only the caller's stop comes
    // before it.
    JsonWriter writer{report};
    writer.SetFile(entry.name);
    writer.EndFile(report->lastLine, outcome.status == Status::EndedAtNul);
  }
  return {static_cast<int>(outcome.status), outcome.error, outcome.bytesRead};
}

TaskEnd api_detail::WriteListedSummary(bool jsonLines, const Task& task, const ListedEntry& entry,
                                       IdentifierCounting* list, Report* report) {
  const ListedFileCounting counting = StartListedFile(list);
  IdentifierCounting fileCounting = FileCounting(counting);
  // Starts as a failed open with no counts and not summarized, so the two branches that open
  // nothing only fill in the end or its error. A name with a NUL byte ends as OpenFailed with
  // EINVAL.
  FileSummary summary{{FileOutcome::OpenFailed, 0}, {}, false};
  if (entry.failed != nullptr) {
    summary.end = *entry.failed;
  } else if (task.name.find('\0') != std::string::npos) {
    summary.end.error = EINVAL;
  } else {
    summary = SummarizeListedPath(task, report, &fileCounting);
  }
  CollectedText text;
  const std::string_view reason =
      entry.failed != nullptr ? entry.reason : FailureReason(summary.end.error);
  // The last argument is null because frequent identifiers are listed once for the whole list, by
  // RunList, and not per file.
  WriteFileSummary(text.report.get(), jsonLines, entry.name, summary, reason, nullptr);
  // FinishListedFile is handed `text.text`, which lacks whatever is still buffered until this
  // flush.
  FlushReport(text.report.get());
  FinishListedFile(counting, summary, text.text, report);
  return {static_cast<int>(StatusOf(summary.end.outcome)), summary.end.error, summary.counts.bytes};
}

namespace {

// A hook's or a callback's false, on its way out of the engine.
struct ListStopped {};

using FileCall = FunctionRef<bool(const ListedFile&, const Outcome&, const Summary&)>;

// A list's run: its paths as the engine's tasks, the files' ends told in
// list order on the calling thread, and for a summary its total.
struct ListRun {
  api_detail::NextPath next;
  // Both are references, and `poll` keeps the address of the options as well, so they must outlive
  // the run. SummarizeList therefore declares its changed copy of the options before its ListRun.
  const ListHooks& hooks;
  const Options& options;
  bool summary;     // the summary formats
  bool jsonLines;   // a JSON Lines format
  FileCall onFile;  // SummarizeList's
  std::size_t index = 0;
  ListOutcome outcome;
  CallerPoll poll;
  IdentifierTable direct;  // the list's identifiers, on one thread
  // Its initializer reads `summary` and takes the address of `direct`, so it must stay declared
  // after both, and the run must not be moved.
  IdentifierCounting counting;
  SummaryCounts total;
  // The summaries whose records came and whose end is yet to be told.
  std::deque<FileSummary> come;
  // Filled by RunList for the summary formats only, since it needs the output; EndListed uses it
  // only in those formats.
  std::optional<SummaryListOutput> filter;

  ListRun(api_detail::NextPath nextPath, const ListHooks& listHooks, const Options& listOptions,
          std::size_t threads)
      : next(nextPath),
        hooks(listHooks),
        options(listOptions),
        summary(listOptions.format == Format::Summary ||
                listOptions.format == Format::SummaryJsonLines),
        jsonLines(listOptions.format == Format::JsonLines ||
                  listOptions.format == Format::SummaryJsonLines),
        poll(api_detail::CallerPollOf(listOptions)),
        counting(CountingMode(summary ? listOptions.top : 0, threads), &direct) {}

  // Tells the hooks of a file's end; false from one stops the run.
  void Told(const ListedFile& file, const Outcome& end, const Summary* counts) {
    // Counted before the hooks are asked, so a file whose hook stops the run is included: a false
    // for the third file leaves `files` at 3.
    ++outcome.files;
    outcome.bytesRead += end.bytesRead;
    if (FailedStatus(end.status)) {
      ++outcome.failed;
    }
    // The order is fileStart, onFile, fileEnd, and the first false skips the rest. All three run
    // once the file's work is done, so here fileStart does not come before the reading, as it does
    // in ScanList. `onFile` is tested because WriteList leaves it unset even in the summary
    // formats.
    if ((hooks.fileStart && !hooks.fileStart(file)) ||
        (counts != nullptr && onFile && !onFile(file, end, *counts)) ||
        (hooks.fileEnd && !hooks.fileEnd(file, end))) {
      throw ListStopped{};
    }
  }
};

void KeepRecord(void* context, const FileSummary& summary, StagedTable* staged) {
  auto* run = static_cast<ListRun*>(context);
  run->come.push_back(summary);
  if (staged != nullptr) {
    // Release order lets a thread that sees the flag through an acquire load also see everything
    // written before it.
    staged->written.store(true, std::memory_order_release);
  }
  // A file that was not summarized adds nothing to the total, but its record is queued above all
  // the same, because EndListed takes one for each file.
  if (summary.summarized) {
    AddFileCounts(&run->total, summary.counts);
  }
}

bool NextListed(void* context, Task* task) {
  auto* run = static_cast<ListRun*>(context);
  if (!run->next(&task->name)) {
    return false;
  }
  // Paths are numbered from 0 in the order `next` gives them; the number rises only when there was
  // a path.
  task->index = run->index++;
  task->kind = 0;
  return true;
}

TaskEnd ReportListed(void* context, const Task& task, Report* report) {
  auto* run = static_cast<ListRun*>(context);
  const api_detail::ListedEntry entry{task.name, nullptr, {}};
  if (run->summary) {
    return api_detail::WriteListedSummary(run->jsonLines, task, entry, &run->counting, report);
  }
  return api_detail::WriteListedReport(run->jsonLines, task, entry, report, run->options.bytesRead);
}

void EndListed(void* context, const Task& task, const TaskEnd& end) {
  auto* run = static_cast<ListRun*>(context);
  const ListedFile file{task.index, task.name};
  // The task functions stored a Status as an int in the TaskEnd, and this turns it back.
  Outcome outcome{static_cast<Status>(end.outcome), end.error, 0, end.bytes};
  if (!run->summary) {
    run->Told(file, outcome, nullptr);
    return;
  }
  // The task's record is written: taken out of the filter, it is the
  // oldest come.
  FlushReport(run->filter->report.get());
  if (run->come.empty()) {
    throw std::logic_error("a file of the list ended without its summary");
  }
  // A copy, because the reference from front() dies with pop_front().
  const FileSummary summary = run->come.front();
  run->come.pop_front();
  const Summary counts = api_detail::SummaryOf(summary.counts);
  outcome.nulLine = counts.nulLine;
  run->Told(file, outcome, &counts);
}

// The list's run on the engine into `out` (null: no text), and its total
// into `*total` (when given) and the output.
ListOutcome RunList(ListRun* run, Report* out, Summary* total) {
  const std::size_t threads = api_detail::ThreadsOf(run->options);
  Report* into = out;
  if (run->summary) {
    // In the summary formats the engine writes into the filter's report, which hands each file's
    // record to KeepRecord; `out` may be null, and then only the numbers are kept.
    run->filter.emplace(KeepRecord, run, out);
    into = run->filter->report.get();
    if (out != nullptr && !run->jsonLines) {
      WriteSummaryHeader(out);
      FlushReport(out);  // out before a file that may wait
    }
  }
  // With neither a stop flag nor a poll the engine is given a null poll.
  const bool polled = run->options.stop != nullptr || run->options.poll.poll != nullptr;
  try {
    const TaskList list{NextListed,
                        ReportListed,
                        EndListed,
                        run,
                        run->summary ? TablesPerThread(run->counting) : 0,
                        polled ? &run->poll : nullptr};
    const ReportOutcome end = ReportTasks(list, threads, into);
    if (end == ReportOutcome::OutOfMemory) {
      throw std::bad_alloc();
    }
    if (end == ReportOutcome::Stopped) {
      run->outcome.status = Status::Stopped;
      run->outcome.error = ECANCELED;
    }
  } catch (const ListStopped&) {
    // A hook's stop sets no error, whereas the caller's poll or stop flag gives ECANCELED above.
    run->outcome.status = Status::Stopped;
  }
  // Report formats have no total, so they end here. The flush also runs after a stop, so finished
  // text still reaches the sink.
  if (!run->summary) {
    if (out != nullptr) {
      FlushReport(out);
    }
    return run->outcome;
  }
  std::vector<IdentifierCount> top;
  if (run->options.top > 0) {
    top = MostFrequent(FinishCounting(&run->counting), run->options.top, threads);
  }
  if (total != nullptr) {
    *total = api_detail::SummaryOf(run->total);
    // SummaryOf derives a line number when `ended` is set: 12 lines would give 13, which would be
    // a line of no single file.
    total->nulLine = 0;
    // Copied rather than moved, because the output below may still need `top`.
    total->top = top;
  }
  // A stopped run covers only part of the list, so it writes no total; rows already written are
  // still flushed.
  if (out != nullptr && run->outcome.status != Status::Stopped) {
    if (run->jsonLines) {
      const SummaryTotal counts{run->outcome.files, run->outcome.failed, run->total};
      WriteTotalObject(out, counts, run->options.top > 0 ? &top : nullptr);
    } else {
      WriteSummaryRow(out, run->total, "total");
      if (run->options.top > 0) {
        WriteTopRows(out, top);
      }
    }
  }
  if (out != nullptr) {
    FlushReport(out);
  }
  return run->outcome;
}

}  // namespace

ListOutcome api_detail::ScanList(NextPath next,
                                 FunctionRef<bool(const ListedFile&, const Event&)> onEvent,
                                 const ListHooks& hooks, const Options& options) {
  ListOutcome outcome;
  std::string path;
  for (std::size_t index = 0; next(&path); ++index) {
    const ListedFile file{index, path};
    // A false here leaves the file unopened and uncounted.
    if (hooks.fileStart && !hooks.fileStart(file)) {
      outcome.status = Status::Stopped;
      return outcome;
    }
    const Outcome end = Scan(
        Input::Path(path), [&](const Event& event) { return onEvent(file, event); }, options);
    ++outcome.files;
    // Scan returns this file's bytes alone even when all files share options.bytesRead, since
    // InputRun subtracts the counter's earlier value: from 100 to 140 gives 40.
    outcome.bytesRead += end.bytesRead;
    if (FailedStatus(end.status)) {
      ++outcome.failed;
    }
    if (end.status == Status::Stopped) {
      outcome.status = Status::Stopped;
      outcome.error = end.error;
    }
    // fileEnd is called first, so it also hears of a file that was stopped midway. The error is
    // ECANCELED for the caller's poll, and 0 when only onEvent asked to stop.
    if ((hooks.fileEnd && !hooks.fileEnd(file, end)) || end.status == Status::Stopped) {
      outcome.status = Status::Stopped;
      return outcome;
    }
  }
  return outcome;
}

ListOutcome api_detail::WriteList(NextPath next, FunctionRef<bool(std::string_view)> sink,
                                  const ListHooks& hooks, const Options& options) {
  const auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), api_detail::ForwardBytes, &sink);
  ListRun run(next, hooks, options, api_detail::ThreadsOf(options));
  try {
    return RunList(&run, report.get(), nullptr);
  } catch (const api_detail::ScanStopped&) {
    // ForwardBytes throws when the sink returns false, which leaves RunList midway; the counts so
    // far survive because `run` lives outside the try. The error is cleared because RunList may
    // have set ECANCELED before its last flush.
    run.outcome.status = Status::Stopped;
    run.outcome.error = 0;
    return run.outcome;
  }
}

ListOutcome api_detail::SummarizeList(NextPath next, FileCall onFile, Summary* total,
                                      const ListHooks& hooks, const Options& options) {
  Options summaryOptions = options;
  // The format asked for is overridden, since this entry writes no text and needs the summary path
  // to get counts for `onFile` and `total`.
  summaryOptions.format = Format::Summary;
  ListRun run(next, hooks, summaryOptions, api_detail::ThreadsOf(options));
  run.onFile = onFile;
  return RunList(&run, nullptr, total);
}

}  // namespace tokscan
