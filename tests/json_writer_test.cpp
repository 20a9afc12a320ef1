#include "json_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report.h"
#include "text_output.h"
#include "tokenize.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

// The JSON Lines of a whole text, through the same path as a file's.
std::string JsonLinesOf(const std::string& text) { return OutputOf(text, TokenizeTextAsJsonLines); }

std::string Object(int line, int column, const std::string& type, int code,
                   const std::string& field) {
  return "{\"line\":" + std::to_string(line) + ",\"column\":" + std::to_string(column) +
         ",\"type\":\"" + type + "\",\"code\":" + std::to_string(code) + "," + field + "}\n";
}

std::string Text(const std::string& escaped) { return "\"text\":\"" + escaped + "\""; }
std::string Bytes(const std::string& base64) { return "\"bytes\":\"" + base64 + "\""; }
std::string EndOfLine(int line) {
  return "{\"line\":" + std::to_string(line) + ",\"type\":\"end of line\",\"code\":2}\n";
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// A string literal alone on line 1, as `"CONTENT"`.
Case StringCase(const char* name, const std::string& content, const std::string& field) {
  return {name, "\"" + content + "\"", Object(1, 1, "string", 6, field) + EndOfLine(1)};
}

std::vector<Case> Cases() {
  return {
      {"empty text", "", ""},
      {"an empty line", "\n", EndOfLine(1)},
      {"every type", "id 42 0x1F 0 2.5e+3 \"s\" 'c' { }\n1.5e0",
       Object(1, 1, "identifier", 3, Text("id")) + Object(1, 4, "integer", 4, Text("42")) +
           Object(1, 7, "integer", 4, Text("0x1F")) + Object(1, 12, "integer", 4, Text("0")) +
           Object(1, 14, "float", 5, Text("2.5e+3")) + Object(1, 21, "string", 6, Text("s")) +
           Object(1, 25, "char", 7, Text("c")) + Object(1, 29, "left brace", 8, Text("{")) +
           Object(1, 31, "right brace", 9, Text("}")) + EndOfLine(1) +
           Object(2, 1, "error", 1, Text("1.5e"))},
      {"a comment ends the line", "a // b",
       Object(1, 1, "identifier", 3, Text("a")) + EndOfLine(1)},
      // The report cuts this at the NUL; here all of it stays.
      StringCase("a NUL inside a string", R"(a\0b)", Text(R"(a\u0000b)")),
      StringCase("a decoded line feed", R"(x\nend of line)", Text(R"(x\nend of line)")),
      StringCase("quote and backslash", R"(\"\\)", Text(R"(\"\\)")),
      StringCase("the short escapes", R"(\b\f\n\r\t\a)", Text(R"(\b\f\n\r\t\u0007)")),
      StringCase("raw control bytes and DEL", std::string("\x01\x02\x1b\x1f\x7f ~", 7),
                 Text("\\u0001\\u0002\\u001b\\u001f\x7f ~")),
      // Its printed text, up to the NUL, is one byte: a character literal.
      {"a character literal with a NUL after its byte", R"('a\0')",
       Object(1, 1, "char", 7, Text(R"(a\u0000)")) + EndOfLine(1)},
      // The report shows this error's text as empty.
      {"a character literal of a NUL is an error that keeps it", R"('\0')",
       Object(1, 1, "error", 1, Text(R"(\u0000)"))},
      StringCase("two-byte UTF-8 at both ends", "\xc2\x80 \xdf\xbf", Text("\xc2\x80 \xdf\xbf")),
      StringCase("three-byte UTF-8 at the ends and around the surrogates",
                 "\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf",
                 Text("\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf")),
      StringCase("four-byte UTF-8 up to U+10FFFF", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
                 Text("\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf")),
      StringCase("a lone continuation byte", "\x80", Bytes("gA==")),
      StringCase("overlong two bytes (C0)", "\xc0\x80", Bytes("wIA=")),
      StringCase("overlong two bytes (C1)", "\xc1\xbf", Bytes("wb8=")),
      StringCase("overlong three bytes", "\xe0\x9f\xbf", Bytes("4J+/")),
      StringCase("a surrogate", "\xed\xa0\x80", Bytes("7aCA")),
      StringCase("overlong four bytes", "\xf0\x8f\xbf\xbf", Bytes("8I+/vw==")),
      StringCase("past U+10FFFF", "\xf4\x90\x80\x80", Bytes("9JCAgA==")),
      StringCase("a lead byte past F4", "\xf5\x80\x80\x80", Bytes("9YCAgA==")),
      StringCase("a sequence cut short by the end", "ab\xe2\x82", Bytes("YWLigg==")),
      StringCase("a sequence cut short by ASCII", "\xe2\x82z", Bytes("4oJ6")),
      StringCase("a sequence cut short by a NUL", "\xc3\\0", Bytes("wwA=")),
      StringCase("valid then not valid", "\xc3\xa9\xff", Bytes("w6n/")),
      {"CR LF, CR and LF each end one line; LF CR is two", "a\r\nb\rc\n\rd\r\n",
       Object(1, 1, "identifier", 3, Text("a")) + EndOfLine(1) +
           Object(2, 1, "identifier", 3, Text("b")) + EndOfLine(2) +
           Object(3, 1, "identifier", 3, Text("c")) + EndOfLine(3) + EndOfLine(4) +
           Object(5, 1, "identifier", 3, Text("d")) + EndOfLine(5)},
      {"columns count bytes: after tabs", "\t\tx\t\"y\"",
       Object(1, 3, "identifier", 3, Text("x")) + Object(1, 5, "string", 6, Text("y")) +
           EndOfLine(1)},
      {"columns count bytes: after a multi-byte character", "\xc3\xa9 x \"\xe2\x82\xac\" y",
       Object(1, 4, "identifier", 3, Text("x")) + Object(1, 6, "string", 6, Text("\xe2\x82\xac")) +
           Object(1, 12, "identifier", 3, Text("y")) + EndOfLine(1)},
      {"an error's text: an unterminated string", "x \"ab\\tc",
       Object(1, 1, "identifier", 3, Text("x")) + Object(1, 3, "error", 1, Text(R"(ab\tc)"))},
      {"an error's text that is not UTF-8", "\"\xfe", Object(1, 1, "error", 1, Bytes("/g=="))},
      {"a character literal of two bytes is an error", "'\xc3\xa9'",
       Object(1, 1, "error", 1, Text("\xc3\xa9"))},
      {"a NUL at a line's start ends the whole report", std::string("a\n\0b\nc", 6),
       Object(1, 1, "identifier", 3, Text("a")) + EndOfLine(1)},
      {"a NUL inside a line ends that line", std::string("a\0b\nc", 5),
       Object(1, 1, "identifier", 3, Text("a")) + EndOfLine(1) +
           Object(2, 1, "identifier", 3, Text("c")) + EndOfLine(2)},
  };
}

TEST(JsonWriter, LinesAndTheirObjects) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(JsonLinesOf(c.input), c.expected) << c.name;
  }
}

