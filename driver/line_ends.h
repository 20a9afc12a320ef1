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

// Finds a text's line ends (CR or LF) one after another.  Where SSE2 is
// there it compares 16 bytes at a time and keeps the chunk it looked at, so
// a chunk is loaded once however many line ends it holds: a file of short
// or empty lines costs a bit test per line, not a search.  (A chunk holding
// a byte of the block lies wholly inside it, the block being 16-byte aligned
// and a multiple of 32 long.)  Elsewhere, and for a block not aligned as the
// heap aligns it, a byte at a time.  Either way each byte is looked at once.
struct LineEndFinder {
  const unsigned char* bytes;  // the text's block
  std::size_t length;          // the text's length; the byte there is zero
  std::size_t chunk;           // start of the chunk `hits` describes
  unsigned hits;               // its CR and LF lanes, one bit each
};

inline constexpr std::size_t kLineEndChunk = 16;

inline LineEndFinder MakeLineEndFinder(const TextBuffer* text) {
  // No chunk yet: the first search loads the one it starts in.
  return {text->data, text->length, ~std::size_t{0} - kLineEndChunk, 0};
}

#if defined(__SSE2__)
inline unsigned LineEndLanes(const unsigned char* chunk) {
  const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(chunk));
  const __m128i cr = _mm_cmpeq_epi8(lanes, _mm_set1_epi8(static_cast<char>(kCarriageReturn)));
  const __m128i lf = _mm_cmpeq_epi8(lanes, _mm_set1_epi8(static_cast<char>(kLineFeed)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(cr, lf)));
}
#endif

// Index of the first CR or LF at or after `from`, or the text's length.
// Calls come with `from` rising, as the lines are cut in order.
inline std::size_t NextLineEnd(LineEndFinder* finder, std::size_t from) {
  const unsigned char* bytes = finder->bytes;
  const std::size_t length = finder->length;
#if defined(__SSE2__)
  if (BlockIsAligned(bytes, kLineEndChunk)) {
    if (from - finder->chunk >= kLineEndChunk) {
      finder->chunk = from - from % kLineEndChunk;
      finder->hits = LineEndLanes(bytes + finder->chunk);
    }
    finder->hits &= ~0U << (from - finder->chunk);  // lanes before `from`
    while (finder->hits == 0) {
      if (finder->chunk + kLineEndChunk > length) {
        return length;  // past the content every byte is zero
      }
      finder->chunk += kLineEndChunk;
      finder->hits = LineEndLanes(bytes + finder->chunk);
    }
    return finder->chunk + static_cast<std::size_t>(std::countr_zero(finder->hits));
  }
#endif
  std::size_t at = from;
  while (at < length && bytes[at] != kCarriageReturn && bytes[at] != kLineFeed) {
    ++at;
  }
  return at;
}

}  // namespace tokscan
