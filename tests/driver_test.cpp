#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "formats/report.h"
#include "lines/line_ends.h"
#include "lines/tokenize.h"
#include "text_output.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

// The report of a whole text, through the same path as a file's.
std::string ReportOf(const std::string& text) { return OutputOf(text); }

std::string TokenLine(int type, const std::string& text) {
  return "tokentype = " + std::to_string(type) + ", token = " + text + "\n";
}

// Lines, string literals and identifiers at and around the buffers' growth
// points and at about a megabyte, each followed by a short line that must
// find no trace of it in the reused line and token buffers.
TEST(OneThreadReport, LongLinesAndTokensAroundGrowthPoints) {
  const std::vector<std::size_t> sizes = {31, 32, 33, 63, 64, 65, (std::size_t{1} << 20) + 3};
  const std::string shortLine = "z\n";
  const std::string shortReport = TokenLine(3, "z") + "end of line\n";
  for (const std::size_t n : sizes) {
    // A line of n bytes: "x x x ..." cut to n.
    std::string line;
    std::string lineReport;
    for (std::size_t i = 0; i < n; ++i) {
      line += (i % 2 == 0) ? 'x' : ' ';
      if (i % 2 == 0) lineReport += TokenLine(3, "x");
    }
    const std::string identifier(n, 'i');
    const std::string content(n, 's');
    const struct {
      const char* shape;
      std::string text;
      std::string report;
    } cases[] = {
        {"line", line + "\n" + shortLine, lineReport + "end of line\n" + shortReport},
        {"identifier", identifier + "\n" + shortLine,
         TokenLine(3, identifier) + "end of line\n" + shortReport},
        {"string literal", "\"" + content + "\"\n" + shortLine,
         TokenLine(6, content) + "end of line\n" + shortReport},
    };
    for (const auto& c : cases) {
      const std::string got = ReportOf(c.text);
      EXPECT_TRUE(got == c.report) << c.shape << " of " << n << " bytes: report of " << got.size()
                                   << " bytes, expected " << c.report.size();
    }
  }
}

// Report lines longer than the report's own buffer go out whole and in order.
TEST(OneThreadReport, TokensLongerThanTheReportBuffer) {
  const std::string big(kReportBufferSize * 2 + 5, 'q');
  EXPECT_EQ(ReportOf("a " + big + " b"),
            TokenLine(3, "a") + TokenLine(3, big) + TokenLine(3, "b") + "end of line\n");
}

// The line-end finder against a byte-at-a-time model: texts of CR, LF and
// other bytes mixed, so that CR LF pairs, lone CRs and LF CR fall on every
// offset of a chunk and across chunk edges, started at every line's start.
TEST(LineEndFinder, FindsEveryLineEndFromEveryLineStart) {
  const std::string units[] = {"\r\n", "\r", "\n", "a", "bc", "\n\r", "\r\r\n", "xyz\r"};
  std::uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    while (text.size() < 150) {
      seed = seed * 1103515245U + 12345U;
      text += units[(seed >> 16) % std::size(units)];
    }
    text.resize(static_cast<std::size_t>(100 + round % 50));
    TextBuffer buffer{};
    InitBuffer(&buffer);
    AppendBytes(&buffer, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The model: each line's start and the index of the CR or LF ending it.
    std::vector<std::size_t> starts;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i <= text.size();) {
      std::size_t end = i;
      while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
      starts.push_back(i);
      ends.push_back(end);
      if (end == text.size()) break;
      i = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    for (std::size_t first = 0; first < starts.size(); ++first) {
      LineEndFinder finder = MakeLineEndFinder(&buffer, starts[first]);
      for (std::size_t line = first; line < ends.size(); ++line) {
        ASSERT_EQ(NextLineEnd(&finder), ends[line])
            << "round " << round << " from line " << first << " at line " << line;
      }
    }
    FreeBuffer(&buffer);
  }
}

}  // namespace
}  // namespace tokscan
