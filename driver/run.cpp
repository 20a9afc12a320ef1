#include "run.h"

#include <cstddef>
#include <new>
#include <optional>

#include "load.h"
#include "output.h"
#include "threads.h"
#include "tokenize.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

// The status of a run refused for its environment, before it reads anything.
constexpr int kBadEnvironmentStatus = 2;

void LoadAndReport(const char* path, std::size_t threads) {
  TextBuffer text;
  InitBuffer(&text);
  switch (LoadFile(path, &text, {.threads = threads})) {
    case LoadResult::Loaded: break;
    case LoadResult::OpenFailed: FatalError("Couldn't open input file\n");
    case LoadResult::ReadFailed: FatalError("Couldn't read input file\n");
  }
  TokenizeText(&text, StandardReport());
  FreeBuffer(&text);
}

}  // namespace

int RunTokscan(int argc, const char* const* argv) {
  if (argc <= 1) {
    return 0;
  }
  // Only a run that has a file to scan needs threads, so only such a run
  // looks at the variable that sets them.
  const std::optional<std::size_t> threads = ThreadsToUse();
  if (!threads) {
    WriteToStandardError(kBadThreadsMessage);
    return kBadEnvironmentStatus;
  }
  // Memory and the scanner's own fault surface as exceptions from wherever
  // they happen; each ends the run after what was already reported.
  try {
    LoadAndReport(argv[1], *threads);
  } catch (const std::bad_alloc&) {
    FatalError("Out of memory\n");
  } catch (const ScannerFault& fault) {
    FatalError(fault.what());
  }
  FinishStandardReport();
  return 0;
}

}  // namespace tokscan
