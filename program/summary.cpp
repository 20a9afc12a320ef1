/*
 * Produces the summaries asked for in place of a report, for one file or for a list. A single file
 * goes through the library's Write, whose text is passed to the report as it comes. For a list,
 * StartSummaryList comes first, then AddToTotal gathers each file's counts through the list's
 * filter, and FinishSummaryList writes the total last.
 */
#include "summary.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "output.h"
#include "quote.h"
#include "summary/summary_files.h"
#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

std::string FailureLine(std::string_view name, std::string_view message, std::string_view reason) {
  std::string line = "tokscan: " + QuoteName(name) + ": ";
  line += message;
  // With no reason the line ends right after the message, with no second colon.
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  return line + "\n";
}

}  // namespace

int SummarizeOneFile(const CommandLine& options, std::size_t threads, Report* out) {
  Options facade;
  facade.format =
      options.format == OutputFormat::Jsonl ? Format::SummaryJsonLines : Format::Summary;
  facade.threads = threads;
  facade.top = options.top;
  const Outcome outcome = Write(
      Input::Path(options.path), [out](std::string_view bytes) { ReportText(out, bytes); }, facade);
  if (outcome.status != Status::OpenFailed && outcome.status != Status::ReadFailed) {
    return 0;
  }
  // Flushed before the message, so that a row for what was read before the failure comes out ahead
  // of it.
  FlushReport(out);
  const std::string_view message =
      outcome.status == Status::OpenFailed ? kOpenFailedMessage : kReadFailedMessage;
  WriteToStandardError(FailureLine(options.path, message, FailureReason(outcome.error)));
  return 1;
}

// ---- Lists ----

namespace {

void AddToTotal(void* context, const FileSummary& summary, StagedTable* staged) {
  if (staged != nullptr) {
    staged->written.store(true, std::memory_order_release);
  }
  auto* total = static_cast<SummaryTotal*>(context);
  // A file without a summary adds nothing to the counts; FinishSummaryList is given the number of
  // failed files separately.
  if (summary.summarized) {
    AddFileCounts(&total->counts, summary.counts);
  }
}

}  // namespace

// The counting and the filter are handed addresses of this object's own members, so a list must
// stay where it was built.
SummaryList::SummaryList(const CommandLine& options, std::size_t threadCount, Report* output)
    : format(options.format),
      top(options.top),
      threads(threadCount),
      out(output),
      counting(CountingMode(options.top, threadCount), &direct),
      filter(AddToTotal, &total, output) {}

void StartSummaryList(SummaryList* list) {
  if (list->format == OutputFormat::Report) {
    WriteSummaryHeader(list->out);
    // Out at once: the files' rows go out before a file that may wait
    // (SummarizeListedPath), and a header held back would keep them and a
    // failed output from being seen before the wait.
    FlushReport(list->out);
  }
}

void FinishSummaryList(SummaryList* list, std::size_t files, std::size_t failed) {
  // Rows still held in the filter's report must go out before the total is written.
  FlushReport(list->filter.report.get());
  list->total.files = files;
  list->total.failed = failed;
  std::vector<IdentifierCount> top;
  if (list->top > 0) {
    top = MostFrequent(FinishCounting(&list->counting), list->top, list->threads);
  }
  if (list->format == OutputFormat::Report) {
    WriteSummaryRow(list->out, list->total.counts, "total");
    if (list->top > 0) {
      WriteTopRows(list->out, top);
    }
    return;
  }
  // A null pointer means no identifiers were asked for; an empty vector means none were found.
  WriteTotalObject(list->out, list->total, list->top > 0 ? &top : nullptr);
}

}  // namespace tokscan
