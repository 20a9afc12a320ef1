#pragma once

// JSON Lines: one JSON object per report line, in the report's order, each
// ended by a line feed.  The keys always come in this order:
//
//   {"line":L,"column":C,"type":"identifier","code":3,"text":"..."}
//   {"line":L,"column":C,"type":"error","code":1,"text":"..."}
//   {"line":L,"type":"end of line","code":2}
//   {"fatal":"Out of memory"}
//
// "text" is the token's whole content, NUL bytes included.  Content that is
// valid UTF-8 is a JSON string: `"` and `\` are escaped by a backslash, the
// control bytes BS, FF, LF, CR and TAB as \b \f \n \r \t, the other bytes
// from 0x00 to 0x1F as \u00XX with lowercase hex digits; every other byte,
// DEL and multi-byte characters included, goes out as it is.  Content that
// is not valid UTF-8 (strictly: no overlong forms, no surrogates, nothing
// past U+10FFFF) goes as "bytes":"BASE64" in place of "text" (the standard
// alphabet, with padding), so that every byte survives.

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "place.h"
#include "report.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"
#include "tokscan/tokscan.h"

namespace tokscan {

namespace json_detail {

inline constexpr std::size_t kDecimalRoom = 20;  // digits of any std::size_t
inline constexpr std::size_t kEscapeRoom = 6;    // \u00XX: the most a byte of content takes

inline constexpr std::string_view kLineKey = "{\"line\":";
inline constexpr std::string_view kColumnKey = ",\"column\":";
inline constexpr std::string_view kTextKey = "\"text\":\"";
inline constexpr std::string_view kBytesKey = "\"bytes\":\"";
inline constexpr std::string_view kClose = "\"}\n";
inline constexpr std::string_view kEndOfLineTail = ",\"type\":\"end of line\",\"code\":2}\n";

// The fixed parts are copied at fixed sizes whatever their true length (the
// bytes past it are overwritten next, or lie past what is committed): these
// are the sizes, each its part's longest.
inline constexpr std::size_t kLinePrefixRoom =  // {"line":L,"column":
    kLineKey.size() + kDecimalRoom + kColumnKey.size();
inline constexpr std::size_t kMiddleRoom = 48;  // ,"type":"NAME","code":N,"text":"

// A fixed part of an object, padded to the size it is always copied at.
template <std::size_t kRoom>
struct FixedPart {
  std::array<char, kRoom> bytes;  // the part, then zeros
  std::size_t size;               // its true length
};

// ,"type":"NAME","code":N,"text":" for a type: what stands between a
// token's column and its content.  (Content that goes as "bytes" replaces
// the key.)
constexpr FixedPart<kMiddleRoom> MakeMiddle(int type) {
  FixedPart<kMiddleRoom> part{};
  std::size_t at = 0;
  auto add = [&](std::string_view text) {
    for (const char c : text) {
      part.bytes.at(at++) = c;
    }
  };
  add(",\"type\":\"");
  add(TypeName(static_cast<TokenType>(type)));
  add("\",\"code\":");
  part.bytes.at(at++) = static_cast<char>('0' + type);
  add(",");
  add(kTextKey);
  part.size = at;
  return part;
}

constexpr std::array<FixedPart<kMiddleRoom>, kLastTokenType + 1> MakeMiddles() {
  std::array<FixedPart<kMiddleRoom>, kLastTokenType + 1> parts{};
  for (int type = TokenError; type <= kLastTokenType; ++type) {
    parts.at(static_cast<std::size_t>(type)) = MakeMiddle(type);
  }
  return parts;
}

inline constexpr std::array<FixedPart<kMiddleRoom>, kLastTokenType + 1> kMiddles = MakeMiddles();

// The room an object's start takes, up to its content: the line's prefix,
// the column, the middle, and the "bytes" key's extra byte.
inline constexpr std::size_t kObjectStartRoom =
    kLinePrefixRoom + kDecimalRoom + kMiddleRoom + (kBytesKey.size() - kTextKey.size());

// Content up to this long goes into the same room as its object's start and
// close; longer content follows in pieces of this many bytes, each in room
// of its own.
inline constexpr std::size_t kContentPiece = 4096;
static_assert(kObjectStartRoom + kContentPiece * kEscapeRoom + kClose.size() <= kReportBufferSize);

// "00" to "99", for two digits at a time.
constexpr std::array<char, 200> MakeDigitPairs() {
  std::array<char, 200> pairs{};
  for (std::size_t n = 0; n < 100; ++n) {
    pairs.at(2 * n) = static_cast<char>('0' + n / 10);
    pairs.at(2 * n + 1) = static_cast<char>('0' + n % 10);
  }
  return pairs;
}

inline constexpr std::array<char, 200> kDigitPairs = MakeDigitPairs();

// Writes `value` in decimal and returns the end; at most kDecimalRoom bytes.
inline char* WriteDecimal(char* out, std::size_t value) {
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  std::size_t digits = 2;
  for (std::size_t bound = 100; digits < kDecimalRoom && value >= bound; bound *= 10) {
    ++digits;
  }
  char* at = out + digits;
  while (value >= 100) {
    at -= 2;
    std::memcpy(at, &kDigitPairs[2 * (value % 100)], 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(at - 2, &kDigitPairs[2 * value], 2);
  } else {
    at[-1] = static_cast<char>('0' + value);
  }
  return out + digits;
}

// Content that the type guarantees is ASCII letters, digits and `_ . + -`,
// none of which JSON escapes: every token but a literal's (and an error's,
// which may hold a literal's bytes).
inline bool IsPlainByType(TokenType type) {
  return type != TokenString && type != TokenChar && type != TokenError;
}

}  // namespace json_detail

// The JSON Lines format as a writer for the line loop (see tokenize.h).  It
// keeps the start of the current line's objects, `{"line":L,"column":`,
// written out, since every token of a line repeats it.
struct JsonWriter {
  static constexpr bool kPrintsLineNumbers = true;

