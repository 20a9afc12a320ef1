#pragma once

#include <cstddef>
#include <stdexcept>

#include "tokscan/text_buffer.h"

namespace tokscan {

// Token type codes, as GetNextToken returns them and the report prints them
// in decimal.  No token has code 0; every code is a single digit.
enum TokenType : int {
  TokenError = 1,       // a malformed token: the bytes collected before the error
  TokenEndOfLine = 2,   // the line's scan is over (its NUL, or a comment); empty
  TokenIdentifier = 3,  // the identifier
  TokenInteger = 4,     // decimal, a lone "0" or hexadecimal, as written
  TokenFloat = 5,       // as written
  TokenString = 6,      // the bytes between the quotes, escapes decoded
  TokenChar = 7,        // the one byte, escape decoded
  TokenLeftBrace = 8,   // "{"
  TokenRightBrace = 9,  // "}"
};

inline constexpr int kLastTokenType = TokenRightBrace;
static_assert(kLastTokenType < 10, "the report writes each type code as one digit");

// Scans the next token of `line`, starting at *position, into `token` (which
// is emptied first), and returns its type.  *position is left where the next
// call is to begin.  The line must hold the buffer's invariant: the NUL at
// index `length` ends every scan, and no byte past it is read.  A line's scan
// is over once TokenEndOfLine or TokenError is returned; call no more on it.
//
// Throws ScannerFault if the scanner reaches a state it has no handler for,
// and std::bad_alloc if the token cannot grow.
TokenType GetNextToken(const TextBuffer* line, TextBuffer* token, std::size_t* position);

// The scanner's own fault: a state with no handler.  No input causes it.
class ScannerFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace tokscan
