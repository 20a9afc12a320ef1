#pragma once

// The scanner's inside: its states, its record, the steps every handler is
// made of, and the handlers themselves.  The scanner's own files and its
// tests include this, and the library's line loop through scan_loop.h, since
// it runs the handlers inline for the tokens its byte masks leave to them.

#include <cstddef>

#include "byte_class.h"
#include "byte_runs.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// Scanner states; each but StateDone has a handler (see RunScanner).
enum ScanState : int {
  StateStart = 0,          // ScanStart
  StateSlash = 1,          // ScanSlash
  StateIdentifier = 2,     // ScanIdentifier
  StateZero = 3,           // ScanZero
  StateHex = 4,            // ScanHex
  StateDecimal = 5,        // ScanDecimal
  StateFraction = 6,       // ScanFraction
  StateExponentStart = 7,  // ScanExponentStart
  StateExponent = 8,       // ScanExponent
  StateString = 9,         // ScanString
  StateChar = 10,          // ScanChar
  StateDone = 11,          // no handler: ends the dispatch loop
};

// One call's scan.  A handler looks at the current byte and may append to the
// token, change the state, set the type and move `pos` as the steps below do.
struct Scanner {
  ScanState state;         // the current state
  std::size_t pos;         // index of the current byte in the line
  TokenType type;          // the result, set in the step that reaches StateDone
  const TextBuffer* line;  // read only; the NUL at line->length ends every scan
  TextBuffer* token;       // the token's text is appended here
  std::size_t start;       // index of the token's first byte (a literal's opening quote)
};

// The handlers of the numeric and quoted states, each file its own.  The
// start, slash and identifier states and the dispatch loop are inline, in
// scan_loop.h: they run on every token, and inline they cost no call from
// the line loop.
void ScanZero(Scanner* scanner);
void ScanHex(Scanner* scanner);
void ScanDecimal(Scanner* scanner);
void ScanFraction(Scanner* scanner);
void ScanExponentStart(Scanner* scanner);
void ScanExponent(Scanner* scanner);
void ScanString(Scanner* scanner);
void ScanChar(Scanner* scanner);

// ---- Steps shared by the handlers ----

inline unsigned char CurrentByte(const Scanner* scanner) {
  return scanner->line->data[scanner->pos];
}

inline void AppendCurrent(Scanner* scanner) { AppendChar(scanner->token, CurrentByte(scanner)); }

// The current byte belonged to the token or closed it; the next call starts
// after it.
inline void EndKeeping(Scanner* scanner, TokenType type) {
  scanner->type = type;
  scanner->state = StateDone;
}

// The current byte is not part of the token; after the loop's step the next
// call starts with it.  Only used after at least one byte was taken, so pos
// is at least 1.
inline void EndGivingBack(Scanner* scanner, TokenType type) {
  scanner->type = type;
  scanner->state = StateDone;
  --scanner->pos;
}

// Length of the run of bytes in `classes` that starts at the current byte.
// The line's NUL is in none of the classes these runs use, so the run stops
// there at the latest.
inline std::size_t RunLength(const Scanner* scanner, std::uint8_t classes) {
  return RunLength(scanner->line->data, scanner->pos, classes);
}

// A row that leaves the state as it is ("skip", or "append") takes the same
// action step after step for a whole run of bytes.  These take the run in one
// go, possibly empty, and leave `pos` on the first byte after it, which the
// handler then goes on to examine as the state's next step: every result,
// position included, is the one that one step per byte gives.

inline void SkipWhile(Scanner* scanner, std::uint8_t classes) {
  scanner->pos += RunLength(scanner, classes);
}

inline void AppendWhile(Scanner* scanner, std::uint8_t classes) {
  const std::size_t run = RunLength(scanner, classes);
  AppendBytes(scanner->token, scanner->line->data + scanner->pos, run);
  scanner->pos += run;
}

}  // namespace tokscan
