#pragma once

// Finding the end of a run of bytes of one class (identifiers, blanks between
// tokens, string content).  Most runs are short, and for them a byte loop is
// fastest; a run that goes on past its first 16 bytes is followed 16 bytes at
// a time where SSE2 is there (every x86-64 processor), so a megabyte of
// blanks or of string content costs little more than reading it.  Elsewhere,
// and for blocks not aligned as the heap aligns them, one byte at a time.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "byte_class.h"
#include "tokscan/text_buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tokscan {

// Length of the run of bytes in `classes` that starts at bytes[0].  The run
// must end inside the block, as the NUL terminating every buffer's content
// ends it.
inline std::size_t RunLengthByBytes(const unsigned char* bytes, std::uint8_t classes) {
  const unsigned char* end = bytes;
  while (IsInClass(*end, classes)) {
    ++end;
  }
  return static_cast<std::size_t>(end - bytes);
}

#if defined(__SSE2__)

inline constexpr std::size_t kChunk = 16;

inline __m128i Splat(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

inline __m128i Equal(__m128i bytes, unsigned char value) {
  return _mm_cmpeq_epi8(bytes, Splat(value));
}

// low <= byte <= high, unsigned: byte - low, wrapped, is at most high - low.
inline __m128i InRange(__m128i bytes, unsigned char low, unsigned char high) {
  const __m128i shifted = _mm_sub_epi8(bytes, Splat(low));
  const __m128i limit = Splat(static_cast<unsigned char>(high - low));
  return _mm_cmpeq_epi8(_mm_min_epu8(shifted, limit), shifted);
}

// 0xFF in each lane whose byte is in `classes`: the byte table's classes,
// computed from their definitions.  `classes` is a constant wherever this is
// inlined, so only the tests it names are made.
inline __m128i ClassMembers(__m128i bytes, std::uint8_t classes) {
  const __m128i folded = _mm_or_si128(bytes, Splat(0x20));  // "A" to "Z" onto "a" to "z"
  const __m128i letter = InRange(folded, 'a', 'z');
  const __m128i digit = InRange(bytes, '0', '9');
  const __m128i underscore = Equal(bytes, '_');
  const __m128i nul = Equal(bytes, '\0');
  const __m128i none = _mm_setzero_si128();
  const __m128i all = _mm_cmpeq_epi8(none, none);
  __m128i in = none;
  if ((classes & ClassLetter) != 0) {
    in = _mm_or_si128(in, letter);
  }
  if ((classes & ClassDigit) != 0) {
    in = _mm_or_si128(in, digit);
  }
  if ((classes & ClassUnderscore) != 0) {
    in = _mm_or_si128(in, underscore);
  }
  if ((classes & ClassHexLetter) != 0) {
    in = _mm_or_si128(in, InRange(folded, 'a', 'f'));
  }
  if ((classes & ClassStartSkip) != 0) {
    __m128i starts = _mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(underscore, nul));
    starts = _mm_or_si128(starts, _mm_or_si128(Equal(bytes, '"'), Equal(bytes, '\'')));
    starts = _mm_or_si128(starts, _mm_or_si128(Equal(bytes, '/'), Equal(bytes, '{')));
    starts = _mm_or_si128(starts, Equal(bytes, '}'));
    in = _mm_or_si128(in, _mm_xor_si128(starts, all));
  }
  if ((classes & ClassStringPlain) != 0) {
    const __m128i stops = _mm_or_si128(_mm_or_si128(Equal(bytes, '\\'), Equal(bytes, '"')), nul);
    in = _mm_or_si128(in, _mm_xor_si128(stops, all));
  }
  if ((classes & ClassCharPlain) != 0) {
    const __m128i stops = _mm_or_si128(_mm_or_si128(Equal(bytes, '\\'), Equal(bytes, '\'')), nul);
    in = _mm_or_si128(in, _mm_xor_si128(stops, all));
  }
  return in;
}

// One bit per lane whose byte is not in `classes`.
inline unsigned StopBits(const unsigned char* chunk, std::uint8_t classes) {
  const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(chunk));
  return ~static_cast<unsigned>(_mm_movemask_epi8(ClassMembers(bytes, classes))) & 0xFFFFU;
}

#endif

// Length of the run of bytes in `classes` that starts at block[from].  The
// block is a buffer's, or a line inside one: the buffer's size a multiple of
// 32 and the content ended by a NUL, which is in none of the classes.
// Chunks are read aligned by address, so a chunk that holds a byte of the
// buffer lies wholly inside it; none starts before block + from.
inline std::size_t RunLength(const unsigned char* block, std::size_t from, std::uint8_t classes) {
  constexpr std::size_t kShortRun = 16;
  for (std::size_t run = 0; run < kShortRun; ++run) {
    if (!IsInClass(block[from + run], classes)) {
      return run;
    }
  }
  const std::size_t at = from + kShortRun;
#if defined(__SSE2__)
  if (BlockIsAligned(block, kChunk)) {
    // The chunk holding `at`, its lanes before `at` shifted out; then whole
    // chunks until one holds a byte outside the classes.  Chunks are aligned
    // by address, so that a line scanned where it stands inside a larger
    // block, at any offset, is read in the same chunks as the block.
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(block + at) % kChunk;
    std::size_t chunkStart = at - offset;
    unsigned stops = StopBits(block + chunkStart, classes) >> offset;
    if (stops != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(stops)) - from;
    }
    for (;;) {
      chunkStart += kChunk;
      stops = StopBits(block + chunkStart, classes);
      if (stops != 0) {
        return chunkStart + static_cast<std::size_t>(std::countr_zero(stops)) - from;
      }
    }
  }
#endif
  return at - from + RunLengthByBytes(block + at, classes);
}

}  // namespace tokscan
