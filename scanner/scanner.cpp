/*
 * Runs the inline scan loop for one token, on a record built afresh from *position.
 */
#include "tokscan/scanner.h"

#include "scan_loop.h"

namespace tokscan {

TokenType GetNextToken(const TextBuffer* line, TextBuffer* token, std::size_t* position) {
  Scanner scanner{StateStart, *position, TokenEndOfLine, line, token, *position};
  // A throw here leaves *position unchanged, though the token is already emptied.
  const TokenType type = ScanNextToken(&scanner);
  *position = scanner.pos;
  return type;
}

void FailUndefinedState() { throw ScannerFault("Internal error: undefined state in GetNextToken"); }

}  // namespace tokscan
