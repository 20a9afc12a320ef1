#pragma once

// A decoder for exactly the program's JSON Lines (of one file, without its
// name), strict where the format leaves a choice: keys in their one order,
// numbers without leading zeros, only the escapes the format writes
// (\" \\ \b \f \n \r \t, \u00XX with lowercase hex for the other control bytes),
// "text" only for valid UTF-8 and "bytes" (padded base64) only for content
// that is not, the end at a NUL byte only as the last object.  It shares no
// code with the writer: its UTF-8 check decodes code points rather than
// comparing byte ranges.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reference.h"

namespace tokscan::json_lines {

namespace detail {

inline constexpr std::array<std::string_view, 10> kNames = {
    "",      "error",  "end of line", "identifier", "integer",
    "float", "string", "char",        "left brace", "right brace",
};

// Whether `bytes` is a sequence of code points in UTF-8's shortest form, none
// a surrogate or past U+10FFFF.
inline bool IsUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      point = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      point = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      point = lead & 0x07u;
    } else {
      return false;
    }
    if (bytes.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    constexpr std::array<std::uint32_t, 4> kLeast = {0, 0x80, 0x800, 0x10000};
    if (point < kLeast.at(extra) || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
      return false;
    i += extra + 1;
  }
  return true;
}

inline int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads one object's bytes front to back; the first failure stops it and
// says where.
struct Reader {
  std::string_view text;
  std::size_t at = 0;
  std::string* why;

  bool Fail(const char* what) {
    *why = std::string(what) + " at byte " + std::to_string(at);
    return false;
  }

  bool Expect(std::string_view literal) {
    if (text.substr(at, literal.size()) != literal) return Fail("expected a fixed part");
    at += literal.size();
    return true;
  }

  bool Peek(std::string_view literal) const { return text.substr(at, literal.size()) == literal; }

  // A number from 1, or from 0 when `zero` allows it, without a leading zero.
  bool Number(std::size_t* value, bool zero = false) {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
      ++at;
    const std::string_view digits = text.substr(from, at - from);
    if (digits == "0" && zero) {
      *value = 0;
      return true;
    }
    if (digits.empty() || digits[0] == '0')
      return Fail("expected a number from 1, no leading zero");
    *value = std::stoull(std::string(digits));
    return true;
  }

  // The inside of a string up to its closing quote, which is consumed.
  bool String(std::string* out) {
    for (;;) {
      if (at >= text.size()) return Fail("unterminated string");
      const auto c = static_cast<unsigned char>(text[at++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("a raw control byte in a string");
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (at >= text.size()) return Fail("a backslash at the end");
      const char e = text[at++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          const std::string_view hex = text.substr(at, 4);
          constexpr std::string_view kHex = "0123456789abcdef";
          if (hex.size() != 4 || hex.substr(0, 2) != "00" || kHex.find(hex[2]) > 1 ||
              kHex.find(hex[3]) == std::string_view::npos) {
            return Fail("a \\u escape other than \\u00XX below 0x20, lowercase");
          }
          const auto byte = static_cast<char>(kHex.find(hex[2]) * 16 + kHex.find(hex[3]));
          if (byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t')
            return Fail("\\u00XX for a byte with a short escape");
          *out += byte;
          at += 4;
          break;
        }
        default: return Fail("an escape the format does not write");
      }
    }
  }

  // Padded base64 up to the closing quote, which is consumed.
  bool Base64(std::string* out) {
    const std::size_t end = text.find('"', at);
    if (end == std::string_view::npos) return Fail("unterminated base64");
    const std::string_view code = text.substr(at, end - at);
    if (code.empty() || code.size() % 4 != 0) return Fail("base64 not in groups of four");
    for (std::size_t g = 0; g < code.size(); g += 4) {
      const bool last = g + 4 == code.size();
      const std::array<int, 4> v = {Base64Value(code[g]), Base64Value(code[g + 1]),
                                    Base64Value(code[g + 2]), Base64Value(code[g + 3])};
      const int pads = last && code[g + 3] == '=' ? (code[g + 2] == '=' ? 2 : 1) : 0;
      if (v[0] < 0 || v[1] < 0 || (pads < 2 && v[2] < 0) || (pads < 1 && v[3] < 0))
        return Fail("a byte outside base64's alphabet");
      const std::uint32_t group = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                  (pads < 2 ? std::uint32_t(v[2]) << 6 : 0) |
                                  (pads < 1 ? std::uint32_t(v[3]) : 0);
      // Bits below the last whole byte must be zero: one encoding per content.
      if ((pads == 1 && (group & 0xFF) != 0) || (pads == 2 && (group & 0xFFFF) != 0))
        return Fail("base64 with stray low bits");
      *out += static_cast<char>(group >> 16);
      if (pads < 2) *out += static_cast<char>((group >> 8) & 0xFF);
      if (pads < 1) *out += static_cast<char>(group & 0xFF);
    }
    at = end + 1;
    return true;
  }

  // One object and its line feed.
  bool Object(reference::Event* event) {
    if (!Expect("{\"line\":") || !Number(&event->line) || !Expect(",\"column\":") ||
        !Number(&event->column) || !Expect(",\"offset\":") || !Number(&event->offset, true))
      return false;
    if (Peek(",\"type\":\"nul end\",")) {
      event->type = reference::kEndedAtNul;
      return Expect(",\"type\":\"nul end\",\"ended\":\"NUL byte at the start of a line\"}\n");
    }
    if (!Expect(",\"length\":") || !Number(&event->length, true)) return false;
    if (Peek(",\"type\":\"end of line\",\"code\":2}")) {
      event->type = 2;
      if (event->length != 0) return Fail("an end of line with a length");
      return Expect(",\"type\":\"end of line\",\"code\":2}\n");
    }
    if (!Expect(",\"type\":\"")) return false;
    std::string name;
    if (!String(&name) || !Expect(",\"code\":")) return false;
    std::size_t code = 0;
    if (!Number(&code)) return false;
    if (code == 2 || code >= kNames.size() || kNames.at(code) != name)
      return Fail("a type name that is not its code's");
    event->type = static_cast<int>(code);
    if (Peek(",\"text\":\"")) {
      at += 9;
      if (!String(&event->content)) return false;
      if (!IsUtf8(event->content)) return Fail("text that is not UTF-8");
    } else {
      if (!Expect(",\"bytes\":\"") || !Base64(&event->content)) return false;
      if (IsUtf8(event->content)) return Fail("bytes for content that is UTF-8");
    }
    return Expect("}\n");
  }
};

}  // namespace detail

// Decodes a whole output into its events, or says in `why` what is wrong.
inline bool Decode(std::string_view text, std::vector<reference::Event>* events, std::string* why) {
  detail::Reader reader{text, 0, why};
  while (reader.at < text.size()) {
    if (!events->empty() && events->back().type == reference::kEndedAtNul)
      return reader.Fail("an object after the end at a NUL");
    reference::Event event{};
    if (!reader.Object(&event)) return false;
    events->push_back(event);
  }
  return true;
}

}  // namespace tokscan::json_lines
