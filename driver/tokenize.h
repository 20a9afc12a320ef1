#pragma once

#include "report.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// Cuts the text into lines at CR, LF and CR LF and reports each line in turn.
// A NUL byte at the start of a line ends the whole report there; a last line
// without a line end is reported like the others.
void TokenizeText(const TextBuffer* text, Report* report);

// Reports every token of one line, then "end of line", or an error token,
// after which the rest of the line is not scanned.  `token` is the scratch
// buffer the scanner fills; it is emptied before each token.
void TokenizeLine(const TextBuffer* line, TextBuffer* token, Report* report);

}  // namespace tokscan
