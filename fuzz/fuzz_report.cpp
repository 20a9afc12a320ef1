// libFuzzer target: the whole path a file's bytes take once loaded, from the
// text through line cutting and scanning to the report, written into memory.
// What each check guards is in README.md beside this file.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "byte_masks.h"
#include "engine/parallel.h"
#include "formats/json_writer.h"
#include "formats/report.h"
#include "input/stream.h"
#include "json_lines.h"
#include "lines/tokenize.h"
#include "reference.h"
#include "summary/summary_writer.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"
#include "tokscan/tokscan.h"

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

std::string_view TextOf(const TextBuffer* text) {
  return {reinterpret_cast<const char*>(text->data), text->length};
}

// The text's report as the program prints it: the facade on one thread.
std::string ReportOf(const TextBuffer* text) {
  return tokscan::MakeReport(TextOf(text), tokscan::Format::Report, 1);
}

// The JSON Lines of the text the same way; or, after `filled` bytes already
// waiting in the report's buffer, so that objects meet the buffer's end
// wherever the caller chooses, the engine's stream of it on one thread (the
// loop the facade drives) into a report of its own.
std::string JsonLinesOf(const TextBuffer* text, std::size_t filled) {
  if (filled == 0) {
    return tokscan::MakeReport(TextOf(text), tokscan::Format::JsonLines, 1);
  }
  std::string out;
  auto report = std::make_unique<tokscan::Report>();
  tokscan::InitReport(report.get(), AppendToString, &out);
  std::memset(report->bytes, '#', filled);
  report->used = filled;
  tokscan::MemoryText memory{text->data, text->length, 0};
  tokscan::InputStream stream{};
  tokscan::InitStream(&stream, tokscan::MemorySource(&memory));
  (void)tokscan::ReportStream(&stream, tokscan::PiecesInJsonLines(), 1, report.get());
  tokscan::FreeStream(&stream);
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

// The several-thread plan for an input, taken from its bytes so that a
// finding replays: 2 threads, or for a quarter of the inputs 2 to 8 (each
// thread's start costs more than the rest of a run), from the first byte on;
// pieces from one byte (a line each) to 64, so that most inputs make
// several; reads from one byte, so that chunks end between a CR and its LF;
// blocks from a byte up, but no more than about 256 of them for the
// report's `reportSize` bytes; one to eight blocks a worker.
struct Plan {
  std::size_t threads;
  tokscan::ReportTuning tuning;
};

Plan PlanOf(const std::uint8_t* data, std::size_t size, std::size_t reportSize) {
  std::size_t seed = size;
  for (std::size_t i = 0; i < size && i < 8; ++i)
    seed = seed * 31 + data[i];
  constexpr std::size_t kPieceSizes[] = {1, 4, 16, 64};
  constexpr std::size_t kBlockSizes[] = {1, 7, 64, tokscan::kReportBufferSize};
  constexpr std::size_t kReadSizes[] = {1, 3, 16, 4096};
  const std::size_t threads = seed % 4 == 0 ? 2 + seed / 4 % 7 : 2;
  const std::size_t pieceSize = kPieceSizes[seed / 28 % 4];
  const std::size_t blocksPerWorker = std::size_t{1} << (seed / 112 % 4);
  const std::size_t blockSize = std::max(kBlockSizes[seed / 448 % 4], reportSize / 256);
  const std::size_t readSize = kReadSizes[seed / 1792 % 4];
  return {threads, {0, 2, pieceSize, readSize, blockSize, blocksPerWorker}};
}

template <class Writer>
std::string ParallelReportOf(const TextBuffer* text, const Plan& plan) {
  std::string out;
  auto report = std::make_unique<tokscan::Report>();
  tokscan::InitReport(report.get(), AppendToString, &out);
  tokscan::MemoryText memory{text->data, text->length, 0};
  tokscan::InputStream stream{};
  tokscan::InitStream(&stream, tokscan::MemorySource(&memory));
  if (tokscan::ReportStream(&stream, tokscan::FormatOf<Writer>(), plan.threads, report.get(),
                            plan.tuning) == tokscan::ReportOutcome::OutOfMemory) {
    Fail("out of memory");
  }
  tokscan::FreeStream(&stream);
  tokscan::FlushReport(report.get());
  return out;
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

// ---- Several inputs in one run ----

// A folder of this process's own for the inputs of a list, made once and
// removed at exit (kept apart from the statics, which are gone by then).
const std::string& ListFolder() {
  static const std::string& folder = *new std::string([] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-list-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a folder for the list");
    return pattern;
  }());
  static const bool removed = std::atexit([] { std::filesystem::remove_all(ListFolder()); }) == 0;
  (void)removed;
  return folder;
}

// The input cut into one to three parts, at places its first bytes choose.
std::vector<std::string_view> PartsOf(std::string_view bytes) {
  if (bytes.empty()) return {bytes};
  const std::size_t parts = 1 + static_cast<unsigned char>(bytes[0]) % 3;
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < parts; ++i) {
    const auto choice = static_cast<unsigned char>(bytes[i % bytes.size()]);
    cuts.push_back(bytes.size() * choice / 256);
  }
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    out.push_back(bytes.substr(from, cut - from));
    from = cut;
  }
  out.push_back(bytes.substr(from));
  return out;
}

