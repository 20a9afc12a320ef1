#include "summary.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "output.h"
#include "quote.h"
#include "stream.h"

namespace tokscan {
namespace {

// The descriptor closed however the summary ends.
struct OpenedInput {
  int fd;

  explicit OpenedInput(int descriptor) : fd(descriptor) {}
  OpenedInput(const OpenedInput&) = delete;
  OpenedInput& operator=(const OpenedInput&) = delete;
  ~OpenedInput() { ::close(fd); }
};

std::string FailureLine(std::string_view name, std::string_view message, std::string_view reason) {
  std::string line = "tokscan: " + QuoteName(name) + ": ";
  line += message;
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  return line + "\n";
}

// A file's summary, or why it has none.
struct FileSummary {
  FileEnd end;
  SummaryCounts counts;
  bool summarized;  // the file was opened: `counts` hold what was read
};

// The summary of the file at `path` on `threads` threads, its identifiers
// counted into `counting`.
FileSummary SummarizeFile(const char* path, std::size_t threads, IdentifierCounting* counting) {
  const int fd = OpenInput(path);
  if (fd < 0) {
    return {{FileOutcome::OpenFailed, errno}, {}, false};
  }
  const OpenedInput file(fd);
  int descriptor = file.fd;
  StreamOf input(DescriptorSource(&descriptor));
  FileSummary summary{{FileOutcome::Complete, 0}, {}, true};
  switch (SummarizeStream(&input.stream, counting, threads, &summary.counts)) {
    case ReportOutcome::Complete: break;
    case ReportOutcome::EndedAtNul: summary.end.outcome = FileOutcome::EndedAtNul; break;
    case ReportOutcome::OutOfMemory: throw std::bad_alloc();
    case ReportOutcome::ReadFailed:
      summary.end = {FileOutcome::ReadFailed, input.stream.error};
      break;
  }
  return summary;
}

bool Failed(const FileEnd& end) {
  return end.outcome == FileOutcome::OpenFailed || end.outcome == FileOutcome::ReadFailed;
}

std::string_view MessageOf(const FileEnd& end) {
  return end.outcome == FileOutcome::OpenFailed ? kOpenFailedMessage : kReadFailedMessage;
}

// A file's part of the output: its row or object, and its failure's object.
void WriteFileSummary(Report* report, OutputFormat format, std::string_view name,
                      const FileSummary& summary, std::string_view reason,
                      const std::vector<IdentifierCount>* top) {
  if (summary.summarized) {
    if (format == OutputFormat::Report) {
      WriteSummaryRow(report, summary.counts, name);
    } else {
      WriteSummaryObject(report, summary.counts, name, true, top);
    }
  }
  if (Failed(summary.end) && format == OutputFormat::Jsonl) {
    WriteUnreadableObject(report, name, MessageOf(summary.end), reason);
  }
}

IdentifierCounting::Mode ModeFor(std::size_t top, std::size_t threads) {
  if (top == 0) {
    return IdentifierCounting::Mode::None;
  }
  return threads > 1 ? IdentifierCounting::Mode::Staged : IdentifierCounting::Mode::Direct;
}

}  // namespace

int SummarizeOneFile(const Options& options, std::size_t threads, Report* out) {
  IdentifierTable direct;
  IdentifierCounting counting(ModeFor(options.top, threads), &direct);
  const FileSummary summary = SummarizeFile(options.path, threads, &counting);
  std::vector<IdentifierCount> top;
  if (options.top > 0 && summary.summarized) {
    top = MostFrequent(FinishCounting(&counting), options.top, threads);
  }
  const std::string reason =
      summary.end.error == 0 ? std::string() : std::strerror(summary.end.error);
  if (summary.summarized && options.format == OutputFormat::Report) {
    WriteSummaryHeader(out);
  }
  WriteFileSummary(out, options.format, options.path, summary, reason,
                   options.top > 0 ? &top : nullptr);
  if (options.format == OutputFormat::Report && options.top > 0 && summary.summarized) {
    WriteTopRows(out, top);
  }
  if (!Failed(summary.end)) {
    return 0;
  }
  FlushReport(out);
  WriteToStandardError(FailureLine(options.path, MessageOf(summary.end), reason));
  return 1;
}

// ---- Lists ----

namespace {

// What a listed file hands on before its text.
struct ListRecord {
  SummaryCounts counts;
  StagedTable* staged;    // the file's identifiers, when counted
  std::size_t textBytes;  // of the text after the record
  bool summarized;        // the file was opened: its counts enter the total
};
static_assert(std::is_trivially_copyable_v<ListRecord>);
static_assert(sizeof(ListRecord) <= kPieceRecordSize);

void TakeListRecord(SummaryList* list, const char* bytes) {
  ListRecord record{};
  std::memcpy(&record, bytes, sizeof record);
  if (record.summarized) {
    AddFileCounts(&list->total.counts, record.counts);
  }
  if (record.staged != nullptr) {
    record.staged->written.store(true, std::memory_order_release);
  }
  list->textLeft = record.textBytes;
}

// The filter's sink: records into the total, text on to the real output.
void FilterListed(void* context, const char* bytes, std::size_t count) {
  auto* list = static_cast<SummaryList*>(context);
  while (count > 0) {
    if (list->textLeft > 0) {
      const std::size_t part = std::min(count, list->textLeft);
      Put(list->out, bytes, part);
      list->textLeft -= part;
      bytes += part;
      count -= part;
      continue;
    }
    const char* const record = NextRecord(&list->reader, &bytes, &count);
    if (record != nullptr) {
      TakeListRecord(list, record);
    }
  }
  // What came through goes out now, so that a failed file's message on
  // standard error follows its row.
  FlushReport(list->out);
}

// Text made into a string, through a report of its own.
struct CollectedText {
  std::string text;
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

SummaryList::SummaryList(const Options& options, std::size_t threadCount, Report* output)
    : format(options.format),
      top(options.top),
      threads(threadCount),
      out(output),
      counting(options.top > 0 ? IdentifierCounting::Mode::Staged : IdentifierCounting::Mode::None),
      filter(std::make_unique_for_overwrite<Report>()) {
  InitReport(filter.get(), FilterListed, this);
}

void StartSummaryList(SummaryList* list) {
  if (list->format == OutputFormat::Report) {
    WriteSummaryHeader(list->out);
  }
}

TaskEnd SummarizeListed(SummaryList* list, const ListedName& entry, const std::string& name,
                        Report* report) {
  StagedTable* staged = nullptr;
  ThreadTables* tables = nullptr;
  if (list->top > 0) {
    tables = StagedTablesHere(&list->counting);
    staged = TakeStaged(tables);
  }
  IdentifierCounting fileCounting(
      list->top > 0 ? IdentifierCounting::Mode::Direct : IdentifierCounting::Mode::None,
      staged != nullptr ? &staged->table : nullptr);
  FileSummary summary{{FileOutcome::OpenFailed, 0}, {}, false};
  switch (entry.problem) {
    case NameProblem::None: summary = SummarizeFile(name.c_str(), 1, &fileCounting); break;
    case NameProblem::TooLong: summary.end.error = ENAMETOOLONG; break;
    case NameProblem::Empty:
    case NameProblem::StandardInput: break;
  }
  CollectedText text;
  WriteFileSummary(text.report.get(), list->format, entry.name, summary,
                   ReasonOf(entry, summary.end), nullptr);
  FlushReport(text.report.get());
  if (staged != nullptr) {
    // As for a piece: what may fail comes before the record.
    ReserveFor(&tables->total, staged->table);
    tables->pending.reserve(tables->pending.size() + 1);
  }
  const ListRecord record{summary.counts, staged, text.text.size(), summary.summarized};
  char* const out = Reserve(report, kPieceRecordSize);
  std::memcpy(out, &record, sizeof record);
  std::memset(out + sizeof record, 0, kPieceRecordSize - sizeof record);
  Commit(report, out, out + kPieceRecordSize);
  Put(report, text.text);
  if (staged != nullptr) {
    CommitStaged(tables);
  }
  const std::size_t bytes = summary.counts.bytes;
  return {static_cast<int>(summary.end.outcome), summary.end.error, bytes};
}

void FinishSummaryList(SummaryList* list, std::size_t files, std::size_t failed) {
  FlushReport(list->filter.get());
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
