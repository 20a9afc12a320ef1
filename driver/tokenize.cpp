#include "tokenize.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokscan/scanner.h"

namespace tokscan {
namespace {

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;

// Index of the first CR or LF at or after `from` in the text, or its length.
// Most lines are short, so the search must cost little to start: where SSE2
// is there it compares 16 bytes at a time from the aligned chunk holding
// `from` (a chunk holding a byte of the block lies wholly inside it, the
// block being 16-byte aligned and a multiple of 32 long); elsewhere it goes a
// byte at a time.  Either way each byte is looked at once per line end.
std::size_t NextLineEnd(const TextBuffer* text, std::size_t from) {
  const unsigned char* bytes = text->data;
  const std::size_t length = text->length;
#if defined(__SSE2__)
  constexpr std::size_t kChunk = 16;
  if (reinterpret_cast<std::uintptr_t>(bytes) % kChunk == 0) {
    const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
    const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
    std::size_t chunk = from - from % kChunk;
    unsigned hits = 0;
    for (;;) {
      const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + chunk));
      hits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(lanes, cr), _mm_cmpeq_epi8(lanes, lf))));
      if (chunk < from) {
        hits &= ~0U << (from - chunk);  // lanes before `from`
      }
      if (hits != 0 || chunk + kChunk > length) {
        break;
      }
      chunk += kChunk;
    }
    // Past the content every byte is zero, so a hit lies within it.
    return hits != 0 ? chunk + static_cast<std::size_t>(std::countr_zero(hits)) : length;
  }
#endif
  std::size_t at = from;
  while (at < length && bytes[at] != kCarriageReturn && bytes[at] != kLineFeed) {
    ++at;
  }
  return at;
}

}  // namespace

void TokenizeText(const TextBuffer* text, Report* report) {
  const unsigned char* bytes = text->data;
  const std::size_t length = text->length;

  // One line buffer and one token buffer serve every line: each keeps the
  // largest capacity it reached and is cleared, not reallocated, so a file
  // of many short lines costs no allocation per line.
  TextBuffer line;
  InitBuffer(&line);
  TextBuffer token;
  InitBuffer(&token);
  std::size_t i = 0;
  while (bytes[i] != '\0') {
    const std::size_t end = NextLineEnd(text, i);
    ClearBuffer(&line);
    AppendBytes(&line, bytes + i, end - i);
    TokenizeLine(&line, &token, report);
    i = end;
    if (i == length) {
      break;
    }
    if (bytes[i] == kCarriageReturn && bytes[i + 1] == kLineFeed) {
      ++i;  // CR LF is one line end
    }
    ++i;
  }
  FreeBuffer(&token);
  FreeBuffer(&line);
}

void TokenizeLine(const TextBuffer* line, TextBuffer* token, Report* report) {
  std::size_t position = 0;
  for (;;) {
    const TokenType type = GetNextToken(line, token, &position);
    if (type == TokenEndOfLine) {
      ReportEndOfLine(report);
      break;
    }
    if (type == TokenError) {
      ReportErrorToken(report, token);
      break;
    }
    ReportToken(report, type, token);
  }
}

}  // namespace tokscan
