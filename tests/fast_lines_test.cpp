// The line loop's masks against the scanner's states: the byte masks at
// every width against the class table, and the lines scanned from the masks
// (fast_lines.h) against the same lines scanned by stepping the states,
// token by token as GetNextToken does, in the report format and in JSON
// Lines (which shows every token's place).  The lines put every byte class
// at every position of a 64-byte block and across the blocks' boundaries.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_masks.h"
#include "engine/parallel.h"
#include "formats/json_writer.h"
#include "formats/report.h"
#include "lines/line_ends.h"
#include "lines/tokenize.h"
#include "text_output.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

using std::string_view_literals::operator""sv;

// Runs the test body at each mask width this processor runs; the best is
// chosen again afterwards.
class AtEachWidth : public ::testing::TestWithParam<MaskWidth> {
 protected:
  void SetUp() override {
    if (!UseMaskWidth(GetParam())) {
      GTEST_SKIP() << "this processor does not run this width";
    }
  }
  void TearDown() override { UseMaskWidth(BestMaskWidth()); }
};

std::string WidthName(const ::testing::TestParamInfo<MaskWidth>& info) {
  switch (info.param) {
    case MaskWidth::Words: return "Words";
    case MaskWidth::Sse2: return "Sse2";
    case MaskWidth::Avx2: return "Avx2";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Masks, AtEachWidth, ::testing::ValuesIn(kMaskWidths), WidthName);

// Every byte value at every position of a block, among bytes of several
// values.
TEST_P(AtEachWidth, MasksHoldEachByteAsTheTableClassesIt) {
  const BlockClassifier classify = ClassifierFor(GetParam());
  std::array<unsigned char, kMaskBlock> block{};
  for (int background = 0; background < 256; background += 51) {
    for (int b = 0; b < 256; ++b) {
      for (std::size_t at = 0; at < kMaskBlock; ++at) {
        block.fill(static_cast<unsigned char>(background));
        block[at] = static_cast<unsigned char>(b);
        BlockMasks expected{0, 0, 0, 0, 0, 0};
        for (std::size_t i = 0; i < kMaskBlock; ++i) {
          const std::uint64_t bit = std::uint64_t{1} << i;
          expected.identifier |= IsIdentifierByte(block[i]) ? bit : 0;
          expected.startStop |= IsStartStopByte(block[i]) ? bit : 0;
          expected.stringStop |= IsStringStopByte(block[i]) ? bit : 0;
          expected.digit |= IsDigitByte(block[i]) ? bit : 0;
          expected.hexDigit |= IsHexDigitByte(block[i]) ? bit : 0;
          expected.lineEnd |= IsLineEndByte(block[i]) ? bit : 0;
        }
        BlockMasks masks{};
        classify(block.data(), 1, &masks);
        ASSERT_EQ(masks.identifier, expected.identifier) << b << " at " << at;
        ASSERT_EQ(masks.startStop, expected.startStop) << b << " at " << at;
        ASSERT_EQ(masks.stringStop, expected.stringStop) << b << " at " << at;
        ASSERT_EQ(masks.digit, expected.digit) << b << " at " << at;
        ASSERT_EQ(masks.hexDigit, expected.hexDigit) << b << " at " << at;
        ASSERT_EQ(masks.lineEnd, expected.lineEnd) << b << " at " << at;
      }
    }
  }
}

// ---- The reference: each line copied and scanned by stepping the states ----

template <class Writer>
void ReportByStates(const TextBuffer* text, Writer* writer) {
  TextBuffer line{};
  InitBuffer(&line);
  TextBuffer token{};
  InitBuffer(&token);
  LineEndFinder finder = MakeLineEndFinder(text, 0);
  std::size_t number = 1;
  for (std::size_t i = 0; i < text->length; ++number) {
    if (text->data[i] == '\0') {
      if constexpr (NulEndWriter<Writer>) {
        writer->EndAtNul(Place{number, i, 0, 0});
      }
      break;
    }
    const std::size_t end = NextLineEnd(&finder);
    AssignBytes(&line, text->data + i, end - i);
    TokenizeLine(&line, number, i, &token, writer);
    if (end == text->length) {
      break;
    }
    i = NextLineStart(text->data, end);
  }
  FreeBuffer(&token);
  FreeBuffer(&line);
}

// The output of `scan(text, writer)` over a buffer holding the text, and
// whether the text came out of it as it went in.
template <class Writer, class Scan>
std::string OutputWith(std::string_view text, Scan scan, bool* unchanged = nullptr) {
  return OutputThrough(text, [&](TextBuffer* buffer, Report* report) {
    Writer writer{report};
    scan(buffer, &writer);
    if (unchanged != nullptr) {
      *unchanged =
          std::string_view(reinterpret_cast<const char*>(buffer->data), buffer->length) == text;
    }
  });
}

template <class Writer>
std::string OutputByStates(std::string_view text) {
  return OutputWith<Writer>(
      text, [](TextBuffer* buffer, Writer* writer) { ReportByStates(buffer, writer); });
}

// The piece loop on a text it may write, as the engine's buffers are.
template <class Writer>
std::string OutputInPlace(std::string_view text, bool* unchanged) {
  return OutputWith<Writer>(
      text,
      [](TextBuffer* buffer, Writer* writer) {
        TextBuffer line{};
        InitBuffer(&line);
        TextBuffer token{};
        InitBuffer(&token);
        (void)TokenizeText(buffer, {0, buffer->length, 1, 0}, &line, &token, writer);
        FreeBuffer(&token);
        FreeBuffer(&line);
      },
      unchanged);
}

void ExpectSameAsStates(std::string_view text) {
  const std::string report = OutputByStates<ReportWriter>(text);
  const std::string json = OutputByStates<JsonWriter>(text);
  ASSERT_EQ(OutputOf(text), report) << "text: " << ::testing::PrintToString(std::string(text));
  ASSERT_EQ(OutputOf(text, Format::JsonLines), json)
      << "text: " << ::testing::PrintToString(std::string(text));
  bool unchanged = false;
  ASSERT_EQ(OutputInPlace<ReportWriter>(text, &unchanged), report)
      << "text: " << ::testing::PrintToString(std::string(text));
  ASSERT_TRUE(unchanged);
  ASSERT_EQ(OutputInPlace<JsonWriter>(text, &unchanged), json)
      << "text: " << ::testing::PrintToString(std::string(text));
  ASSERT_TRUE(unchanged);
}

// One byte of each class the masks and the states tell apart.
constexpr std::string_view kClassBytes = "aZ_09x.eE+-\"'\\/{} \t\r\n\x80\xff#\0"sv;

// Backgrounds a byte is put into: identifier bytes, digits, hex digits, a
// string's content, a character literal's, blanks, a float and a comment;
// runs of braces and of empty string literals, which the masks report a run
// at a time.
const std::vector<std::string> kBackgrounds = {
    "abcdefghij", "1234567890", "0x1F2e3d4c", "\"plain str", "'q'",
    "   ",        "1.5e+3 ",    "a/b/",       "{}}{{{}",     "\"\"",
};

std::string Repeat(const std::string& unit, std::size_t count) {
  std::string out;
  while (out.size() < count) {
    out += unit;
  }
  out.resize(count);
  return out;
}

// Each class byte at each position from 0 to past the second block, inside
// each background: a line for each position, in one text, so that the
// lines start at every offset of a block too; with LF and with CR LF
// between them, and shifted by a first line.  The line with the byte at 0
// comes last (a NUL there ends the text's report).
TEST_P(AtEachWidth, LinesFromMasksAreTheStatesLines) {
  for (const std::string& background : kBackgrounds) {
    const std::string line = Repeat(background, 140);
    for (const char byte : kClassBytes) {
      std::string byLf;
      std::string byCrLf = "ab\n";
      for (std::size_t at = line.size(); at-- > 0;) {
        std::string text = line;
        text[at] = byte;
        byLf += text + "\n";
        byCrLf += text + "\r\n";
      }
      ExpectSameAsStates(byLf);
      ExpectSameAsStates(byCrLf + "x 1");
    }
  }
}

// What meets a block's boundary: a token from one block into the next, a CR
// at a block's last byte and its LF in the next, a NUL at a block's first
// byte, a string closed in the next block, a literal's escape at the end of
// one; at the text's end, with and without a line end.
TEST_P(AtEachWidth, BlockBoundaries) {
  const std::vector<std::string> tokens = {"identifier_long_1", "12345678",     "0x1234abcd",
                                           "\"a string\"",      "\"esc\\\"x\"", "'c'",
                                           "1.25e+7",           "{}",           "//x"};
  for (const std::string& token : tokens) {
    for (std::size_t at = 40; at < 70; ++at) {
      ExpectSameAsStates(std::string(at, ' ') + token);
      ExpectSameAsStates(std::string(at, ' ') + token + "\n");
      ExpectSameAsStates(std::string(at, ' ') + token + " z\r\n{");
    }
  }
  for (std::size_t at = 56; at < 72; ++at) {
    std::string crLf(at, 'a');
    crLf[at - 1] = '\r';
    ExpectSameAsStates(crLf + "\nb\n");
    ExpectSameAsStates(std::string(at, 'a') + std::string("\0b\nc", 4));
    ExpectSameAsStates(std::string(at, '\n') + std::string("\0b", 2));
  }
}

// Runs of lines that report only their end (empty lines, lines that begin
// with "/"), which the line loop counts and reports at once: every mix of
// LF, CR and CR LF in runs that cross the line-end finder's chunks and the
// masks' blocks, between lines with tokens and at the text's end, with and
// without a last line end; and the same text cut into two pieces at each
// line start, each piece's run ending at the piece's end.
TEST_P(AtEachWidth, RunsOfBareLines) {
  const std::vector<std::string_view> ends = {"\n"sv,     "\r"sv,      "\r\n"sv, "\n\r"sv,
                                              "\r\r\n"sv, "/\n"sv,     "/\r"sv,  "//x \"y\r\n"sv,
                                              "/*\n"sv,   "/\0\"a\n"sv};
  std::string text = "a\n";
  unsigned pick = 7;
  for (std::size_t run = 1; run < 100; run += 7) {
    for (std::size_t i = 0; i < run; ++i) {
      pick = pick * 1103515245U + 12345U;
      text += ends[(pick >> 16U) % ends.size()];
    }
    text += run % 2 == 0 ? "{x}\n" : "1";
  }
  for (const std::string_view tail : {""sv, "\n\n\r"sv, "\r\n\r"sv, "\n/"sv, "\n/x"sv}) {
    const std::string whole = text + std::string(tail);
    ExpectSameAsStates(whole);
    const std::string report = OutputByStates<ReportWriter>(whole);
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
      if (whole[cut - 1] != '\n' && (whole[cut - 1] != '\r' || whole[cut] == '\n')) {
        continue;  // not a line's start
      }
      const std::string pieces =
          OutputWith<ReportWriter>(whole, [cut](TextBuffer* buffer, ReportWriter* writer) {
            TextBuffer token{};
            InitBuffer(&token);
            std::size_t next = 0;
            (void)TokenizeText(buffer, {0, cut, 1, 0}, nullptr, &token, writer, &next);
            EXPECT_EQ(next, 1 + CountLineEnds(buffer, 0, cut)) << "cut at " << cut;
            (void)TokenizeText(buffer, {cut, buffer->length, next, 0}, nullptr, &token, writer);
            FreeBuffer(&token);
          });
      ASSERT_EQ(pieces, report) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace tokscan