  Report* report;              // where the objects go
  std::size_t prefixLine = 0;  // the line `prefix` is for; lines count from 1
  std::size_t lineSize = 0;    // bytes of {"line":L in `prefix`
  std::size_t prefixSize = 0;  // bytes of {"line":L,"column": in `prefix`
  std::array<char, json_detail::kLinePrefixRoom> prefix{};  // {"line":L,"column":

  explicit JsonWriter(Report* into) : report(into) {}

  // {"line":L,"column":C,"type":NAME,"code":N,"text":"..."}
  void Token(TokenType type, const TextBuffer* token, const Place& place) {
    using namespace json_detail;
    const std::size_t line = place.line;
    const std::size_t column = place.start + 1;
    if (line != prefixLine) {
      SetLine(line);
    }
    const std::size_t count = token->length;
    if (!IsPlainByType(type) || !HasRoom(report, kObjectStartRoom + count + kClose.size())) {
      WriteEncodedObject(type, token, column);
      return;
    }
    // The common case: content that needs no escape, in the room the
    // buffer has.
    char* const start = End(report);
    char* out = WriteObjectStart(start, type, column);
    report_detail::CopyText(out, {reinterpret_cast<const char*>(token->data), count}, false);
    out += count;
    std::memcpy(out, kClose.data(), kClose.size());
    Commit(report, start, out + kClose.size());
  }

  // {"line":L,"type":"end of line","code":2}
  void EndOfLine(const Place& place) {
    using namespace json_detail;
    const std::size_t line = place.line;
    if (line != prefixLine) {
      SetLine(line);
    }
    if (!HasRoom(report, kLinePrefixRoom + kEndOfLineTail.size())) {
      EndOfLineAfterFlush();
      return;
    }
    WriteEndOfLine();
  }

  // {"line":L,"column":C,"type":"error","code":1,"text":"..."}
  void Error(const TextBuffer* token, const Place& place) { Token(TokenError, token, place); }

 private:
  // Writes {"line":L,"column":C,"type":NAME,"code":N,"text":" into room for
  // kObjectStartRoom bytes, and returns its end.
  char* WriteObjectStart(char* out, TokenType type, std::size_t column) const {
    using namespace json_detail;
    std::memcpy(out, prefix.data(), kLinePrefixRoom);
    out = WriteDecimal(out + prefixSize, column);
    const FixedPart<kMiddleRoom>& middle = kMiddles[static_cast<std::size_t>(type)];
    std::memcpy(out, middle.bytes.data(), kMiddleRoom);
    return out + middle.size;
  }

  // The end of line of the line `prefix` is for, into the buffer's room.
  void WriteEndOfLine() {
    using namespace json_detail;
    char* const out = End(report);
    std::memcpy(out, prefix.data(), kLinePrefixRoom);
    std::memcpy(out + lineSize, kEndOfLineTail.data(), kEndOfLineTail.size());
    Commit(report, out, out + lineSize + kEndOfLineTail.size());
  }

  // Writes `prefix` for another line.
  void SetLine(std::size_t line);
  // A token's object when its content may need escapes or base64, or when
  // the buffer lacks room for it.
  void WriteEncodedObject(TokenType type, const TextBuffer* token, std::size_t column);
  // EndOfLine when the buffer lacks room for it.  (Out of line, as the other
  // ways for a full buffer are: a call left in the line loop's fast path
  // would cost every token on short lines.)
  void EndOfLineAfterFlush();
};

// {"fatal":"MESSAGE"}: a fatal message, without its line feed, as the last
// object.  The message is one of the program's own, which are ASCII.
void ReportJsonFatal(Report* report, std::string_view message);

}  // namespace tokscan
