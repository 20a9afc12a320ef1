#pragma once

// The line loop's hot path: a line's tokens found from the byte masks of
// byte_masks.h rather than by stepping the scanner's states a byte at a
// time.  The masks give where a run of skipped bytes stops, where an
// identifier ends and where a string literal's plain content ends, each
// with one count of trailing zeros, however long the run.  What the masks
// decide, and the state machine's rows it stands for:
//   - a letter or "_" begins an identifier, which runs over letters, digits
//     and "_" (ScanStart, ScanIdentifier);
//   - "{" and "}" are tokens of their own;
//   - a double quote whose literal reaches its closing quote with no
//     backslash is a string literal of those bytes (ScanString);
//   - a first "/" ends the line's scan, as a second "/" or the line's end
//     does after it (ScanSlash), and so does a NUL (ScanStart).
//   - an integer: "1" to "9" and the digits after it, or a lone "0", when
//     no "." follows, or "0x" or "0X" and the hex digits after it (ScanZero,
//     ScanDecimal, ScanHex);
//   - a floating literal: such a decimal integer, a "." and the digits
//     after it, when no "e" or "E" follows (ScanFraction).
// Everything else (an exponent, a character literal, a string with
// an escape or without its closing quote) goes to the scanner's own states from the
// byte that begins it, and the masks take over again where they left the
// position.  Every token, place and text is the one that GetNextToken gives
// (the differential test in tests/ holds the two to that at every mask
// width).
//
// The masks are read from the text's own block, 64 bytes at a time from its
// start; a block that reaches past the text's length is copied first into
// a zeroed scratch block, so nothing past the length is read and its bytes
// count as NUL.  The states need the line as a NUL-terminated record; a
// line gets one only when a state is needed on it (see InPlaceLine and
// CopiedLine).

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_masks.h"
#include "lines/line_ends.h"
#include "lines/line_writer.h"
#include "lines/place.h"
#include "scan_loop.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// The masks of one block of a text, and where they came from.  Blocks are
// classified a group at a time, kMaskGroup of them in one call while the
// text holds that many whole blocks on, and loaded in order as the scan
// moves on, each at most once.
inline constexpr std::size_t kMaskGroup = 4;

struct MaskCursor {
  const unsigned char* bytes;  // the text's block
  std::size_t length;          // the text's length: bytes from there on count as NUL
  std::size_t base;            // index of the block `masks` describe, a multiple of 64
  BlockMasks masks;            // its classes
  BlockClassifier classify;    // at the width chosen when the scan began
  std::size_t groupBase;       // index of the group's first block
  std::size_t groupCount;      // blocks the group holds
  std::array<BlockMasks, kMaskGroup> group;  // their classes
};

// The block at `base` reaches past the text's length: its bytes up to there
// are copied into zeros and classified there.  The text's length counts as
// a line end too, so a search for the line's end stops there at the latest.
// Out of line, as it comes once a text.
[[gnu::noinline]] inline void LoadLastMasks(MaskCursor* cursor, std::size_t base) {
  alignas(kMaskBlock) unsigned char last[kMaskBlock] = {};
  std::memcpy(last, cursor->bytes + base, cursor->length - base);
  cursor->classify(last, 1, &cursor->masks);
  cursor->masks.lineEnd |= ~std::uint64_t{0} << (cursor->length - base);
  cursor->groupCount = 0;
}

// The group from the block at `base` on, and that block's masks.  Out of
// line: the call to the classifier is made once a group.
[[gnu::noinline]] inline void LoadGroup(MaskCursor* cursor, std::size_t base) {
  const std::size_t count = std::min(kMaskGroup, (cursor->length - base) / kMaskBlock);
  cursor->classify(cursor->bytes + base, count, cursor->group.data());
  cursor->groupBase = base;
  cursor->groupCount = count;
  cursor->masks = cursor->group[0];
}

inline void LoadMasks(MaskCursor* cursor, std::size_t base) {
  cursor->base = base;
  const std::size_t inGroup = (base - cursor->groupBase) / kMaskBlock;
  if (inGroup < cursor->groupCount) {
    cursor->masks = cursor->group[inGroup];
  } else if (base + kMaskBlock <= cursor->length) {
    LoadGroup(cursor, base);
  } else {
    LoadLastMasks(cursor, base);
  }
}

// A cursor for the text, at the block holding index `from`.
inline MaskCursor MakeMaskCursor(const TextBuffer* text, std::size_t from) {
  MaskCursor cursor{text->data, text->length, 0, {0, 0, 0, 0, 0, 0}, CurrentClassifier(), 0, 0, {}};
  LoadMasks(&cursor, from - from % kMaskBlock);
  return cursor;
}