std::string AloneOf(std::string_view part, tokscan::Format format) {
  TextBuffer text{};
  tokscan::InitBuffer(&text);
  tokscan::AppendBytes(&text, reinterpret_cast<const unsigned char*>(part.data()), part.size());
  std::string out = format == tokscan::Format::Report ? ReportOf(&text) : JsonLinesOf(&text, 0);
  tokscan::FreeBuffer(&text);
  return out;
}

// The parts as files of a list, reported in one run by the list mode (in
// the report format or JSON Lines) and by the library's older entry, each
// against every part's own output after its header: no state of one file's
// report may reach the next.
void CheckList(std::string_view bytes, tokscan::Format format, std::size_t threads) {
  const std::vector<std::string_view> parts = PartsOf(bytes);
  std::vector<std::string> paths;
  std::string expected;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    paths.push_back(ListFolder() + "/part" + std::to_string(i));
    std::ofstream(paths.back(), std::ios::binary)
        .write(parts[i].data(), static_cast<std::streamsize>(parts[i].size()));
    const std::string alone = AloneOf(parts[i], format);
    if (format == tokscan::Format::Report) {
      expected += "==> " + paths.back() + " <==\n" + alone;
      continue;
    }
    // Every object starts with the file's name (a plain one, unescaped),
    // and a file end with the lines its report covers closes the file's.
    for (std::size_t at = 0; at < alone.size();) {
      const std::size_t end = alone.find('\n', at) + 1;
      expected += "{\"file\":\"" + paths.back() + "\"," + alone.substr(at + 1, end - at - 1);
      at = end;
    }
    std::size_t lines = 0;
    bool ended = false;
    for (const tokscan::reference::Event& event : tokscan::reference::Events(parts[i])) {
      lines += event.type == tokscan::TokenEndOfLine || event.type == tokscan::TokenError ? 1 : 0;
      ended = ended || event.type == tokscan::reference::kEndedAtNul;
    }
    expected += "{\"file\":\"" + paths.back() +
                "\",\"type\":\"file end\",\"lines\":" + std::to_string(lines) +
                (ended ? ",\"ended\":\"NUL byte at the start of a line\"}\n" : "}\n");
  }
  std::string out;
  tokscan::Options options;
  options.format = format;
  options.threads = threads;
  const tokscan::ListOutcome outcome = tokscan::WriteList(
      paths, [&out](std::string_view piece) { out += piece; }, {}, options);
  if (outcome.status != tokscan::Status::Complete || outcome.failed != 0) Fail("a list failed");
  if (out != expected) Fail("a list's output differs from each input's alone");
  if (format == tokscan::Format::Report) {
    std::string library;
    tokscan::WriteFilesReport(
        paths, [&library](std::string_view piece) { library += piece; }, threads);
    if (library != expected) Fail("the library's report of a list differs from each input's alone");
  }
}

}  // namespace

