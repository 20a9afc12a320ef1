#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/report.h"
#include "lines/tokenize.h"
#include "scratch_folder.h"
#include "summary/summary_writer.h"
#include "text_output.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"
#include "tokscan/tokscan.h"

// Every allocation of this program through operator new goes to malloc, so
// that a test can make one of them fail on purpose (see FailAllocationsAfter).
// The whole family is replaced together, so that the sanitizer's
// allocation-type checks see one allocator.
namespace {
// Allocations that may still succeed before each one fails; negative: all succeed.
// Atomic: the engine's threads allocate too.
std::atomic<long> allocationsLeft{-1};
// Every allocation made through operator new, for tests that count them.
std::atomic<std::size_t> allocationsMade{0};

void* Allocate(std::size_t size) {
  ++allocationsMade;
  if (allocationsLeft == 0) {
    throw std::bad_alloc();
  }
  if (allocationsLeft > 0) {
    --allocationsLeft;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return AllocateOrNull(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }

namespace tokscan {
namespace {

using namespace std::string_literals;

// Lets `count` more allocations through operator new succeed, then fails
// every one until AllowAllocations.
void FailAllocationsAfter(long count) { allocationsLeft = count; }
void AllowAllocations() { allocationsLeft = -1; }

const unsigned char* BytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// ---- Lines: the line scanner against GetNextToken ----

using Tokens = std::vector<std::pair<TokenType, std::string>>;

// Every token GetNextToken gives for the line, with the token's whole content.
Tokens RecordLevelTokens(std::string_view text) {
  TextBuffer line{};
  InitBuffer(&line);
  AppendBytes(&line, BytesOf(text), text.size());
  TextBuffer token{};
  InitBuffer(&token);
  Tokens tokens;
  std::size_t position = 0;
  for (;;) {
    const TokenType type = GetNextToken(&line, &token, &position);
    tokens.emplace_back(type, std::string(reinterpret_cast<const char*>(token.data), token.length));
    if (type == TokenEndOfLine || type == TokenError) break;
  }
  FreeBuffer(&token);
  FreeBuffer(&line);
  return tokens;
}

// An event's column points into its line, `lineText`, which begins at
// `lineStart` in the text; its offset is that place in the text, and its
// span the token as written: the line's own bytes for a token that decodes
// nothing, a literal between its quotes, an end of line empty at the line's
// end.
void ExpectPlaceFits(std::string_view lineText, std::size_t lineStart, const Event& event) {
  ASSERT_GE(event.column, 1U);
  EXPECT_EQ(event.offset, lineStart + event.column - 1);
  ASSERT_LE(event.column - 1 + event.length, lineText.size()) << "a span past its line";
  const std::string_view span = lineText.substr(event.column - 1, event.length);
  switch (event.type) {
    case TokenEndOfLine:
      EXPECT_EQ(event.column, lineText.size() + 1);
      EXPECT_EQ(event.length, 0U);
      break;
    case TokenString:
    case TokenChar: {
      const char quote = event.type == TokenString ? '"' : '\'';
      ASSERT_GE(span.size(), 2U);
      EXPECT_EQ(span.front(), quote);
      EXPECT_EQ(span.back(), quote);
      break;
    }
    case TokenError:
      // At least what was taken: a literal's quote, or the bytes themselves.
      EXPECT_TRUE(span.substr(0, 1) == "\"" || span.substr(0, 1) == "'" ||
                  span.substr(0, event.text.size()) == event.text);
      break;
    default: EXPECT_EQ(span, event.text);
  }
}

Tokens LineScannerTokens(LineScanner* scanner, std::string_view line) {
  scanner->Scan(line);
  Tokens tokens;
  while (const std::optional<Event> token = scanner->Next()) {
    ExpectPlaceFits(line, 0, *token);
    tokens.emplace_back(token->type, std::string(token->text));
  }
  return tokens;
}

// Lines through every state, NUL bytes, bytes the scanner skips (CR and LF
// among them: the caller cuts the lines), and runs long enough for the
// 16-byte path.
const std::vector<std::string> kLines = {
    "",
    "abc",
    "x = 0x1F; // note",
    "if (count > 0x1F) {",
    "  c = 'x'; // note",
    "} 3.5e+2 1.5e0 after",
    "mask = 0xFF00 | 017; ratio = 3.25 * 2.5e-3 + 1e5;",
    "limit(0x1g, 6.02e23) .5 -1 0.",
    "\"abc",
    "\"col\\tcol\\n\", '\\n', \"a\\0hidden\") \"\\q\\\\\"",
    "'ab' rest",
    "'\\0' '\\",
    "'a\\0'",
    "\"ends in a backslash\\",
    "ab\0cd"s,
    "a /\0/ b"s,
    "\"a\0b\""s,
    "a / b",
    "x\r\ny\rz\n",
    "\xFF\x80 z \x7F{}}{",
    std::string(100, 'i') + " " + std::string(40, ' ') + "\"" + std::string(50, 's') + "\" " +
        std::string(33, '7') + "." + std::string(20, '0'),
    std::string(1000, '\t') + "z",
};

TEST(LineScanner, GivesGetNextTokensTokens) {
  LineScanner shared;  // also reused from line to line, after a long one
  (void)LineScannerTokens(&shared, std::string(100000, 'w'));
  for (const std::string& line : kLines) {
    const Tokens expected = RecordLevelTokens(line);
    LineScanner fresh;
    EXPECT_EQ(LineScannerTokens(&fresh, line), expected) << '"' << line << '"';
    EXPECT_EQ(LineScannerTokens(&shared, line), expected) << '"' << line << '"';
  }
}

// Columns from 1, an end of line's just past the line; the line's number
// and offset as Scan was given them.
TEST(LineScanner, PlacesAsTheCallerCountsThem) {
  LineScanner scanner;
  scanner.Scan("x = 0x1F; \"s\" 'c' { // note");
  std::vector<std::size_t> columns;
  while (const std::optional<Event> token = scanner.Next()) {
    EXPECT_EQ(token->line, 1U);
    EXPECT_EQ(token->offset, token->column - 1);
    columns.push_back(token->column);
  }
  EXPECT_EQ(columns, (std::vector<std::size_t>{1, 5, 11, 15, 19, 28}));
  scanner.Scan("  ab", 7, 100);
  const std::optional<Event> token = scanner.Next();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->line, 7U);
  EXPECT_EQ(token->column, 3U);
  EXPECT_EQ(token->offset, 102U);
  EXPECT_EQ(token->length, 2U);
  EXPECT_EQ(scanner.Next()->offset, 104U);
}

TEST(LineScanner, NothingBeforeAScanOrAfterTheLinesEnd) {
  LineScanner scanner;
  EXPECT_FALSE(scanner.Next().has_value());
  scanner.Scan("\"abc");
  const std::optional<Event> error = scanner.Next();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->type, TokenError);
  EXPECT_EQ(error->text, "abc");
  EXPECT_FALSE(scanner.Next().has_value());
  EXPECT_FALSE(scanner.Next().has_value());
  scanner.Scan("a");
  EXPECT_EQ(scanner.Next()->type, TokenIdentifier);
  EXPECT_EQ(scanner.Next()->type, TokenEndOfLine);
  EXPECT_FALSE(scanner.Next().has_value());
}

// A string's text is its whole content; a decoded "\0" is in it.
TEST(LineScanner, TokenTextIsTheWholeContent) {
  LineScanner scanner;
  scanner.Scan(R"("a\0b")");
  const std::optional<Event> token = scanner.Next();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->type, TokenString);
  EXPECT_EQ(token->text, "a\0b"s);
}

// The scanner copies its line: the caller's bytes may change or go.
TEST(LineScanner, CopiesTheLine) {
  LineScanner scanner;
  std::string line = "abc def";
  scanner.Scan(std::string_view(line).substr(0, 3));
  line = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";
  EXPECT_EQ(scanner.Next()->text, "abc");
  EXPECT_EQ(scanner.Next()->type, TokenEndOfLine);
}

TEST(LineScanner, MovesItsLine) {
  LineScanner from;
  from.Scan("a b");
  EXPECT_EQ(from.Next()->text, "a");
  LineScanner to(std::move(from));
  EXPECT_EQ(to.Next()->text, "b");
  EXPECT_FALSE(from.Next().has_value());  // NOLINT(bugprone-use-after-move): its documented state
  from.Scan("c");                         // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(from.Next()->text, "c");
  LineScanner other;
  other.Scan("d");
  to = std::move(other);
  EXPECT_EQ(to.Next()->text, "d");
}

// Each type has a name of its own (JSON Lines' tests hold the names to
// the format); a value that is no type has none.
TEST(TypeName, NamesEachTypeApart) {
  std::vector<std::string_view> names;
  for (int code = TokenError; code <= kLastTokenType; ++code) {
    const std::string_view name = TypeName(static_cast<TokenType>(code));
    EXPECT_FALSE(name.empty()) << code;
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    names.push_back(name);
  }
  EXPECT_EQ(TypeName(static_cast<TokenType>(0)), "");
  EXPECT_EQ(TypeName(static_cast<TokenType>(kLastTokenType + 1)), "");
  static_assert(TypeName(TokenLeftBrace) == "left brace");
}

// ---- Buffer ----

void ExpectInvariants(const TextBuffer* b) {
  const std::size_t multiple = b->capacity / kInitialCapacity;
  EXPECT_EQ(b->capacity % kInitialCapacity, 0U);
  EXPECT_EQ(multiple & (multiple - 1), 0U) << "capacity " << b->capacity;
  EXPECT_LT(b->length, b->capacity);
  EXPECT_TRUE(std::all_of(b->data + b->length, b->data + b->capacity,
                          [](unsigned char byte) { return byte == 0; }));
}

TEST(Buffer, HoldsTheBytesAndTheInvariant) {
  Buffer empty;
  EXPECT_EQ(empty.View(), "");
  EXPECT_EQ(empty.Record()->capacity, kInitialCapacity);
  const std::string content = "a\0b"s + std::string(100, 'c');
  Buffer buffer(content);
  EXPECT_EQ(buffer.View(), content);
  ExpectInvariants(buffer.Record());
  buffer.Append("\0z"s);
  EXPECT_EQ(buffer.View(), content + "\0z"s);
  ExpectInvariants(buffer.Record());
  buffer.Assign("short");
  EXPECT_EQ(buffer.View(), "short");
  ExpectInvariants(buffer.Record());
  buffer.Clear();
  EXPECT_EQ(buffer.View(), "");
  ExpectInvariants(buffer.Record());
}

TEST(Buffer, MovesItsBlock) {
  Buffer from("abc");
  const unsigned char* block = from.Record()->data;
  Buffer to(std::move(from));
  EXPECT_EQ(to.Record()->data, block);
  EXPECT_EQ(to.View(), "abc");
  // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is documented
  EXPECT_EQ(from.View(), "");
  EXPECT_EQ(from.Record()->data, nullptr);
  from.Clear();
  from.Append("again");
  EXPECT_EQ(from.View(), "again");
  ExpectInvariants(from.Record());
  // NOLINTEND(bugprone-use-after-move)
  to = std::move(from);  // frees to's old block: the leak checker would see it otherwise
  EXPECT_EQ(to.View(), "again");
  Buffer& self = to;
  to = std::move(self);
  EXPECT_EQ(to.View(), "again");
}

// The record works with the record-level functions.
TEST(Buffer, LendsItsRecord) {
  const Buffer line("ab {");
  Buffer token;
  std::size_t position = 0;
  EXPECT_EQ(GetNextToken(line.Record(), token.Record(), &position), TokenIdentifier);
  EXPECT_EQ(token.View(), "ab");
}

// ---- Whole texts: the scan and the report against the program's ----

// The program's report of the text, through its own line loop on one thread.
std::string ProgramReport(std::string_view text) { return OutputOf(text); }

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The text's lines, cut at CR, LF and CR LF: where each one begins.
std::vector<std::size_t> LineStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  while (at < text.size()) {
    starts.push_back(at);
    const std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) break;
    at = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
  }
  return starts;
}

