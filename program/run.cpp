#include "run.h"

#include <cstddef>
#include <new>
#include <optional>

#include "json_writer.h"
#include "load.h"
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
void ReportWith(const TextBuffer* text, std::size_t threads, OutputFormat format,
                void (*oneThread)(const TextBuffer*, Report*)) {
  const std::size_t workers = ThreadsWorthStarting(text->length, threads);
  if (workers == 1) {
    oneThread(text, StandardReport());
  } else if (ReportTextInParallel<Writer>(text, StandardReport(), workers, kPieceSize) ==
             ReportOutcome::OutOfMemory) {
    FatalError("Out of memory\n", format);
  }
}

// Writes the whole text in the chosen format on the standard report.
void ReportIn(OutputFormat format, const TextBuffer* text, std::size_t threads) {
  switch (format) {
    case OutputFormat::Report:
      ReportWith<ReportWriter>(text, threads, format, TokenizeText);
      return;
    case OutputFormat::Jsonl:
      ReportWith<JsonWriter>(text, threads, format, TokenizeTextAsJsonLines);
      return;
  }
}

void LoadAndReport(const char* path, OutputFormat format, std::size_t threads, TextBuffer* text) {
  switch (LoadFile(path, text, {.threads = threads})) {
    case LoadResult::Loaded: break;
    case LoadResult::OpenFailed: FatalError("Couldn't open input file\n", format);
    case LoadResult::ReadFailed: FatalError("Couldn't read input file\n", format);
  }
  ReportIn(format, text, threads);
}

// Help and version go through the standard report, so that a failed write
// ends the run as it does for a report.
int PrintAndFinish(std::string_view text) {
  ReportText(StandardReport(), text);
  FinishStandardReport();
  return 0;
}

}  // namespace

int RunTokscan(int argc, const char* const* argv) {
  // The format a fatal message takes: the report's until the options say.
  OutputFormat format = OutputFormat::Report;
  // The text belongs to this frame, which is still there when a fatal end
  // unwinds to it and the process exits.
  TextBuffer text{};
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
    if (options.path == nullptr) {
      return 0;
    }
    // Only a run that has a file to scan needs threads, so only such a run
    // looks at the variable that sets them.
    const std::optional<std::size_t> threads = ThreadsToUse();
    if (!threads) {
      WriteToStandardError(kBadThreadsMessage);
      return kUsageStatus;
    }
    InitBuffer(&text);
    LoadAndReport(options.path, options.format, *threads, &text);
    FinishStandardReport();
  } catch (const std::bad_alloc&) {
    FatalError("Out of memory\n", format);
  } catch (const ScannerFault& fault) {
    FatalError(fault.what(), format);
  } catch (const OutputFailed&) {
    FailOutput();
  }
  FreeBuffer(&text);
  return 0;
}

}  // namespace tokscan
