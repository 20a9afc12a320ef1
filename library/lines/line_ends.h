#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokscan/text_buffer.h"

namespace tokscan {

inline constexpr unsigned char kCarriageReturn = 0x0D;
inline constexpr unsigned char kLineFeed = 0x0A;

// Where the line after the one ended by the CR or LF at `end` begins: CR LF
// is one line end, LF CR two.  The byte after `end` must be readable (the
// final zero of a buffer serves).  Both bytes are tested without a branch:
// files that mix line ends would make it a poor guess.
inline std::size_t NextLineStart(const unsigned char* bytes, std::size_t end) {
  const auto cr = static_cast<std::size_t>(bytes[end] == kCarriageReturn);
  const auto lf = static_cast<std::size_t>(bytes[end + 1] == kLineFeed);
  return end + 1 + (cr & lf);
}

// Finds where a text's lines end, one line after another: the index of the
// CR or LF that ends each line's content.  The LF of a CR LF pair ends no
// line of its own and is never returned.
//
// Where SSE2 is there it looks at 32 bytes at a time and keeps the line ends
// of the chunk it looked at as a bit mask, the LF after a CR already taken
// out, so a chunk is loaded once however many lines it holds and each line
// costs a bit test and a bit clear.  Nothing it does depends on where the
// previous line began: the next end is ready before the line loop has worked
// out where the next line starts.  (A chunk holding a byte of the block lies
// wholly inside it, the block being 16-byte aligned and a multiple of 32
// long.)  Elsewhere, and for a block not aligned as the heap aligns it, a
// byte at a time.  Either way each byte is looked at once.
struct LineEndFinder {
  const unsigned char* bytes;  // the text's block
  std::size_t length;          // the text's length; the byte there is zero
  std::size_t chunk;           // start of the chunk `ends` describes; where the
                               // byte-at-a-time search goes on
  std::uint32_t ends;          // its line ends not yet returned, one bit per byte
  std::uint32_t crAtEnd;       // 1 if the chunk's last byte is a CR
};

inline constexpr std::size_t kLineEndChunk = 32;

#if defined(__SSE2__)
inline std::uint32_t LanesEqual(const unsigned char* chunk, unsigned char value) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(chunk));
  const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(chunk + 16));
  const auto lowBits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, wanted)));
  const auto highBits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, wanted)));
  return lowBits | (highBits << 16);
}

// The line ends of the chunk at `chunk`: every CR, and every LF but one that
// follows a CR (`crBefore` says whether the byte before the chunk is one).
inline void LoadLineEnds(LineEndFinder* finder, std::size_t chunk, std::uint32_t crBefore) {
  const std::uint32_t crs = LanesEqual(finder->bytes + chunk, kCarriageReturn);
  const std::uint32_t lfs = LanesEqual(finder->bytes + chunk, kLineFeed);
  finder->chunk = chunk;
  finder->ends = crs | (lfs & ~((crs << 1) | crBefore));
  finder->crAtEnd = crs >> (kLineEndChunk - 1);
}
#endif

inline bool FindsByChunks(const LineEndFinder* finder) {
#if defined(__SSE2__)
  return BlockIsAligned(finder->bytes, kLineEndChunk / 2);
#else
  (void)finder;
  return false;
#endif
}

// A finder for the lines of `text` from index `from` on, which must be where
// a line begins.
inline LineEndFinder MakeLineEndFinder(const TextBuffer* text, std::size_t from) {
  LineEndFinder finder{text->data, text->length, from, 0, 0};
#if defined(__SSE2__)
  if (FindsByChunks(&finder)) {
    const std::size_t chunk = from - from % kLineEndChunk;
    const bool crBefore = chunk > 0 && finder.bytes[chunk - 1] == kCarriageReturn;
    LoadLineEnds(&finder, chunk, crBefore ? 1U : 0U);
    finder.ends &= ~std::uint32_t{0} << (from - chunk);  // lines before `from`
  }
#endif
  return finder;
}

// NextLineEnd a byte at a time, from `finder->chunk`, which is where a line
// begins: for a block not aligned as the heap aligns it, and where there is
// no SSE2.
inline std::size_t NextLineEndByBytes(LineEndFinder* finder) {
  const unsigned char* bytes = finder->bytes;
  std::size_t at = finder->chunk;
  while (at < finder->length && bytes[at] != kCarriageReturn && bytes[at] != kLineFeed) {
    ++at;
  }
  if (at < finder->length) {
    finder->chunk = NextLineStart(bytes, at);
  }
  return at;
}

// Index of the CR or LF that ends the next line, or the text's length when
// the rest of the text has no line end.
inline std::size_t NextLineEnd(LineEndFinder* finder) {
#if defined(__SSE2__)
  if (FindsByChunks(finder)) {
    while (finder->ends == 0) {
      if (finder->chunk + kLineEndChunk > finder->length) {
        return finder->length;  // past the content every byte is zero
      }
      LoadLineEnds(finder, finder->chunk + kLineEndChunk, finder->crAtEnd);
    }
    const std::size_t end =
        finder->chunk + static_cast<std::size_t>(std::countr_zero(finder->ends));
    finder->ends &= finder->ends - 1;
    return end;
  }
#endif
  return NextLineEndByBytes(finder);
}

// The number of line ends in bytes [from, to) of the text, `from` being where
// a line begins and `to` just after a line end, or the text's length.
inline std::size_t CountLineEnds(const TextBuffer* text, std::size_t from, std::size_t to) {
  LineEndFinder finder = MakeLineEndFinder(text, from);
  std::size_t count = 0;
  while (NextLineEnd(&finder) < to) {
    ++count;
  }
  return count;
}

}  // namespace tokscan
