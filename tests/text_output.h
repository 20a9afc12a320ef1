#pragma once

// The program's output of a text in memory, for the tests: through the
// facade on one thread, the program's own line loop and writers, or through
// the engine's stream into a report of the test's own; and a unit repeated,
// for the inputs.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/parallel.h"
#include "formats/report.h"
#include "input/stream.h"
#include "tokscan/text_buffer.h"
#include "tokscan/tokscan.h"

namespace tokscan {

// A report sink that appends to the std::string at `context`.
inline void AppendToString(void* context, const char* bytes, std::size_t count) {
  static_cast<std::string*>(context)->append(bytes, count);
}

// `unit` written `times` times over.
inline std::string Repeat(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += unit;
  return text;
}

// The output `fill(buffer, report)` writes for the text, put in a buffer as
// a file's load leaves it, after `filled` bytes already waiting in the
// report's buffer (which are not returned), so that report lines meet the
// buffer's end where the caller chooses.  `fill` may also look at the
// buffer once it has written.
template <class Fill>
std::string OutputThrough(std::string_view text, Fill fill, std::size_t filled = 0) {
  TextBuffer buffer{};
  InitBuffer(&buffer);
  AppendBytes(&buffer, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  report->used = filled;
  fill(&buffer, report.get());
  FlushReport(report.get());
  FreeBuffer(&buffer);
  return out.substr(filled);
}

// The whole text's output in `format` (Report or JsonLines), as the
// program prints it: the facade on one thread.
inline std::string OutputOf(std::string_view text, Format format = Format::Report) {
  return MakeReport(text, format, 1);
}

// The same after `filled` bytes already waiting in the report's buffer, as
// OutputThrough puts them: the engine's stream of the text on one thread,
// the loop the facade drives, into the test's report.
inline std::string OutputAfter(std::string_view text, Format format, std::size_t filled) {
  return OutputThrough(
      text,
      [format](const TextBuffer* buffer, Report* report) {
        MemoryText memory{buffer->data, buffer->length, 0};
        StreamOf stream(MemorySource(&memory));
        (void)ReportStream(
            &stream.stream,
            format == Format::JsonLines ? PiecesInJsonLines() : PiecesInReportFormat(), 1, report);
      },
      filled);
}

}  // namespace tokscan