// Each byte from 0x80 to 0xFF alone in a string is not UTF-8; as the second
// byte after C3 it is valid exactly from 0x80 to 0xBF.
TEST(JsonWriter, EveryHighByteAloneAndAfterALeadByte) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t b = 0x80; b <= 0xFF; ++b) {
    const std::string alone(1, static_cast<char>(b));
    // One byte b: its top six bits, then its low two bits shifted up.
    const std::string base64 = {kAlphabet[b >> 2], kAlphabet[(b & 3) << 4], '=', '='};
    EXPECT_EQ(JsonLinesOf("\"" + alone + "\""),
              Object(1, 1, "string", 6, Bytes(base64)) + EndOfLine(1))
        << "byte " << b;
    const std::string pair = "\xc3" + alone;
    const std::string got = JsonLinesOf("\"" + pair + "\"");
    if (b <= 0xBF) {
      EXPECT_EQ(got, Object(1, 1, "string", 6, Text(pair)) + EndOfLine(1)) << "byte " << b;
    } else {
      EXPECT_NE(got.find("\"bytes\":\"w"), std::string::npos) << "byte " << b << ": " << got;
    }
  }
}

// Objects longer than the report's buffer, and many objects crossing its
// flushes, go out whole and in order.
TEST(JsonWriter, TextLongerThanTheReportBuffer) {
  const std::size_t n = kReportBufferSize / 2 + 7;  // escapes double it, at least
  std::string escapedSource;
  std::string escaped;
  std::string notUtf8;
  std::string base64;
  for (std::size_t i = 0; i < n; ++i) {
    escapedSource += "\xc3\xa9\\\"\\n";
    escaped += "\xc3\xa9\\\"\\n";
    notUtf8 += "\xff\xfe\xfd";
    base64 += "//79";
  }
  const std::string identifier(kReportBufferSize * 2 + 3, 'q');
  EXPECT_EQ(
      JsonLinesOf("a \"" + escapedSource + "\" b"),
      Object(1, 1, "identifier", 3, Text("a")) + Object(1, 3, "string", 6, Text(escaped)) +
          Object(1, static_cast<int>(4 + escapedSource.size() + 2), "identifier", 3, Text("b")) +
          EndOfLine(1));
  EXPECT_EQ(JsonLinesOf("\"" + notUtf8 + "\"\n" + identifier),
            Object(1, 1, "string", 6, Bytes(base64)) + EndOfLine(1) +
                Object(2, 1, "identifier", 3, Text(identifier)) + EndOfLine(2));
  EXPECT_EQ(JsonLinesOf("\"" + notUtf8), Object(1, 1, "error", 1, Bytes(base64)));

  std::string manyLines;
  std::string manyObjects;
  for (int line = 1; line <= 5000; ++line) {
    manyLines += "ab \"c\\n\xc3\xa9\" \"\xff\"\n";
    manyObjects += Object(line, 1, "identifier", 3, Text("ab")) +
                   Object(line, 4, "string", 6, Text("c\\n\xc3\xa9")) +
                   Object(line, 12, "string", 6, Bytes("/w==")) + EndOfLine(line);
  }
  EXPECT_EQ(JsonLinesOf(manyLines), manyObjects);
}

