#include "formats/json_writer.h"

#include <algorithm>

#include "formats/utf8.h"

namespace tokscan {
namespace {

using namespace json_detail;

constexpr std::string_view kFileKey = "\"file\":\"";
constexpr std::string_view kFileBytesKey = "\"file_bytes\":\"";
constexpr std::string_view kUnreadableKeys = "\"type\":\"unreadable\",\"error\":\"";
constexpr std::string_view kFileEndKeys = "\"type\":\"file end\",\"lines\":";
constexpr std::string_view kFileEndedKey = ",\"ended\":\"NUL byte at the start of a line\"";
constexpr std::string_view kFatalKey = "{\"type\":\"fatal\",\"fatal\":\"";
// U+FFFD, REPLACEMENT CHARACTER, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kReasonKey = "\",\"reason\":\"";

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

constexpr std::array<ByteKind, 256> kByteKinds = MakeByteKinds();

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

constexpr std::array<FixedPart<kEscapeRoom>, 0x60> kEscapes = MakeEscapes();

// Writes `count` bytes of content as the inside of a JSON string and returns
// the end of what it wrote; at most kEscapeRoom bytes per byte of content.
// With kCheckUtf8, returns null, having written an unknown part, when the
// content is not valid UTF-8; without, it takes the content as valid and
// copies the bytes from 0x80 on as they are.
template <bool kCheckUtf8>
char* WriteEscaped(char* out, const unsigned char* bytes, std::size_t count) {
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
        const std::size_t length = kCheckUtf8 ? Utf8SequenceLength(bytes + i, count - i) : 1;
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
char* WriteBase64(char* out, const unsigned char* bytes, std::size_t count) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const unsigned group =
        (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[(group >> 12) & 0x3F];
    *out++ = kAlphabet[(group >> 6) & 0x3F];
    *out++ = kAlphabet[group & 0x3F];
  }
  const std::size_t left = count - i;
  if (left > 0) {
    const unsigned second = left == 2 ? unsigned{bytes[i + 1]} : 0;
    const unsigned group = (unsigned{bytes[i]} << 16) | (second << 8);
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[(group >> 12) & 0x3F];
    *out++ = left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    *out++ = '=';
  }
  return out;
}

bool IsValidUtf8(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(bytes + i, count - i);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

// How content goes into an object.
enum class Encoding {
  Plain,    // "text", every byte as it is: the type guarantees it needs no escape
  Escaped,  // "text", escaped: valid UTF-8
  Base64,   // "bytes": not valid UTF-8
};

// Replaces the "text" key that ends an object's start at `content` with the
// "bytes" key, and returns where the content now goes.
char* SwitchToBytesKey(char* content) {
  char* const key = content - kTextKey.size();
  std::memcpy(key, kBytesKey.data(), kBytesKey.size());
  return key + kBytesKey.size();
}

// Writes a piece of content in its encoding into room for kEscapeRoom bytes
// per byte, and returns the end.
char* WritePiece(char* out, const unsigned char* bytes, std::size_t count, Encoding encoding) {
  switch (encoding) {
    case Encoding::Plain: std::memcpy(out, bytes, count); return out + count;
    case Encoding::Escaped: return WriteEscaped<false>(out, bytes, count);
    case Encoding::Base64: return WriteBase64(out, bytes, count);
  }
  return out;
}

// Content of any length in pieces, each in room of its own.  (Base64's
// pieces are whole groups of three bytes.)
void PutPieces(Report* report, const unsigned char* bytes, std::size_t count, Encoding encoding) {
  const std::size_t piece = encoding == Encoding::Base64 ? kContentPiece / 3 * 3 : kContentPiece;
  for (std::size_t at = 0; at < count; at += piece) {
    const std::size_t part = std::min(piece, count - at);
    char* const out = Reserve(report, part * kEscapeRoom);
    Commit(report, out, WritePiece(out, bytes + at, part, encoding));
  }
}

// Writes the content of a token of `type` after the object's start, which
// begins the room at `start` and ends at `content`, the room holding the
// start, min(count, kContentPiece) bytes at kEscapeRoom each and the close;
// then the close, and commits.
void WriteContentAndClose(Report* report, char* start, char* content, TokenType type,
                          const unsigned char* bytes, std::size_t count) {
  if (count <= kContentPiece) {
    // All in this room: escaped as it is checked, or else in base64.
    char* end = nullptr;
    if (IsPlainByType(type)) {
      end = WritePiece(content, bytes, count, Encoding::Plain);
    } else {
      end = WriteEscaped<true>(content, bytes, count);
      if (end == nullptr) {
        end = WriteBase64(SwitchToBytesKey(content), bytes, count);
      }
    }
    std::memcpy(end, kClose.data(), kClose.size());
    Commit(report, start, end + kClose.size());
    return;
  }
  // Checked first, since its pieces leave one after another.
  Encoding encoding = Encoding::Plain;
  if (!IsPlainByType(type)) {
    encoding = IsValidUtf8(bytes, count) ? Encoding::Escaped : Encoding::Base64;
  }
  if (encoding == Encoding::Base64) {
    content = SwitchToBytesKey(content);
  }
  Commit(report, start, content);
  PutPieces(report, bytes, count, encoding);
  Put(report, kClose);
}

// A message, escaped, in pieces: any length, as far as the encoder goes.
void PutMessage(Report* report, std::string_view message) {
  PutPieces(report, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
            Encoding::Escaped);
}

// The message's close: its reason, when there is one, and `close` (the
// object's, by default).
void PutReasonAndClose(Report* report, std::string_view reason, std::string_view close = kClose) {
  if (!reason.empty()) {
    Put(report, kReasonKey);
    PutMessage(report, reason);
  }
  Put(report, close);
}

}  // namespace

void JsonWriter::SetLine(std::size_t line) {
  // Every line scanned has an entry, so this sees each line the report covers.
  report->lastLine = line;
  // Lines mostly come one after another: the next number is the last one's
  // digits counted up in place, unless that would carry into a new digit.
  if (prefixLine != 0 && line == prefixLine + 1) {
    std::size_t at = lineSize;
    while (at > kLineKey.size() && prefix.at(at - 1) == '9') {
      prefix.at(--at) = '0';
    }
    if (at > kLineKey.size()) {
      ++prefix.at(at - 1);
      prefixLine = line;
      return;
    }
  }
  char* out = prefix.data();
  std::memcpy(out, kLineKey.data(), kLineKey.size());
  out = WriteDecimal(out + kLineKey.size(), line);
  lineSize = static_cast<std::size_t>(out - prefix.data());
  std::memcpy(out, kColumnKey.data(), kColumnKey.size());
  prefixSize = lineSize + kColumnKey.size();
  prefixLine = line;
}

void JsonWriter::SetOffsetHigh(std::size_t high) {
  highSize = static_cast<std::size_t>(WriteDecimal(highDigits.data(), high) - highDigits.data());
  offsetHigh = high;
}

// Writes a name that is not valid UTF-8 as the inside of a JSON string, each
// byte that begins no valid sequence as U+FFFD, and returns the end: at
// most kEscapeRoom bytes per byte of the name.
char* WriteReplacingInvalid(char* out, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count;) {
    const std::size_t length = bytes[i] < 0x80 ? 1 : Utf8SequenceLength(bytes + i, count - i);
    if (length == 0) {
      std::memcpy(out, kReplacement.data(), kReplacement.size());
      out += kReplacement.size();
      ++i;
    } else {
      out = WriteEscaped<false>(out, bytes + i, length);
      i += length;
    }
  }
  return out;
}

void JsonWriter::SetFile(std::string_view name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  const bool text = IsValidUtf8(bytes, name.size());
  // The name, escaped, then for one that is not UTF-8 its base64 (4 bytes
  // for each 3 or part of 3).
  const std::size_t room = kFileKey.size() + name.size() * kEscapeRoom + 2 +
                           (text ? 0 : kFileBytesKey.size() + (name.size() + 2) / 3 * 4 + 2);
  file.resize(room);
  char* const start = file.data();
  char* out = start;
  std::memcpy(out, kFileKey.data(), kFileKey.size());
  out += kFileKey.size();
  out = text ? WriteEscaped<false>(out, bytes, name.size())
             : WriteReplacingInvalid(out, bytes, name.size());
  *out++ = '"';
  *out++ = ',';
  if (!text) {
    std::memcpy(out, kFileBytesKey.data(), kFileBytesKey.size());
    out = WriteBase64(out + kFileBytesKey.size(), bytes, name.size());
    *out++ = '"';
    *out++ = ',';
  }
  file.resize(static_cast<std::size_t>(out - start));
}

std::size_t JsonWriter::PutFileKey() {
  if (file.empty()) {
    return 0;
  }
  Put(report, "{");
  Put(report, file);
  return 1;
}

void JsonWriter::WriteEncodedObject(TokenType type, const TextBuffer* token, std::size_t column,
                                    std::size_t offset, std::size_t length) {
  const std::size_t skip = PutFileKey();
  const std::size_t first = std::min(token->length, kContentPiece);
  const std::size_t room = kObjectStartRoom + first * kEscapeRoom + kClose.size();
  char* const out = HasRoom(report, room) ? End(report) : Reserve(report, room);
  WriteContentAndClose(report, out, WriteObjectStart(out, skip, type, column, offset, length), type,
                       token->data, token->length);
}

void JsonWriter::WriteEndOfLineObject(std::size_t column, std::size_t offset) {
  const std::size_t skip = PutFileKey();
  char* const start = Reserve(report, kPlaceRoom + kEndOfLineTail.size());
  char* const out = WritePlace(start, skip, column, offset);
  std::memcpy(out, kEndOfLineTail.data(), kEndOfLineTail.size());
  Commit(report, start, out + kEndOfLineTail.size());
}

void JsonWriter::EndAtNul(const Place& place) {
  if (place.line != prefixLine) {
    SetLine(place.line);
  }
  const std::size_t skip = PutFileKey();
  char* const start = Reserve(report, kPlaceRoom + kEndedTail.size());
  char* const out = WritePlace(start, skip, place.start + 1, place.lineOffset + place.start);
  std::memcpy(out, kEndedTail.data(), kEndedTail.size());
  Commit(report, start, out + kEndedTail.size());
  report->lastLine = place.line - 1;  // the NUL's line is not scanned
}

void JsonWriter::FileError(std::string_view message, std::string_view reason, bool open) {
  Put(report, "{");
  Put(report, file);
  Put(report, kUnreadableKeys);
  PutMessage(report, message);
  PutReasonAndClose(report, reason, open ? kClose.substr(0, 1) : kClose);
}

void JsonWriter::EndFile(std::size_t lines, bool endedAtNul) {
  Put(report, "{");
  Put(report, file);
  Put(report, kFileEndKeys);
  char* const digits = Reserve(report, kDecimalRoom);
  Commit(report, digits, WriteDecimal(digits, lines));
  if (endedAtNul) {
    Put(report, kFileEndedKey);
  }
  Put(report, "}\n");
}

void ReportJsonFatal(Report* report, std::string_view message, std::string_view reason) {
  Put(report, kFatalKey);
  PutMessage(report, message);
  PutReasonAndClose(report, reason);
}

}  // namespace tokscan
