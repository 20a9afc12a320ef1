/*
 * Gathers report bytes in one fixed buffer and passes them to the sink, with the slower paths that
 * the inline writers take when room runs out. Those paths empty the buffer through FlushReport
 * before writing more, so output keeps its order. InitReport must come first, and a FlushReport
 * must follow the last write, or the bytes still waiting never reach the sink.
 */
#include "formats/report.h"

#include "formats/utf8.h"

namespace tokscan {

void InitReport(Report* report, ReportSink sink, void* context) {
  report->sink = sink;
  report->context = context;
  report->used = 0;
  report->lastLine = 0;
}

void PutAfterFlush(Report* report, const char* bytes, std::size_t count) {
  FlushReport(report);
  // The flush left `used` at 0, so any count below 65536 now fits; exactly 65536 already goes
  // straight to the sink.
  if (count >= kReportBufferSize) {
    report->sink(report->context, bytes, count);
    return;
  }
  std::memcpy(report->bytes + report->used, bytes, count);
  report->used += count;
}

char* Reserve(Report* report, std::size_t count) {
  assert(count <= kReportBufferSize);
  if (!HasRoom(report, count)) {
    FlushReport(report);
  }
  return End(report);
}

void report_detail::ReportTokenTextAfterFlush(Report* report, TokenType type, std::string_view text,
                                              bool wide) {
  if (text.size() <= kLongText) {
    // At most 23 + 16384 + 1 + 16 = 16424 bytes, within Reserve's limit.
    char* const out = Reserve(report, TokenLineRoom(text.size()));
    Commit(report, out, WriteTokenLine(out, type, text, wide));
    return;
  }
  // Too long for the room: the line's fixed parts, then the text through Put.
  char* const out = Reserve(report, kPrefixRow);
  WriteTokenPrefix(out, type);
  // Commits 23 of the 24 bytes written, so the text overwrites the row's padding byte.
  Commit(report, out, out + kTokenPrefix.size());
  Put(report, text);
  Put(report, "\n");
}

void PutEscapedName(Report* report, std::string_view name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  // Runs of bytes that stand as they are go out whole, between escapes.
  std::size_t run = 0;
  for (std::size_t i = 0; i < name.size();) {
    char escape[kHexEscapeSize];
    std::string_view written;
    switch (name[i]) {
      case '\\': written = "\\\\"; break;
      case '\n': written = "\\n"; break;
      case '\r': written = "\\r"; break;
      default:
        if (const std::size_t length = ShownAsItIs(bytes + i, name.size() - i); length > 0) {
          i += length;
          continue;
        }
        WriteHexEscape(escape, bytes[i]);
        written = {escape, kHexEscapeSize};
    }
    // For a, line feed, b: the escape at index 1 sends "a", then \n as two characters, and
    // restarts the run at 2; the Put after the loop sends "b".
    Put(report, name.data() + run, i - run);
    Put(report, written);
    run = ++i;
  }
  Put(report, name.data() + run, name.size() - run);
}

void ReportFileHeader(Report* report, std::string_view name) {
  Put(report, "==> ");
  PutEscapedName(report, name);
  Put(report, " <==\n");
}

void FlushReport(Report* report) {
  if (report->used > 0) {
    const std::size_t count = report->used;
    // Cleared before the call, so that if the sink throws, a later flush does not send these bytes
    // again.
    report->used = 0;
    report->sink(report->context, report->bytes, count);
  }
}

}  // namespace tokscan