TEST(JsonWriter, DecimalNumbersAtEveryWidth) {
  const struct {
    std::size_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {909, "909"},
      {1000, "1000"},
      {12345, "12345"},
      {9999999, "9999999"},
      {10000000000000000000U, "10000000000000000000"},
      {SIZE_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    std::array<char, json_detail::kDecimalRoom> out{};
    char* end = json_detail::WriteDecimal(out.data(), c.value);
    EXPECT_EQ(std::string(out.data(), end), c.text) << c.value;
  }
}

// Lines in any order, as a writer given pieces of a text may see them, and
// numbers as wide as they come.
TEST(JsonWriter, LineNumbersInAnyOrder) {
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  TextBuffer token{};
  InitBuffer(&token);
  AppendChar(&token, 'v');
  JsonWriter writer{report.get()};
  const std::size_t lines[] = {9, 10, 10, 99, 100, 1, 2, 1999, 2000, 7, SIZE_MAX - 1, SIZE_MAX};
  std::string expected;
  for (const std::size_t line : lines) {
    writer.Token(TokenIdentifier, &token, Place{line, 0, line % 1000, line % 1000 + 1});
    writer.EndOfLine(Place{line, 0, 0, 0});
    expected += "{\"line\":" + std::to_string(line) +
                ",\"column\":" + std::to_string(line % 1000 + 1) +
                ",\"type\":\"identifier\",\"code\":3,\"text\":\"v\"}\n" +
                "{\"line\":" + std::to_string(line) + ",\"type\":\"end of line\",\"code\":2}\n";
  }
  FlushReport(report.get());
  FreeBuffer(&token);
  EXPECT_EQ(out, expected);
}

TEST(JsonWriter, FatalMessageWithoutItsLineFeed) {
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  ReportJsonFatal(report.get(), "Out of memory\n");
  ReportJsonFatal(report.get(), "Internal error: undefined state in GetNextToken\n");
  FlushReport(report.get());
  EXPECT_EQ(out,
            "{\"fatal\":\"Out of memory\"}\n"
            "{\"fatal\":\"Internal error: undefined state in GetNextToken\"}\n");
}

}  // namespace
}  // namespace tokscan
