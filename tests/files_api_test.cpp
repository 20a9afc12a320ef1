// The library's scan and report of a list of files, against ScanText and
// MakeReport of each file's bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_folder.h"
#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

using namespace std::string_literals;

// The fixtures, a file large enough to be shared among threads (if asked
// for), a NUL at a line's start, a name with a line feed and one starting
// "--", and files that cannot be opened or read.
std::vector<std::string> MixedList(const ScratchFolder& folder, bool withLarge) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(TOKSCAN_FIXTURE_DIR)) {
    if (entry.path().extension() == ".in") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  if (withLarge) {
    std::string large;
    for (std::size_t i = 0; large.size() < (std::size_t{3} << 20); ++i) {
      large += "int x" + std::to_string(i) + " = 0x1F; \"s\\n\" 'c' 1.5e+3 {}\r\n";
    }
    paths.push_back(folder.Write("large", large));
  }
  paths.push_back(folder.Write("nul", "a\n\0b\n"s));
  paths.push_back(folder.Write("line\nfeed", "x\n"));
  paths.push_back(folder.Write("--dashes", "y\n"));
  paths.push_back(folder.Path("missing"));
  paths.emplace_back();
  std::filesystem::create_directory(folder.Path("folder"));
  paths.push_back(folder.Path("folder"));
  return paths;
}

bool Opens(const std::string& path) {
  return !path.empty() && std::filesystem::is_regular_file(path);
}

// What WriteFilesReport must give: each file's header, then its report or
// the message for a file that gives none.
std::string ExpectedReport(const std::vector<std::string>& paths) {
  std::string expected;
  for (const std::string& path : paths) {
    std::string header = path;
    for (std::size_t at = 0; (at = header.find('\n', at)) != std::string::npos; at += 2) {
      header.replace(at, 1, "\\n");
    }
    expected += "==> " + header + " <==\n";
    if (Opens(path)) {
      expected += MakeReport(ReadFile(path));
    } else if (std::filesystem::is_directory(path)) {
      expected += "Couldn't read input file\n";
    } else {
      expected += "Couldn't open input file\n";
    }
  }
  return expected;
}

TEST(WriteFilesReport, IsEachFilesReportAfterItsHeader) {
  const ScratchFolder folder;
  const std::vector<std::string> paths = MixedList(folder, true);
  const std::string expected = ExpectedReport(paths);
  // 3 and 8 share the list among workers.
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    std::string report;
    EXPECT_EQ(WriteFilesReport(
                  paths, [&report](std::string_view bytes) { report += bytes; }, threads),
              3U);
    EXPECT_TRUE(report == expected) << threads << " threads";
  }
}

// Each file's events are ScanText's of its bytes, in list order, and each
// file ends once, with how.
TEST(ScanFiles, GivesEachFilesEventsAndHowItEnded) {
  const ScratchFolder folder;
  const std::vector<std::string> paths = MixedList(folder, false);
  std::vector<std::string> seen(paths.size());
  std::vector<FileEnd> ends;
  ScanFiles(
      paths,
      [&](const ListedFile& file, const Event& event) {
        EXPECT_EQ(file.index, ends.size());
        EXPECT_EQ(file.path, paths[file.index]);
        seen[file.index] += std::to_string(event.type) + ":" + std::to_string(event.line) + ":" +
                            std::to_string(event.column) + ":" + std::string(event.text) + "\n";
      },
      [&](const ListedFile& file, const FileEnd& end) {
        EXPECT_EQ(file.index, ends.size());
        ends.push_back(end);
      });
  ASSERT_EQ(ends.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    std::string expected;
    if (Opens(paths[i])) {
      const std::string text = ReadFile(paths[i]);
      ScanText(text, [&expected](const Event& event) {
        expected += std::to_string(event.type) + ":" + std::to_string(event.line) + ":" +
                    std::to_string(event.column) + ":" + std::string(event.text) + "\n";
      });
      EXPECT_EQ(ends[i].error, 0);
    }
    EXPECT_TRUE(seen[i] == expected);
  }
  const std::size_t last = paths.size() - 1;
  EXPECT_EQ(ends[last - 3].outcome, FileOutcome::Complete);    // --dashes
  EXPECT_EQ(ends[last - 4].outcome, FileOutcome::Complete);    // line feed
  EXPECT_EQ(ends[last - 5].outcome, FileOutcome::EndedAtNul);  // nul
  EXPECT_EQ(ends[last - 2].outcome, FileOutcome::OpenFailed);  // missing
  EXPECT_EQ(ends[last - 2].error, ENOENT);
  EXPECT_EQ(ends[last - 1].outcome, FileOutcome::OpenFailed);  // the empty path
  EXPECT_EQ(ends[last - 1].error, ENOENT);
  EXPECT_EQ(ends[last].outcome, FileOutcome::ReadFailed);  // folder
  EXPECT_EQ(ends[last].error, EISDIR);
}

// A path with a NUL byte in it names no file, even where the part before
// the NUL does.
TEST(ScanFiles, APathWithANulOpensNothing) {
  const ScratchFolder folder;
  const std::vector<std::string> paths = {folder.Write("a", "a\n") + "\0b"s};
  FileEnd got{};
  ScanFiles(
      paths, [](const ListedFile&, const Event&) { ADD_FAILURE(); },
      [&got](const ListedFile&, const FileEnd& end) { got = end; });
  EXPECT_EQ(got.outcome, FileOutcome::OpenFailed);
  EXPECT_EQ(got.error, EINVAL);
}

// The paths of the names in the folder, each made as it is read, as a
// std::string returned by value: nothing holds it once it has been read.
struct MadePaths {
  const ScratchFolder* folder;
  const std::vector<std::string>* names;

