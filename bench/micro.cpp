// Micro-benchmarks of the three stages a file goes through, each alone, with
// bytes processed so that a change to one of them can be measured by itself:
// the scan of typical lines, the load of a file, and the report writer.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/report.h"
#include "lines/tokenize.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

// Lines as they come in C code: declarations, calls, literals, comments,
// indentation.
const std::vector<std::string> kTypicalLines = {
    "#include <stdio.h>",
    "static int table_lookup(const char *name, size_t length) {",
    "    for (size_t i = 0; i < length; ++i) {",
    "        if (name[i] == '\\n') { return -1; } // stop at the line end",
    "        total += values[i] * 0x1F + 3.25e-2;",
    "    printf(\"%s: %d items\\n\", label, count);",
    "    }",
    "};",
    "",
    "/* A comment in the other style, which ends at its first slash. */",
    "extern struct record *make_record(unsigned long id, double weight);",
};

struct Buffer {
  TextBuffer b{};
  Buffer() { InitBuffer(&b); }
  ~Buffer() { FreeBuffer(&b); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

// GetNextToken over each typical line until its end.
void BM_ScanTypicalLines(benchmark::State& state) {
  std::vector<Buffer> lines(kTypicalLines.size());
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = kTypicalLines[i];
    AppendBytes(&lines[i].b, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    bytes += text.size() + 1;
  }
  Buffer token;
  std::size_t tokens = 0;
  for (auto _ : state) {
    for (const Buffer& line : lines) {
      std::size_t position = 0;
      TokenType type = TokenIdentifier;
      do {
        type = GetNextToken(&line.b, &token.b, &position);
        ++tokens;
      } while (type != TokenEndOfLine && type != TokenError);
    }
    benchmark::DoNotOptimize(token.b.data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["tokens/s"] =
      benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanTypicalLines);

void DiscardReport(void* /*context*/, const char* bytes, std::size_t count) {
  benchmark::DoNotOptimize(bytes);
  benchmark::DoNotOptimize(count);
}

// The report writer: token lines of an 8-byte identifier and line ends.
void BM_ReportTokens(benchmark::State& state) {
  static Report report;
  InitReport(&report, DiscardReport, nullptr);
  Buffer token;
  const std::string text = "identity";
  AppendBytes(&token.b, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      ReportToken(&report, TokenIdentifier, &token.b);
    }
    ReportEndOfLine(&report);
    bytes += 8 * (23 + text.size() + 1) + 12;
  }
  FlushReport(&report);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReportTokens);

}  // namespace
}  // namespace tokscan

BENCHMARK_MAIN();
