// The facade's summaries (see <tokscan/tokscan.h>): one input's, on the
// engine's pieces, and a list's, on its tasks.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "api/input_run.h"
#include "engine/parallel.h"
#include "identifiers/identifier_table.h"
#include "input/stream.h"
#include "summary/summary_files.h"
#include "summary/summary_writer.h"
#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

Summary SummaryOf(const SummaryCounts& counts) {
  Summary summary;
  summary.bytes = counts.bytes;
  summary.lines = LinesOf(counts);
  summary.tokens = TokensOf(counts);
  summary.errors = counts.counts[TokenError];
  summary.counts = counts.counts;
  summary.nulLine = counts.ended ? summary.lines + 1 : 0;
  return summary;
}

// The run's summary into `*summary`, and its most frequent identifiers
// into `*top` when asked.
Outcome SummarizeRun(const api_detail::InputRun& run, std::size_t top, FileSummary* summary,
                     std::vector<IdentifierCount>* topCounts) {
  if (run.OpenError() != 0) {
    *summary = {{FileOutcome::OpenFailed, run.OpenError()}, {}, false};
    return run.OpenFailure();
  }
  IdentifierTable direct;
  IdentifierCounting counting(CountingMode(top, run.Threads()), &direct);
  *summary = SummarizeSource(run.Source(), run.Threads(), &counting);
  if (top > 0 && summary->summarized) {
    *topCounts = MostFrequent(FinishCounting(&counting), top, run.Threads());
  }
  switch (summary->end.outcome) {
    case FileOutcome::Complete:
    case FileOutcome::OpenFailed: break;
    case FileOutcome::EndedAtNul: {
      Outcome outcome = run.OutcomeOf(ReportOutcome::EndedAtNul, 0);
      outcome.nulLine = LinesOf(summary->counts) + 1;
      return outcome;
    }
    case FileOutcome::ReadFailed:
      return run.OutcomeOf(ReportOutcome::ReadFailed, summary->end.error);
  }
  return run.OutcomeOf(ReportOutcome::Complete, 0);
}

// The false of a callback, on its way out of the list's engine.
struct SummaryStopped {};

// A list's run: paths as the engine's tasks, and the files' summaries as
// they come.
struct FilesRun {
  api_detail::NextPath next;
  FunctionRef<bool(const ListedFile&, const FileEnd&, const Summary&)> onFile;
  std::size_t index = 0;
  IdentifierTable direct;  // the list's identifiers, on one thread
  IdentifierCounting counting;
  SummaryCounts total;
  // The files whose records came and whose end is yet to be told, oldest
  // first, with their identifiers' tables.
  std::deque<std::pair<FileSummary, StagedTable*>> come;
  std::size_t done = 0;  // files told
  std::size_t failed = 0;
  CallerPoll poll;

  FilesRun(api_detail::NextPath nextPath,
           FunctionRef<bool(const ListedFile&, const FileEnd&, const Summary&)> call,
           std::size_t top, std::size_t threadCount, PollHook hook)
      : next(nextPath),
        onFile(call),
        counting(CountingMode(top, threadCount), &direct),
        poll{hook.poll, hook.context} {}
};

void KeepRecord(void* context, const FileSummary& summary, StagedTable* staged) {
  static_cast<FilesRun*>(context)->come.emplace_back(summary, staged);
}

bool NextFile(void* context, Task* task) {
  auto* run = static_cast<FilesRun*>(context);
  if (!run->next(&task->name)) {
    return false;
  }
  task->index = run->index++;
  task->kind = 0;
  return true;
}

TaskEnd SummarizeTask(void* context, const Task& task, Report* report) {
  auto* run = static_cast<FilesRun*>(context);
  const ListedFileCounting counting = StartListedFile(&run->counting);
  IdentifierCounting fileCounting = FileCounting(counting);
  const FileSummary summary = SummarizeListedPath(task, report, &fileCounting);
  FinishListedFile(counting, summary, {}, report);
  return {static_cast<int>(summary.end.outcome), summary.end.error, summary.counts.bytes};
}

