#pragma once

// The scanner's byte classes for a whole 64-byte block at once, one bit per
// byte in a 64-bit mask, so that the line loop finds where a run ends with
// one count of trailing zeros instead of a test per byte.  Each mask is one
// predicate over the class table of byte_class.h, the one definition of
// every class; the vector code tests the byte ranges that the predicate
// holds for (SSE2), or looks its bytes up by nibble (AVX2), and those ranges
// and nibble tables are worked out from the table at compile time.
//
// Three ways to classify a block, each giving the same masks: AVX2 where the
// processor has it, SSE2 (every x86-64 processor), and 64-bit words of class
// codes looked up in a table, for every other processor.  The best that
// runs is chosen once; UseMaskWidth forces any of them, so that the tests
// and the fuzz target run each on one machine.

#include <array>
#include <cstddef>
#include <cstdint>

#include "byte_class.h"

namespace tokscan {

inline constexpr std::size_t kMaskBlock = 64;

constexpr bool IsLineEndByte(unsigned char byte) { return byte == 0x0D || byte == 0x0A; }

// A letter, a digit or "_": an identifier goes on.
constexpr bool IsIdentifierByte(unsigned char byte) { return IsInClass(byte, ClassIdentifier); }

// A byte the start state does not pass over (one that begins a token, or a
// NUL), or a CR or LF, which ends the line's content: where a run of
// skipped bytes stops.
constexpr bool IsStartStopByte(unsigned char byte) {
  return !IsInClass(byte, ClassStartSkip) || IsLineEndByte(byte);
}

// A byte a string literal does not append as it is (a backslash, the
// closing quote, a NUL), or a CR or LF: where a run of plain content stops.
constexpr bool IsStringStopByte(unsigned char byte) {
  return !IsInClass(byte, ClassStringPlain) || IsLineEndByte(byte);
}

constexpr bool IsDigitByte(unsigned char byte) { return IsInClass(byte, ClassDigit); }

constexpr bool IsHexDigitByte(unsigned char byte) { return IsInClass(byte, ClassHexDigit); }

// The start-stop bytes that are not identifier bytes: the masks build the
// start-stop mask as the identifier mask with these added.
constexpr bool IsOtherStartStopByte(unsigned char byte) {
  return IsStartStopByte(byte) && !IsIdentifierByte(byte);
}

// The masks share tests: each is a union of some of these parts, which
// split the bytes the masks hold without overlap, so each part is tested
// once a block.
constexpr bool IsLetterOrUnderscoreByte(unsigned char byte) {
  return IsIdentifierByte(byte) && !IsDigitByte(byte);
}
constexpr bool IsHexLetterByte(unsigned char byte) {
  return IsHexDigitByte(byte) && !IsDigitByte(byte);
}
constexpr bool IsLineStopByte(unsigned char byte) {  // NUL, CR, LF, the double quote
  return IsStringStopByte(byte) && IsOtherStartStopByte(byte);
}
constexpr bool IsTokenStopByte(unsigned char byte) {  // the apostrophe, "/", "{", "}"
  return IsOtherStartStopByte(byte) && !IsStringStopByte(byte);
}
constexpr bool IsEscapeStopByte(unsigned char byte) {  // the backslash
  return IsStringStopByte(byte) && !IsOtherStartStopByte(byte);
}

// One 64-byte block: bit i of each mask stands for the block's byte i.
struct BlockMasks {
  std::uint64_t identifier;  // IsIdentifierByte
  std::uint64_t startStop;   // IsStartStopByte
  std::uint64_t stringStop;  // IsStringStopByte
  std::uint64_t digit;       // IsDigitByte
  std::uint64_t hexDigit;    // IsHexDigitByte
  std::uint64_t lineEnd;     // IsLineEndByte
};

// ---- The byte ranges of a predicate, from the table ----

struct ByteRange {
  unsigned char low;   // first byte of the range
  unsigned char high;  // last byte, inclusive
};

using BytePredicate = bool (*)(unsigned char);

template <BytePredicate In>
constexpr std::size_t CountRanges() {
  std::size_t count = 0;
  for (int b = 0; b < 256; ++b) {
    if (In(static_cast<unsigned char>(b)) && (b == 0 || !In(static_cast<unsigned char>(b - 1)))) {
      ++count;
    }
  }
  return count;
}

template <BytePredicate In>
constexpr std::array<ByteRange, CountRanges<In>()> RangesOf() {
  std::array<ByteRange, CountRanges<In>()> ranges{};
  std::size_t count = 0;
  for (int b = 0; b < 256; ++b) {
    if (!In(static_cast<unsigned char>(b))) {
      continue;
    }
    if (b == 0 || !In(static_cast<unsigned char>(b - 1))) {
      ranges[count++] = {static_cast<unsigned char>(b), static_cast<unsigned char>(b)};
    } else {
      ranges[count - 1].high = static_cast<unsigned char>(b);
    }
  }
  return ranges;
}

template <BytePredicate In>
inline constexpr auto kRangesOf = RangesOf<In>();

// The vector tests stay few: a handful of ranges for each mask and part.
static_assert(kRangesOf<IsIdentifierByte>.size() == 4);
static_assert(kRangesOf<IsOtherStartStopByte>.size() == 8);
static_assert(kRangesOf<IsStringStopByte>.size() == 5);
static_assert(kRangesOf<IsHexDigitByte>.size() == 3);
static_assert(kRangesOf<IsLetterOrUnderscoreByte>.size() == 3 &&
              kRangesOf<IsHexLetterByte>.size() == 2 && kRangesOf<IsLineStopByte>.size() == 4 &&
              kRangesOf<IsTokenStopByte>.size() == 4 && kRangesOf<IsEscapeStopByte>.size() == 1);

// ---- Classifying a block ----

enum class MaskWidth {
  Words,  // 64-bit words of class codes: any processor
  Sse2,   // 16 bytes at a time: every x86-64 processor
  Avx2,   // 32 bytes at a time
};

inline constexpr std::array<MaskWidth, 3> kMaskWidths = {MaskWidth::Words, MaskWidth::Sse2,
                                                         MaskWidth::Avx2};

// Fills `masks[0]` to `masks[count - 1]` for the `count` blocks of 64 bytes
// one after another from `block`, all of which must be readable.  Several
// blocks a call leave the call and the classifier's set-up to once a group.
using BlockClassifier = void (*)(const unsigned char* block, std::size_t count, BlockMasks* masks);

// Whether this build and this processor can classify at `width`.
bool MaskWidthRuns(MaskWidth width);

// The classifier for `width`, which must run here.
BlockClassifier ClassifierFor(MaskWidth width);

// The widest that runs here.
MaskWidth BestMaskWidth();

// The width every scan started from now on uses: the best that runs unless
// UseMaskWidth chose another (the tests and the fuzz target do, while no
// scan runs).  Returns false, changing nothing, for a width that does not
// run here.
bool UseMaskWidth(MaskWidth width);
MaskWidth CurrentMaskWidth();
BlockClassifier CurrentClassifier();

}  // namespace tokscan