// The summary, on one thread and on the plan's, against the plain model's
// events (whose report the report writer was just held to): the count of
// every type, the bytes up to a NUL end, and every identifier's count, most
// frequent first and ties in byte order.
void CheckSummary(std::string_view bytes, const Plan& plan) {
  tokscan::SummaryCounts want;
  want.bytes = bytes.size();
  std::map<std::string, std::uint64_t> identifiers;
  for (const tokscan::reference::Event& event : tokscan::reference::Events(bytes)) {
    if (event.type == tokscan::reference::kEndedAtNul) {
      want.ended = true;
      want.bytes = event.offset;
      continue;
    }
    ++want.counts[static_cast<std::size_t>(event.type)];
    if (event.type == tokscan::TokenIdentifier) ++identifiers[event.content];
  }
  std::vector<tokscan::IdentifierCount> top;
  for (const auto& [identifier, count] : identifiers)
    top.push_back({identifier, count});
  std::stable_sort(top.begin(), top.end(), tokscan::MoreFrequent);
  for (const std::size_t threads : {std::size_t{1}, plan.threads}) {
    tokscan::MemoryText memory{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                               0};
    tokscan::StreamOf input(tokscan::MemorySource(&memory));
    tokscan::IdentifierTable direct;
    tokscan::IdentifierCounting counting(threads == 1 ? tokscan::IdentifierCounting::Mode::Direct
                                                      : tokscan::IdentifierCounting::Mode::Staged,
                                         &direct);
    tokscan::SummaryCounts got;
    if (tokscan::SummarizeStream(&input.stream, &counting, threads, &got, plan.tuning) ==
        tokscan::ReportOutcome::OutOfMemory) {
      Fail("out of memory");
    }
    if (got.counts != want.counts || got.bytes != want.bytes || got.ended != want.ended) {
      Fail("the summary's counts differ from the report's");
    }
    const std::vector<tokscan::IdentifierCount> most =
        tokscan::MostFrequent(tokscan::FinishCounting(&counting), top.size() + 1, threads);
    if (most.size() != top.size()) Fail("the summary counts another number of identifiers");
    for (std::size_t i = 0; i < top.size(); ++i) {
      if (most[i].identifier != top[i].identifier || most[i].count != top[i].count) {
        Fail("the summary's most frequent identifiers differ from the report's");
      }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TextBuffer text{};
  tokscan::InitBuffer(&text);
  tokscan::AppendBytes(&text, data, size);
  const std::string report = ReportOf(&text);
  if (ReportOf(&text) != report) Fail("the same text reported twice gave different bytes");
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (report != tokscan::reference::Report(bytes)) Fail("report differs from the plain model");
  // The line loop's masks at every width this processor runs, not only the
  // one chosen for it.
  const std::string jsonLines = JsonLinesOf(&text, 0);
  for (const tokscan::MaskWidth width : tokscan::kMaskWidths) {
    if (!tokscan::UseMaskWidth(width)) continue;
    if (ReportOf(&text) != report) Fail("the report differs at another mask width");
    if (JsonLinesOf(&text, 0) != jsonLines) Fail("JSON Lines differ at another mask width");
  }
  tokscan::UseMaskWidth(tokscan::BestMaskWidth());
  CheckJsonLines(&text, bytes);
  // On several threads, in the report format or, for every other input
  // (starting threads costs most of the run), in JSON Lines, whose line
  // numbers and columns show a piece given a wrong first line.
  const Plan plan = PlanOf(data, size, report.size());
  if (size % 2 == 0) {
    if (ParallelReportOf<tokscan::ReportWriter>(&text, plan) != report) {
      Fail("the report on several threads differs from one thread's");
    }
  } else if (ParallelReportOf<tokscan::JsonWriter>(&text, plan) != JsonLinesOf(&text, 0)) {
    Fail("JSON Lines on several threads differ from one thread's");
  }
  CheckList(bytes, size % 2 == 0 ? tokscan::Format::Report : tokscan::Format::JsonLines,
            plan.threads);
  CheckLines(bytes);
  CheckSummary(bytes, plan);
  tokscan::FreeBuffer(&text);
  return 0;
}