struct FilesContext {
  FilesRun* run;
  SummaryListOutput* output;
};

void EndTask(void* context, const Task& task, const TaskEnd& /*end*/) {
  const auto* files = static_cast<const FilesContext*>(context);
  FilesRun* const run = files->run;
  // The task's record is written: taken out of the output, it is the
  // oldest come.  Its identifiers count once it is told.
  FlushReport(files->output->report.get());
  if (run->come.empty()) {
    throw std::logic_error("a file of the list ended without its summary");
  }
  const auto [summary, staged] = run->come.front();
  run->come.pop_front();
  if (staged != nullptr) {
    staged->written.store(true, std::memory_order_release);
  }
  ++run->done;
  if (summary.summarized) {
    AddFileCounts(&run->total, summary.counts);
  }
  if (summary.end.outcome == FileOutcome::OpenFailed ||
      summary.end.outcome == FileOutcome::ReadFailed) {
    ++run->failed;
  }
  const ListedFile file{task.index, task.name};
  if (!run->onFile(file, summary.end, SummaryOf(summary.counts))) {
    throw SummaryStopped{};
  }
}

// The task list's functions with the output beside the run.
struct FilesTasks {
  FilesContext context;

  static bool Next(void* self, Task* task) {
    return NextFile(static_cast<FilesTasks*>(self)->context.run, task);
  }
  static TaskEnd Report(void* self, const Task& task, tokscan::Report* report) {
    return SummarizeTask(static_cast<FilesTasks*>(self)->context.run, task, report);
  }
  static void End(void* self, const Task& task, const TaskEnd& end) {
    EndTask(&static_cast<FilesTasks*>(self)->context, task, end);
  }
};

}  // namespace

Outcome Summarize(const Input& input, Summary* summary, const Options& options) {
  const api_detail::InputRun run(input, options);
  FileSummary file;
  std::vector<IdentifierCount> top;
  const Outcome outcome = SummarizeRun(run, options.top, &file, &top);
  *summary = SummaryOf(file.counts);
  summary->top = std::move(top);
  return outcome;
}

Outcome api_detail::WriteSummary(InputRun* run, Report* out, const Options& options) {
  FileSummary summary;
  std::vector<IdentifierCount> top;
  const Outcome outcome = SummarizeRun(*run, options.top, &summary, &top);
  if (outcome.status != Status::Stopped) {
    const std::string reason =
        summary.end.error == 0 ? std::string() : std::strerror(summary.end.error);
    WriteOneSummary(out, options.format == Format::SummaryJsonLines, run->Name(), summary, reason,
                    options.top > 0 ? &top : nullptr);
  }
  return outcome;
}

FilesSummary api_detail::SummarizeFiles(
    NextPath next, FunctionRef<bool(const ListedFile&, const FileEnd&, const Summary&)> onFile,
    std::size_t top, std::size_t threads, PollHook poll) {
  threads = std::clamp<std::size_t>(threads, 1, kMaxThreads);
  FilesRun run(next, onFile, top, threads, poll);
  SummaryListOutput output(KeepRecord, &run, nullptr);
  FilesTasks tasks{{&run, &output}};
  bool stopped = false;
  try {
    const TaskList list{FilesTasks::Next,
                        FilesTasks::Report,
                        FilesTasks::End,
                        &tasks,
                        TablesPerThread(run.counting),
                        poll.poll != nullptr ? &run.poll : nullptr};
    const ReportOutcome outcome = ReportTasks(list, threads, output.report.get());
    if (outcome == ReportOutcome::OutOfMemory) {
      throw std::bad_alloc();
    }
    stopped = outcome == ReportOutcome::Stopped;
  } catch (const SummaryStopped&) {
    // The callback asked for no more: the total of the files before.
  }
  FilesSummary summary;
  summary.stopped = stopped;
  summary.files = run.done;
  summary.failed = run.failed;
  summary.total = SummaryOf(run.total);
  summary.total.nulLine = 0;
  if (top > 0) {
    summary.total.top = MostFrequent(FinishCounting(&run.counting), top, threads);
  }
  return summary;
}

}  // namespace tokscan
