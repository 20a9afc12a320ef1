// The facade's summaries (see <tokscan/tokscan.h>): one input's, on the
// engine's pieces, and a list's, on its tasks.

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "engine/parallel.h"
#include "identifiers/identifier_table.h"
#include "input/stream.h"
#include "summary/summary_files.h"
#include "summary/summary_writer.h"
#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

// The most threads the facade runs: more than this many are capped.
constexpr std::size_t kMostThreads = 1024;

std::size_t ThreadsFor(std::size_t threads) {
  return std::clamp<std::size_t>(threads, 1, kMostThreads);
}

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

StreamResult ResultOf(ReportOutcome outcome, const InputStream& stream) {
  switch (outcome) {
    case ReportOutcome::Complete: break;
    case ReportOutcome::EndedAtNul: return {StreamEnd::EndedAtNul, 0};
    case ReportOutcome::OutOfMemory: throw std::bad_alloc();
    case ReportOutcome::ReadFailed:
    case ReportOutcome::Stopped: return {StreamEnd::ReadFailed, stream.error};
  }
  return {StreamEnd::Complete, 0};
}

// The summary of a stream over `source`, with its most frequent identifiers.
StreamResult SummarizeSource(StreamSource source, Summary* summary, std::size_t top,
                             std::size_t threads, PollHook poll) {
  threads = ThreadsFor(threads);
  CallerPoll caller{poll.poll, poll.context};
  source.poll = poll.poll != nullptr ? &caller : nullptr;
  StreamOf input(source);
  IdentifierTable direct;
  IdentifierCounting counting(CountingMode(top, threads), &direct);
  SummaryCounts counts;
  const StreamResult result =
      ResultOf(SummarizeStream(&input.stream, &counting, threads, &counts), input.stream);
  *summary = SummaryOf(counts);
  if (top > 0) {
    summary->top = MostFrequent(FinishCounting(&counting), top, threads);
  }
  return result;
}

// The false of a callback, on its way out of the list's engine.
struct SummaryStopped {};

// A list's run: paths as the engine's tasks, and the files' summaries as
// they come.
struct FilesRun {
  api_detail::NextPath next;
  void* cursor;
  api_detail::FileSummaryThunk onFile;
  void* callable;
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

  FilesRun(api_detail::NextPath nextPath, void* pathCursor, api_detail::FileSummaryThunk thunk,
           void* call, std::size_t top, std::size_t threadCount, PollHook hook)
      : next(nextPath),
        cursor(pathCursor),
        onFile(thunk),
        callable(call),
        counting(CountingMode(top, threadCount), &direct),
        poll{hook.poll, hook.context} {}
};

void KeepRecord(void* context, const FileSummary& summary, StagedTable* staged) {
  static_cast<FilesRun*>(context)->come.emplace_back(summary, staged);
}

bool NextFile(void* context, Task* task) {
  auto* run = static_cast<FilesRun*>(context);
  if (!run->next(run->cursor, &task->name)) {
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
  if (!run->onFile(run->callable, file, summary.end, SummaryOf(summary.counts))) {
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

Summary SummarizeText(std::string_view text, std::size_t top, std::size_t threads) {
  MemoryText memory{reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0};
  Summary summary;
  (void)SummarizeSource(MemorySource(&memory), &summary, top, threads, {});
  return summary;
}

StreamResult SummarizeDescriptor(int fd, Summary* summary, std::size_t top, std::size_t threads,
                                 PollHook poll) {
  int descriptor = fd;
  return SummarizeSource(DescriptorSource(&descriptor), summary, top, threads, poll);
}

StreamResult SummarizeFile(const char* path, Summary* summary, std::size_t top, std::size_t threads,
                           PollHook poll) {
  const api_detail::OpenFile file(path);
  return SummarizeDescriptor(file.fd, summary, top, threads, poll);
}

FilesSummary api_detail::SummarizeFiles(NextPath next, void* cursor, FileSummaryThunk onFile,
                                        void* callable, std::size_t top, std::size_t threads,
                                        PollHook poll) {
  threads = ThreadsFor(threads);
  FilesRun run(next, cursor, onFile, callable, top, threads, poll);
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
