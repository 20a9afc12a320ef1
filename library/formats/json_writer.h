#pragma once

// JSON Lines: one JSON object per report line, in the report's order, each
// ended by a line feed.  The keys, where an object has them, always come in
// this order:
//
//   file, file_bytes, line, column, offset, length, type, code, text or
//   bytes, lines, ended, error, fatal, reason
//
// so that the objects are
//
//   {"line":L,"column":C,"offset":O,"length":N,"type":"identifier","code":3,"text":"..."}
//   {"line":L,"column":C,"offset":O,"length":N,"type":"error","code":1,"text":"..."}
//   {"line":L,"column":C,"offset":O,"length":0,"type":"end of line","code":2}
//   {"line":L,"column":1,"offset":O,"type":"nul end","ended":"NUL byte at the start of a line"}
//   {"type":"fatal","fatal":"Out of memory"}
//   {"type":"fatal","fatal":"Couldn't open input file","reason":"No such file or directory"}
//
// Every object has a "type": a report entry's type name (with its "code"),
// or one of "nul end", "unreadable", "file end" and "fatal", which are no
// entry's and have no code.  Once the writer is told the name of the file
// it reports (SetFile), as in a run on a list of files, every object starts
// with "file":"NAME"; a file that cannot be opened or read gives
// {"file":"NAME","type":"unreadable","error":"...","reason":"..."}, and each
// file ends with {"file":"NAME","type":"file end","lines":N}, with
// "ended":"NUL byte at the start of a line" where such a NUL ended it.
// Columns count a line's bytes from 1; an end of line's column is just
// past the line's last byte.  Offsets count the input's bytes from 0, and a
// length is the input bytes a token spans, quotes and escapes included (an
// error's, up to the last byte its scan took).
//
// "text" is the token's whole content, NUL bytes included.  Content that is
// valid UTF-8 is a JSON string: `"` and `\` are escaped by a backslash, the
// control bytes BS, FF, LF, CR and TAB as \b \f \n \r \t, the other bytes
// from 0x00 to 0x1F as \u00XX with lowercase hex digits; every other byte,
// DEL and multi-byte characters included, goes out as it is.  Content that
// is not valid UTF-8 (strictly: no overlong forms, no surrogates, nothing
// past U+10FFFF) goes as "bytes":"BASE64" in place of "text" (the standard
// alphabet, with padding), so that every byte survives.  A file's name that
// is not valid UTF-8 is in "file" with each byte that is not part of a
// valid sequence as U+FFFD, so that every object can be grouped by "file",
// and its exact bytes follow in base64 as "file_bytes".  The messages and
// their reasons are the program's own and the C library's, which are ASCII.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/report.h"
#include "lines/place.h"
#include "tokscan/event.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

