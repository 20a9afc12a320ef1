#include "json_writer.h"

#include <algorithm>

#include "utf8.h"

namespace tokscan {
namespace {

using namespace json_detail;

constexpr std::string_view kFatalKey = "{\"fatal\":\"";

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
// the end of what it wrote, or null, having written an unknown part, when
// the content is not valid UTF-8.  Writes at most kEscapeRoom bytes per
// byte of content.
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

// The inside of a JSON string for content known to be valid UTF-8, through
// Put: runs that need no escape go out straight from the content.
void PutEscaped(Report* report, const unsigned char* bytes, std::size_t count) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (kByteKinds[bytes[i]] == ByteKind::Escaped) {
      Put(report, reinterpret_cast<const char*>(bytes + run), i - run);
      const FixedPart<kEscapeRoom>& escape = kEscapes[bytes[i]];
      Put(report, escape.bytes.data(), escape.size);
      run = i + 1;
    }
  }
  Put(report, reinterpret_cast<const char*>(bytes + run), count - run);
}

// Base64 through Put, a few kilobytes at a time.
void PutBase64(Report* report, const unsigned char* bytes, std::size_t count) {
  constexpr std::size_t kGroups = 1024;
  std::array<char, 4 * kGroups> encoded{};
  for (std::size_t at = 0; at < count; at += 3 * kGroups) {
    const std::size_t part = std::min(count - at, 3 * kGroups);
    const char* end = WriteBase64(encoded.data(), bytes + at, part);
    Put(report, encoded.data(), static_cast<std::size_t>(end - encoded.data()));
  }
}

}  // namespace

void JsonWriter::SetLine(std::size_t line) {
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

void JsonWriter::WriteLiteralObject(TokenType type, const TextBuffer* token, std::size_t column) {
  const std::size_t count = token->length;
  const std::size_t room = kReportBufferSize - report->used;
  if (room < kObjectRoom || count > (room - kObjectRoom) / kEscapeRoom) {
    WriteLongObject(type, token, column);
    return;
  }
  char* const text = WriteObjectStart(report->bytes + report->used, type, column);
  char* end = WriteEscaped(text, token->data, count);
  if (end == nullptr) {
    char* const key = text - kTextKey.size();
    std::memcpy(key, kBytesKey.data(), kBytesKey.size());
    end = WriteBase64(key + kBytesKey.size(), token->data, count);
  }
  std::memcpy(end, kClose.data(), kClose.size());
  report->used = static_cast<std::size_t>(end + kClose.size() - report->bytes);
}

void JsonWriter::WriteLongObject(TokenType type, const TextBuffer* token, std::size_t column) {
  std::array<char, kLinePrefixRoom + kDecimalRoom> start{};
  std::memcpy(start.data(), prefix.data(), prefixSize);
  const char* end = WriteDecimal(start.data() + prefixSize, column);
  Put(report, start.data(), static_cast<std::size_t>(end - start.data()));
  const FixedPart<kMiddleRoom>& middle = kMiddles[static_cast<std::size_t>(type)];
  Put(report, middle.bytes.data(), middle.size - kTextKey.size());
  const unsigned char* bytes = token->data;
  const std::size_t count = token->length;
  if (IsPlainByType(type)) {
    Put(report, kTextKey);
    Put(report, reinterpret_cast<const char*>(bytes), count);
  } else if (IsValidUtf8(bytes, count)) {
    Put(report, kTextKey);
    PutEscaped(report, bytes, count);
  } else {
    Put(report, kBytesKey);
    PutBase64(report, bytes, count);
  }
  Put(report, kClose);
}

void ReportJsonFatal(Report* report, std::string_view message) {
  if (!message.empty() && message.back() == '\n') {
    message.remove_suffix(1);
  }
  Put(report, kFatalKey);
  PutEscaped(report, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  Put(report, kClose);
}

}  // namespace tokscan