// The events of ScanText written in the report's format by the test's own
// hand, checking on the way that the lines are numbered from 1 in turn, each
// ended by one end of line or error, and that each column points into its
// line at its token.
std::string ReportFromEvents(std::string_view text) {
  const std::vector<std::size_t> starts = LineStarts(text);
  std::string out;
  std::size_t line = 1;
  ScanText(text, [&](const Event& event) {
    EXPECT_EQ(event.line, line);
    if (event.type == TokenEndOfLine || event.type == TokenError) ++line;
    if (event.line <= starts.size()) {
      const std::size_t end = event.line < starts.size() ? starts[event.line] : text.size();
      std::string_view lineText = text.substr(starts[event.line - 1], end - starts[event.line - 1]);
      lineText = lineText.substr(0, lineText.find_first_of("\r\n"));
      ExpectPlaceFits(lineText, starts[event.line - 1], event);
    } else {
      ADD_FAILURE() << "line " << event.line << " of " << starts.size();
    }
    if (event.type == TokenEndOfLine) {
      EXPECT_TRUE(event.text.empty());
      out += "end of line\n";
      return;
    }
    if (event.type == TokenError) {
      out += "error token! '" + std::string(UpToNul(event.text)) + "'\n";
    } else {
      out += "tokentype = " + std::to_string(event.type) +
             ", token = " + std::string(UpToNul(event.text)) + "\n";
    }
  });
  return out;
}

