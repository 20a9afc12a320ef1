// String and character literals.  The token holds the content with escapes
// decoded and without the quotes.  A literal never continues onto the next
// line: the line's NUL ends it as an error.

#include "scan_state.h"

namespace tokscan {
namespace {

// The byte a backslash followed by `escaped` stands for.  Only "\0" of the
// numeric forms exists; any other byte stands for itself.
constexpr unsigned char DecodeEscape(unsigned char escaped) {
  switch (escaped) {
    case '0': return 0x00;
    case 'a': return 0x07;
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    default: return escaped;
  }
}

static_assert(DecodeEscape('n') == '\n' && DecodeEscape('\\') == '\\' && DecodeEscape('v') == 'v');

// On a backslash.  The byte after it is the only look-ahead the scanner
// makes; it is at most the line's NUL, since the backslash is not.  The
// escaped byte is consumed with the backslash.
void ScanEscape(Scanner* scanner) {
  const unsigned char escaped = scanner->line->data[scanner->pos + 1];
  if (escaped == '\0') {
    EndKeeping(scanner, TokenError);
  } else {
    AppendChar(scanner->token, DecodeEscape(escaped));
    ++scanner->pos;
  }
}

}  // namespace

// After the opening double quote.  The last row, append, is taken first for
// its whole run of plain bytes (see AppendWhile); the byte that ends the run
// is one of the others, tested in their order.
void ScanString(Scanner* scanner) {
  AppendWhile(scanner, ClassStringPlain);  // any other byte: append
  const unsigned char byte = CurrentByte(scanner);
  if (byte == '\\') {
    ScanEscape(scanner);
  } else if (byte == '"') {
    EndKeeping(scanner, TokenString);
  } else {  // NUL: the literal is not closed on its line
    EndKeeping(scanner, TokenError);
  }
}

// After the opening apostrophe.  As in a string, the append row is taken
// first for its whole run.  The content must measure one byte up to its first
// NUL: "'\0'" is empty and an error, "'a\0'" is the character "a".
void ScanChar(Scanner* scanner) {
  AppendWhile(scanner, ClassCharPlain);  // any other byte: append
  const unsigned char byte = CurrentByte(scanner);
  if (byte == '\\') {
    ScanEscape(scanner);
  } else if (byte == '\'') {
    EndKeeping(scanner, BufferStringLength(scanner->token) == 1 ? TokenChar : TokenError);
  } else {  // NUL: the literal is not closed on its line
    EndKeeping(scanner, TokenError);
  }
}

}  // namespace tokscan