  struct Iterator {
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    const MadePaths* paths = nullptr;
    std::size_t at = 0;

    std::string operator*() const { return paths->folder->Path((*paths->names)[at]); }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    void operator++(int) { ++at; }
    bool operator==(const Iterator& other) const { return at == other.at; }
  };

  [[nodiscard]] Iterator begin() const { return {this, 0}; }
  [[nodiscard]] Iterator end() const { return {this, names->size()}; }
};

std::string collected;  // NOLINT: the plain functions' sink below
void CollectBytes(std::string_view bytes) { collected += bytes; }
std::string seen;  // NOLINT: the plain functions' record below: each event's text, each file's end
void NoteEvent(const ListedFile& /*file*/, const Event& event) { seen += event.text; }
void NoteEnd(const ListedFile& file, const FileEnd& end) {
  seen += end.outcome == FileOutcome::Complete ? " end " : " failed ";
  seen += std::to_string(file.index);
}

// Paths as any range of things that convert to std::string_view, also
// one made on the fly; callbacks as plain functions.
TEST(Paths, AnyRangeAndPlainFunctions) {
  const ScratchFolder folder;
  const std::string a = folder.Write("a", "a\n");
  const std::string b = folder.Write("b", "b\n");
  const std::string expected = ExpectedReport({a, b});
  collected.clear();
  const std::vector<const char*> pointers = {a.c_str(), b.c_str()};
  EXPECT_EQ(WriteFilesReport(pointers, CollectBytes), 0U);
  EXPECT_EQ(collected, expected);
  collected.clear();
  const std::vector<std::string> names = {"a", "b"};
  EXPECT_EQ(WriteFilesReport(MadePaths{&folder, &names}, CollectBytes), 0U);
  EXPECT_EQ(collected, expected);
  seen.clear();
  ScanFiles(pointers, NoteEvent, NoteEnd);
  EXPECT_EQ(seen, "a end 0b end 1");
}

TEST(ScanFiles, AnExceptionFromACallbackPassesThrough) {
  const ScratchFolder folder;
  const std::vector<std::string> paths = {folder.Write("a", "a b c\n"), folder.Write("b", "d\n")};
  EXPECT_THROW(ScanFiles(
                   paths,
                   [](const ListedFile& file, const Event& /*event*/) {
                     if (file.index == 1) throw std::runtime_error("stop");
                   },
                   [](const ListedFile&, const FileEnd&) {}),
               std::runtime_error);
  EXPECT_THROW(WriteFilesReport(paths, [](std::string_view) { throw std::runtime_error("stop"); }),
               std::runtime_error);
}

// A sink that stops, or throws, while a worker waits on a FIFO that nobody
// opens: the call returns (or throws) at once, on every thread count; the
// same for a summary's callback, after the second file.
TEST(WriteFilesReport, AStopReachesAWorkerWaitingOnAFifo) {
  const ScratchFolder folder;
  const std::string fifo = folder.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string lines(200000, 'a');
  const std::vector<std::string> paths = {folder.Write("a", "a b c\n"),
                                          folder.Write("big", lines + "\n"), fifo,
                                          folder.Write("b", "d\n")};
  for (const std::size_t threads :
       {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{64}}) {
    std::size_t calls = 0;
    (void)WriteFilesReport(
        paths, [&calls](std::string_view /*bytes*/) { return ++calls < 2; }, threads);
    EXPECT_EQ(calls, 2U) << threads << " threads";
    EXPECT_THROW(WriteFilesReport(
                     paths, [](std::string_view) { throw std::runtime_error("stop"); }, threads),
                 std::runtime_error)
        << threads << " threads";
    calls = 0;
    const FilesSummary summary = SummarizeFiles(
        paths, [&calls](const ListedFile&, const FileEnd&, const Summary&) { return ++calls < 2; },
        0, threads);
    EXPECT_EQ(calls, 2U) << threads << " threads";
    EXPECT_EQ(summary.files, 2U) << threads << " threads";
    EXPECT_THROW(SummarizeFiles(
                     paths,
                     [](const ListedFile& file, const FileEnd&, const Summary&) {
                       if (file.index == 1) throw std::runtime_error("stop");
                     },
                     0, threads),
                 std::runtime_error)
        << threads << " threads";
  }
}

// A caller's poll stops a summary waiting on a FIFO that nobody opens,
// of one file and of a list (whose file before it is told), on every
// thread count.
TEST(SummarizeFiles, TheCallersPollStopsAWaitOnAFifo) {
  const ScratchFolder folder;
  const std::string fifo = folder.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> paths = {folder.Write("a", "a b c\n"), fifo,
                                          folder.Write("b", "d\n")};
  struct Calls {
    std::size_t count = 0;
    static bool Poll(void* self) { return ++static_cast<Calls*>(self)->count < 3; }
  };
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    Calls calls;
    std::vector<std::size_t> told;
    const FilesSummary total =
        SummarizeFiles(paths,
                       [&told](const ListedFile& file, const FileEnd&, const Summary&) {
                         told.push_back(file.index);
                       },
                       0, threads, {Calls::Poll, &calls});
    EXPECT_TRUE(total.stopped) << threads << " threads";
    EXPECT_EQ(calls.count, 3U) << threads << " threads";
    EXPECT_EQ(told, std::vector<std::size_t>{0}) << threads << " threads";

    Calls single;
    Summary summary;
    const StreamResult result =
        SummarizeFile(fifo.c_str(), &summary, 0, threads, {Calls::Poll, &single});
    EXPECT_EQ(result.end, StreamEnd::ReadFailed) << threads << " threads";
    EXPECT_EQ(result.error, ECANCELED) << threads << " threads";
    EXPECT_EQ(single.count, 3U) << threads << " threads";
  }
}

}  // namespace
}  // namespace tokscan
