#pragma once

// The line loop: a text cut into lines by the one line-end rule, each
// line's tokens, end of line or error handed to a writer (any LineWriter:
// the report, JSON Lines, events, the summary), with the place of each.
// TokenizeLine scans one line with the scanner's states; TokenizeText and
// TokenizeLines a piece of whole lines, taking the common tokens from the
// byte masks (fast_lines.h).  A NUL byte at a line's start ends the piece.

#include <algorithm>
#include <concepts>
#include <cstddef>

#include "lines/fast_lines.h"
#include "lines/line_ends.h"
#include "lines/line_writer.h"
#include "lines/place.h"
#include "scan_loop.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// The place of what the scanner's last call on a line gave, of `type`: an
// end of line stands at the line's end; an error ends where its scan
// stopped, past the byte it kept (an apostrophe, the byte after an
// exponent's "e"), which is no further than the line's own NUL; any other
// token ends where the next scan begins.
[[gnu::always_inline]] inline Place PlaceOf(const Scanner* scanner, TokenType type,
                                            std::size_t number, std::size_t lineOffset) {
  const std::size_t length = scanner->line->length;
  switch (type) {
    case TokenEndOfLine: return {number, lineOffset, length, length};
    case TokenError: return {number, lineOffset, scanner->start, std::min(scanner->pos, length)};
    default: return {number, lineOffset, scanner->start, scanner->pos};
  }
}

// Reports every token of one line, then its end of line, or an error token,
// after which the rest of the line is not scanned.  `token` is the scratch
// buffer the scanner fills; it is emptied before each token.  The scan is
// the scanner's own (GetNextToken's) token after token, inline here on a
// record kept for the whole line: the facade's event range scans its lines
// so, and it is the reference the line loop's masks (fast_lines.h) are
// tested against.  The line loop itself takes its tokens from the masks.
template <LineWriter Writer>
[[gnu::always_inline]] inline void TokenizeLine(const TextBuffer* line, std::size_t number,
                                                std::size_t lineOffset, TextBuffer* token,
                                                Writer* writer) {
  Scanner scanner{StateStart, 0, TokenEndOfLine, line, token, 0};
  for (;;) {
    const TokenType type = ScanNextToken(&scanner);
    if (type == TokenEndOfLine) {
      writer->EndOfLine(PlaceOf(&scanner, TokenEndOfLine, number, lineOffset));
      return;
    }
    if (type == TokenError) {
      writer->Error(token, PlaceOf(&scanner, TokenError, number, lineOffset));
      return;
    }
    const Place place = PlaceOf(&scanner, TokenIdentifier, number, lineOffset);
    if constexpr (LineTokenWriter<Writer>) {
      writer->LineToken(type, token, line, place);
    } else {
      writer->Token(type, token, place);
    }
  }
}

// A stretch of the text made of whole lines: `from` is a line's first byte,
// `to` the first byte after a line end, or the text's length.
struct TextPiece {
  std::size_t from;       // where its first line begins
  std::size_t to;         // where the next piece's first line begins
  std::size_t firstLine;  // the number of its first line
  std::size_t base;       // the input offset of the text's first byte
};

enum class PieceEnd {
  Finished,    // every line of the piece was reported
  NulAtStart,  // a NUL byte at a line's start ended the whole report there
};

// Whether the line that begins at `at` reports nothing but its end of line
// for a reason seen at its first byte: it is empty, or that byte is a "/",
// which ends the line's scan whatever follows.
inline bool IsBareLine(const unsigned char* bytes, std::size_t at) {
  return IsLineEndByte(bytes[at]) || bytes[at] == '/';
}

// The run of bare lines (IsBareLine) whose first begins at `*at`, that the
// piece (up to `to`) holds: counts them and sets `*at` to where the line
// after them begins (the text's length after a last line without a line
// end).  Their ends come from a line-end finder, whose next end does not
// wait for where the line before it ends: in a run of empty lines a search
// from each line's start would wait on the bytes of the one before.
inline std::size_t CountBareLines(const TextBuffer* text, std::size_t to, std::size_t* at) {
  const unsigned char* bytes = text->data;
  LineEndFinder finder = MakeLineEndFinder(text, *at);
  std::size_t count = 1;
  for (;;) {
    const std::size_t end = NextLineEnd(&finder);
    if (end == text->length) {
      *at = end;
      return count;
    }
    *at = NextLineStart(bytes, end);
    if (*at >= to || !IsBareLine(bytes, *at)) {
      return count;
    }
    ++count;
  }
}

