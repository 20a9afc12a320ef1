#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_loop.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

using namespace std::string_literals;

std::string TypeName(TokenType type) {
  switch (type) {
    case TokenError: return "err";
    case TokenEndOfLine: return "eol";
    case TokenIdentifier: return "id";
    case TokenInteger: return "int";
    case TokenFloat: return "float";
    case TokenString: return "str";
    case TokenChar: return "char";
    case TokenLeftBrace: return "lbrace";
    case TokenRightBrace: return "rbrace";
  }
  return "type" + std::to_string(static_cast<int>(type));
}

// The token's whole content (every appended byte, NULs included), with bytes
// outside printable ASCII written as \xNN.
std::string Shown(const TextBuffer& token) {
  std::string shown;
  for (std::size_t i = 0; i < token.length; ++i) {
    const unsigned char byte = token.data[i];
    if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else {
      constexpr char kDigits[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xF];
    }
  }
  return shown;
}

// Scans `text` as one line, the way the driver does, and describes every
// token: "id(x) int(0x1F) eol".  The end-of-line token is shown without text
// unless it has some.  Checks on the way that no scan goes past the line's
// NUL and that the token buffer keeps its invariant.
std::string Scan(const std::string& text) {
  TextBuffer line{};
  InitBuffer(&line);
  AppendBytes(&line, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  TextBuffer token{};
  InitBuffer(&token);
  std::string description;
  std::size_t position = 0;
  for (;;) {
    const TokenType type = GetNextToken(&line, &token, &position);
    EXPECT_LE(position, line.length + 1) << "scan went past the line's NUL";
    EXPECT_EQ(token.data[token.length], 0) << "token lost its terminating zero";
    if (!description.empty()) description += ' ';
    description += TypeName(type);
    if (type != TokenEndOfLine || token.length > 0) {
      description += '(';
      description += Shown(token);
      description += ')';
    }
    if (type == TokenEndOfLine || type == TokenError) break;
  }
  FreeBuffer(&token);
  FreeBuffer(&line);
  return description;
}

struct Case {
  std::string line;
  std::string tokens;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class ScanLine : public testing::TestWithParam<Case> {};

TEST_P(ScanLine, GivesTheTokens) { EXPECT_EQ(Scan(GetParam().line), GetParam().tokens); }

// The start state, identifiers, braces, slashes and skipped bytes.
const Case kFrameCases[] = {
    {"", "eol"},
    {"abc", "id(abc) eol"},
    {"_x1 a_b", "id(_x1) id(a_b) eol"},
    {"x+y", "id(x) id(y) eol"},
    {"{}", "lbrace({) rbrace(}) eol"},
    {"a{b", "id(a) lbrace({) id(b) eol"},
    {"a // b", "id(a) eol"},
    {"//", "eol"},
    {"a / b / c", "id(a) eol"},
    {"a / b", "id(a) eol"},  // a lone slash runs to the line's NUL
    {"/", "eol"},
    {"a /\0/ b"s, "id(a) eol"},  // a NUL inside a slash's skip is passed over
    {"ab"s + "\x80" + "cd", "id(ab) id(cd) eol"},
    {"ab"s + "\xE9" + "cd", "id(ab) id(cd) eol"},
    {"\xFF\x80 \t\x01;,()[].#-+=", "eol"},
    {" \t ", "eol"},
    {"ab\0cd"s, "id(ab) eol"},  // a NUL where a token may begin ends the line
    {"x = y; // note", "id(x) id(y) eol"},
};
INSTANTIATE_TEST_SUITE_P(Frame, ScanLine, testing::ValuesIn(kFrameCases));

// Integer and floating literals: each state's boundaries, the byte given
// back at a literal's end, and the exponent's error at the line's end and
// before another byte.
const Case kNumbersCases[] = {
    {"0", "int(0) eol"},
    {"00", "int(0) int(0) eol"},
    {"007", "int(0) int(0) int(7) eol"},
    {"0x", "int(0x) eol"},
    {"0X1f", "int(0X1f) eol"},
    {"0xAbCdEf09", "int(0xAbCdEf09) eol"},
    {"0x1g", "int(0x1) id(g) eol"},
    {"0x1.5", "int(0x1) int(5) eol"},
    {"0.5 0.", "float(0.5) float(0.) eol"},
    {".5", "int(5) eol"},
    {"12.5 1.", "float(12.5) float(1.) eol"},
    {"1.2.3", "float(1.2) int(3) eol"},
    {"1234567890", "int(1234567890) eol"},
    {"1e5", "int(1) id(e5) eol"},
    {"1.5e10 1.5E+3 2.e-1 1.5e+0", "float(1.5e10) float(1.5E+3) float(2.e-1) float(1.5e+0) eol"},
    {"1.5e+", "float(1.5e+) eol"},
    {"1.5e-x", "float(1.5e-) id(x) eol"},
    {"1.5e+09x", "float(1.5e+09) id(x) eol"},
    {"1.5e0 after", "err(1.5e)"},
    {"1.5ex", "err(1.5e)"},
    {"1.5e", "err(1.5e)"},
    {"0.E", "err(0.E)"},
    {"1.5e\xE9", "err(1.5e)"},
    {"123abc", "int(123) id(abc) eol"},
    {"-1", "int(1) eol"},
    {"12;", "int(12) eol"},
    {"9"s + "\x80" + "8", "int(9) int(8) eol"},
    {"x1 0{", "id(x1) int(0) lbrace({) eol"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, ScanLine, testing::ValuesIn(kNumbersCases));

// String and character literals: the escape table, the two closing rules,
// the character literal's length rule and the unterminated cases.
const Case kQuotedCases[] = {
    {R"("abc")", "str(abc) eol"},
    {R"("")", "str() eol"},
    {R"("\0\a\b\f\n\r\t")", R"(str(\x00\x07\x08\x0C\x0A\x0D\x09) eol)"},
    {R"("\\ \" \' \q \v \x \1 \/")", R"(str(\ " ' q v x 1 /) eol)"},
    {"\"\\\xE9\"", R"(str(\xE9) eol)"},
    {R"("a\\b")", R"(str(a\b) eol)"},
    {R"("a\0b" c)", R"(str(a\x00b) id(c) eol)"},
    {R"("abc)", "err(abc)"},
    {R"("abc\)", "err(abc)"},
    {R"("ab\"c)", R"(err(ab"c))"},
    {"\"a\0b\" c"s, "err(a)"},
    {"\"a\\\0b\" c"s, "err(a)"},
    {R"("ab"b)", "str(ab) id(b) eol"},
    {R"("a""b")", "str(a) str(b) eol"},
    {R"("it's {/}" x)", "str(it's {/}) id(x) eol"},
    {R"("// not a comment" x)", "str(// not a comment) id(x) eol"},
    {R"('a')", "char(a) eol"},
    {R"('\n')", R"(char(\x0A) eol)"},
    {R"('\'')", "char(') eol"},
    {R"('"')", R"(char(") eol)"},
    {R"('\\')", R"(char(\) eol)"},
    {"'\xFF'", R"(char(\xFF) eol)"},
    {R"('' x)", "err()"},
    {R"('ab')", "err(ab)"},
    {R"('\0')", R"(err(\x00))"},
    {R"('a\0' x)", R"(char(a\x00) id(x) eol)"},
    {R"('a)", "err(a)"},
    {R"('\)", "err()"},
    {R"('a'b'c')", "char(a) id(b) char(c) eol"},
};
INSTANTIATE_TEST_SUITE_P(Quoted, ScanLine, testing::ValuesIn(kQuotedCases));

// The run finder takes the 16-byte path for long runs: at every start offset
// and run length around the chunk edges, and for every class the scanner
// uses, it must agree with the byte table.
TEST(RunLength, MatchesTheByteTable) {
  const std::uint8_t classes[] = {ClassIdentifier, ClassDigit,       ClassHexDigit,
                                  ClassStartSkip,  ClassStringPlain, ClassCharPlain};
  for (int stop = 0; stop < 256; ++stop) {
    for (const std::uint8_t cls : classes) {
      if (IsInClass(static_cast<unsigned char>(stop), cls)) continue;
      // A member of the class to fill the run with.
      int member = 0;
      while (!IsInClass(static_cast<unsigned char>(member), cls))
        ++member;
      for (std::size_t from : {0U, 1U, 7U, 15U, 16U, 17U}) {
        for (std::size_t run : {0U, 1U, 15U, 16U, 17U, 31U, 32U, 33U, 47U, 100U}) {
          TextBuffer line{};
          InitBuffer(&line);
          for (std::size_t i = 0; i < from; ++i)
            AppendChar(&line, stop);
          for (std::size_t i = 0; i < run; ++i)
            AppendChar(&line, member);
          AppendChar(&line, stop);
          AppendChar(&line, member);
          ASSERT_EQ(RunLength(line.data, from, cls), run)
              << "class " << int(cls) << " stop " << stop << " from " << from;
          FreeBuffer(&line);
        }
      }
    }
  }
  // Every byte, in every class, as a member of a long run: the vector test
  // must match the table for each.
  for (const std::uint8_t cls : classes) {
    for (int byte = 1; byte < 256; ++byte) {
      TextBuffer line{};
      InitBuffer(&line);
      for (int i = 0; i < 40; ++i)
        AppendChar(&line, byte);
      const std::size_t expected = IsInClass(static_cast<unsigned char>(byte), cls) ? 40 : 0;
      ASSERT_EQ(RunLength(line.data, 0, cls), expected) << "class " << int(cls) << " byte " << byte;
      FreeBuffer(&line);
    }
  }
}

// Every state that is not reached by the rules is the scanner's own fault.
TEST(RunScanner, StateWithoutHandlerIsAFault) {
  TextBuffer line{};
  InitBuffer(&line);
  TextBuffer token{};
  InitBuffer(&token);
  Scanner scanner{static_cast<ScanState>(42), 0, TokenEndOfLine, &line, &token, 0};
  EXPECT_THROW(RunScanner(&scanner), ScannerFault);
  FreeBuffer(&token);
  FreeBuffer(&line);
}

// Positions: each call leaves the position where the next token's scan is
// to begin, giving back the byte that ended a token.
TEST(GetNextToken, LeavesThePositionOnTheByteAfterTheToken) {
  TextBuffer line{};
  InitBuffer(&line);
  const std::string text = "ab {  c";
  AppendBytes(&line, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  TextBuffer token{};
  InitBuffer(&token);
  std::size_t position = 0;
  EXPECT_EQ(GetNextToken(&line, &token, &position), TokenIdentifier);
  EXPECT_EQ(position, 2U);  // the space, given back
  EXPECT_EQ(GetNextToken(&line, &token, &position), TokenLeftBrace);
  EXPECT_EQ(position, 4U);  // after the brace, kept
  EXPECT_EQ(GetNextToken(&line, &token, &position), TokenIdentifier);
  EXPECT_EQ(position, 7U);      // the line's NUL, given back
  EXPECT_EQ(token.length, 1U);  // emptied before each token
  FreeBuffer(&token);
  FreeBuffer(&line);
}

}  // namespace
}  // namespace tokscan