// The first index from `at` on (at or after the cursor's block) whose bit
// is set in the mask `Mask` (or clear, for `Clear`).  Every mask searched
// this way has the NUL's bit as it wants it, or the text's length set
// (lineEnd), so the search ends at the text's length at the latest.
template <std::uint64_t BlockMasks::*Mask, bool Clear = false>
[[gnu::always_inline]] inline std::size_t NextMarked(MaskCursor* cursor, std::size_t at) {
  if (at - cursor->base >= kMaskBlock) {
    LoadMasks(cursor, at - at % kMaskBlock);
  }
  const auto marks = [cursor] { return Clear ? ~(cursor->masks.*Mask) : cursor->masks.*Mask; };
  std::uint64_t bits = marks() >> (at - cursor->base);
  while (bits == 0) {
    LoadMasks(cursor, cursor->base + kMaskBlock);
    at = cursor->base;
    bits = marks();
  }
  return at + static_cast<std::size_t>(std::countr_zero(bits));
}

// The index of the CR or LF that ends the line holding index `at`, or the
// text's length: for a line the states are needed on before the scan has
// reached its end.  From the bytes, not the masks, whose cursor goes on
// from where the scan is.
inline std::size_t LineEndFrom(const TextBuffer* text, std::size_t at) {
  const unsigned char* const start = text->data + at;
  std::size_t rest = text->length - at;
  if (const void* lf = std::memchr(start, kLineFeed, rest)) {
    rest = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - start);
  }
  if (const void* cr = std::memchr(start, kCarriageReturn, rest)) {
    rest = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - start);
  }
  return at + rest;
}

// A line's record for the states, scanned where it stands: on first use its
// end is found and set to NUL, and Restore puts the byte back.  For the
// engine's own piece buffers.
struct InPlaceLine {
  TextBuffer* text;
  std::size_t from;     // the line's first byte
  std::size_t end;      // once `written`: the index of its CR or LF, or the text's length
  TextBuffer line;      // once `written`: the line where it stands
  unsigned char saved;  // the byte at `end`
  bool written;         // `end` holds a NUL for the scan

  bool EndKnown() const { return written; }
  // `at` is an index of the line.
  const TextBuffer* Record(std::size_t at) {
    if (!written) {
      end = LineEndFrom(text, at);
      line = TextBuffer{text->data + from, end - from, text->capacity - from};
      saved = text->data[end];
      text->data[end] = '\0';
      written = true;
    }
    return &line;
  }
  void Restore() {
    if (written) {
      text->data[end] = saved;
      written = false;
    }
  }
};

// A line's record for the states, copied into a line buffer on first use:
// for a text that is not the scan's to write.
struct CopiedLine {
  const TextBuffer* text;
  std::size_t from;  // the line's first byte
  std::size_t end;   // once `copied`: the index of its CR or LF, or the text's length
  TextBuffer* into;  // the line buffer
  bool copied;       // `into` holds the line

  bool EndKnown() const { return copied; }
  const TextBuffer* Record(std::size_t at) {
    if (!copied) {
      end = LineEndFrom(text, at);
      AssignBytes(into, text->data + from, end - from);
      copied = true;
    }
    return into;
  }
  void Restore() {}
};

// A token whose text is bytes of the line as they stand (an identifier, an
// integer, a brace): its record is a view of them, never written.  Only its `data` and
// `length` mean anything; it is not NUL-terminated, which no writer needs
// of a token of these types.
inline TextBuffer ViewOf(const TextBuffer* text, std::size_t at, std::size_t count) {
  return TextBuffer{text->data + at, count, text->capacity - at};
}

template <LineWriter Writer>
[[gnu::always_inline]] inline void ReportTokenOfLine(Writer* writer, TokenType type,
                                                     const TextBuffer* token,
                                                     const TextBuffer* line, const Place& place) {
  if constexpr (LineTokenWriter<Writer>) {
    writer->LineToken(type, token, line, place);
  } else {
    writer->Token(type, token, place);
  }
}

constexpr bool IsBrace(unsigned char byte) { return byte == '{' || byte == '}'; }

