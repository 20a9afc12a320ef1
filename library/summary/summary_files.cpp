/*
 * Summarizes one input by running its stream through SummarizeStream and turning the outcome into
 * a FileSummary. For a list, the thread that takes a file calls StartListedFile, summarizes, then
 * calls FinishListedFile, which puts a fixed-size record and the file's text into a report. On the
 * other side TakeListOutput, the sink of SummaryListOutput's report, splits those bytes into
 * records and text again. The functions at the end write a summary as a text row or a JSON object.
 */
#include "summary/summary_files.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>

#include "input/stream.h"

namespace tokscan {

namespace {

// What a listed file hands on before its text.
struct ListRecord {
  FileSummary summary;
  StagedTable* staged;    // the file's identifiers, when counted
  std::size_t textBytes;  // of the text after the record
};
// The record travels as raw bytes through memcpy, and must fit the fixed size that NextRecord cuts
// by.
static_assert(std::is_trivially_copyable_v<ListRecord>);
static_assert(sizeof(ListRecord) <= kPieceRecordSize);

void TakeListRecord(SummaryListOutput* output, const char* bytes) {
  ListRecord record{};
  // Copied out rather than read in place: texts of any length come before a record, so its bytes
  // may not be aligned.
  std::memcpy(&record, bytes, sizeof record);
  output->textLeft = record.textBytes;
  output->onFile(output->context, record.summary, record.staged);
}

// The sink may be called with the bytes cut anywhere, so the position is kept in `output`. If 4
// bytes of a 10-byte text arrive, textLeft stays at 6, and the next call takes those 6 before it
// looks for a record.
void TakeListOutput(void* context, const char* bytes, std::size_t count) {
  auto* output = static_cast<SummaryListOutput*>(context);
  while (count > 0) {
    if (output->textLeft > 0) {
      const std::size_t part = std::min(count, output->textLeft);
      if (output->text != nullptr) {
        Put(output->text, bytes, part);
      }
      output->textLeft -= part;
      bytes += part;
      count -= part;
      continue;
    }
    // Null means that the bytes ran out inside a record: the reader keeps the part it has, count
    // is 0 and the loop ends.
    if (const char* const record = NextRecord(&output->reader, &bytes, &count)) {
      TakeListRecord(output, record);
    }
  }
  // What came through goes out now, so that a message about a file that
  // failed, on another stream, follows its text.
  if (output->text != nullptr) {
    FlushReport(output->text);
  }
}

}  // namespace

FileSummary SummarizeOpenInput(int fd, std::size_t threads, IdentifierCounting* counting,
                               int stopFd, Report* beforeWait, CallerPoll* poll) {
  // The source holds a pointer to this local, which therefore has to live until SummarizeSource
  // returns.
  int descriptor = fd;
  StreamSource source = DescriptorSource(&descriptor);
  source.stopFd = stopFd;
  source.poll = poll;
  return SummarizeSource(source, threads, counting, beforeWait);
}

FileSummary SummarizeSource(StreamSource source, std::size_t threads, IdentifierCounting* counting,
                            Report* beforeWait) {
  // A summary writes nothing of its own file before its end, so what came
  // before it goes out here rather than at each of its waits.
  if (beforeWait != nullptr && source.mayWait) {
    FlushReport(beforeWait);
  }
  StreamOf input(source);
  FileSummary summary{{FileOutcome::Complete, 0}, {}, true};
  switch (SummarizeStream(&input.stream, counting, threads, &summary.counts)) {
    case ReportOutcome::Complete: break;
    case ReportOutcome::EndedAtNul: summary.end.outcome = FileOutcome::EndedAtNul; break;
    case ReportOutcome::OutOfMemory: throw std::bad_alloc();
    case ReportOutcome::ReadFailed:
      summary.end = {FileOutcome::ReadFailed, input.stream.error};
      // A read that failed after some bytes were counted keeps those counts; with 0 bytes the file
      // has no summary.
      summary.summarized = summary.counts.bytes > 0;
      break;
    case ReportOutcome::Stopped: summary.end = {FileOutcome::ReadFailed, input.stream.error}; break;
  }
  return summary;
}

FileSummary SummarizePath(const char* path, std::size_t threads, IdentifierCounting* counting,
                          int stopFd, Report* beforeWait, CallerPoll* poll) {
  const int fd = OpenInput(path);
  if (fd < 0) {
    return {{FileOutcome::OpenFailed, errno}, {}, false};
  }
  const api_detail::OpenFile file(fd);  // closed however the summary ends
  return SummarizeOpenInput(file.fd, threads, counting, stopFd, beforeWait, poll);
}

// With top 0 the thread count does not matter; with top 10, one thread gives Direct and 8 give
// Staged.
IdentifierCounting::Mode CountingMode(std::size_t top, std::size_t threads) {
  if (top == 0) {
    return IdentifierCounting::Mode::None;
  }
  return threads > 1 ? IdentifierCounting::Mode::Staged : IdentifierCounting::Mode::Direct;
}

ListedFileCounting StartListedFile(IdentifierCounting* list) {
  switch (list->mode) {
    case IdentifierCounting::Mode::None: break;
    case IdentifierCounting::Mode::Direct: return {nullptr, nullptr, list->direct};
    case IdentifierCounting::Mode::Staged: {
      ThreadTables* const tables = StagedTablesHere(list);
      // The table stays at the back of the thread's spares, where CommitStaged expects it, so no
      // other table may be taken on this thread before FinishListedFile.
      return {tables, TakeStaged(tables), nullptr};
    }
  }
  return {nullptr, nullptr, nullptr};
}

void FinishListedFile(const ListedFileCounting& counting, const FileSummary& summary,
                      std::string_view text, Report* report) {
  if (counting.staged != nullptr) {
    // As for a piece: what may fail comes before the record.
    ReserveFor(&counting.tables->total, counting.staged->table);
    counting.tables->pending.reserve(counting.tables->pending.size() + 1);
  }
  const ListRecord record{summary, counting.staged, text.size()};
  char* const out = Reserve(report, kPieceRecordSize);
  std::memcpy(out, &record, sizeof record);
  // The record is filled up to its fixed size, so that the text, or the next record, starts where
  // the reader expects it.
  std::memset(out + sizeof record, 0, kPieceRecordSize - sizeof record);
  Commit(report, out, out + kPieceRecordSize);
  if (!text.empty()) {
    Put(report, text);
  }
  if (counting.staged != nullptr) {
    // Merges the file's counts into the thread's total and moves its table to the pending ones,
    // where it waits to be marked written.
    CommitStaged(counting.tables);
  }
}

SummaryListOutput::SummaryListOutput(OnFile call, void* callContext, Report* textOut)
    : report(std::make_unique_for_overwrite<Report>()),
      onFile(call),
      context(callContext),
      text(textOut) {
  // The report keeps `this` as its sink's context, so the object must stay at its address while
  // the report is in use.
  InitReport(report.get(), TakeListOutput, this);
}

// In the text form a file without counts leaves no row, while in JSON Lines it still gets an
// object with the message. An end at a NUL is no failure and takes the ordinary summary.
void WriteFileSummary(Report* report, bool jsonLines, std::string_view name,
                      const FileSummary& summary, std::string_view reason,
                      const std::vector<IdentifierCount>* top) {
  if (!jsonLines) {
    if (summary.summarized) {
      WriteSummaryRow(report, summary.counts, name);
    }
  } else if (Failed(summary.end)) {
    WriteUnreadableObject(report, name, MessageOf(summary.end), reason,
                          summary.summarized ? &summary.counts : nullptr,
                          summary.summarized ? top : nullptr);
  } else {
    WriteSummaryObject(report, summary.counts, name, true, top);
  }
}

void WriteOneSummary(Report* report, bool jsonLines, std::string_view name,
                     const FileSummary& summary, std::string_view reason,
                     const std::vector<IdentifierCount>* top) {
  if (summary.summarized && !jsonLines) {
    WriteSummaryHeader(report);
  }
  WriteFileSummary(report, jsonLines, name, summary, reason, top);
  // Only the text form needs these rows, as the JSON object already holds the top identifiers.
  if (!jsonLines && top != nullptr && summary.summarized) {
    WriteTopRows(report, *top);
  }
}

}  // namespace tokscan
