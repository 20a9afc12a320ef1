#pragma once

// The scanner's hot path: the dispatch loop and the states every line goes
// through (start, slash, identifier), inline.  GetNextToken is built from it
// in scanner.cpp, and the line scan that steps the states token by token
// (TokenizeLine) includes it too, so that a token's scan is no call at all
// from there, with or without link-time optimisation.  The numeric and
// quoted states stay out of line, in files of their own.  (The program's
// line loop takes most tokens from byte masks and calls GetNextToken for
// the rest: see fast_lines.h.)
//
// The line loop that takes these in is large, near the size past which the
// compiler stops inlining into a function: one more helper in it once made
// GCC 12 call ScanStart and ScanNextToken out of line, and the whole program
// a third slower.  So these are always inlined, not left to that limit.

#include <cstring>

#include "scan_state.h"

namespace tokscan {

// Between tokens.  The skip row is taken first, for the whole run of skipped
// bytes at once; the byte after the run is then one of the other rows, which
// follow in their order.  The classes do not overlap, so the order changes no
// result.
[[gnu::always_inline]] inline void ScanStart(Scanner* scanner) {
  SkipWhile(scanner, ClassStartSkip);  // any other byte: skip
  scanner->start = scanner->pos;
  const unsigned char byte = CurrentByte(scanner);
  if (IsLetter(byte) || byte == '_') {
    AppendCurrent(scanner);
    scanner->state = StateIdentifier;
  } else if (byte >= '1' && byte <= '9') {
    AppendCurrent(scanner);
    scanner->state = StateDecimal;
  } else if (byte == '0') {
    AppendCurrent(scanner);
    scanner->state = StateZero;
  } else if (byte == '"') {
    scanner->state = StateString;
  } else if (byte == '\'') {
    scanner->state = StateChar;
  } else if (byte == '/') {
    scanner->state = StateSlash;
  } else if (byte == '{') {
    AppendCurrent(scanner);
    EndKeeping(scanner, TokenLeftBrace);
  } else if (byte == '}') {
    AppendCurrent(scanner);
    EndKeeping(scanner, TokenRightBrace);
  } else {  // NUL: the line's own, or one inside the line
    EndKeeping(scanner, TokenEndOfLine);
  }
}

// After a first "/".  A second "/" anywhere later on the line ends the line
// there as a comment; without one the scan ends at the line's own NUL, never
// past it.  A NUL inside the line is passed over like any other byte.
[[gnu::always_inline]] inline void ScanSlash(Scanner* scanner) {
  const unsigned char* data = scanner->line->data;
  const std::size_t length = scanner->line->length;
  if (data[scanner->pos] == '/' || scanner->pos == length) {
    // The second "/", or the line's own NUL: the two rows end alike.
    EndKeeping(scanner, TokenEndOfLine);
  } else {
    // Any other byte: skip, up to the next "/" or the line's NUL at once.
    const void* slash = std::memchr(data + scanner->pos, '/', length - scanner->pos);
    const std::size_t next =
        slash != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(slash) - data)
                         : length;
    scanner->pos = next - 1;
  }
}

// After the first letter or "_".
[[gnu::always_inline]] inline void ScanIdentifier(Scanner* scanner) {
  AppendWhile(scanner, ClassIdentifier);    // a letter, a digit or "_": append
  EndGivingBack(scanner, TokenIdentifier);  // any other byte, NUL included
}

// The state without a handler is the scanner's own fault, never the input's;
// out of line, since no input reaches it.
[[noreturn]] void FailUndefinedState();

// Runs one of the out-of-line handlers on the record itself.  (A copy of
// the record made for the call, to keep the caller's in registers, was
// built with narrow stores and read back with wide loads, which wait for
// those stores to reach the cache: it cost a line of numbers half its time.)
template <void (*Handler)(Scanner*)>
inline void RunOutOfLine(Scanner* scanner) {
  Handler(scanner);
}

// Calls the handler of each state in turn, moving on one byte after each,
// until a handler reaches StateDone.  Throws ScannerFault on a state with no
// handler.
[[gnu::always_inline]] inline void RunScanner(Scanner* scanner) {
  while (scanner->state != StateDone) {
    switch (scanner->state) {
      case StateStart: ScanStart(scanner); break;
      case StateSlash: ScanSlash(scanner); break;
      case StateIdentifier: ScanIdentifier(scanner); break;
      case StateZero: RunOutOfLine<ScanZero>(scanner); break;
      case StateHex: RunOutOfLine<ScanHex>(scanner); break;
      case StateDecimal: RunOutOfLine<ScanDecimal>(scanner); break;
      case StateFraction: RunOutOfLine<ScanFraction>(scanner); break;
      case StateExponentStart: RunOutOfLine<ScanExponentStart>(scanner); break;
      case StateExponent: RunOutOfLine<ScanExponent>(scanner); break;
      case StateString: RunOutOfLine<ScanString>(scanner); break;
      case StateChar: RunOutOfLine<ScanChar>(scanner); break;
      case StateDone:  // the loop's condition ends it first
      default: FailUndefinedState();
    }
    ++scanner->pos;
  }
}

// The next token of the scanner's line from scanner->pos: the token emptied,
// the loop run from the start state, and pos left where the next token's
// scan is to begin.  GetNextToken on a record the caller keeps.  The first
// step is always the start state's, taken before the loop: a brace or the
// line's end is then over without a dispatch.
[[gnu::always_inline]] inline TokenType ScanNextToken(Scanner* scanner) {
  ClearBuffer(scanner->token);
  ScanStart(scanner);
  ++scanner->pos;
  RunScanner(scanner);
  return scanner->type;
}

}  // namespace tokscan
