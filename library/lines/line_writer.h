#pragma once

// What the line loop reports to: the concepts a writer of the report, of
// JSON Lines, of events or of a summary meets.

#include <concepts>
#include <cstddef>

#include "lines/place.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// What the line loop reports to, in report order: each of the program's
// output formats, or an embedding program's callback.  Every event carries
// its place.  A token's record holds its text in `data` and `length`; for
// an identifier or a brace it may be a view of the line's own bytes, not
// NUL-terminated (only string and character literals and errors
// decode escapes, and only their records end with a NUL).
template <class Writer>
concept LineWriter = requires(Writer* writer, TokenType type, const TextBuffer* token,
                              const Place& place) {
  writer->Token(type, token, place);
  writer->EndOfLine(place);
  writer->Error(token, place);
};

// A writer that can also take a token with the line it was scanned from, to
// read the token's bytes from the line (see ReportLineToken).
template <class Writer>
concept LineTokenWriter = requires(Writer* writer, TokenType type, const TextBuffer* token,
                                   const TextBuffer* line, const Place& place) {
  writer->LineToken(type, token, line, place);
};

// A writer that can also take a string literal that decodes nothing (no
// backslash, so no NUL either) as the bytes between its quotes where they
// stand in the line, not NUL-terminated: a view of `line` from index
// `place.start + 1`.  Writers without it get the literal in the token
// buffer, as the states give it.
template <class Writer>
concept PlainStringWriter = requires(Writer* writer, const TextBuffer* content,
                                     const Place& place) {
  writer->PlainString(content, place);
};

// A writer that can also take a run of braces at once, `count` of them at
// `braces` (each "{" or "}", a token of its own), the first at `first`: the
// same report lines as a Token call for each.
template <class Writer>
concept BraceRunWriter = requires(Writer* writer, const unsigned char* braces, std::size_t count,
                                  const Place& first) {
  writer->Braces(braces, count, first);
};

// A writer that can also take a run of `count` empty string literals ("")
// back to back, the first at `first`: the same report lines as a Token call
// for each.
template <class Writer>
concept EmptyStringRunWriter = requires(Writer* writer, std::size_t count, const Place& first) {
  writer->EmptyStrings(count, first);
};

// A writer that can also take a run of `count` lines that report nothing
// but their end of line (empty lines, and lines whose first byte is "/"),
// the first numbered `first.line`, the others on from it: the same report
// lines as an EndOfLine call for each.  Only a writer that shows no line's
// place takes them so.
template <class Writer>
concept BareLinesWriter = requires(Writer* writer, std::size_t count, const Place& first) {
  writer->BareLines(count, first);
};

// A writer that also says where a NUL byte at a line's start ended the
// report (JSON Lines does; the report format prints nothing for it).  Its
// place is the line's start.
template <class Writer>
concept NulEndWriter = requires(Writer* writer, const Place& place) {
  writer->EndAtNul(place);
};

}  // namespace tokscan