namespace json_detail {

inline constexpr std::size_t kDecimalRoom = 20;  // digits of any std::size_t
inline constexpr std::size_t kEscapeRoom = 6;    // \u00XX: the most a byte of content takes

inline constexpr std::string_view kLineKey = "{\"line\":";
inline constexpr std::string_view kColumnKey = ",\"column\":";
inline constexpr std::string_view kOffsetKey = ",\"offset\":";
inline constexpr std::string_view kLengthKey = ",\"length\":";
inline constexpr std::string_view kTextKey = "\"text\":\"";
inline constexpr std::string_view kBytesKey = "\"bytes\":\"";
inline constexpr std::string_view kClose = "\"}\n";
inline constexpr std::string_view kEndOfLineTail =
    ",\"length\":0,\"type\":\"end of line\",\"code\":2}\n";
inline constexpr std::string_view kEndedTail =
    ",\"type\":\"nul end\",\"ended\":\"NUL byte at the start of a line\"}\n";

// The fixed parts are copied at fixed sizes whatever their true length (the
// bytes past it are overwritten next, or lie past what is committed): these
// are the sizes, each its part's longest.
inline constexpr std::size_t kLinePrefixRoom =  // {"line":L,"column":
    kLineKey.size() + kDecimalRoom + kColumnKey.size();

// ,"type":"NAME","code":N,"text":" for a type: what stands between a
// token's length and its content.  (Content that goes as "bytes" replaces
// the key.)
inline constexpr std::string_view kTypeKey = ",\"type\":\"";
inline constexpr std::string_view kCodeKey = "\",\"code\":";

constexpr std::size_t MiddleSize(int type) {
  return kTypeKey.size() + TypeName(static_cast<TokenType>(type)).size() + kCodeKey.size() + 1 + 1 +
         kTextKey.size();
}

constexpr std::size_t LongestMiddle() {
  std::size_t longest = 0;
  for (int type = TokenError; type <= kLastTokenType; ++type) {
    longest = std::max(longest, MiddleSize(type));
  }
  return longest;
}

inline constexpr std::size_t kMiddleRoom = LongestMiddle();

// A fixed part of an object, padded to the size it is always copied at.
template <std::size_t kRoom>
struct FixedPart {
  std::array<char, kRoom> bytes;  // the part, then zeros
  std::size_t size;               // its true length
};

constexpr FixedPart<kMiddleRoom> MakeMiddle(int type) {
  FixedPart<kMiddleRoom> part{};
  std::size_t at = 0;
  auto add = [&](std::string_view text) {
    for (const char c : text) {
      part.bytes.at(at++) = c;
    }
  };
  add(kTypeKey);
  add(TypeName(static_cast<TokenType>(type)));
  add(kCodeKey);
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

// The room of an object's place: {"line":L,"column":C,"offset":O.
inline constexpr std::size_t kPlaceRoom =
    kLinePrefixRoom + kDecimalRoom + kOffsetKey.size() + kDecimalRoom;

// The room a token's object takes up to its content: its place, the length,
// the middle, and the "bytes" key's extra byte.
inline constexpr std::size_t kObjectStartRoom = kPlaceRoom + kLengthKey.size() + kDecimalRoom +
                                                kMiddleRoom + (kBytesKey.size() - kTextKey.size());

// Content up to this long goes into the same room as its object's start and
// close; longer content follows in pieces of this many bytes, each in room
// of its own.
inline constexpr std::size_t kContentPiece = 4096;
static_assert(kObjectStartRoom + kContentPiece * kEscapeRoom + kClose.size() <= kReportBufferSize);

// 10 to the power of each index, as far as std::size_t goes.
constexpr std::array<std::size_t, kDecimalRoom> MakePowersOfTen() {
  std::array<std::size_t, kDecimalRoom> powers{};
  std::size_t power = 1;
  for (std::size_t i = 0; i < powers.size(); ++i) {
    powers.at(i) = power;
    power = i + 1 < powers.size() ? power * 10 : power;
  }
  return powers;
}

inline constexpr std::array<std::size_t, kDecimalRoom> kPowersOfTen = MakePowersOfTen();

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

// Writes the digits of `value` backwards, two at a time, ending just before
// `end`.
template <class Unsigned>
inline void WriteDigitsBefore(char* end, Unsigned value) {
  while (value >= 100) {
    const Unsigned rest = value / 100;
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (value - rest * 100)], 2);
    value = rest;
  }
  if (value >= 10) {
    std::memcpy(end - 2, &kDigitPairs[2 * value], 2);
  } else {
    end[-1] = static_cast<char>('0' + value);
  }
}

