#include "run.h"

#include <cerrno>
#include <cstddef>
#include <new>
#include <optional>

#include "json_writer.h"
#include "load.h"
#include "many_files.h"
#include "options.h"
#include "output.h"
#include "parallel.h"
#include "report.h"
#include "threads.h"
#include "tokenize.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

// The status of a command line that cannot be run as given, or of a run
// refused for its environment before it reads anything.
constexpr int kUsageStatus = 2;

// The whole text through one writer: on the calling thread for a small text
// or a single thread, else on `threads` workers, the bytes the same.  The
// one-thread path is the writer's own function in tokenize.cpp, passed in:
// the line loop instantiated here, beside the engine, measured 18 % slower
// on files of short lines (GCC inlines less of it).
template <LineWriter Writer>
ReportOutcome ReportWith(const TextBuffer* text, std::size_t threads, Report* out,
                         PieceEnd (*oneThread)(const TextBuffer*, Report*)) {
  const std::size_t workers = ThreadsWorthStarting(text->length, threads);
  if (workers == 1) {
    return oneThread(text, out) == PieceEnd::NulAtStart ? ReportOutcome::EndedAtNul
                                                        : ReportOutcome::Complete;
  }
  const ReportOutcome outcome = ReportTextInParallel<Writer>(text, out, workers, kPieceSize);
  if (outcome == ReportOutcome::OutOfMemory) {
    throw std::bad_alloc();
  }
  return outcome;
}

// Writes the whole text in the chosen format.
ReportOutcome ReportIn(OutputFormat format, const TextBuffer* text, std::size_t threads,
                       Report* out) {
  switch (format) {
    case OutputFormat::Report: return ReportWith<ReportWriter>(text, threads, out, TokenizeText);
    case OutputFormat::Jsonl:
      return ReportWith<JsonWriter>(text, threads, out, TokenizeTextAsJsonLines);
  }
  return ReportOutcome::Complete;
}

// The list mode: --each or a list of files.
bool ReportsManyFiles(const Options& options) {
  return options.each || options.list != ListFormat::None;
}

// Help and version go through the standard report, so that a failed write
// ends the run as it does for a report.
int PrintAndFinish(std::string_view text) {
  ReportText(StandardReport(), text);
  FinishStandardReport();
  return 0;
}

}  // namespace

FileEnd ReportOneFile(const char* path, OutputFormat format, std::size_t threads, Report* out) {
  Buffer text;
  const LoadResult loaded = LoadFile(path, text.Record(), {.threads = threads});
  // The failed call's errno is the one LoadFile's last system call left.
  const int error = errno;
  const std::size_t bytes = text.Record()->length;
  switch (loaded) {
    case LoadResult::Loaded: break;
    case LoadResult::OpenFailed: return {FileOutcome::OpenFailed, error, 0};
    case LoadResult::ReadFailed: return {FileOutcome::ReadFailed, error, bytes};
  }
  const ReportOutcome outcome = ReportIn(format, text.Record(), threads, out);
  return {outcome == ReportOutcome::EndedAtNul ? FileOutcome::EndedAtNul : FileOutcome::Complete, 0,
          bytes};
}

int RunTokscan(int argc, const char* const* argv) {
  // The format a fatal message takes: the report's until the options say.
  OutputFormat format = OutputFormat::Report;
  // Memory, the scanner's own fault and a failed write surface as exceptions
  // from wherever they happen, on whichever thread; each ends the run after
  // what was already reported, once every other thread has stopped.
  try {
    const Options options = ParseOptions(argc, argv);
    format = options.format;
    switch (options.action) {
      case Action::Run: break;
      case Action::Help: return PrintAndFinish(UsageText());
      case Action::Version: return PrintAndFinish(VersionLine());
      case Action::UsageError: WriteToStandardError(options.error); return kUsageStatus;
    }
    if (options.path == nullptr && !ReportsManyFiles(options)) {
      return 0;
    }
    // Only a run that has a file to scan needs threads, so only such a run
    // looks at the variable that sets them.
    const std::optional<std::size_t> threads = ThreadsToUse();
    if (!threads) {
      WriteToStandardError(kBadThreadsMessage);
      return kUsageStatus;
    }
    if (ReportsManyFiles(options)) {
      const int status = ReportManyFiles(options, *threads, StandardReport());
      FinishStandardReport();
      return status;
    }
    switch (ReportOneFile(options.path, options.format, *threads, StandardReport()).outcome) {
      case FileOutcome::Complete:
      case FileOutcome::EndedAtNul: break;
      case FileOutcome::OpenFailed: FatalError(kOpenFailedMessage, format);
      case FileOutcome::ReadFailed: FatalError(kReadFailedMessage, format);
    }
    FinishStandardReport();
  } catch (const std::bad_alloc&) {
    FatalError("Out of memory\n", format);
  } catch (const ScannerFault& fault) {
    FatalError(fault.what(), format);
  } catch (const OutputFailed&) {
    FailOutput();
  }
  return 0;
}

}  // namespace tokscan
