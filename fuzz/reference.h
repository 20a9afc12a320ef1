#pragma once

// A second, deliberately plain model of the whole report: lines cut one byte
// at a time, each line scanned one byte per step with no runs taken at once,
// and the report formatted byte by byte.  It shares no code with the program,
// so the fuzzer can hold the program's fast paths (memchr line ends, runs,
// vector compares, fixed-size copies) to the rules themselves.  Its events,
// with their whole content, line, column, offset and length, are what the
// JSON Lines must decode to.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tokscan::reference {

// The model's own code for the end of the report at a NUL byte that starts
// a line, which JSON Lines reports and the report format does not.
inline constexpr int kEndedAtNul = 0;

// One report line's worth: a token, an end of line or an error; or the end
// at a NUL byte.
struct Event {
  int type;             // the type code, 1 to 9; or kEndedAtNul
  std::size_t line;     // from 1
  std::size_t column;   // from 1, the token's first byte; for an end of line, one past
                        // the line's last byte; 1 for the end at a NUL
  std::size_t offset;   // from 0 in the input, of the byte at the column
  std::size_t length;   // input bytes from there that the token's steps took, at most
                        // to the line's end; 0 for an end of line and the end at a NUL
  std::string content;  // the token's whole content, NUL bytes included

  bool operator==(const Event&) const = default;
};

namespace detail {

inline bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline unsigned char Escaped(unsigned char c) {
  switch (c) {
    case '0': return 0;
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return c;
  }
}

// The printed form of one token's content: up to its first NUL.
inline std::string_view Printed(const std::string& token) {
  const std::size_t nul = token.find('\0');
  return std::string_view(token).substr(0, nul == std::string::npos ? token.size() : nul);
}

// Scans one line (its bytes, then a NUL), line number `number`, its first
// byte at input offset `from`, and appends its events.
inline void ScanLine(const std::string& line, std::size_t number, std::size_t from,
                     std::vector<Event>* events) {
  const std::string text = line + '\0';
  std::size_t pos = 0;
  for (;;) {
    std::string token;
    int state = 0;
    int type = 0;
    std::size_t start = 0;
    while (state != 11) {
      const auto c = static_cast<unsigned char>(text.at(pos));  // at(): a read past the NUL throws
      if (state == 0) start = pos;  // the byte that leaves the start state opens the token
      // The rules, one state per case and one row per branch, kept compact.
      // clang-format off
      switch (state) {
        case 0:
          if (IsLetter(c) || c == '_') { token += char(c); state = 2; }
          else if (c >= '1' && c <= '9') { token += char(c); state = 5; }
          else if (c == '0') { token += char(c); state = 3; }
          else if (c == '"') { state = 9; }
          else if (c == '\'') { state = 10; }
          else if (c == '/') { state = 1; }
          else if (c == '{') { token += char(c); type = 8; state = 11; }
          else if (c == '}') { token += char(c); type = 9; state = 11; }
          else if (c == 0) { type = 2; state = 11; }
          break;
        case 1:
          if (c == '/' || pos == line.size()) { type = 2; state = 11; }
          break;
        case 2:
          if (IsLetter(c) || IsDigit(c) || c == '_') { token += char(c); }
          else { type = 3; state = 11; --pos; }
          break;
        case 3:
          if (c == '.') { token += char(c); state = 6; }
          else if (c == 'x' || c == 'X') { token += char(c); state = 4; }
          else { type = 4; state = 11; --pos; }
          break;
        case 4:
          if (IsHex(c)) { token += char(c); }
          else { type = 4; state = 11; --pos; }
          break;
        case 5:
          if (IsDigit(c)) { token += char(c); }
          else if (c == '.') { token += char(c); state = 6; }
          else { type = 4; state = 11; --pos; }
          break;
        case 6:
          if (IsDigit(c)) { token += char(c); }
          else if (c == 'e' || c == 'E') { token += char(c); state = 7; }
          else { type = 5; state = 11; --pos; }
          break;
        case 7:
          if ((c >= '1' && c <= '9') || c == '+' || c == '-') { token += char(c); state = 8; }
          else { type = 1; state = 11; }
          break;
        case 8:
          if (IsDigit(c)) { token += char(c); }
          else { type = 5; state = 11; --pos; }
          break;
        case 9:
        case 10: {
          const char close = state == 9 ? '"' : '\'';
          if (c == '\\') {
            const auto next = static_cast<unsigned char>(text.at(pos + 1));
            if (next == 0) { type = 1; state = 11; }
            else { token += char(Escaped(next)); ++pos; }
          } else if (c == static_cast<unsigned char>(close)) {
            type = state == 9 ? 6 : (Printed(token).size() == 1 ? 7 : 1);
            state = 11;
          } else if (c == 0) {
            type = 1; state = 11;
          } else {
            token += char(c);
          }
          break;
        }
        default: break;
      }
      // clang-format on
      ++pos;
    }
    // The line's own NUL ends a scan, but is no byte of the input.
    if (type == 2) {
      events->push_back({type, number, line.size() + 1, from + line.size(), 0, token});
      return;
    }
    const std::size_t end = pos < line.size() ? pos : line.size();
    events->push_back({type, number, start + 1, from + start, end - start, token});
    if (type == 1) return;
  }
}

}  // namespace detail

// Every event of a text, in order.
inline std::vector<Event> Events(std::string_view text) {
  std::vector<Event> events;
  std::size_t i = 0;
  std::size_t number = 1;
  const std::size_t n = text.size();
  auto at = [&](std::size_t k) { return k < n ? static_cast<unsigned char>(text[k]) : 0; };
  while (i < n) {
    if (at(i) == 0) {
      events.push_back({kEndedAtNul, number, 1, i, 0, ""});
      break;
    }
    const std::size_t from = i;
    std::string line;
    while (at(i) != '\r' && at(i) != '\n' && i < n) {
      line += text[i];
      ++i;
    }
    detail::ScanLine(line, number, from, &events);
    ++number;
    if (i == n) break;
    if (at(i) == '\r' && at(i + 1) == '\n') ++i;
    ++i;
  }
  return events;
}

// The whole report of a text.
inline std::string Report(std::string_view text) {
  std::string report;
  for (const Event& event : Events(text)) {
    if (event.type == kEndedAtNul) {
      break;
    }
    if (event.type == 2) {
      report += "end of line\n";
    } else if (event.type == 1) {
      report += "error token! '";
      report += detail::Printed(event.content);
      report += "'\n";
    } else {
      report += "tokentype = ";
      report += char('0' + event.type);
      report += ", token = ";
      report += detail::Printed(event.content);
      report += '\n';
    }
  }
  return report;
}

}  // namespace tokscan::reference
