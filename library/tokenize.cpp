#include "tokenize.h"

#include "json_writer.h"

namespace tokscan {
namespace {

template <LineWriter Writer>
PieceEnd TokenizeWholeText(const TextBuffer* text, Writer* writer) {
  // One line buffer and one token buffer serve every line.
  TextBuffer line;
  InitBuffer(&line);
  TextBuffer token;
  InitBuffer(&token);
  PieceEnd end = PieceEnd::Finished;
  try {
    end = TokenizeLines(text, {0, text->length, 1, 0}, &line, &token, writer);
  } catch (...) {
    // Memory or a failed write: the caller reports it and ends the run.
    FreeBuffer(&token);
    FreeBuffer(&line);
    throw;
  }
  FreeBuffer(&token);
  FreeBuffer(&line);
  return end;
}

}  // namespace

PieceEnd TokenizeText(const TextBuffer* text, Report* report) {
  ReportWriter writer{report};
  return TokenizeWholeText(text, &writer);
}

PieceEnd TokenizeTextAsJsonLines(const TextBuffer* text, Report* report) {
  JsonWriter writer{report};
  return TokenizeWholeText(text, &writer);
}

}  // namespace tokscan
