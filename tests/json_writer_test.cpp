#include "formats/json_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/parallel.h"
#include "formats/report.h"
#include "lines/tokenize.h"
#include "text_output.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

using namespace std::string_literals;

// The JSON Lines of a whole text, through the same path as a file's.
std::string JsonLinesOf(const std::string& text) { return OutputOf(text, Format::JsonLines); }

// The same, written after `filled` bytes already waiting in the report's
// buffer.
std::string JsonLinesAfter(const std::string& text, std::size_t filled) {
  return OutputAfter(text, Format::JsonLines, filled);
}

// A writer on its own, over a report into a string, and a token "v" for it
// to report.
struct WriterAlone {
  std::string out;
  std::unique_ptr<Report> report = std::make_unique<Report>();
  TextBuffer token{};
  JsonWriter writer{report.get()};

  WriterAlone() {
    InitReport(report.get(), AppendToString, &out);
    InitBuffer(&token);
    AppendChar(&token, 'v');
  }
  WriterAlone(const WriterAlone&) = delete;
  WriterAlone& operator=(const WriterAlone&) = delete;
  ~WriterAlone() { FreeBuffer(&token); }

  // Everything written so far.
  const std::string& Output() {
    FlushReport(report.get());
    return out;
  }
};

std::string Number(std::size_t value) { return std::to_string(value); }

// A token's object: its line, column, offset and length, type and code, and
// its content's key and value.
std::string Object(std::size_t line, std::size_t column, std::size_t offset, std::size_t length,
                   const std::string& type, int code, const std::string& field) {
  return "{\"line\":" + Number(line) + ",\"column\":" + Number(column) +
         ",\"offset\":" + Number(offset) + ",\"length\":" + Number(length) + ",\"type\":\"" + type +
         "\",\"code\":" + std::to_string(code) + "," + field + "}\n";
}