// Texts beyond the fixtures: line ends of every kind, NUL bytes, a report
// line longer than the report's buffer, a view that is not NUL-terminated.
const std::vector<std::string> kTexts = {
    "",
    "\n",
    "a\r\n\r\nb",
    "x\ry\n\rz\r",
    "\0"s,
    "a\n\0b\nc"s,
    "a \0 b\n\"x\0y\" 'a\0'\n/ \0 /\n"s,
    "\"a\\nb\" '\\n' \"c\\0d\"\n\"open\n'ab'\n",
    "a " + std::string(3 * kReportBufferSize, 'q') + " b\n" + std::string(70000, '\n') + "z",
};

std::vector<std::filesystem::path> FixtureInputs() {
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(TOKSCAN_FIXTURE_DIR)) {
    if (entry.path().extension() == ".in") inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Each text's report from ScanText's events, from MakeReport at several
// thread counts and from WriteReport, against `expected`.
void ExpectReports(std::string_view text, const std::string& expected) {
  EXPECT_TRUE(ReportFromEvents(text) == expected) << "the events' report differs";
  for (const std::size_t threads : {0U, 1U, 2U, 8U}) {
    EXPECT_TRUE(MakeReport(text, threads) == expected) << threads << " threads";
  }
  std::string pieces;
  WriteReport(text, [&pieces](std::string_view bytes) { pieces += bytes; });
  EXPECT_TRUE(pieces == expected) << "WriteReport";
}

TEST(ScanText, AndTheReportMatchTheProgramOnTheFixtures) {
  const std::vector<std::filesystem::path> inputs = FixtureInputs();
  EXPECT_GE(inputs.size(), 10U);
  for (const std::filesystem::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const std::string text = ReadFile(input);
    const std::string report = ReadFile(std::filesystem::path(input).replace_extension(".out"));
    EXPECT_TRUE(ProgramReport(text) == report);
    ExpectReports(text, report);
  }
}

TEST(ScanText, AndTheReportMatchTheProgramOnMoreTexts) {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    SCOPED_TRACE("text " + std::to_string(i));
    ExpectReports(kTexts[i], ProgramReport(kTexts[i]));
  }
  // Only the view's bytes are scanned, not those after it.
  const std::string_view part = std::string_view("abc def\n").substr(0, 3);
  EXPECT_EQ(MakeReport(part), "tokentype = 3, token = abc\nend of line\n");
}