// The run of braces from the one at `at` (whose place is `first`, but for
// its end) on, which the line's end ends as any other byte; returns the
// index after it.  The
// next byte is looked at here, not found from the masks again, which keeps
// the position's chain one addition long.
template <LineWriter Writer>
[[gnu::always_inline]] inline std::size_t ReportBraces(Writer* writer, const TextBuffer* text,
                                                       const TextBuffer* line, std::size_t at,
                                                       Place first) {
  const unsigned char* bytes = text->data;
  std::size_t stop = at + 1;
  while (IsBrace(bytes[stop])) {
    ++stop;
  }
  first.end = first.start + 1;
  if constexpr (BraceRunWriter<Writer>) {
    writer->Braces(bytes + at, stop - at, first);
  } else {
    for (Place place = first; at < stop; ++at, ++place.start, ++place.end) {
      const TextBuffer view = ViewOf(text, at, 1);
      ReportTokenOfLine(writer, bytes[at] == '{' ? TokenLeftBrace : TokenRightBrace, &view, line,
                        place);
    }
  }
  return stop;
}

// The string literal from the quote at `open` to the one at `close`, with no
// backslash, NUL or line end between them: its text is those bytes as they
// stand.
template <LineWriter Writer>
[[gnu::always_inline]] inline void ReportPlainString(Writer* writer, const TextBuffer* text,
                                                     TextBuffer* token, std::size_t open,
                                                     std::size_t close, const Place& place) {
  if constexpr (PlainStringWriter<Writer>) {
    const TextBuffer content = ViewOf(text, open + 1, close - open - 1);
    writer->PlainString(&content, place);
  } else {
    ClearBuffer(token);
    AppendBytes(token, text->data + open + 1, close - open - 1);
    writer->Token(TokenString, token, place);
  }
}

// The empty string literals back to back from index `at` on, where one
// begins (`first` is its place, but for its end); returns the index after
// them.  They are counted without the way round the dispatch: a quote here
// is before the line's end, whose byte is no quote.  Out of line, as real
// text seldom has them, which keeps the line loop small.
template <LineWriter Writer>
[[gnu::noinline]] std::size_t ReportEmptyStrings(Writer* writer, const TextBuffer* text,
                                                 TextBuffer* token, std::size_t at, Place first) {
  const unsigned char* bytes = text->data;
  std::size_t stop = at;
  while (bytes[stop] == '"' && bytes[stop + 1] == '"') {
    stop += 2;
  }
  first.end = first.start + 2;
  if constexpr (EmptyStringRunWriter<Writer>) {
    writer->EmptyStrings((stop - at) / 2, first);
  } else {
    for (Place place = first; at < stop; at += 2, place.start += 2, place.end += 2) {
      ReportPlainString(writer, text, token, at, at + 1, place);
    }
  }
  return stop;
}

