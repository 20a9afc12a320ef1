/*
 * Gathers output in a fixed buffer and hands it to a sink in batches, in the order written.
 * InitReport comes first; Reserve and Commit then fill the buffer in place, and what it still
 * holds at the end goes out only with a last FlushReport.
 */
#include "report.h"

namespace tokscan {

void InitReport(Report* report, ReportSink sink, void* context) {
  report->sink = sink;
  report->context = context;
  report->used = 0;
}

void PutAfterFlush(Report* report, const char* bytes, std::size_t count) {
  FlushReport(report);
  // The buffer is empty by now, so bytes that would fill it go straight to the sink, still in
  // order.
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
    char* const out = Reserve(report, TokenLineRoom(text.size()));
    Commit(report, out, WriteTokenLine(out, type, text, wide));
    return;
  }
  // Too long for the room: the line's fixed parts, then the text through Put.
  char* const out = Reserve(report, kPrefixRow);
  WriteTokenPrefix(out, type);
  Commit(report, out, out + kTokenPrefix.size());
  Put(report, text);
  Put(report, "\n");
}

void ReportFileHeader(Report* report, std::string_view name) {
  Put(report, "==> ");
  std::size_t run = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char* escape = nullptr;
    switch (name[i]) {
      case '\\': escape = "\\\\"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      default: continue;
    }
    // In a name of a, LF, b the LF is at i = 1: one byte goes out from run 0, then the escape, and
    // run becomes 2 for the b.
    Put(report, name.data() + run, i - run);
    Put(report, escape, 2);
    run = i + 1;
  }
  Put(report, name.data() + run, name.size() - run);
  Put(report, " <==\n");
}

void FlushReport(Report* report) {
  if (report->used > 0) {
    const std::size_t count = report->used;
    // Emptied before the call, so that a sink that throws is not sent the same bytes by a later
    // flush.
    report->used = 0;
    report->sink(report->context, report->bytes, count);
  }
}

}  // namespace tokscan
