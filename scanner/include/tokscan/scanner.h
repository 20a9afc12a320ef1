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
// call is to begin.  *position is 0 for a line's first token and then where
// the previous call left it.  A line's scan is over once TokenEndOfLine or
// TokenError is returned; call no more on it (*position may then be past
// the line's NUL).
//
// Both records must be buffers made by InitBuffer and changed only by the
// buffer's operations, so that they hold its invariant (text_buffer.h): a
// block of 32 times a power of two bytes, zero from index `length` on.  What
// the call reads of the line, given that:
//   - single bytes from *position on, up to the first NUL byte where a
//     token could begin or inside a literal, at the latest the line's own
//     NUL at index `length`; after a lone "/" it reads on to the next "/",
//     or to index `length`, passing over NUL bytes inside the line;
//   - a run of more than 16 bytes of one class (an identifier, a number's
//     digits, blanks between tokens, a literal's content), in 16-byte chunks
//     aligned by address (the line may also stand inside a larger block):
//     after the run's first 16 bytes, every chunk from the one holding the
//     next byte to the one holding the byte that ends the run, whole.  So
//     it reads up to 15 bytes past that byte, none before *position, and
//     none past the end of the chunk holding index `length`, which lies
//     inside the block because the capacity is a multiple of 16 larger than
//     `length`.
// The bytes read past the end of a run change no result.  A record made by
// hand breaks this: `{ptr, n, n + 1}` over a malloc block of n + 1 bytes
// gives a line whose last chunk can reach past the block (AddressSanitizer
// reports a heap-buffer-overflow), and the token needs its block too, as
// ClearBuffer writes its first 32 bytes and a character literal is measured
// by BufferStringLength.  <tokscan/tokscan.h> has buffers that hold the
// invariant and free themselves, and a line scanner over string views.
//
// Throws ScannerFault if the scanner reaches a state it has no handler for,
// and std::bad_alloc if the token cannot grow; the line is never changed.
TokenType GetNextToken(const TextBuffer* line, TextBuffer* token, std::size_t* position);

// The scanner's own fault: a state with no handler.  No input causes it.
// Its what() is the program's fatal message for it, without a line feed
// (each output format ends its lines its own way).
class ScannerFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace tokscan