std::string Text(const std::string& escaped) { return "\"text\":\"" + escaped + "\""; }
std::string Bytes(const std::string& base64) { return "\"bytes\":\"" + base64 + "\""; }
std::string EndOfLine(std::size_t line, std::size_t column, std::size_t offset) {
  return "{\"line\":" + Number(line) + ",\"column\":" + Number(column) +
         ",\"offset\":" + Number(offset) + ",\"length\":0,\"type\":\"end of line\",\"code\":2}\n";
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// A string literal alone on line 1, as `"CONTENT"`.
Case StringCase(const char* name, const std::string& content, const std::string& field) {
  const std::size_t length = content.size() + 2;
  return {name, "\"" + content + "\"",
          Object(1, 1, 0, length, "string", 6, field) + EndOfLine(1, length + 1, length)};
}

std::vector<Case> Cases() {
  return {
      {"empty text", "", ""},
      {"an empty line", "\n", EndOfLine(1, 1, 0)},
      // Every object of a line, in full, as the format's readers see it.
      {"the objects written out", "a \"b\"\r\n'c' 1.5e x\n{\n\0\n"s,
       "{\"line\":1,\"column\":1,\"offset\":0,\"length\":1,\"type\":\"identifier\",\"code\":3,"
       "\"text\":\"a\"}\n"
       "{\"line\":1,\"column\":3,\"offset\":2,\"length\":3,\"type\":\"string\",\"code\":6,"
       "\"text\":\"b\"}\n"
       "{\"line\":1,\"column\":6,\"offset\":5,\"length\":0,\"type\":\"end of line\",\"code\":2}\n"
       "{\"line\":2,\"column\":1,\"offset\":7,\"length\":3,\"type\":\"char\",\"code\":7,"
       "\"text\":\"c\"}\n"
       "{\"line\":2,\"column\":5,\"offset\":11,\"length\":5,\"type\":\"error\",\"code\":1,"
       "\"text\":\"1.5e\"}\n"
       "{\"line\":3,\"column\":1,\"offset\":18,\"length\":1,\"type\":\"left brace\",\"code\":8,"
       "\"text\":\"{\"}\n"
       "{\"line\":3,\"column\":2,\"offset\":19,\"length\":0,\"type\":\"end of line\",\"code\":2}\n"
       "{\"line\":4,\"column\":1,\"offset\":20,\"type\":\"nul end\",\"ended\":\"NUL byte at the "
       "start of a line\"}\n"},
      {"every type", "id 42 0x1F 0 2.5e+3 \"s\" 'c' { }\n1.5e0",
       Object(1, 1, 0, 2, "identifier", 3, Text("id")) +
           Object(1, 4, 3, 2, "integer", 4, Text("42")) +
           Object(1, 7, 6, 4, "integer", 4, Text("0x1F")) +
           Object(1, 12, 11, 1, "integer", 4, Text("0")) +
           Object(1, 14, 13, 6, "float", 5, Text("2.5e+3")) +
           Object(1, 21, 20, 3, "string", 6, Text("s")) +
           Object(1, 25, 24, 3, "char", 7, Text("c")) +
           Object(1, 29, 28, 1, "left brace", 8, Text("{")) +
           Object(1, 31, 30, 1, "right brace", 9, Text("}")) + EndOfLine(1, 32, 31) +
           Object(2, 1, 32, 5, "error", 1, Text("1.5e"))},
      // A comment ends the scan, not the line: the end of line stands at the
      // line's end.
      {"a comment ends the line", "a // b",
       Object(1, 1, 0, 1, "identifier", 3, Text("a")) + EndOfLine(1, 7, 6)},
      // The report cuts this at the NUL; here all of it stays.
      StringCase("a NUL inside a string", R"(a\0b)", Text(R"(a\u0000b)")),
      StringCase("a decoded line feed", R"(x\nend of line)", Text(R"(x\nend of line)")),
      StringCase("quote and backslash", R"(\"\\)", Text(R"(\"\\)")),
      StringCase("the short escapes", R"(\b\f\n\r\t\a)", Text(R"(\b\f\n\r\t\u0007)")),
      StringCase("raw control bytes and DEL", std::string("\x01\x02\x1b\x1f\x7f ~", 7),
                 Text("\\u0001\\u0002\\u001b\\u001f\x7f ~")),
      // Its printed text, up to the NUL, is one byte: a character literal.
      {"a character literal with a NUL after its byte", R"('a\0')",
       Object(1, 1, 0, 5, "char", 7, Text(R"(a\u0000)")) + EndOfLine(1, 6, 5)},
      // The report shows this error's text as empty.
      {"a character literal of a NUL is an error that keeps it", R"('\0')",
       Object(1, 1, 0, 4, "error", 1, Text(R"(\u0000)"))},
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
       Object(1, 1, 0, 1, "identifier", 3, Text("a")) + EndOfLine(1, 2, 1) +
           Object(2, 1, 3, 1, "identifier", 3, Text("b")) + EndOfLine(2, 2, 4) +
           Object(3, 1, 5, 1, "identifier", 3, Text("c")) + EndOfLine(3, 2, 6) +
           EndOfLine(4, 1, 7) + Object(5, 1, 8, 1, "identifier", 3, Text("d")) +
           EndOfLine(5, 2, 9)},
      {"columns count bytes: after tabs", "\t\tx\t\"y\"",
       Object(1, 3, 2, 1, "identifier", 3, Text("x")) + Object(1, 5, 4, 3, "string", 6, Text("y")) +
           EndOfLine(1, 8, 7)},
      {"columns count bytes: after a multi-byte character", "\xc3\xa9 x \"\xe2\x82\xac\" y",
       Object(1, 4, 3, 1, "identifier", 3, Text("x")) +
           Object(1, 6, 5, 5, "string", 6, Text("\xe2\x82\xac")) +
           Object(1, 12, 11, 1, "identifier", 3, Text("y")) + EndOfLine(1, 13, 12)},
      // An error's span: up to the byte that stopped its scan, that byte
      // included when it is in the line.
      {"an error before a space", "1.5e x", Object(1, 1, 0, 5, "error", 1, Text("1.5e"))},
      {"an error at the line's end", "1.5e\nx",
       Object(1, 1, 0, 4, "error", 1, Text("1.5e")) +
           Object(2, 1, 5, 1, "identifier", 3, Text("x")) + EndOfLine(2, 2, 6)},
      {"a character literal of two bytes is an error", "'ab'",
       Object(1, 1, 0, 4, "error", 1, Text("ab"))},
      {"an error's text: an unterminated string", "x \"ab\\tc",
       Object(1, 1, 0, 1, "identifier", 3, Text("x")) +
           Object(1, 3, 2, 6, "error", 1, Text(R"(ab\tc)"))},
      {"an unterminated string ending in a backslash", "\"ab\\",
       Object(1, 1, 0, 4, "error", 1, Text("ab"))},
      {"an error's text that is not UTF-8", "\"\xfe",
       Object(1, 1, 0, 2, "error", 1, Bytes("/g=="))},
      {"a character literal of a two-byte character is an error", "'\xc3\xa9'",
       Object(1, 1, 0, 4, "error", 1, Text("\xc3\xa9"))},
      {"a NUL at a line's start ends the whole report", "a\n\0b\nc"s,
       Object(1, 1, 0, 1, "identifier", 3, Text("a")) + EndOfLine(1, 2, 1) +
           "{\"line\":2,\"column\":1,\"offset\":2,\"type\":\"nul end\",\"ended\":\"NUL byte at the "
           "start of a "
           "line\"}\n"},
      {"a NUL as the whole text", "\0"s,
       "{\"line\":1,\"column\":1,\"offset\":0,\"type\":\"nul end\",\"ended\":\"NUL byte at the "
       "start of a line\"}\n"},
      // The end of line stands at the line's end, past the NUL.
      {"a NUL inside a line ends that line", "a\0b\nc"s,
       Object(1, 1, 0, 1, "identifier", 3, Text("a")) + EndOfLine(1, 4, 3) +
           Object(2, 1, 4, 1, "identifier", 3, Text("c")) + EndOfLine(2, 2, 5)},
  };
}

