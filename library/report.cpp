#include "report.h"

namespace tokscan {

void InitReport(Report* report, ReportSink sink, void* context) {
  report->sink = sink;
  report->context = context;
  report->used = 0;
}

void PutAfterFlush(Report* report, const char* bytes, std::size_t count) {
  FlushReport(report);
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
  char* const out = Reserve(report, kTokenPrefix.size());
  WriteTokenPrefix(out, type);
  Commit(report, out, out + kTokenPrefix.size());
  Put(report, text);
  Put(report, "\n");
}

void FlushReport(Report* report) {
  if (report->used > 0) {
    const std::size_t count = report->used;
    report->used = 0;
    report->sink(report->context, report->bytes, count);
  }
}

}  // namespace tokscan