// Each event's place and span, exactly: an error's span ends after the last
// byte its scan took (the byte it stopped at, when that is in the line).
TEST(ScanText, EventsGiveTheirPlaceAndSpan) {
  struct Placed {
    TokenType type;
    std::size_t line, column, offset, length;
    bool operator==(const Placed&) const = default;
  };
  const struct {
    std::string text;
    std::vector<Placed> events;
  } cases[] = {
      {"ab 'x'\r\n  \"s\\n\" }",
       {{TokenIdentifier, 1, 1, 0, 2},
        {TokenChar, 1, 4, 3, 3},
        {TokenEndOfLine, 1, 7, 6, 0},
        {TokenString, 2, 3, 10, 5},
        {TokenRightBrace, 2, 9, 16, 1},
        {TokenEndOfLine, 2, 10, 17, 0}}},
      {"a // b\nc",
       {{TokenIdentifier, 1, 1, 0, 1},
        {TokenEndOfLine, 1, 7, 6, 0},
        {TokenIdentifier, 2, 1, 7, 1},
        {TokenEndOfLine, 2, 2, 8, 0}}},
      {"\n\n", {{TokenEndOfLine, 1, 1, 0, 0}, {TokenEndOfLine, 2, 1, 1, 0}}},
      {"1.5e x", {{TokenError, 1, 1, 0, 5}}},  // the space stopped it
      {"1.5e0", {{TokenError, 1, 1, 0, 5}}},
      {"1.5e", {{TokenError, 1, 1, 0, 4}}},  // the line's own end stopped it
      {"'ab' z", {{TokenError, 1, 1, 0, 4}}},
      {"x \"abc\nd",
       {{TokenIdentifier, 1, 1, 0, 1},
        {TokenError, 1, 3, 2, 4},
        {TokenIdentifier, 2, 1, 7, 1},
        {TokenEndOfLine, 2, 2, 8, 0}}},
      {"\"ab\\", {{TokenError, 1, 1, 0, 4}}},
      {"\"a\0b\""s, {{TokenError, 1, 1, 0, 3}}},  // a NUL inside the line stopped it
  };
  for (const auto& c : cases) {
    std::vector<Placed> got;
    ScanText(c.text, [&got](const Event& e) {
      got.push_back({e.type, e.line, e.column, e.offset, e.length});
    });
    EXPECT_TRUE(got == c.events) << '"' << c.text << '"';
  }
}

