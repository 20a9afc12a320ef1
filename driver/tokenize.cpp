/*
 * Instantiates one shared whole-text template per output format, so the writer is chosen at
 * compile time.
 */
#include "tokenize.h"

#include "json_writer.h"

namespace tokscan {

void TokenizeText(const TextBuffer* text, Report* report) {
  TokenizeWholeText<ReportWriter>(text, report);
}

void TokenizeTextAsJsonLines(const TextBuffer* text, Report* report) {
  TokenizeWholeText<JsonWriter>(text, report);
}

}  // namespace tokscan