// Writes `value` in decimal and returns the end; at most kDecimalRoom bytes.
// The number of digits comes from the value's bit width (times log10 2, as
// 1233 / 4096) and one comparison, not from a loop over the powers of ten;
// values that fit in 32 bits, nearly all, are taken apart in 32-bit steps,
// which are quicker than 64-bit ones.
inline char* WriteDecimal(char* out, std::size_t value) {
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100) {  // most columns and lengths
    std::memcpy(out, &kDigitPairs[2 * value], 2);
    return out + 2;
  }
  const auto guess = static_cast<std::size_t>(std::bit_width(value)) * 1233 >> 12;
  char* const end = out + guess + (value >= kPowersOfTen[guess] ? 1 : 0);
  if (value <= UINT32_MAX) {
    WriteDigitsBefore(end, static_cast<std::uint32_t>(value));
  } else {
    WriteDigitsBefore(end, value);
  }
  return end;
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
// written out, since every token of a line repeats it.  Its events are
// always inlined into the line loop: GCC 12 left them out of line once the
// objects had offsets and lengths, which cost a tenth of the time on files
// of short lines.
struct JsonWriter {
  static constexpr bool kPrintsLineNumbers = true;

  Report* report;              // where the objects go
  std::string file;            // `"file":"NAME",` once SetFile has named one; else empty
  std::size_t prefixLine = 0;  // the line `prefix` is for; lines count from 1
  std::size_t lineSize = 0;    // bytes of {"line":L in `prefix`
  std::size_t prefixSize = 0;  // bytes of {"line":L,"column": in `prefix`
  std::array<char, json_detail::kLinePrefixRoom> prefix{};   // {"line":L,"column":
  std::size_t offsetHigh = 0;                                // offset / 10000 in `highDigits`
  std::size_t highSize = 0;                                  // bytes of its digits
  std::array<char, json_detail::kDecimalRoom> highDigits{};  // its digits

  explicit JsonWriter(Report* into) : report(into) {}

  // From now on every object starts with the file's name: "file":"NAME",
  // and for a name that is not valid UTF-8 "file_bytes":"BASE64" after it.
  void SetFile(std::string_view name);

  // {"line":L,"column":C,"offset":O,"length":N,"type":NAME,"code":N,"text":"..."}
  [[gnu::always_inline]] void Token(TokenType type, const TextBuffer* token, const Place& place) {
    using namespace json_detail;
    if (place.line != prefixLine) {
      SetLine(place.line);
    }
    const std::size_t column = place.start + 1;
    const std::size_t offset = place.lineOffset + place.start;
    const std::size_t length = place.end - place.start;
    const std::size_t count = token->length;
    if (!IsPlainByType(type) || !file.empty() ||
        !HasRoom(report, kObjectStartRoom + count + kClose.size())) {
      WriteEncodedObject(type, token, column, offset, length);
      return;
    }
    // The common case: content that needs no escape, in the room the
    // buffer has.
    char* const start = End(report);
    char* out = WriteObjectStart(start, 0, type, column, offset, length);
    report_detail::CopyText(out, {reinterpret_cast<const char*>(token->data), count}, false);
    out += count;
    std::memcpy(out, kClose.data(), kClose.size());
    Commit(report, start, out + kClose.size());
  }

  // {"line":L,"column":C,"offset":O,"length":0,"type":"end of line","code":2}
  [[gnu::always_inline]] void EndOfLine(const Place& place) {
    using namespace json_detail;
    if (place.line != prefixLine) {
      SetLine(place.line);
    }
    const std::size_t column = place.start + 1;
    const std::size_t offset = place.lineOffset + place.start;
    if (!file.empty() || !HasRoom(report, kPlaceRoom + kEndOfLineTail.size())) {
      WriteEndOfLineObject(column, offset);
      return;
    }
    char* const start = End(report);
    char* const out = WritePlace(start, 0, column, offset);
    std::memcpy(out, kEndOfLineTail.data(), kEndOfLineTail.size());
    Commit(report, start, out + kEndOfLineTail.size());
  }

  // {"line":L,"column":C,"offset":O,"length":N,"type":"error","code":1,"text":"..."}
  [[gnu::always_inline]] void Error(const TextBuffer* token, const Place& place) {
    Token(TokenError, token, place);
  }

  // {"line":L,"column":1,"offset":O,"type":"nul end","ended":"NUL byte at the start of
  // a line"}: the report of the input ends at that line.
  void EndAtNul(const Place& place);

