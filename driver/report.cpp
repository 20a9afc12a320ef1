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

// Put's way when the bytes do not fit: flush first; text longer than the
// buffer goes to the sink directly rather than through it.
[[gnu::noinline]] void PutAfterFlush(Report* report, const char* bytes, std::size_t count) {
  FlushReport(report);
  if (count >= kReportBufferSize) {
    report->sink(report->context, bytes, count);
    return;
  }
  std::memcpy(report->bytes + report->used, bytes, count);
  report->used += count;
}

// Appends bytes.  Kept small so that it is inlined and the copy of a fixed
// text, such as "end of line\n", is a few moves.
inline void Put(Report* report, const char* bytes, std::size_t count) {
  if (count > kReportBufferSize - report->used) {
    PutAfterFlush(report, bytes, count);
    return;
  }
  std::memcpy(report->bytes + report->used, bytes, count);
  report->used += count;
}

void Put(Report* report, std::string_view text) { Put(report, text.data(), text.size()); }

// The token's text as printed: up to its first NUL byte.
std::string_view TokenText(const TextBuffer* token) {
  return {reinterpret_cast<const char*>(token->data), BufferStringLength(token)};
}

// The same for a token of a known type, without searching where no NUL can
// be.  Only a decoded escape puts a NUL into a token, and only string and
// character literals decode escapes: every other token is whole bytes of its
// class, so its text is its whole content.  (Searching would also read back
// bytes the scanner has only just stored, which stalls.)
std::string_view PrintedText(TokenType type, const TextBuffer* token) {
  if (type == TokenString || type == TokenChar) {
    return TokenText(token);
  }
  return {reinterpret_cast<const char*>(token->data), token->length};
}

// Writes "tokentype = N, token = " for the type: the fixed text copied
// whole and its digit patched, with no formatting.
void WriteTokenPrefix(char* into, TokenType type) {
  std::memcpy(into, kTokenPrefix.data(), kTokenPrefix.size());
  into[kTypeDigitAt] = static_cast<char>('0' + type);
}

// Copies a token's text into the report.  The scanner has only just written
// those bytes, a few at a time; a wide load over several such stores waits
// for them to reach the cache, so short texts are copied a byte at a time.
void CopyText(char* into, std::string_view text) {
  constexpr std::size_t kShortText = 16;
  if (text.size() > kShortText) {
    std::memcpy(into, text.data(), text.size());
    return;
  }
  for (const char byte : text) {
    *into++ = byte;
  }
}

}  // namespace

void InitReport(Report* report, ReportSink sink, void* context) {
  report->sink = sink;
  report->context = context;
  report->used = 0;
}

void ReportToken(Report* report, TokenType type, const TextBuffer* token) {
  const std::string_view text = PrintedText(type, token);
  const std::size_t size = kTokenPrefix.size() + text.size() + 1;
  const std::size_t room = kReportBufferSize - report->used;
  if (size > room) {
    std::array<char, kTokenPrefix.size()> prefix{};
    WriteTokenPrefix(prefix.data(), type);
    Put(report, prefix.data(), prefix.size());
    Put(report, text);
    Put(report, "\n");
    return;
  }
  // The common case: the whole token line fits in the buffer.
  char* out = report->bytes + report->used;
  WriteTokenPrefix(out, type);
  CopyText(out + kTokenPrefix.size(), text);
  out[size - 1] = '\n';
  report->used += size;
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
