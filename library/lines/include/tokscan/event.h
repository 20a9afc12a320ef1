#pragma once

// What the scan reports, as a C++ program sees it: each token type's name
// and one event of the report, a token, an end of line or an error token,
// with its place.  The line loop hands events to its writers in this shape;
// <tokscan/tokscan.h> gives them to callers.

#include <cstddef>
#include <string_view>

#include "tokscan/scanner.h"

namespace tokscan {

// The name of a token type, as JSON Lines gives it under "type": "error",
// "end of line", "identifier", "integer", "float", "string", "char", "left
// brace" and "right brace"; empty for a value that is no type.  This is the
// one list of the names: the JSON Lines writer takes them from here.
constexpr std::string_view TypeName(TokenType type) noexcept {
  switch (type) {
    case TokenError: return "error";
    case TokenEndOfLine: return "end of line";
    case TokenIdentifier: return "identifier";
    case TokenInteger: return "integer";
    case TokenFloat: return "float";
    case TokenString: return "string";
    case TokenChar: return "char";
    case TokenLeftBrace: return "left brace";
    case TokenRightBrace: return "right brace";
  }
  return {};
}

// One report event: a token, an end of line or an error token, in report
// order, with where it stands in the text: the same line, column, offset
// and length as the program's JSON Lines give.  ScanText gives them for a
// whole text, LineScanner::Next for the lines a caller cuts.
//
// Its text is every byte the scanner collected: for a string literal, the
// content with escapes decoded, in which a decoded "\0" is a NUL byte.  The
// report prints a string's, a character's and an error's text only up to
// its first NUL byte; the other types hold none.
struct Event {
  TokenType type;         // TokenEndOfLine for an end of line, TokenError for an error token
  std::string_view text;  // the token's whole content; empty for an end of line
  std::size_t line;       // the line's number, from 1
  std::size_t column;     // of the token's first byte in its line, from 1 (a literal's
                          // opening quote); for an end of line, just past the line's
                          // last byte: the line's length + 1
  std::size_t offset;     // of the token's first byte in the text, from 0; for an end of
                          // line, of the byte just past the line's last byte
  std::size_t length;     // the text's bytes the token spans, quotes and escapes
                          // included, so text.substr(offset, length) is the token as
                          // written; an error's span ends after the last byte its scan
                          // took ("'ab'" is 4 bytes, "1.5e" before a space 5); 0 for an
                          // end of line
};

}  // namespace tokscan
