#include "tokenize.h"

namespace tokscan {

void TokenizeText(const TextBuffer* text, Report* report) {
  // One line buffer and one token buffer serve every line.
  TextBuffer line;
  InitBuffer(&line);
  TextBuffer token;
  InitBuffer(&token);
  ReportWriter writer{report};
  try {
    (void)TokenizeLines(text, {0, text->length, 1}, &line, &token, &writer);
  } catch (...) {
    // Memory or a failed write: the caller reports it and ends the run.
    FreeBuffer(&token);
    FreeBuffer(&line);
    throw;
  }
  FreeBuffer(&token);
  FreeBuffer(&line);
}

}  // namespace tokscan
