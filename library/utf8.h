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

}  // namespace tokscan
