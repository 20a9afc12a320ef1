#include "run.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "load.h"
#include "output.h"
#include "parallel.h"
#include "report.h"
#include "tokenize.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

// The threads to report with: TOKSCAN_THREADS when it holds a number from 1
// to 1024, else one per CPU.
std::size_t ThreadCountForNow() {
  constexpr std::size_t kMostThreads = 1024;
  if (const char* value = std::getenv("TOKSCAN_THREADS"); value != nullptr) {
    std::size_t count = 0;
    const char* end = value + std::strlen(value);
    const auto [at, error] = std::from_chars(value, end, count);
    if (error == std::errc() && at == end && count >= 1 && count <= kMostThreads) {
      return count;
    }
  }
  return std::max(std::thread::hardware_concurrency(), 1U);
}

void LoadAndReport(const char* path, TextBuffer* text) {
  switch (LoadFile(path, text)) {
    case LoadResult::Loaded: break;
    case LoadResult::OpenFailed: FatalError("Couldn't open input file\n");
    case LoadResult::ReadFailed: FatalError("Couldn't read input file\n");
  }
  const std::size_t threads = ThreadsWorthStarting(text->length, ThreadCountForNow());
  if (threads == 1) {
    TokenizeText(text, StandardReport());
  } else if (ReportTextInParallel<ReportWriter>(text, StandardReport(), threads, kPieceSize) ==
             ReportOutcome::OutOfMemory) {
    FatalError("Out of memory\n");
  }
}

}  // namespace

int RunTokscan(int argc, const char* const* argv) {
  if (argc <= 1) {
    return 0;
  }
  // The text belongs to this frame, which is still there when a fatal end
  // unwinds to it and the process exits.
  TextBuffer text{};
  // Memory, the scanner's own fault and a failed write surface as exceptions
  // from wherever they happen, on whichever thread; each ends the run after
  // what was already reported, once every other thread has stopped.
  try {
    InitBuffer(&text);
    LoadAndReport(argv[1], &text);
    FinishStandardReport();
  } catch (const std::bad_alloc&) {
    FatalError("Out of memory\n");
  } catch (const ScannerFault& fault) {
    FatalError(fault.what());
  } catch (const OutputFailed&) {
    FailOutput();
  }
  FreeBuffer(&text);
  return 0;
}

}  // namespace tokscan
