#include "report.h"

#include <array>
#include <cstring>

namespace tokscan {
namespace {

constexpr std::string_view kTokenPrefix = "tokentype = 0, token = ";
constexpr std::size_t kTypeDigitAt = kTokenPrefix.find('0');
constexpr std::string_view kEndOfLine = "end of line\n";
constexpr std::string_view kErrorPrefix = "error token! '";
constexpr std::string_view kErrorSuffix = "'\n";

// Appends bytes, flushing first when they do not fit; text longer than the
// buffer goes to the sink directly rather than through it.
void Put(Report* report, const char* bytes, std::size_t count) {
  if (count > kReportBufferSize - report->used) {
    FlushReport(report);
    if (count >= kReportBufferSize) {
      report->sink(report->context, bytes, count);
      return;
    }
  }
  std::memcpy(report->bytes + report->used, bytes, count);
  report->used += count;
}

void Put(Report* report, std::string_view text) { Put(report, text.data(), text.size()); }

// The token's text as printed: up to its first NUL byte.
std::string_view TokenText(const TextBuffer* token) {
  return {reinterpret_cast<const char*>(token->data), BufferStringLength(token)};
}

}  // namespace

void InitReport(Report* report, ReportSink sink, void* context) {
  report->sink = sink;
  report->context = context;
  report->used = 0;
}

void ReportToken(Report* report, TokenType type, const TextBuffer* token) {
  std::array<char, kTokenPrefix.size()> prefix{};
  kTokenPrefix.copy(prefix.data(), prefix.size());
  prefix[kTypeDigitAt] = static_cast<char>('0' + type);
  Put(report, prefix.data(), prefix.size());
  Put(report, TokenText(token));
  Put(report, "\n");
}

void ReportEndOfLine(Report* report) { Put(report, kEndOfLine); }

void ReportErrorToken(Report* report, const TextBuffer* token) {
  Put(report, kErrorPrefix);
  Put(report, TokenText(token));
  Put(report, kErrorSuffix);
}

void ReportText(Report* report, std::string_view text) { Put(report, text); }

void FlushReport(Report* report) {
  if (report->used > 0) {
    const std::size_t count = report->used;
    report->used = 0;
    report->sink(report->context, report->bytes, count);
  }
}

}  // namespace tokscan
