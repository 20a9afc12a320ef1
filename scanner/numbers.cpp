// Integer and floating literals.  The token keeps the literal exactly as
// written; no value is computed.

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
  if (IsInClass(CurrentByte(scanner), ClassHexDigit)) {
    AppendRun(scanner, ClassHexDigit);
  } else {
    EndGivingBack(scanner, TokenInteger);
  }
}

// After a leading "1" to "9".
void ScanDecimal(Scanner* scanner) {
  const unsigned char byte = CurrentByte(scanner);
  if (IsDigit(byte)) {
    AppendRun(scanner, ClassDigit);
  } else if (byte == '.') {
    AppendCurrent(scanner);
    scanner->state = StateFraction;
  } else {
    EndGivingBack(scanner, TokenInteger);
  }
}

// After the ".".
void ScanFraction(Scanner* scanner) {
  const unsigned char byte = CurrentByte(scanner);
  if (IsDigit(byte)) {
    AppendRun(scanner, ClassDigit);
  } else if (byte == 'e' || byte == 'E') {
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
  if (IsDigit(CurrentByte(scanner))) {
    AppendRun(scanner, ClassDigit);
  } else {
    EndGivingBack(scanner, TokenFloat);
  }
}

}  // namespace tokscan
