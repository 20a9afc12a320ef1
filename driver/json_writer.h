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

#include "report.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

namespace json_detail {

// Room each fixed part may take, the copies of them being of these fixed
// sizes whatever their true length (the bytes past it are overwritten next).
inline constexpr std::size_t kDecimalRoom = 20;     // digits of any std::size_t
inline constexpr std::size_t kLinePrefixRoom = 40;  // {"line":L,"column":
inline constexpr std::size_t kMiddleRoom = 48;      // ,"type":"NAME","code":N,
inline constexpr std::size_t kEscapeRoom = 6;       // \u00XX
inline constexpr std::size_t kObjectRoom = kLinePrefixRoom + kDecimalRoom + kMiddleRoom + 32;

inline constexpr std::string_view kLineKey = "{\"line\":";
inline constexpr std::string_view kColumnKey = ",\"column\":";
inline constexpr std::string_view kTextKey = "\"text\":\"";
inline constexpr std::string_view kBytesKey = "\"bytes\":\"";
inline constexpr std::string_view kClose = "\"}\n";
inline constexpr std::string_view kEndOfLineTail = ",\"type\":\"end of line\",\"code\":2}\n";
static_assert(kLineKey.size() + kDecimalRoom + kColumnKey.size() <= kLinePrefixRoom);

// The name of each type, by its code.  Change together with TokenType.
inline constexpr std::array<std::string_view, kLastTokenType + 1> kTypeNames = {
    "",      "error",  "end of line", "identifier", "integer",
    "float", "string", "char",        "left brace", "right brace",
};

// A fixed part of an object, padded to the size it is always copied at.
template <std::size_t kRoom>
struct FixedPart {
  std::array<char, kRoom> bytes;  // the part, then zeros
  std::size_t size;               // its true length
};

// ,"type":"NAME","code":N, for a type: what stands between a token's column
// and the key of its text.
constexpr FixedPart<kMiddleRoom> MakeMiddle(int type) {
  FixedPart<kMiddleRoom> part{};
  std::size_t at = 0;
  auto add = [&](std::string_view text) {
    for (const char c : text) {
      part.bytes.at(at++) = c;
    }
  };
  add(",\"type\":\"");
  add(kTypeNames.at(static_cast<std::size_t>(type)));
  add("\",\"code\":");
  part.bytes.at(at++) = static_cast<char>('0' + type);
  add(",");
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

// How a byte goes into a JSON string.
enum class ByteKind : unsigned char {
  Plain,      // as it is
  Escaped,    // as its escape
  Multibyte,  // 0x80 to 0xFF: as it is, once the sequence it opens is valid UTF-8
};

constexpr std::array<ByteKind, 256> MakeByteKinds() {
  std::array<ByteKind, 256> kinds{};
  for (std::size_t b = 0; b < kinds.size(); ++b) {
    if (b < 0x20 || b == '"' || b == '\\') {
      kinds.at(b) = ByteKind::Escaped;
    } else if (b >= 0x80) {
      kinds.at(b) = ByteKind::Multibyte;
    } else {
      kinds.at(b) = ByteKind::Plain;
    }
  }
  return kinds;
}

inline constexpr std::array<ByteKind, 256> kByteKinds = MakeByteKinds();

// The escape of each byte that has one (kind Escaped); empty for the others.
constexpr std::array<FixedPart<kEscapeRoom>, 0x60> MakeEscapes() {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::array<FixedPart<kEscapeRoom>, 0x60> escapes{};
  for (std::size_t b = 0; b < 0x20; ++b) {
    escapes.at(b) = {{'\\', 'u', '0', '0', kHex.at(b >> 4), kHex.at(b & 0xF)}, 6};
  }
  escapes.at('\b') = {{'\\', 'b'}, 2};
  escapes.at('\f') = {{'\\', 'f'}, 2};
  escapes.at('\n') = {{'\\', 'n'}, 2};
  escapes.at('\r') = {{'\\', 'r'}, 2};
  escapes.at('\t') = {{'\\', 't'}, 2};
  escapes.at('"') = {{'\\', '"'}, 2};
  escapes.at('\\') = {{'\\', '\\'}, 2};
  return escapes;
}

inline constexpr std::array<FixedPart<kEscapeRoom>, 0x60> kEscapes = MakeEscapes();

// Length of the valid UTF-8 sequence that the byte at bytes[0] (0x80 or
// above) opens among the `count` bytes there, or 0 when it opens none: a
// continuation byte, an overlong form (C0, C1, E0 80-9F, F0 80-8F), a
// surrogate (ED A0-BF), a code point past U+10FFFF (F4 90-BF, F5-FF), or a
// sequence cut short.
inline std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t count) {
  const unsigned char lead = bytes[0];
  auto inRange = [&](std::size_t at, unsigned char low, unsigned char high) {
    return at < count && bytes[at] >= low && bytes[at] <= high;
  };
  if (lead < 0xC2) {
    return 0;
  }
  if (lead < 0xE0) {
    return inRange(1, 0x80, 0xBF) ? 2 : 0;
  }
  if (lead < 0xF0) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead < 0xF5) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Writes `count` bytes of content as the inside of a JSON string and returns
// the end of what it wrote, or null, having written an unknown part, when
// the content is not valid UTF-8.  Writes at most kEscapeRoom bytes per
// byte of content.
inline char* WriteEscaped(char* out, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count;) {
    const unsigned char byte = bytes[i];
    switch (kByteKinds[byte]) {
      case ByteKind::Plain:
        *out++ = static_cast<char>(byte);
        ++i;
        break;
      case ByteKind::Escaped: {
        const FixedPart<kEscapeRoom>& escape = kEscapes[byte];
        std::memcpy(out, escape.bytes.data(), kEscapeRoom);
        out += escape.size;
        ++i;
        break;
      }
      case ByteKind::Multibyte: {
        const std::size_t length = Utf8SequenceLength(bytes + i, count - i);
        if (length == 0) {
          return nullptr;
        }
        std::memcpy(out, bytes + i, length);
        out += length;
        i += length;
        break;
      }
    }
  }
  return out;
}

