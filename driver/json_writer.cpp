/*
 * Holds the parts of the JSON Lines output that the inline writer leaves out of line. JsonWriter
 * calls SetLine when the line number changes, and Token turns to WriteLongObject when the object
 * might not fit in the report's remaining room. That path relies on the prefix SetLine left behind
 * and hands the object to Put piece by piece, with its text sent raw, escaped or as base64. A
 * fatal message shares the escaping but uses no writer state.
 */
#include "json_writer.h"

#include <algorithm>

namespace tokscan {
namespace {

using namespace json_detail;

constexpr std::string_view kFatalKey = "{\"fatal\":\"";

bool IsValidUtf8(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count;) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    // Passing the bytes that remain makes a sequence cut off by the end of the content count as
    // invalid.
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
    // Multibyte bytes stay in the run like plain ones. Escaped bytes go no higher than the
    // backslash, 0x5C, so the index stays inside the 0x60 entries of kEscapes.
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
  // Each step is a multiple of 3 bytes, so padding can only appear in the last part; a full part
  // of 3072 bytes fills the 4096 characters exactly.
  for (std::size_t at = 0; at < count; at += 3 * kGroups) {
    const std::size_t part = std::min(count - at, 3 * kGroups);
    const char* end = WriteBase64(encoded.data(), bytes + at, part);
    Put(report, encoded.data(), static_cast<std::size_t>(end - encoded.data()));
  }
}

}  // namespace

char* json_detail::WriteBase64(char* out, const unsigned char* bytes, std::size_t count) {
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
    // One byte left, "M" (0x4D), gives "TQ=="; two, "Ma", give "TWE=".
    const unsigned second = left == 2 ? unsigned{bytes[i + 1]} : 0;
    const unsigned group = (unsigned{bytes[i]} << 16) | (second << 8);
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[(group >> 12) & 0x3F];
    *out++ = left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    *out++ = '=';
  }
  return out;
}

void JsonWriter::SetLine(std::size_t line) {
  char* out = prefix.data();
  std::memcpy(out, kLineKey.data(), kLineKey.size());
  out = WriteDecimal(out + kLineKey.size(), line);
  lineSize = static_cast<std::size_t>(out - prefix.data());
  std::memcpy(out, kColumnKey.data(), kColumnKey.size());
  prefixSize = lineSize + kColumnKey.size();
  prefixLine = line;
}

void JsonWriter::WriteLongObject(TokenType type, const TextBuffer* token, std::size_t column) {
  std::array<char, kLinePrefixRoom + kDecimalRoom> start{};
  std::memcpy(start.data(), prefix.data(), prefixSize);
  const char* end = WriteDecimal(start.data() + prefixSize, column);
  Put(report, start.data(), static_cast<std::size_t>(end - start.data()));
  const FixedPart<kMiddleRoom>& middle = kMiddles[static_cast<std::size_t>(type)];
  Put(report, middle.bytes.data(), middle.size);
  const unsigned char* bytes = token->data;
  const std::size_t count = token->length;
  // The key goes out before the content, so validity has to be settled over the whole token first.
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
  // Left in, the line feed would show up as an escape inside the string.
  if (!message.empty() && message.back() == '\n') {
    message.remove_suffix(1);
  }
  Put(report, kFatalKey);
  PutEscaped(report, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  Put(report, kClose);
}

}  // namespace tokscan