  // {"file":"NAME","type":"unreadable","error":"MESSAGE","reason":"REASON"}: the
  // file named by SetFile could not be opened or read, for `reason` (none
  // when empty).  With `open`, the object is left open after the reason,
  // for keys of the caller's and its close.
  void FileError(std::string_view message, std::string_view reason, bool open = false);

  // {"file":"NAME","type":"file end","lines":N}, with ,"ended":"NUL byte at the
  // start of a line" when `endedAtNul`: the last object of the file named by
  // SetFile, whose report covers its lines 1 to `lines`.
  void EndFile(std::size_t lines, bool endedAtNul);

 private:
  // Writes {"line":L,"column":C,"offset":O into room for kPlaceRoom bytes,
  // and returns its end; without its first `skip` bytes (the `{`, when a
  // file's key came before).
  char* WritePlace(char* out, std::size_t skip, std::size_t column, std::size_t at) {
    using namespace json_detail;
    std::memcpy(out, prefix.data() + skip, kLinePrefixRoom - skip);
    out = WriteDecimal(out + prefixSize - skip, column);
    std::memcpy(out, kOffsetKey.data(), kOffsetKey.size());
    return WriteOffset(out + kOffsetKey.size(), at);
  }

  // Writes an offset in decimal.  Its digits above the last four change only
  // every 10,000 bytes, so they are kept written out; the last four are two
  // pairs, found apart from each other.  (Offsets have many digits, and
  // taking them apart two at a time, each step waiting on the last, cost a
  // sixth of the time on files of short lines.)
  char* WriteOffset(char* out, std::size_t at) {
    using namespace json_detail;
    const std::size_t high = at / 10000;
    if (high == 0) {
      return WriteDecimal(out, at);
    }
    if (high != offsetHigh) {
      SetOffsetHigh(high);
    }
    std::memcpy(out, highDigits.data(), kDecimalRoom);
    out += highSize;
    const std::size_t low = at - high * 10000;
    const std::size_t hundreds = low / 100;
    std::memcpy(out, &kDigitPairs[2 * hundreds], 2);
    std::memcpy(out + 2, &kDigitPairs[2 * (low - hundreds * 100)], 2);
    return out + 4;
  }

  // Writes a token's object up to its content,
  // {"line":L,"column":C,"offset":O,"length":N,"type":NAME,"code":N,"text":",
  // into room for kObjectStartRoom bytes, and returns its end; `skip` as
  // for WritePlace.
  char* WriteObjectStart(char* out, std::size_t skip, TokenType type, std::size_t column,
                         std::size_t at, std::size_t length) {
    using namespace json_detail;
    out = WritePlace(out, skip, column, at);
    std::memcpy(out, kLengthKey.data(), kLengthKey.size());
    out = WriteDecimal(out + kLengthKey.size(), length);
    const FixedPart<kMiddleRoom>& middle = kMiddles[static_cast<std::size_t>(type)];
    std::memcpy(out, middle.bytes.data(), kMiddleRoom);
    return out + middle.size;
  }

  // Writes `prefix` for another line.
  void SetLine(std::size_t line);
  // Writes `highDigits` for another 10,000 bytes of offsets.
  void SetOffsetHigh(std::size_t high);
  // Starts an object with `{"file":"NAME",` when a file is named, and
  // returns the bytes of `prefix` the object then skips.
  std::size_t PutFileKey();
  // A token's object when its content may need escapes or base64, when a
  // file is named, or when the buffer lacks room for it.  (Out of line, as
  // every way but the common one: the line loop's state then stays in
  // registers on the fast path.)
  void WriteEncodedObject(TokenType type, const TextBuffer* token, std::size_t column,
                          std::size_t offset, std::size_t length);
  // An end of line's object, likewise.
  void WriteEndOfLineObject(std::size_t column, std::size_t offset);
};

// {"fatal":"MESSAGE","reason":"REASON"}: a fatal message as the last object,
// with the reason for it when there is one (none when empty).
void ReportJsonFatal(Report* report, std::string_view message, std::string_view reason = {});

}  // namespace tokscan
