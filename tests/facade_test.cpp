// The facade's one shape: each Input kind in each format on one thread and
// on eight, against the program's own output of the same file, and the
// Outcome of every entry where an input fails, ends at a NUL or is stopped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "formats/report.h"
#include "options.h"
#include "run.h"
#include "scratch_folder.h"
#include "summary.h"
#include "text_output.h"
#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

// The program's standard output for the file at `path` in `format`.
std::string ProgramOutput(const std::string& path, Format format, std::size_t threads) {
  std::string out;
  const auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  const bool json = format == Format::JsonLines || format == Format::SummaryJsonLines;
  if (format == Format::Report || format == Format::JsonLines) {
    (void)ReportOneFile(path.c_str(), json ? OutputFormat::Jsonl : OutputFormat::Report, threads,
                        report.get());
  } else {
    CommandLine options;
    options.path = path.c_str();
    options.format = json ? OutputFormat::Jsonl : OutputFormat::Report;
    options.summary = true;
    options.top = 3;
    (void)SummarizeOneFile(options, threads, report.get());
  }
  FlushReport(report.get());
  return out;
}

// What Write gives for the file at `path` read as `kind`.
std::string WriteOutput(const std::string& path, Input::Kind kind, Format format,
                        std::size_t threads, Outcome* outcome) {
  const std::string text = ReadFile(path);
  Options options;
  options.format = format;
  options.threads = threads;
  options.top = 3;
  options.name = path;
  std::string out;
  const auto sink = [&out](std::string_view bytes) { out.append(bytes); };
  switch (kind) {
    case Input::Kind::Text: *outcome = Write(Input::Text(text), sink, options); break;
    case Input::Kind::Path: *outcome = Write(Input::Path(path), sink, options); break;
    case Input::Kind::Descriptor: {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      *outcome = Write(Input::Descriptor(fd), sink, options);
      ::close(fd);
    }
  }
  return out;
}

TEST(Write, EachInputInEachFormatIsTheProgramsOutput) {
  const ScratchFolder folder;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(TOKSCAN_FIXTURE_DIR)) {
    if (entry.path().extension() == ".in") {
      paths.push_back(entry.path().string());
    }
  }
  // Large enough that eight threads share it out.
  paths.push_back(folder.Write("large.c", Repeat("int x1 = 0x1F; /* c */ s = \"a\\n\";\n", 90000)));
  paths.push_back(folder.Write("nul.c", std::string_view("a b\n\0c\n", 7)));
  for (const std::string& path : paths) {
    for (const Input::Kind kind : {Input::Kind::Text, Input::Kind::Descriptor, Input::Kind::Path}) {
      for (const Format format :
           {Format::Report, Format::JsonLines, Format::Summary, Format::SummaryJsonLines}) {
        for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
          SCOPED_TRACE(path + " kind " + std::to_string(static_cast<int>(kind)) + " format " +
                       std::to_string(static_cast<int>(format)) + " threads " +
                       std::to_string(threads));
          Outcome outcome;
          EXPECT_TRUE(WriteOutput(path, kind, format, threads, &outcome) ==
                      ProgramOutput(path, format, threads));
          if (outcome.status == Status::Complete && threads == 1) {  // ranges read line ends twice
            EXPECT_EQ(outcome.bytesRead, std::filesystem::file_size(path));
          }
        }
      }
    }
  }
}

// Each entry over one input, its events, bytes or summary dropped.
enum class Entry { Scan, Write, Summarize };

Outcome RunEntry(Entry entry, const Input& input, const Options& options) {
  Summary summary;
  switch (entry) {
    case Entry::Scan:
      return Scan(
          input, [](const Event&) {}, options);
    case Entry::Write:
      return Write(
          input, [](std::string_view) {}, options);
    case Entry::Summarize: return Summarize(input, &summary, options);
  }
  return {};
}

TEST(Outcome, SaysHowEachEntryEnded) {
  const ScratchFolder folder;
  const std::string_view nulText("a\nb\n\0c\n", 7);
  const std::string nul = folder.Write("nul.c", nulText);
  const std::string missing = folder.Path("missing.c");
  const std::string inside = folder.Path("");
  std::atomic<bool> raised{true};
  Options stopped;
  stopped.stop = &raised;
  const std::string withNul("a\0b", 3);
  struct Case {
    Input input;
    const Options* options;
    Status status;
    int error;
    std::uint64_t nulLine;
  };
  const Options plain;
  const std::vector<Case> cases = {
      {Input::Path(missing), &plain, Status::OpenFailed, ENOENT, 0},
      {Input::Path(withNul), &plain, Status::OpenFailed, EINVAL, 0},
      {Input::Path(inside), &plain, Status::ReadFailed, EISDIR, 0},
      {Input::Path(nul), &plain, Status::EndedAtNul, 0, 3},
      {Input::Text(nulText), &plain, Status::EndedAtNul, 0, 3},
      {Input::Text("a b\n"), &stopped, Status::Stopped, ECANCELED, 0},
      {Input::Path(nul), &stopped, Status::Stopped, ECANCELED, 0},
  };
  for (const Entry entry : {Entry::Scan, Entry::Write, Entry::Summarize}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(entry)) + " " + std::string(test.input.bytes));
      const Outcome outcome = RunEntry(entry, test.input, *test.options);
      EXPECT_EQ(outcome.status, test.status);
      EXPECT_EQ(outcome.error, test.error);
      // The report formats' line is not known to Write yet.
      EXPECT_EQ(outcome.nulLine, entry == Entry::Write ? 0 : test.nulLine);
    }
  }
}

// The caller's poll, and its counter of bytes read.
TEST(Options, ThePollMayStopAndTheCounterCounts) {
  std::atomic<std::uint64_t> read{5};
  Options options;
  options.bytesRead = &read;
  options.poll = {[](void*) { return false; }, nullptr};
  EXPECT_EQ(Scan(
                Input::Text("a b\n"), [](const Event&) {}, options)
                .status,
            Status::Stopped);
  options.poll = {};
  const Outcome outcome = Scan(
      Input::Text("a b\n"), [](const Event&) {}, options);
  EXPECT_EQ(outcome.status, Status::Complete);
  EXPECT_EQ(outcome.bytesRead, 4U);
  EXPECT_EQ(read.load(), 9U);
}

// A callback's false stops the entry with no error.
TEST(Outcome, ACallbacksFalseIsStopped) {
  const Outcome outcome = Scan(Input::Text("a b\n"), [](const Event&) { return false; });
  EXPECT_EQ(outcome.status, Status::Stopped);
  EXPECT_EQ(outcome.error, 0);
}

std::size_t functionEvents = 0;
void CountEvent(const Event& /*event*/) { ++functionEvents; }

struct EventCounter {
  std::size_t events = 0;
  bool operator()(const Event& /*event*/) { return ++events < 2; }
};

// FunctionRef takes a function by name or by address, and a functor by
// lvalue, which it calls where it stands.
TEST(FunctionRef, TakesFunctionsAndFunctorsWhereTheyStand) {
  EventCounter counter;
  EXPECT_EQ(Scan(Input::Text("a b c\n"), counter).status, Status::Stopped);
  EXPECT_EQ(counter.events, 2U);
  ScanText("a b\n", CountEvent);
  ScanText("a b\n", &CountEvent);
  EXPECT_EQ(functionEvents, 6U);
  EXPECT_FALSE(FunctionRef<bool(const Event&)>());
}

}  // namespace
}  // namespace tokscan
