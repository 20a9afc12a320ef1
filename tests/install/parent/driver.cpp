/*
 * Copies one line into a buffer and steps the scanner over it until the line ends, counting the
 * identifier tokens.
 */
#include "driver.h"

#include <cstddef>
#include <cstring>

#include <tokscan/scanner.h>
#include <tokscan/text_buffer.h>

int CountIdentifiers(const char* line) {
  tokscan::TextBuffer text{};
  tokscan::TextBuffer token{};
  tokscan::InitBuffer(&text);
  tokscan::InitBuffer(&token);
  tokscan::AppendBytes(&text, reinterpret_cast<const unsigned char*>(line), std::strlen(line));
  int count = 0;
  std::size_t position = 0;
  for (;;) {
    const tokscan::TokenType type = tokscan::GetNextToken(&text, &token, &position);
    if (type == tokscan::TokenIdentifier) ++count;
    // An error token ends the loop too, so identifiers after it are not counted.
    if (type == tokscan::TokenEndOfLine || type == tokscan::TokenError) break;
  }
  tokscan::FreeBuffer(&token);
  tokscan::FreeBuffer(&text);
  return count;
}
