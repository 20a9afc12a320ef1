// Integer and floating literals.  The token keeps the literal exactly as
// written; no value is computed.  A row that appends and keeps the state is
// taken first, for its whole run of bytes (see AppendWhile); the other rows
// follow in their order.

#include "scan_state.h"

namespace tokscan {

// After a leading "0".
void ScanZero(Scanner* scanner) {
  const unsigned char byte = CurrentByte(scanner);
  if (byte == '.') {
    AppendCurrent(scanner);
    scanner->state = StateFraction;
  } else if (byte == 'x' || byte == 'X') {
    AppendCurrent(scanner);
    scanner->state = StateHex;
  } else {
    EndGivingBack(scanner, TokenInteger);
  }
}

// After "0x" or "0X"; no digit is needed.
void ScanHex(Scanner* scanner) {
  AppendWhile(scanner, ClassHexDigit);   // "0" to "9", "a" to "f", "A" to "F": append
  EndGivingBack(scanner, TokenInteger);  // any other byte
}

// After a leading "1" to "9".
void ScanDecimal(Scanner* scanner) {
  AppendWhile(scanner, ClassDigit);  // "0" to "9": append
  if (CurrentByte(scanner) == '.') {
    AppendCurrent(scanner);
    scanner->state = StateFraction;
  } else {
    EndGivingBack(scanner, TokenInteger);
  }
}

// After the ".".
void ScanFraction(Scanner* scanner) {
  AppendWhile(scanner, ClassDigit);  // "0" to "9": append
  const unsigned char byte = CurrentByte(scanner);
  if (byte == 'e' || byte == 'E') {
    AppendCurrent(scanner);
    scanner->state = StateExponentStart;
  } else {
    EndGivingBack(scanner, TokenFloat);
  }
}

// After the "e" or "E".  An exponent opens with a sign or "1" to "9"; a "0"
// there is an error, while after a sign any digit is taken.
void ScanExponentStart(Scanner* scanner) {
  const unsigned char byte = CurrentByte(scanner);
  if ((byte >= '1' && byte <= '9') || byte == '+' || byte == '-') {
    AppendCurrent(scanner);
    scanner->state = StateExponent;
  } else {
    EndKeeping(scanner, TokenError);
  }
}

// After the exponent's first byte.  A sign with no digit after it still
// ends a floating literal here.
void ScanExponent(Scanner* scanner) {
  AppendWhile(scanner, ClassDigit);    // "0" to "9": append
  EndGivingBack(scanner, TokenFloat);  // any other byte
}

}  // namespace tokscan
