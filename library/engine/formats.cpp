// The engine's bindings of the program's two formats, and the whole-text
// scans on one thread that the tests compare the engine with.

#include "engine/parallel.h"

#include "formats/json_writer.h"
#include "lines/tokenize.h"

namespace tokscan {
namespace {

template <LineWriter Writer>
void TokenizeWholeText(const TextBuffer* text, Writer* writer) {
  // One line buffer and one token buffer serve every line.
  TextBuffer line;
  InitBuffer(&line);
  TextBuffer token;
  InitBuffer(&token);
  try {
    (void)TokenizeLines(text, {0, text->length, 1, 0}, &line, &token, writer);
  } catch (...) {
    // Memory or a failed write: the caller reports it and ends the run.
    FreeBuffer(&token);
    FreeBuffer(&line);
    throw;
  }
  FreeBuffer(&token);
  FreeBuffer(&line);
}

}  // namespace

PieceFormat PiecesInReportFormat() { return FormatOf<ReportWriter>(); }

PieceFormat PiecesInJsonLines() { return FormatOf<JsonWriter>(); }

void TokenizeText(const TextBuffer* text, Report* report) {
  ReportWriter writer{report};
  TokenizeWholeText(text, &writer);
}

void TokenizeTextAsJsonLines(const TextBuffer* text, Report* report) {
  JsonWriter writer{report};
  TokenizeWholeText(text, &writer);
}

}  // namespace tokscan