TEST(JsonWriter, LinesAndTheirObjects) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(JsonLinesOf(c.input), c.expected) << c.name;
  }
}

// Each object the same when the report's buffer has only 0 to 400 bytes of
// room left at its start: the ways for a full buffer give the same bytes.
TEST(JsonWriter, ObjectsWhereTheyMeetTheBuffersEnd) {
  for (const Case& c : Cases()) {
    for (std::size_t room = 0; room <= 400; ++room) {
      ASSERT_EQ(JsonLinesAfter(c.input, kReportBufferSize - room), c.expected)
          << c.name << ", room " << room;
    }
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
              Object(1, 1, 0, 3, "string", 6, Bytes(base64)) + EndOfLine(1, 4, 3))
        << "byte " << b;
    const std::string pair = "\xc3" + alone;
    const std::string got = JsonLinesOf("\"" + pair + "\"");
    if (b <= 0xBF) {
      EXPECT_EQ(got, Object(1, 1, 0, 4, "string", 6, Text(pair)) + EndOfLine(1, 5, 4))
          << "byte " << b;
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
  const std::size_t string = escapedSource.size() + 2;
  const std::string identifier(kReportBufferSize * 2 + 3, 'q');
  EXPECT_EQ(JsonLinesOf("a \"" + escapedSource + "\" b"),
            Object(1, 1, 0, 1, "identifier", 3, Text("a")) +
                Object(1, 3, 2, string, "string", 6, Text(escaped)) +
                Object(1, 4 + string, 3 + string, 1, "identifier", 3, Text("b")) +
                EndOfLine(1, 5 + string, 4 + string));
  const std::size_t bytes = notUtf8.size() + 2;
  EXPECT_EQ(JsonLinesOf("\"" + notUtf8 + "\"\n" + identifier),
            Object(1, 1, 0, bytes, "string", 6, Bytes(base64)) + EndOfLine(1, bytes + 1, bytes) +
                Object(2, 1, bytes + 1, identifier.size(), "identifier", 3, Text(identifier)) +
                EndOfLine(2, identifier.size() + 1, bytes + 1 + identifier.size()));
  EXPECT_EQ(JsonLinesOf("\"" + notUtf8),
            Object(1, 1, 0, notUtf8.size() + 1, "error", 1, Bytes(base64)));

  std::string manyLines;
  std::string manyObjects;
  const std::string line = "ab \"c\\n\xc3\xa9\" \"\xff\"\n";
  for (std::size_t number = 1; number <= 5000; ++number) {
    const std::size_t at = manyLines.size();
    manyLines += line;
    manyObjects += Object(number, 1, at, 2, "identifier", 3, Text("ab")) +
                   Object(number, 4, at + 3, 7, "string", 6, Text("c\\n\xc3\xa9")) +
                   Object(number, 12, at + 11, 3, "string", 6, Bytes("/w==")) +
                   EndOfLine(number, 15, at + 14);
  }
  EXPECT_EQ(JsonLinesOf(manyLines), manyObjects);
}

TEST(JsonWriter, DecimalNumbersAtEveryWidth) {
  std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, "0"},
      {SIZE_MAX, "18446744073709551615"},
      {10000000000000000000U, "10000000000000000000"}};
  // Each power of ten, and the numbers on either side of it.
  for (std::size_t power = 10; power <= 1000000000000000000U; power *= 10) {
    for (const std::size_t value : {power - 1, power, power + 1}) {
      cases.emplace_back(value, std::to_string(value));
    }
  }
  for (const auto& [value, text] : cases) {
    std::array<char, json_detail::kDecimalRoom> out{};
    char* end = json_detail::WriteDecimal(out.data(), value);
    EXPECT_EQ(std::string(out.data(), end), text) << value;
  }
}

