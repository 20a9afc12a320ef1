#include "quote.h"

#include <cstddef>

#include "utf8.h"

namespace tokscan {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

void AppendHexEscape(std::string* out, unsigned char byte) {
  *out += "\\x";
  *out += kHexDigits[byte >> 4U];
  *out += kHexDigits[byte & 0xFU];
}

// The C1 controls U+0080 to U+009F, which some terminals obey as escapes,
// are C2 80 to C2 9F in UTF-8.
bool IsC1Control(const unsigned char* bytes, std::size_t length) {
  return length == 2 && bytes[0] == 0xC2 && bytes[1] < 0xA0;
}

}  // namespace

std::string QuoteName(std::string_view name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  std::string quoted = "'";
  quoted.reserve(name.size() + 2);
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char byte = bytes[i];
    if (byte == '\\' || byte == '\'') {
      quoted += '\\';
      quoted += static_cast<char>(byte);
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHexEscape(&quoted, byte);
      ++i;
    } else if (byte < 0x80) {
      quoted += static_cast<char>(byte);
      ++i;
    } else {
      const std::size_t length = Utf8SequenceLength(bytes + i, name.size() - i);
      if (length == 0 || IsC1Control(bytes + i, length)) {
        // One byte at a time: what follows a bad byte may begin a good sequence.
        AppendHexEscape(&quoted, byte);
        ++i;
      } else {
        quoted.append(name.substr(i, length));
        i += length;
      }
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace tokscan
