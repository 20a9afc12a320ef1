#pragma once

#include <cstddef>
#include <string_view>

#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// Where the report's bytes go when its buffer is flushed.  A sink delivers
// all `count` bytes or does not return (the standard-output sink ends the
// process on a failed write).
using ReportSink = void (*)(void* context, const char* bytes, std::size_t count);

inline constexpr std::size_t kReportBufferSize = std::size_t{1} << 16;

// The report being written: report lines collect in a fixed-size buffer and
// leave through the sink in large writes, so memory does not grow with the
// report.
struct Report {
  ReportSink sink;                // takes the buffered bytes
  void* context;                  // passed to the sink
  std::size_t used;               // bytes waiting in `bytes`
  char bytes[kReportBufferSize];  // the buffer
};

void InitReport(Report* report, ReportSink sink, void* context);

// "tokentype = %d, token = %s\n": the code in decimal and the token's text up
// to its first NUL byte; every other byte goes out unchanged.
void ReportToken(Report* report, TokenType type, const TextBuffer* token);

// "end of line\n"
void ReportEndOfLine(Report* report);

// "error token! '%s'\n" with the text collected before the error.
void ReportErrorToken(Report* report, const TextBuffer* token);

// Any other text, such as a fatal message, in its place after what was reported.
void ReportText(Report* report, std::string_view text);

// Hands every buffered byte to the sink.
void FlushReport(Report* report);

}  // namespace tokscan
