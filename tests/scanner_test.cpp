#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_loop.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"
#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

using namespace std::string_literals;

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
// token by its type's name: "identifier(x) integer(0x1F) end of line".  The
// end-of-line token is shown without text unless it has some.  Checks on
// the way that no scan goes past the line's NUL and that the token buffer
// keeps its invariant.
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
    {"", "end of line"},
    {"abc", "identifier(abc) end of line"},
    {"_x1 a_b", "identifier(_x1) identifier(a_b) end of line"},
    {"x+y", "identifier(x) identifier(y) end of line"},
    {"{}", "left brace({) right brace(}) end of line"},
    {"a{b", "identifier(a) left brace({) identifier(b) end of line"},
    {"a // b", "identifier(a) end of line"},
    {"//", "end of line"},
    {"a / b / c", "identifier(a) end of line"},
    {"a / b", "identifier(a) end of line"},  // a lone slash runs to the line's NUL
    {"/", "end of line"},
    {"a /\0/ b"s, "identifier(a) end of line"},  // a NUL inside a slash's skip is passed over
    {"ab"s + "\x80" + "cd", "identifier(ab) identifier(cd) end of line"},
    {"ab"s + "\xE9" + "cd", "identifier(ab) identifier(cd) end of line"},
    {"\xFF\x80 \t\x01;,()[].#-+=", "end of line"},
    {" \t ", "end of line"},
    {"ab\0cd"s, "identifier(ab) end of line"},  // a NUL where a token may begin ends the line
    {"x = y; // note", "identifier(x) identifier(y) end of line"},
};
INSTANTIATE_TEST_SUITE_P(Frame, ScanLine, testing::ValuesIn(kFrameCases));

// Integer and floating literals: each state's boundaries, the byte given
// back at a literal's end, and the exponent's error at the line's end and
// before another byte.
const Case kNumbersCases[] = {
    {"0", "integer(0) end of line"},
    {"00", "integer(0) integer(0) end of line"},
    {"007", "integer(0) integer(0) integer(7) end of line"},
    {"0x", "integer(0x) end of line"},
    {"0X1f", "integer(0X1f) end of line"},
    {"0xAbCdEf09", "integer(0xAbCdEf09) end of line"},
    {"0x1g", "integer(0x1) identifier(g) end of line"},
    {"0x1.5", "integer(0x1) integer(5) end of line"},
    {"0.5 0.", "float(0.5) float(0.) end of line"},
    {".5", "integer(5) end of line"},
    {"12.5 1.", "float(12.5) float(1.) end of line"},
    {"1.2.3", "float(1.2) integer(3) end of line"},
    {"1234567890", "integer(1234567890) end of line"},
    {"1e5", "integer(1) identifier(e5) end of line"},
    {"1.5e10 1.5E+3 2.e-1 1.5e+0",
     "float(1.5e10) float(1.5E+3) float(2.e-1) float(1.5e+0) end of line"},
    {"1.5e+", "float(1.5e+) end of line"},
    {"1.5e-x", "float(1.5e-) identifier(x) end of line"},
    {"1.5e+09x", "float(1.5e+09) identifier(x) end of line"},
    {"1.5e0 after", "error(1.5e)"},
    {"1.5ex", "error(1.5e)"},
    {"1.5e", "error(1.5e)"},
    {"0.E", "error(0.E)"},
    {"1.5e\xE9", "error(1.5e)"},
    {"123abc", "integer(123) identifier(abc) end of line"},
    {"-1", "integer(1) end of line"},
    {"12;", "integer(12) end of line"},
    {"9"s + "\x80" + "8", "integer(9) integer(8) end of line"},
    {"x1 0{", "identifier(x1) integer(0) left brace({) end of line"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, ScanLine, testing::ValuesIn(kNumbersCases));

// String and character literals: the escape table, the two closing rules,
// the character literal's length rule and the unterminated cases.
const Case kQuotedCases[] = {
    {R"("abc")", "string(abc) end of line"},
    {R"("")", "string() end of line"},
    {R"("\0\a\b\f\n\r\t")", R"(string(\x00\x07\x08\x0C\x0A\x0D\x09) end of line)"},
    {R"("\\ \" \' \q \v \x \1 \/")", R"(string(\ " ' q v x 1 /) end of line)"},
    {"\"\\\xE9\"", R"(string(\xE9) end of line)"},
    {R"("a\\b")", R"(string(a\b) end of line)"},
    {R"("a\0b" c)", R"(string(a\x00b) identifier(c) end of line)"},
    {R"("abc)", "error(abc)"},
    {R"("abc\)", "error(abc)"},
    {R"("ab\"c)", R"(error(ab"c))"},
    {"\"a\0b\" c"s, "error(a)"},
    {"\"a\\\0b\" c"s, "error(a)"},
    {R"("ab"b)", "string(ab) identifier(b) end of line"},
    {R"("a""b")", "string(a) string(b) end of line"},
    {R"("it's {/}" x)", "string(it's {/}) identifier(x) end of line"},
    {R"("// not a comment" x)", "string(// not a comment) identifier(x) end of line"},
    {R"('a')", "char(a) end of line"},
    {R"('\n')", R"(char(\x0A) end of line)"},
    {R"('\'')", "char(') end of line"},
    {R"('"')", R"(char(") end of line)"},
    {R"('\\')", R"(char(\) end of line)"},
    {"'\xFF'", R"(char(\xFF) end of line)"},
    {R"('' x)", "error()"},
    {R"('ab')", "error(ab)"},
    {R"('\0')", R"(error(\x00))"},
    {R"('a\0' x)", R"(char(a\x00) identifier(x) end of line)"},
    {R"('a)", "error(a)"},
    {R"('\)", "error()"},
    {R"('a'b'c')", "char(a) identifier(b) char(c) end of line"},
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
