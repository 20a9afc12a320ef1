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

constexpr bool InRange(int byte, char low, char high) { return byte >= low && byte <= high; }

constexpr std::uint8_t ClassesOf(int b) {
  const bool letter = InRange(b, 'A', 'Z') || InRange(b, 'a', 'z');
  const bool digit = InRange(b, '0', '9');
  const bool startsSomething = letter || digit || b == '_' || b == '"' || b == '\'' || b == '/' ||
                               b == '{' || b == '}' || b == '\0';
  const bool endsString = b == '\\' || b == '"' || b == '\0';
  const bool endsChar = b == '\\' || b == '\'' || b == '\0';
  const bool hexLetter = InRange(b, 'A', 'F') || InRange(b, 'a', 'f');
  return static_cast<std::uint8_t>(
      (letter ? ClassLetter : 0) | (digit ? ClassDigit : 0) | (b == '_' ? ClassUnderscore : 0) |
      (hexLetter ? ClassHexLetter : 0) | (startsSomething ? 0 : ClassStartSkip) |
      (endsString ? 0 : ClassStringPlain) | (endsChar ? 0 : ClassCharPlain));
}

constexpr std::array<std::uint8_t, 256> MakeByteClassTable() {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[static_cast<std::size_t>(b)] = ClassesOf(b);
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kByteClass = MakeByteClassTable();

constexpr bool IsInClass(unsigned char byte, std::uint8_t classes) {
  return (kByteClass[byte] & classes) != 0;
}

constexpr bool IsLetter(unsigned char byte) { return IsInClass(byte, ClassLetter); }

static_assert(IsInClass('_', ClassIdentifier) && !IsInClass(0xE9, ClassIdentifier));
static_assert(IsInClass(0x80, ClassStartSkip) && !IsInClass('\0', ClassStartSkip));
static_assert(!IsInClass('\0', ClassStringPlain) && IsInClass('\'', ClassStringPlain));

}  // namespace tokscan