// A text large enough to be cut into pieces and shared out: the report on
// several threads is the program's on one.
TEST(MakeReport, OnSeveralThreadsEqualsOneThread) {
  std::string text;
  for (std::size_t i = 0; text.size() < (std::size_t{3} << 20); ++i) {
    text += "int x" + std::to_string(i) + " = 0x1F; \"s\\n\" 'c' 1.5e+3 {}\r\n";
  }
  const std::string expected = ProgramReport(text);
  for (const std::size_t threads : {3U, 4U}) {
    EXPECT_TRUE(MakeReport(text, threads) == expected) << threads << " threads";
  }
  // A count past kMaxThreads is kMaxThreads: no division by a count that
  // wrapped, no vector too long.
  for (const std::size_t threads : {(std::size_t{1} << 48) + 1, SIZE_MAX}) {
    EXPECT_TRUE(MakeReport(text, threads) == expected) << threads << " threads";
    const std::vector<std::string_view> none;
    EXPECT_EQ(WriteFilesReport(
                  none, [](std::string_view) {}, threads),
              0U);
  }
}

// ---- Exceptions leak nothing (the sanitizer build's leak checker would see it) ----

// A text whose scan grows the text, line and token buffers and whose report
// needs several flushes and many allocations of a string.
std::string LargeText() {
  std::string text = std::string(200000, 'i') + " \"" + std::string(100000, 's') + "\"\n";
  for (int i = 0; i < 5000; ++i) {
    text += "word 123 { \"x\" }\n";
  }
  return text;
}

TEST(Exceptions, FromTheCallbackPassThrough) {
  const std::string text = LargeText();
  std::size_t events = 0;
  ScanText(text, [&events](const Event& /*event*/) { ++events; });
  for (const std::size_t throwAt : {std::size_t{0}, std::size_t{1}, events / 2, events - 1}) {
    std::size_t seen = 0;
    EXPECT_THROW(ScanText(text,
                          [&](const Event& /*event*/) {
                            if (seen++ == throwAt) throw std::runtime_error("stop");
                          }),
                 std::runtime_error)
        << "at event " << throwAt;
  }
}

