#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>

#include "line_ends.h"
#include "place.h"
#include "report.h"
#include "scan_loop.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// What the line loop reports to, in report order: each of the program's
// output formats, or an embedding program's callback.  Every event carries
// its place.
template <class Writer>
concept LineWriter = requires(Writer* writer, TokenType type, const TextBuffer* token,
                              const Place& place) {
  writer->Token(type, token, place);
  writer->EndOfLine(place);
  writer->Error(token, place);
};

// A writer that can also take a token with the line it was scanned from, to
// read the token's bytes from the line (see ReportLineToken).
template <class Writer>
concept LineTokenWriter = requires(Writer* writer, TokenType type, const TextBuffer* token,
                                   const TextBuffer* line, const Place& place) {
  writer->LineToken(type, token, line, place);
};

// A writer that also says where a NUL byte at a line's start ended the
// report (JSON Lines does; the report format prints nothing for it).  Its
// place is the line's start.
template <class Writer>
concept NulEndWriter = requires(Writer* writer, const Place& place) {
  writer->EndAtNul(place);
};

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
// the scanner's own (GetNextToken's), inline here on a record kept for the
// whole line.  Always inlined into the line loop, as the scanner's hot states
// are (see scan_loop.h): called, it costs a third of the time on short lines.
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

// Cuts the piece into lines at CR, LF and CR LF and reports each line in
// turn, copying it into `line` (which keeps the largest capacity it reaches,
// so that short lines cost no allocation).  A last line without a line end
// is reported like the others.  `*nextLine`, when given, is set to the
// number the line after the piece would have.
template <LineWriter Writer>
PieceEnd TokenizeLines(const TextBuffer* text, TextPiece piece, TextBuffer* line, TextBuffer* token,
                       Writer* writer, std::size_t* nextLine = nullptr) {
  const unsigned char* bytes = text->data;
  LineEndFinder finder = MakeLineEndFinder(text, piece.from);
  std::size_t number = piece.firstLine;
  for (std::size_t i = piece.from; i < piece.to; ++number) {
    if (bytes[i] == '\0') {
      if constexpr (NulEndWriter<Writer>) {
        writer->EndAtNul(Place{number, piece.base + i, 0, 0});
      }
      return PieceEnd::NulAtStart;
    }
    const std::size_t end = NextLineEnd(&finder);
    AssignBytes(line, bytes + i, end - i);
    TokenizeLine(line, number, piece.base + i, token, writer);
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

// Lines from this long on are scanned where they stand in the text instead of
// being copied: a line of gigabytes then needs no second copy of itself.
inline constexpr std::size_t kInPlaceLine = std::size_t{64} << 10;

// The same, but a long first line at the start of the text's block is
// scanned where it is, its line end set to zero for the scan and put back
// (the block is 16-byte aligned there, as the scanner's chunks want).  A
// stream's long lines always come so: a line that spans reads is carried to
// the start of the block.
template <LineWriter Writer>
PieceEnd TokenizePiece(TextBuffer* text, TextPiece piece, TextBuffer* line, TextBuffer* token,
                       Writer* writer, std::size_t* nextLine = nullptr) {
  if (piece.from != 0 || piece.to < kInPlaceLine || text->data[0] == '\0') {
    return TokenizeLines(text, piece, line, token, writer, nextLine);
  }
  LineEndFinder finder = MakeLineEndFinder(text, 0);
  const std::size_t end = NextLineEnd(&finder);
  if (end < kInPlaceLine) {
    return TokenizeLines(text, piece, line, token, writer, nextLine);
  }
  const unsigned char lineEnd = text->data[end];
  const TextBuffer inPlace{text->data, end, text->capacity};
  text->data[end] = '\0';
  try {
    TokenizeLine(&inPlace, piece.firstLine, piece.base, token, writer);
  } catch (...) {
    text->data[end] = lineEnd;
    throw;
  }
  text->data[end] = lineEnd;
  if (end == text->length) {
    if (nextLine != nullptr) {
      *nextLine = piece.firstLine + 1;
    }
    return PieceEnd::Finished;
  }
  const std::size_t next = NextLineStart(text->data, end);
  return TokenizeLines(text, {next, piece.to, piece.firstLine + 1, piece.base}, line, token, writer,
                       nextLine);
}

// The whole text on one thread, in the report format.  A NUL byte at the
// start of a line ends the whole report there.
void TokenizeText(const TextBuffer* text, Report* report);

// The same in JSON Lines (json_writer.h).
void TokenizeTextAsJsonLines(const TextBuffer* text, Report* report);

}  // namespace tokscan
