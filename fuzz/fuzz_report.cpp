// libFuzzer target: the whole path a file's bytes take once loaded, from the
// text through line cutting and scanning to the report, written into memory.
// What each check guards is in README.md beside this file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json_lines.h"
#include "reference.h"
#include "report.h"
#include "tokenize.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define TOKSCAN_FUZZ_POISON 1
#endif
#endif

namespace {

using tokscan::TextBuffer;
using tokscan::TokenType;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

void AppendToString(void* context, const char* bytes, std::size_t count) {
  static_cast<std::string*>(context)->append(bytes, count);
}

std::string ReportOf(const TextBuffer* text) {
  std::string out;
  auto report = std::make_unique<tokscan::Report>();
  tokscan::InitReport(report.get(), AppendToString, &out);
  tokscan::TokenizeText(text, report.get());
  tokscan::FlushReport(report.get());
  return out;
}

// The JSON Lines of the text, written after `filled` bytes already waiting
// in the report's buffer, so that objects meet the buffer's end wherever
// the caller chooses.
std::string JsonLinesOf(const TextBuffer* text, std::size_t filled) {
  std::string out;
  auto report = std::make_unique<tokscan::Report>();
  tokscan::InitReport(report.get(), AppendToString, &out);
  std::memset(report->bytes, '#', filled);
  report->used = filled;
  tokscan::TokenizeTextAsJsonLines(text, report.get());
  tokscan::FlushReport(report.get());
  return out.substr(filled);
}

// Decodes the JSON Lines and holds them to the plain model's events: type,
// line, column and whole content of each.
void CheckJsonLines(const TextBuffer* text, std::string_view bytes) {
  const std::string json = JsonLinesOf(text, 0);
  std::vector<tokscan::reference::Event> decoded;
  std::string why;
  if (!tokscan::json_lines::Decode(json, &decoded, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    Fail("the JSON Lines do not decode");
  }
  if (decoded != tokscan::reference::Events(bytes)) Fail("JSON Lines differ from the plain model");
  // Room left from none to about a kilobyte: most objects of a short text
  // then take the path for objects that do not fit, at least until a flush.
  std::size_t mix = bytes.size();
  for (const char byte : bytes)
    mix = mix * 31 + static_cast<unsigned char>(byte);
  const std::size_t filled = tokscan::kReportBufferSize - mix % 1024;
  if (JsonLinesOf(text, filled) != json)
    Fail("JSON Lines differ where objects meet the buffer's end");
}

// Makes every byte of the line's block past the 16-byte chunk holding its
// NUL unreadable, so that a scan reading past the line's end is reported.
// (The run finder reads whole aligned chunks, the NUL's included.)
void GuardLine(const TextBuffer* line, bool on) {
#ifdef TOKSCAN_FUZZ_POISON
  const std::size_t chunkEnd = (line->length + 1 + 15) / 16 * 16;
  if (chunkEnd < line->capacity) {
    if (on) {
      ASAN_POISON_MEMORY_REGION(line->data + chunkEnd, line->capacity - chunkEnd);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(line->data + chunkEnd, line->capacity - chunkEnd);
    }
  }
#else
  (void)line;
  (void)on;
#endif
}

bool HoldsNul(const TextBuffer* token) {
  return tokscan::BufferStringLength(token) != token->length;
}

// Scans one line token by token and checks what holds for every token.
void CheckLine(std::string_view bytes, TextBuffer* token) {
  TextBuffer line{};
  tokscan::InitBuffer(&line);
  tokscan::AppendBytes(&line, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  GuardLine(&line, true);
  std::size_t position = 0;
  for (;;) {
    const std::size_t before = position;
    const TokenType type = tokscan::GetNextToken(&line, token, &position);
    if (type < tokscan::TokenError || type > tokscan::TokenRightBrace)
      Fail("type code out of range");
    if (position <= before) Fail("a call consumed no byte");
    if (position > line.length + 1) Fail("position past the line's NUL");
    if (token->data[token->length] != 0) Fail("token lost its terminating zero");
    if (type != tokscan::TokenString && type != tokscan::TokenChar && type != tokscan::TokenError &&
        HoldsNul(token)) {
      Fail("a NUL in a token that cannot hold one");
    }
    if (type == tokscan::TokenEndOfLine || type == tokscan::TokenError) break;
  }
  GuardLine(&line, false);
  tokscan::FreeBuffer(&line);
}

// Cuts lines the plain way and checks each.
void CheckLines(std::string_view text) {
  TextBuffer token{};
  tokscan::InitBuffer(&token);
  std::size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
      ++end;
    CheckLine(text.substr(i, end - i), &token);
    if (end == text.size()) break;
    i = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  tokscan::FreeBuffer(&token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TextBuffer text{};
  tokscan::InitBuffer(&text);
  tokscan::AppendBytes(&text, data, size);
  const std::string report = ReportOf(&text);
  if (ReportOf(&text) != report) Fail("the same text reported twice gave different bytes");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (report != tokscan::reference::Report(bytes)) Fail("report differs from the plain model");
  CheckJsonLines(&text, bytes);
  CheckLines(bytes);
  tokscan::FreeBuffer(&text);
  return 0;
}