TEST(Exceptions, FromTheSinkPassThrough) {
  const std::string text = LargeText();
  for (const int throwAt : {0, 3}) {
    int pieces = 0;
    EXPECT_THROW(WriteReport(text,
                             [&](std::string_view /*bytes*/) {
                               if (pieces++ == throwAt) throw std::runtime_error("stop");
                             }),
                 std::runtime_error);
  }
}

// Every allocation MakeReport makes through operator new (the report's
// buffer, the string's growth) fails in turn, mid-scan for most.
TEST(Exceptions, OutOfMemoryPassesThrough) {
  const std::string text = LargeText();
  const std::string expected = ProgramReport(text);
  std::string report;
  long failures = 0;
  for (long allowed = 0; allowed < 1000; ++allowed) {
    FailAllocationsAfter(allowed);
    try {
      report = MakeReport(text);
      AllowAllocations();
      break;
    } catch (const std::bad_alloc&) {
      AllowAllocations();
      ++failures;
    }
  }
  EXPECT_GE(failures, 4);  // the report's buffer, then growths of the string at flushes
  EXPECT_TRUE(report == expected);
}

// A piece takes its staged table from its thread's spares, where the
// written ones go back first.  Memory that runs out as the spares grow for
// them leaves every table there still (the piece is then reported again):
// none is lost, and no empty pointer is left among them.
TEST(Exceptions, TakingAStagedTableWithoutMemoryLosesNone) {
  ThreadTables tables;
  for (int i = 0; i < 3; ++i) {
    TakeStaged(&tables);
    CommitStaged(&tables);
  }
  ASSERT_EQ(tables.pending.size(), 3U);
  ASSERT_LT(tables.spare.capacity(), 3U);  // taking them back needs more
  for (const auto& staged : tables.pending) {
    staged->written = true;
  }
  FailAllocationsAfter(0);
  bool failed = false;
  try {
    TakeStaged(&tables);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  AllowAllocations();
  EXPECT_TRUE(failed);
  std::size_t held = 0;
  for (const auto* list : {&tables.pending, &tables.spare}) {
    held += static_cast<std::size_t>(
        std::ranges::count_if(*list, [](const auto& staged) { return staged != nullptr; }));
  }
  EXPECT_EQ(held, 3U);
  EXPECT_EQ(tables.pending.size() + tables.spare.size(), 3U);
  // With memory again, the next piece takes one of them.
  const StagedTable* const next = TakeStaged(&tables);
  EXPECT_TRUE(tables.pending.empty());
  EXPECT_EQ(tables.spare.size(), 3U);
  EXPECT_EQ(next, tables.spare.back().get());
}

// ---- Callbacks: functions, and stopping early ----

std::size_t functionEvents = 0;
void CountEvent(const Event& /*event*/) { ++functionEvents; }

std::string functionReport;
void AppendBytes(std::string_view bytes) { functionReport += bytes; }

// Counts the events up to the first end of line, and stops there.
bool UntilEndOfLine(const Event& event) {
  ++functionEvents;
  return event.type != TokenEndOfLine;
}

TEST(ScanText, TakesAFunction) {
  functionEvents = 0;
  ScanText("a b\nc\n", CountEvent);
  EXPECT_EQ(functionEvents, 5U);
  functionEvents = 0;
  ScanText("a b\nc\n", &CountEvent);
  EXPECT_EQ(functionEvents, 5U);
  functionEvents = 0;
  ScanText("a b\nc\n", UntilEndOfLine);
  // a, b and the first end of line: the second line is never scanned
  EXPECT_EQ(functionEvents, 3U);
}

TEST(WriteReport, TakesAFunction) {
  functionReport.clear();
  WriteReport("a b\n", AppendBytes);
  EXPECT_EQ(functionReport, ProgramReport("a b\n"));
}

// The events ScanText gives, with their texts copied.
struct SeenEvent {
  TokenType type;
  std::string text;
  std::size_t line;
  std::size_t column;
  bool operator==(const SeenEvent&) const = default;
};

SeenEvent Seen(const Event& event) {
  return {event.type, std::string(event.text), event.line, event.column};
}

std::vector<SeenEvent> ScannedEvents(std::string_view text) {
  std::vector<SeenEvent> events;
  ScanText(text, [&events](const Event& event) { events.push_back(Seen(event)); });
  return events;
}

// A callback that returns false gets no event after that one, and ScanText
// returns normally; one that returns true throughout sees them all.
TEST(ScanText, StopsWhenTheCallbackReturnsFalse) {
  const std::string text = LargeText();
  const std::vector<SeenEvent> all = ScannedEvents(text);
  ASSERT_GT(all.size(), 3U);
  for (const std::size_t stopAt :
       {std::size_t{0}, std::size_t{1}, all.size() / 2, all.size() - 1}) {
    std::vector<SeenEvent> seen;
    ScanText(text, [&](const Event& event) {
      seen.push_back(Seen(event));
      return seen.size() <= stopAt;
    });
    const std::vector<SeenEvent> first(all.begin(),
                                       all.begin() + static_cast<std::ptrdiff_t>(stopAt + 1));
    EXPECT_TRUE(seen == first) << "stopped at " << stopAt;
  }
  std::size_t count = 0;
  ScanText(text, [&count](const Event& /*event*/) { return ++count > 0; });
  EXPECT_EQ(count, all.size());
}

// A sink that returns false gets no more bytes, also from several threads;
// what it got is the report's start.
TEST(WriteReport, StopsWhenTheSinkReturnsFalse) {
  std::string text;
  while (text.size() < (std::size_t{3} << 20)) {
    text += "word 123 { \"x\" }\n";
  }
  const std::string expected = ProgramReport(text);
  for (const std::size_t threads : {1U, 4U}) {
    for (const int stopAt : {0, 2}) {
      std::string got;
      int pieces = 0;
      WriteReport(
          text,
          [&](std::string_view bytes) {
            got += bytes;
            return pieces++ < stopAt;
          },
          threads);
      EXPECT_EQ(pieces, stopAt + 1) << threads << " threads";
      EXPECT_LT(got.size(), expected.size());
      EXPECT_TRUE(expected.starts_with(got)) << threads << " threads";
    }
  }
}

// ---- Events: the pull interface ----

static_assert(std::ranges::input_range<EventRange>);
static_assert(std::input_iterator<EventRange::Iterator>);
static_assert(std::sentinel_for<std::default_sentinel_t, EventRange::Iterator>);
static_assert(std::same_as<std::iter_reference_t<EventRange::Iterator>, const Event&>);

std::vector<SeenEvent> PulledEvents(std::string_view text) {
  std::vector<SeenEvent> events;
  for (const Event& event : Events(text)) {
    events.push_back(Seen(event));
  }
  return events;
}

TEST(Events, AreScanTextsEvents) {
  for (const std::filesystem::path& input : FixtureInputs()) {
    const std::string text = ReadFile(input);
    EXPECT_TRUE(PulledEvents(text) == ScannedEvents(text)) << input.filename();
  }
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    EXPECT_TRUE(PulledEvents(kTexts[i]) == ScannedEvents(kTexts[i])) << "text " << i;
  }
  EXPECT_TRUE(PulledEvents("").empty());
  EXPECT_TRUE(PulledEvents("\0a\n"s).empty());
}

