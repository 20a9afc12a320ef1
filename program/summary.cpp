#include "summary.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "input/stream.h"
#include "output.h"
#include "quote.h"
#include "summary/summary_files.h"

namespace tokscan {
namespace {

std::string FailureLine(std::string_view name, std::string_view message, std::string_view reason) {
  std::string line = "tokscan: " + QuoteName(name) + ": ";
  line += message;
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  return line + "\n";
}

}  // namespace

int SummarizeOneFile(const CommandLine& options, std::size_t threads, Report* out) {
  IdentifierTable direct;
  IdentifierCounting counting(CountingMode(options.top, threads), &direct);
  const FileSummary summary = SummarizePath(options.path, threads, &counting);
  std::vector<IdentifierCount> top;
  if (options.top > 0 && summary.summarized) {
    top = MostFrequent(FinishCounting(&counting), options.top, threads);
  }
  const std::string reason =
      summary.end.error == 0 ? std::string() : std::strerror(summary.end.error);
  WriteOneSummary(out, options.format == OutputFormat::Jsonl, options.path, summary, reason,
                  options.top > 0 ? &top : nullptr);
  if (!Failed(summary.end)) {
    return 0;
  }
  FlushReport(out);
  WriteToStandardError(FailureLine(options.path, MessageOf(summary.end), reason));
  return 1;
}

// ---- Lists ----

namespace {

void AddToTotal(void* context, const FileSummary& summary, StagedTable* staged) {
  if (staged != nullptr) {
    staged->written.store(true, std::memory_order_release);
  }
  auto* total = static_cast<SummaryTotal*>(context);
  if (summary.summarized) {
    AddFileCounts(&total->counts, summary.counts);
  }
}

}  // namespace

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
  WriteTotalObject(list->out, list->total, list->top > 0 ? &top : nullptr);
}

}  // namespace tokscan
