// Micro-benchmarks of the three stages a file goes through, each alone, with
// bytes processed so that a change to one of them can be measured by itself:
// the scan of typical lines, the load of a file, and the report writer.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "load.h"
#include "report.h"
#include "tokenize.h"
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

// LoadFile on a file of state.range(0) MiB in the page cache, with
// state.range(1) threads.
void BM_LoadFile(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  char path[] = "/tmp/tokscan-bench-load-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot make a scratch file");
    return;
  }
  const std::string chunk(1 << 20, 'x');
  for (std::size_t done = 0; done < size; done += chunk.size()) {
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      state.SkipWithError("cannot write the scratch file");
    }
  }
  ::close(fd);
  for (auto _ : state) {
    Buffer text;
    const auto threads = static_cast<std::size_t>(state.range(1));
    if (LoadFile(path, &text.b, {.threads = threads}) != LoadResult::Loaded) {
      state.SkipWithError("load failed");
    }
    benchmark::DoNotOptimize(text.b.data);
  }
  std::remove(path);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_LoadFile)
    ->ArgNames({"MiB", "threads"})
    ->Args({1, 1})
    ->ArgsProduct({{8, 16, 100}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond);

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