TEST(Events, WorkWithRangeAlgorithms) {
  const std::string text = "a \"s\" 1\n{ 'c' \"t\"\n\"open\n";
  EXPECT_EQ(std::ranges::count_if(Events(text),
                                  [](const Event& event) { return event.type == TokenString; }),
            2);
  EventRange events = Events(text);
  const auto error =
      std::ranges::find_if(events, [](const Event& e) { return e.type == TokenError; });
  ASSERT_NE(error, events.end());
  EXPECT_EQ(error->text, "open");
  EXPECT_EQ(error->line, 3U);
  EXPECT_EQ(error->column, 1U);
}

// One pass: begin() gives the current event, and the range keeps its
// place when it is moved.
TEST(Events, AreOnePassAndMoveWithTheirIterators) {
  EventRange events = Events("a b\nc\n");
  auto it = events.begin();
  EXPECT_EQ(it->text, "a");
  ++it;
  EXPECT_EQ(events.begin()->text, "b");
  EventRange moved = std::move(events);
  EXPECT_EQ(it->text, "b");
  it++;
  EXPECT_EQ(it->type, TokenEndOfLine);
  EXPECT_EQ(moved.begin()->type, TokenEndOfLine);
  EXPECT_TRUE(events.begin() == events.end());  // NOLINT(bugprone-use-after-move): documented empty
  EXPECT_TRUE(EventRange::Iterator() == std::default_sentinel);
  std::size_t left = 0;
  for (; it != moved.end(); ++it) {
    ++left;
  }
  EXPECT_EQ(left, 3U);  // the end of line, c, end of line
}

