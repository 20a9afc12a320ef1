#pragma once

#include <cstddef>

namespace tokscan {

// Length of the valid UTF-8 sequence that the byte at bytes[0] (0x80 or
// above) opens among the `count` bytes there, or 0 when it opens none: a
// continuation byte, an overlong form (C0, C1, E0 80-9F, F0 80-8F), a
// surrogate (ED A0-BF), a code point past U+10FFFF (F4 90-BF, F5-FF), or a
// sequence cut short.
inline std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t count) {
  const unsigned char lead = bytes[0];
  auto inRange = [&](std::size_t at, unsigned char low, unsigned char high) {
    return at < count && bytes[at] >= low && bytes[at] <= high;
  };
  if (lead < 0xC2) {
    return 0;
  }
  if (lead < 0xE0) {
    return inRange(1, 0x80, 0xBF) ? 2 : 0;
  }
  if (lead < 0xF0) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead < 0xF5) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// How much of a name, from bytes[0] on (of `count`), may stand as it is
// where the name is shown to a person: one byte for printable ASCII, the
// whole sequence for a valid UTF-8 character that is not a C1 control
// (U+0080 to U+009F, C2 80 to C2 9F, which some terminals obey as escapes);
// 0 for a control byte (0x00 to 0x1F, DEL) and for a byte that opens no
// valid sequence, which are to be written \xHH, one byte at a time (what
// follows a bad byte may begin a good sequence).
inline std::size_t ShownAsItIs(const unsigned char* bytes, std::size_t count) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) {
    return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  }
  const std::size_t length = Utf8SequenceLength(bytes, count);
  const bool c1Control = length == 2 && lead == 0xC2 && bytes[1] < 0xA0;
  return c1Control ? 0 : length;
}

// "\xHH" for a byte, lowercase hex.
inline void WriteHexEscape(char* into, unsigned char byte) {
  constexpr const char* kHexDigits = "0123456789abcdef";
  into[0] = '\\';
  into[1] = 'x';
  into[2] = kHexDigits[byte >> 4U];
  into[3] = kHexDigits[byte & 0xFU];
}
inline constexpr std::size_t kHexEscapeSize = 4;

}  // namespace tokscan
