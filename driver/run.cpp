#include "run.h"

#include <new>

#include "load.h"
#include "output.h"
#include "tokenize.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

void LoadAndReport(const char* path) {
  TextBuffer text;
  InitBuffer(&text);
  switch (LoadFile(path, &text)) {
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
  // Memory, the scanner's own fault and a failed write surface as exceptions
  // from wherever they happen; each ends the run after what was already
  // reported.
  try {
    LoadAndReport(argv[1]);
    FinishStandardReport();
  } catch (const std::bad_alloc&) {
    FatalError("Out of memory\n");
  } catch (const ScannerFault& fault) {
    FatalError(fault.what());
  } catch (const OutputFailed&) {
    FailOutput();
  }
  return 0;
}

}  // namespace tokscan
