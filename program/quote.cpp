/*
 * Quotes a name in one pass, copying displayable characters whole and escaping other bytes singly.
 */
#include "quote.h"

#include <cstddef>

#include "formats/utf8.h"

namespace tokscan {

std::string QuoteName(std::string_view name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  std::string quoted = "'";
  quoted.reserve(name.size() + 2);
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char byte = bytes[i];
    // Tested before the UTF-8 branch, which could copy these bare and blur where an escape or the
    // name ends.
    if (byte == '\\' || byte == '\'') {
      quoted += '\\';
      quoted += static_cast<char>(byte);
      ++i;
    } else if (const std::size_t length = ShownAsItIs(bytes + i, name.size() - i); length > 0) {
      quoted.append(name.substr(i, length));
      i += length;
    } else {
      // Consumes one byte only, so the next is judged afresh: 0x1B then A gives \x1bA.
      char escape[kHexEscapeSize];
      WriteHexEscape(escape, byte);
      quoted.append(escape, kHexEscapeSize);
      ++i;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tokscan