// The range holds one line's events at a time: over many lines, past the
// first, its vectors need no more memory.
TEST(Events, HoldOneLineAtATime) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "word 123 { \"x\" }\n";
  }
  EventRange events = Events(text);
  auto it = events.begin();
  for (int i = 0; i < 10; ++i) {
    ++it;
  }
  const std::size_t before = allocationsMade;
  std::size_t count = 10;
  for (; it != events.end(); ++it) {
    ++count;
  }
  EXPECT_EQ(count, 20000U * 6);
  EXPECT_EQ(allocationsMade, before);
}

// ---- Either output format, and how a scan ended ----

// The fixtures, the texts above and one large enough to be shared out
// among threads.
std::vector<std::string> FormatTexts() {
  std::vector<std::string> texts = kTexts;
  for (const std::filesystem::path& input : FixtureInputs()) {
    texts.push_back(ReadFile(input));
  }
  std::string large;
  for (std::size_t i = 0; large.size() < (std::size_t{3} << 20); ++i) {
    large += "x" + std::to_string(i) + " \"s\\n\" '\xff' 1.5e+3 {}\r\n";
  }
  texts.push_back(std::move(large));
  return texts;
}

TEST(MakeReport, InEachFormatIsTheProgramsOutput) {
  for (const std::string& text : FormatTexts()) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string report = ProgramReport(text);
    const std::string jsonLines = OutputOf(text, Format::JsonLines);
    for (const std::size_t threads : {1U, 2U, 4U}) {
      EXPECT_TRUE(MakeReport(text, Format::Report, threads) == report) << threads << " threads";
      EXPECT_TRUE(MakeReport(text, Format::JsonLines, threads) == jsonLines)
          << threads << " threads";
    }
    std::string pieces;
    WriteReport(text, Format::JsonLines, [&pieces](std::string_view bytes) { pieces += bytes; });
    EXPECT_TRUE(pieces == jsonLines) << "WriteReport";
  }
}

TEST(ScanTextToEnd, SaysWhereANulAtALineStartEndedTheScan) {
  struct Case {
    std::string text;
    ScanEnd end;
  };
  const std::vector<Case> cases = {
      {"", {false, 0}},
      {"a\nb", {false, 0}},
      {"a \0 b\n"s, {false, 0}},
      {"\0"s, {true, 1}},
      {"a\n\0b\nc"s, {true, 2}},
      {"\"open\n\r\n\0"s, {true, 3}},
      {"a\r\n\r\n\0"s, {true, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> events;
    std::vector<std::string> eventsToEnd;
    auto into = [](std::vector<std::string>* list) {
      return [list](const Event& event) {
        list->push_back(std::to_string(event.type) + ":" + std::to_string(event.line) + ":" +
                        std::string(event.text));
      };
    };
    ScanText(c.text, into(&events));
    const ScanEnd end = ScanTextToEnd(c.text, into(&eventsToEnd));
    EXPECT_EQ(end.nulAtLineStart, c.end.nulAtLineStart);
    EXPECT_EQ(end.nulLine, c.end.nulLine);
    EXPECT_EQ(eventsToEnd, events);
  }
}

}  // namespace
}  // namespace tokscan