// Cuts the piece into lines at CR, LF and CR LF and hands each line to
// `(*scanLine)(from, number)`, which reports it and returns its end: the
// index of its CR or LF, or the text's length; [from, end) is its content.
// A last line without a line end is reported like the others.  `*nextLine`,
// when given, is set to the number the line after the piece would have.
template <LineWriter Writer, class ScanLine>
[[gnu::always_inline]] inline PieceEnd CutLines(const TextBuffer* text, TextPiece piece,
                                                Writer* writer, std::size_t* nextLine,
                                                ScanLine* scanLine) {
  const unsigned char* bytes = text->data;
  std::size_t number = piece.firstLine;
  for (std::size_t i = piece.from; i < piece.to; ++number) {
    if (bytes[i] == '\0') {
      if constexpr (NulEndWriter<Writer>) {
        writer->EndAtNul(Place{number, piece.base + i, 0, 0});
      }
      return PieceEnd::NulAtStart;
    }
    if constexpr (BareLinesWriter<Writer>) {
      if (IsBareLine(bytes, i)) {
        const Place first{number, piece.base + i, 0, 0};  // before `i` moves past the run
        const std::size_t count = CountBareLines(text, piece.to, &i);
        writer->BareLines(count, first);
        number += count - 1;
        continue;
      }
    }
    const std::size_t end = (*scanLine)(i, number);
    if (end == text->length) {
      ++number;
      break;
    }
    i = NextLineStart(bytes, end);
  }
  if (nextLine != nullptr) {
    *nextLine = number;
  }
  return PieceEnd::Finished;
}

// Reports each line of the piece from the byte masks (fast_lines.h), for a
// text the caller may not write: a line that needs the scanner's states is
// copied into `line` for them (which keeps the largest capacity it reaches,
// so that short lines cost no allocation).
template <LineWriter Writer>
PieceEnd TokenizeLines(const TextBuffer* text, TextPiece piece, TextBuffer* line, TextBuffer* token,
                       Writer* writer, std::size_t* nextLine = nullptr) {
  struct ScanLine {
    const TextBuffer* text;
    MaskCursor cursor;
    TextBuffer* line;
    TextBuffer* token;
    Writer* writer;
    std::size_t base;

    [[gnu::always_inline]] std::size_t operator()(std::size_t from, std::size_t number) {
      CopiedLine states{text, from, 0, line, false};
      return ScanLineByMasks(&cursor, text, from, number, base + from, token, writer, &states);
    }
  };
  ScanLine scan{text, MakeMaskCursor(text, piece.from), line, token, writer, piece.base};
  return CutLines(text, piece, writer, nextLine, &scan);
}

// The same for a text the caller owns, such as the engine's piece buffers:
// a line that needs the scanner's states is scanned by them where it
// stands, its end set to NUL for the scan and put back, so the text comes
// out as it was.  The byte at the text's length must be zero (a stream's
// piece buffers have their zero window; see stream.h).  `line` is not
// used; it stays for the callers that share a signature with TokenizeLines.
template <LineWriter Writer>
PieceEnd TokenizeText(TextBuffer* text, TextPiece piece, TextBuffer* /*line*/, TextBuffer* token,
                      Writer* writer, std::size_t* nextLine = nullptr) {
  struct ScanLine {
    TextBuffer* text;
    MaskCursor cursor;
    TextBuffer* token;
    Writer* writer;
    std::size_t base;

    [[gnu::always_inline]] std::size_t operator()(std::size_t from, std::size_t number) {
      return ScanLineInPlace(&cursor, text, from, number, base + from, token, writer);
    }
  };
  ScanLine scan{text, MakeMaskCursor(text, piece.from), token, writer, piece.base};
  return CutLines(text, piece, writer, nextLine, &scan);
}

}  // namespace tokscan
