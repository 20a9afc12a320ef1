#pragma once

#include <array>
#include <cstdint>

namespace tokscan {

// Byte classes of the scanner, one bit each, looked up in a 256-entry table
// so that a byte from 0x80 to 0xFF can never reach a <cctype> function and
// every class test is one load.  Letters and digits are ASCII only: a high
// byte is in none of the letter or digit classes.
enum ByteClass : std::uint8_t {
  ClassLetter = 1U << 0,       // "A" to "Z", "a" to "z"
  ClassDigit = 1U << 1,        // "0" to "9"
  ClassUnderscore = 1U << 2,   // "_"
  ClassHexLetter = 1U << 3,    // "A" to "F", "a" to "f"
  ClassStartSkip = 1U << 4,    // bytes the start state passes over
  ClassStringPlain = 1U << 5,  // appended as they are inside a string literal
  ClassCharPlain = 1U << 6,    // appended as they are inside a character literal
};

inline constexpr std::uint8_t ClassIdentifier = ClassLetter | ClassDigit | ClassUnderscore;
inline constexpr std::uint8_t ClassHexDigit = ClassDigit | ClassHexLetter;

constexpr std::array<std::uint8_t, 256> MakeByteClassTable() {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t bits = 0;
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    if (upper || lower) bits |= ClassLetter;
    if (b >= '0' && b <= '9') bits |= ClassDigit;
    if (b == '_') bits |= ClassUnderscore;
    if ((b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f')) bits |= ClassHexLetter;
    const bool startsSomething = (bits & (ClassLetter | ClassDigit | ClassUnderscore)) != 0 ||
                                 b == '"' || b == '\'' || b == '/' || b == '{' || b == '}' ||
                                 b == '\0';
    if (!startsSomething) bits |= ClassStartSkip;
    if (b != '\\' && b != '"' && b != '\0') bits |= ClassStringPlain;
    if (b != '\\' && b != '\'' && b != '\0') bits |= ClassCharPlain;
    table[static_cast<std::size_t>(b)] = bits;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kByteClass = MakeByteClassTable();

constexpr bool IsInClass(unsigned char byte, std::uint8_t classes) {
  return (kByteClass[byte] & classes) != 0;
}

constexpr bool IsLetter(unsigned char byte) { return IsInClass(byte, ClassLetter); }
constexpr bool IsDigit(unsigned char byte) { return IsInClass(byte, ClassDigit); }

static_assert(IsInClass('_', ClassIdentifier) && !IsInClass(0xE9, ClassIdentifier));
static_assert(IsInClass(0x80, ClassStartSkip) && !IsInClass('\0', ClassStartSkip));
static_assert(!IsInClass('\0', ClassStringPlain) && IsInClass('\'', ClassStringPlain));

}  // namespace tokscan