// Writes the standard base64 of `count` bytes, padded, and returns its end:
// 4 bytes for every 3 bytes of content or part of them.
char* WriteBase64(char* out, const unsigned char* bytes, std::size_t count);

// Writes `"text":"CONTENT` or, for content that is not valid UTF-8,
// `"bytes":"BASE64`, and returns its end.  Needs room for the key and
// kEscapeRoom bytes per byte of content.
inline char* WriteTextField(char* out, const unsigned char* bytes, std::size_t count) {
  std::memcpy(out, kTextKey.data(), kTextKey.size());
  char* end = WriteEscaped(out + kTextKey.size(), bytes, count);
  if (end != nullptr) {
    return end;
  }
  std::memcpy(out, kBytesKey.data(), kBytesKey.size());
  return WriteBase64(out + kBytesKey.size(), bytes, count);
}

// Writes `value` in decimal and returns the end; at most kDecimalRoom bytes.
inline char* WriteDecimal(char* out, std::size_t value) {
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
  }
  std::array<char, kDecimalRoom> digits{};
  std::size_t at = digits.size();
  do {
    digits.at(--at) = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::memcpy(out, digits.data() + at, digits.size() - at);
  return out + (digits.size() - at);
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
  Report* report;              // where the objects go
  std::size_t prefixLine = 0;  // the line `prefix` is for; lines count from 1
  std::size_t lineSize = 0;    // bytes of {"line":L in `prefix`
  std::size_t prefixSize = 0;  // bytes of {"line":L,"column": in `prefix`
  std::array<char, json_detail::kLinePrefixRoom> prefix{};  // {"line":L,"column":

  explicit JsonWriter(Report* into) : report(into) {}

  // {"line":L,"column":C,"type":NAME,"code":N,"text":"..."}
  void Token(TokenType type, const TextBuffer* token, std::size_t line, std::size_t column) {
    using namespace json_detail;
    if (line != prefixLine) {
      SetLine(line);
    }
    const std::size_t count = token->length;
    const bool plain = IsPlainByType(type);
    const std::size_t room = kReportBufferSize - report->used;
    if (room < kObjectRoom ||
        count > (plain ? room - kObjectRoom : (room - kObjectRoom) / kEscapeRoom)) {
      WriteLongObject(type, token, column);
      return;
    }
    // The common case: the whole object fits in the buffer's room.
    char* out = report->bytes + report->used;
    std::memcpy(out, prefix.data(), kLinePrefixRoom);
    out = WriteDecimal(out + prefixSize, column);
    const FixedPart<kMiddleRoom>& middle = kMiddles[static_cast<std::size_t>(type)];
    std::memcpy(out, middle.bytes.data(), kMiddleRoom);
    out += middle.size;
    if (plain) {
      std::memcpy(out, kTextKey.data(), kTextKey.size());
      out += kTextKey.size();
      report_detail::CopyText(out, {reinterpret_cast<const char*>(token->data), count});
      out += count;
    } else {
      out = WriteTextField(out, token->data, count);
    }
    std::memcpy(out, kClose.data(), kClose.size());
    out += kClose.size();
    report->used = static_cast<std::size_t>(out - report->bytes);
  }

  // {"line":L,"type":"end of line","code":2}
  void EndOfLine(std::size_t line) {
    using namespace json_detail;
    if (line != prefixLine) {
      SetLine(line);
    }
    if (kReportBufferSize - report->used < kLinePrefixRoom + kEndOfLineTail.size()) {
      Put(report, prefix.data(), lineSize);
      Put(report, kEndOfLineTail);
      return;
    }
    char* out = report->bytes + report->used;
    std::memcpy(out, prefix.data(), kLinePrefixRoom);
    std::memcpy(out + lineSize, kEndOfLineTail.data(), kEndOfLineTail.size());
    report->used += lineSize + kEndOfLineTail.size();
  }

  // {"line":L,"column":C,"type":"error","code":1,"text":"..."}
  void Error(const TextBuffer* token, std::size_t line, std::size_t column) {
    Token(TokenError, token, line, column);
  }

 private:
  // Writes `prefix` for another line.
  void SetLine(std::size_t line);
  // An object that may not fit in the buffer's room, in parts.
  void WriteLongObject(TokenType type, const TextBuffer* token, std::size_t column);
};

// {"fatal":"MESSAGE"}: a fatal message, without its line feed, as the last
// object.  The message is one of the program's own, which are ASCII.
void ReportJsonFatal(Report* report, std::string_view message);

}  // namespace tokscan