// Lines in any order, as a writer given pieces of a text may see them, and
// numbers as wide as they come.
TEST(JsonWriter, LineNumbersInAnyOrder) {
  WriterAlone alone;
  const std::size_t lines[] = {9, 10, 10, 99, 100, 1, 2, 1999, 2000, 7, SIZE_MAX - 1, SIZE_MAX};
  std::string expected;
  for (const std::size_t line : lines) {
    const std::size_t start = line % 1000;
    const std::size_t lineOffset = line / 2;
    alone.writer.Token(TokenIdentifier, &alone.token, Place{line, lineOffset, start, start + 1});
    alone.writer.EndOfLine(Place{line, lineOffset, start + 4, start + 4});
    expected += Object(line, start + 1, lineOffset + start, 1, "identifier", 3, Text("v")) +
                EndOfLine(line, start + 5, lineOffset + start + 4);
  }
  EXPECT_EQ(alone.Output(), expected);
}

// Offsets at the widths where their digits change, and going back, as a
// writer given pieces in turn sees them.
TEST(JsonWriter, OffsetsAtEveryWidthInAnyOrder) {
  WriterAlone alone;
  const std::size_t offsets[] = {0,        9,         9999,         10000, 10001,    19999,
                                 20000,    123456789, 10000,        5,     99999999, 100000000,
                                 99990000, 99999999,  SIZE_MAX - 2, 10007};
  std::string expected;
  for (const std::size_t offset : offsets) {
    alone.writer.Token(TokenIdentifier, &alone.token, Place{1, offset, 0, 1});
    alone.writer.EndOfLine(Place{1, offset, 1, 1});
    expected += Object(1, 1, offset, 1, "identifier", 3, Text("v")) + EndOfLine(1, 2, offset + 1);
  }
  EXPECT_EQ(alone.Output(), expected);
}

// Once told a file, every object starts with its name; a name that is not
// UTF-8 goes in base64, and one longer than the report's buffer whole.
TEST(JsonWriter, EveryObjectNamesItsFile) {
  const std::string longName(kReportBufferSize + 5, 'n');
  const struct {
    std::string name;
    std::string key;
  } files[] = {
      {"src/a.c", R"("file":"src/a.c")"},
      {"", R"("file":"")"},
      {"a \"q\"\\\n\x01\xc3\xa9.c", R"("file":"a \"q\"\\\n\u0001)"
                                    "\xc3\xa9"
                                    R"(.c")"},
      // Not UTF-8: each invalid byte as U+FFFD, and the exact bytes in base64.
      {"\xff.c", "\"file\":\"\xef\xbf\xbd.c\",\"file_bytes\":\"/y5j\""},
      {"\xe2\x82x\xc3\xa9\xc0\xaf",
       "\"file\":\"\xef\xbf\xbd\xef\xbf\xbdx\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\","
       "\"file_bytes\":\"4oJ4w6nArw==\""},
      {longName, "\"file\":\"" + longName + "\""},
  };
  for (const auto& file : files) {
    WriterAlone alone;
    alone.writer.SetFile(file.name);
    alone.writer.Token(TokenIdentifier, &alone.token, Place{3, 10, 2, 3});
    alone.writer.Token(TokenString, &alone.token, Place{3, 10, 4, 7});
    alone.writer.EndOfLine(Place{3, 10, 8, 8});
    alone.writer.EndAtNul(Place{4, 19, 0, 0});
    alone.writer.FileError("Couldn't read input file", "Is a directory");
    alone.writer.EndFile(3, true);
    alone.writer.EndFile(0, false);
    const std::string open = "{" + file.key + ",";
    EXPECT_EQ(
        alone.Output(),
        open + Object(3, 3, 12, 1, "identifier", 3, Text("v")).substr(1) + open +
            Object(3, 5, 14, 3, "string", 6, Text("v")).substr(1) + open +
            EndOfLine(3, 9, 18).substr(1) + open +
            R"("line":4,"column":1,"offset":19,"type":"nul end",)"
            R"("ended":"NUL byte at the start of a line"})"
            "\n" +
            open +
            R"("type":"unreadable","error":"Couldn't read input file","reason":"Is a directory"})"
            "\n" +
            open +
            R"("type":"file end","lines":3,"ended":"NUL byte at the start of a line"})"
            "\n" +
            open +
            R"("type":"file end","lines":0})"
            "\n")
        << file.name.substr(0, 20);
  }
}

TEST(JsonWriter, MessagesAndTheirReasons) {
  WriterAlone alone;
  ReportJsonFatal(alone.report.get(), "Out of memory");
  ReportJsonFatal(alone.report.get(), "Couldn't open input file", "No such file or directory");
  alone.writer.FileError("Couldn't open input file", "");  // no file named, no reason
  EXPECT_EQ(alone.Output(),
            "{\"type\":\"fatal\",\"fatal\":\"Out of memory\"}\n"
            "{\"type\":\"fatal\",\"fatal\":\"Couldn't open input file\","
            "\"reason\":\"No such file or directory\"}\n"
            "{\"type\":\"unreadable\",\"error\":\"Couldn't open input file\"}\n");
}

}  // namespace
}  // namespace tokscan