// Reports every token of the line that begins at `from` in `text`, then
// its end of line, or an error token, after which the rest of the line is
// not scanned; returns the index of the CR or LF that ends the line, or the
// text's length.  The line's end is found by the scan itself: the start
// state stops at a CR or LF as at a token, so a scan that reaches its end
// has found it, and only a scan that stops before (a "/", a NUL, an error,
// a state that needs the line's record) searches on for it.  The line ends
// are so taken from the same masks as the tokens, not classified again.
// `cursor` is at or before the line's block; `states` gives the line's
// record when a state is needed.  `token` is the scratch buffer the states
// and string literals fill.
template <LineWriter Writer, class StatesLine>
[[gnu::always_inline]] inline std::size_t ScanLineByMasks(MaskCursor* cursor,
                                                          const TextBuffer* text, std::size_t from,
                                                          std::size_t number,
                                                          std::size_t lineOffset, TextBuffer* token,
                                                          Writer* writer, StatesLine* states) {
  const unsigned char* bytes = text->data;
  if (IsLineEndByte(bytes[from])) {
    // An empty line, as in a run of line ends: its end at once, before any
    // mask is looked at.
    writer->EndOfLine(Place{number, lineOffset, 0, 0});
    return from;
  }
  // The line as the writers see it, before its end is known: they read a
  // token's bytes from its data, and how far past them they may read from
  // its capacity; its length is the most the line can hold.
  const TextBuffer line = ViewOf(text, from, text->length - from);
  // The line's end once the scan stopped at `at`, before or at it.
  const auto endFrom = [cursor, states](std::size_t at) {
    return states->EndKnown() ? states->end : NextMarked<&BlockMasks::lineEnd>(cursor, at);
  };
  std::size_t at = from;
  for (;;) {
    at = NextMarked<&BlockMasks::startStop>(cursor, at);
    // An identifier begins at an identifier byte that is no digit: told
    // from the masks at hand, not from the byte and its class, two loads
    // one after the other.
    const std::uint64_t here = std::uint64_t{1} << (at - cursor->base);
    if ((cursor->masks.identifier & ~cursor->masks.digit & here) != 0) {
      const std::size_t stop = NextMarked<&BlockMasks::identifier, true>(cursor, at + 1);
      const TextBuffer view = ViewOf(text, at, stop - at);
      ReportTokenOfLine(writer, TokenIdentifier, &view, &line,
                        Place{number, lineOffset, at - from, stop - from});
      at = stop;
      continue;
    }
    const unsigned char byte = bytes[at];
    if (IsLineEndByte(byte) || byte == '\0' || byte == '/') {
      // The line's end, a NUL (the text's end, or one the states' record
      // put at the line's end), or a first "/": whatever follows it, a
      // second "/" or the line's end ends the scan.
      const std::size_t end = IsLineEndByte(byte) ? at : endFrom(at);
      writer->EndOfLine(Place{number, lineOffset, end - from, end - from});
      return end;
    }
    if (IsBrace(byte)) {
      at = ReportBraces(writer, text, &line, at, Place{number, lineOffset, at - from, 0});
      continue;
    }
    if (IsInClass(byte, ClassDigit)) {
      // A number the masks finish: "0x" and its hex digits, an integer
      // (digits after "1" to "9", or a lone "0") that no "." follows, or
      // such an integer, a "." and digits that no "e" or "E" follows, a
      // floating literal.  An exponent is the states' to take.
      std::size_t stop = at + 1;
      bool hex = false;  // a hex integer ends before a "." as before any other byte
      if (byte != '0') {
        stop = NextMarked<&BlockMasks::digit, true>(cursor, at + 1);
      } else if ((bytes[at + 1] | 0x20U) == 'x') {
        stop = NextMarked<&BlockMasks::hexDigit, true>(cursor, at + 2);
        hex = true;
      }
      TokenType type = TokenInteger;
      if (!hex && bytes[stop] == '.') {
        stop = NextMarked<&BlockMasks::digit, true>(cursor, stop + 1);
        type = TokenFloat;
      }
      if (type == TokenInteger || (bytes[stop] | 0x20U) != 'e') {
        const TextBuffer view = ViewOf(text, at, stop - at);
        ReportTokenOfLine(writer, type, &view, &line,
                          Place{number, lineOffset, at - from, stop - from});
        at = stop;
        continue;
      }
    }
    if (byte == '"') {
      // The content stops at a line end too, so a closing quote is on the
      // line.
      const std::size_t close = NextMarked<&BlockMasks::stringStop>(cursor, at + 1);
      if (bytes[close] == '"') {
        ReportPlainString(writer, text, token, at, close,
                          Place{number, lineOffset, at - from, close + 1 - from});
        at = close + 1;
        if (bytes[at] == '"' && bytes[at + 1] == '"') {
          at = ReportEmptyStrings(writer, text, token, at, Place{number, lineOffset, at - from, 0});
        }
        continue;
      }
    }
    // An exponent, an apostrophe, or a string the masks do not finish:
    // GetNextToken from this byte, which the start state does not skip.
    // Out of line, the rare tokens leave the line loop small (inline, they
    // measured no faster).
    const TextBuffer* record = states->Record(at);
    const std::size_t length = record->length;
    const std::size_t start = at - from;
    std::size_t position = start;
    const TokenType type = GetNextToken(record, token, &position);
    if (type == TokenEndOfLine) {
      writer->EndOfLine(Place{number, lineOffset, length, length});
      return from + length;
    }
    if (type == TokenError) {
      writer->Error(token, Place{number, lineOffset, start, std::min(position, length)});
      return from + length;
    }
    ReportTokenOfLine(writer, type, token, record, Place{number, lineOffset, start, position});
    at = from + position;
  }
}

// The same for a line scanned where it stands, its end byte put back
// however the scan ends.
template <LineWriter Writer>
[[gnu::always_inline]] inline std::size_t ScanLineInPlace(MaskCursor* cursor, TextBuffer* text,
                                                          std::size_t from, std::size_t number,
                                                          std::size_t lineOffset, TextBuffer* token,
                                                          Writer* writer) {
  InPlaceLine states{text, from, 0, TextBuffer{}, 0, false};
  std::size_t end = 0;
  try {
    end = ScanLineByMasks(cursor, text, from, number, lineOffset, token, writer, &states);
  } catch (...) {
    states.Restore();
    throw;
  }
  states.Restore();
  return end;
}

}  // namespace tokscan
