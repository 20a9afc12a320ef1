// The list entries: WriteList is the program's --each output in every
// format, and the hooks tell each file in list order.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "formats/report.h"
#include "many_files.h"
#include "options.h"
#include "scratch_folder.h"
#include "text_output.h"
#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

// Both sides of each comparison use this one value: ListOptions for the library's run and
// ProgramOutput for the program's. Changed on one side only, it could make the summaries differ.
constexpr std::size_t kTop = 2;

// The program's standard output for `tokscan --each PATHS...` in `format`.
std::string ProgramOutput(const std::vector<std::string>& paths, Format format,
                          std::size_t threads) {
  CommandLine options;
  options.each = true;
  // The program splits a Format into two settings, its syntax and whether it sums up:
  // SummaryJsonLines becomes Jsonl with `summary` true, Summary becomes Report with `summary`
  // true.
  options.format = format == Format::JsonLines || format == Format::SummaryJsonLines
                       ? OutputFormat::Jsonl
                       : OutputFormat::Report;
  options.summary = format == Format::Summary || format == Format::SummaryJsonLines;
  options.top = options.summary ? kTop : 0;
  for (const std::string& path : paths) {
    // c_str() points into the strings of `paths`, which must stay unchanged until ReportManyFiles
    // returns.
    options.files.push_back(path.c_str());
  }
  std::string out;
  const auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  (void)ReportManyFiles(options, threads, report.get(), nullptr);
  // The report buffers its bytes, so `out` may lack the end of the output until this flush.
  FlushReport(report.get());
  return out;
}

// Sets `top` in every format, where ProgramOutput sets it for summaries only. Equal outputs in the
// other two formats therefore also show that `top` changes nothing there.
Options ListOptions(Format format, std::size_t threads) {
  Options options;
  options.format = format;
  options.threads = threads;
  options.top = kTop;
  return options;
}

// A list with every kind of entry that fails or ends early, between files
// that read whole; the statuses each gives.
struct BadList {
  // The files live in this member's folder, so a test keeps its BadList for as long as it uses
  // `paths`.
  ScratchFolder folder;
  std::vector<std::string> paths;
  // Runs parallel to `paths`: entry i holds the status and errno value expected of path i.
  std::vector<std::tuple<Status, int>> ends;

  BadList() {
    // Path("") names the folder itself, which opens but fails on reading with EISDIR. The name
    // with \xff\xfe is not UTF-8. The NUL file needs its explicit length of 7, as a plain C string
    // would end after "a b\n". The unclosed string in b.c is an error within the text, so that
    // file still ends as Complete.
    paths = {folder.Write("a.c", "int a = 1;\n"),
             folder.Path("missing"),
             folder.Path(""),
             folder.Write("\xff\xfe.c", "x y\n"),
             folder.Write("nul.c", std::string_view("a b\n\0c\n", 7)),
             folder.Write("b.c", "\"open\n")};
    ends = {{Status::Complete, 0}, {Status::OpenFailed, ENOENT}, {Status::ReadFailed, EISDIR},
            {Status::Complete, 0}, {Status::EndedAtNul, 0},      {Status::Complete, 0}};
  }
};

constexpr Format kFormats[] = {Format::Report, Format::JsonLines, Format::Summary,
                               Format::SummaryJsonLines};
// One thread, and more threads than BadList's six paths.
constexpr std::size_t kThreads[] = {1, 8};

TEST(WriteList, IsTheProgramsEachOutputInEveryFormat) {
  const BadList list;
  for (const Format format : kFormats) {
    for (const std::size_t threads : kThreads) {
      SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)) + " threads " +
                   std::to_string(threads));
      std::string out;
      const ListOutcome outcome = WriteList(
          list.paths, [&out](std::string_view bytes) { out.append(bytes); }, {},
          ListOptions(format, threads));
      EXPECT_EQ(out, ProgramOutput(list.paths, format, threads));
      const bool summary = format == Format::Summary || format == Format::SummaryJsonLines;
      // Equality alone would also hold for two empty outputs, so this looks for text that must be
      // there.
      EXPECT_NE(out.find(summary ? "total" : "Couldn't read input file"), std::string::npos);
      EXPECT_EQ(outcome.status, Status::Complete);
      EXPECT_EQ(outcome.files, list.paths.size());
      // The missing file and the folder fail; the file that ended at a NUL doesn't count as
      // failed.
      EXPECT_EQ(outcome.failed, 2U);
    }
  }
}

// The program's output without a summary's total: what a stopped list gives.
std::string WithoutTotal(std::string out, Format format) {
  if (format == Format::SummaryJsonLines) {
    // Cuts from the total's object to the end of the output, so the total must be there: erase
    // throws when find gives npos.
    out.erase(out.find("{\"type\":\"total\""));
  } else if (format == Format::Summary) {
    // Goes back from " total\n" to the newline before it and cuts just after that: "a\n  5
    // total\n" becomes "a\n". With no earlier newline, npos + 1 wraps to 0 and everything goes.
    out.erase(out.rfind('\n', out.find(" total\n")) + 1);
  }
  return out;
}

// A caller's check for Options::poll: false once `stop` is raised, and
// whether every call came on the thread that made it.
struct StopPoll {
  std::atomic<bool>* stop;
  // Taken when the struct is built, so it must be built on the thread that then calls WriteList.
  std::thread::id caller = std::this_thread::get_id();
  bool here = true;

  static bool Poll(void* self) {
    auto* poll = static_cast<StopPoll*>(self);
    // Once false, `here` stays false, so a single call from another thread still shows after the
    // run.
    poll->here = poll->here && std::this_thread::get_id() == poll->caller;
    return !poll->stop->load();
  }
};

// A FIFO that nobody opens, after the list: the stop (or the poll), raised
// once the file before it ends, ends the wait, and the output is the
// program's for the files before it (in the report, perhaps with the FIFO's
// header).
TEST(WriteList, TheStopEndsAWaitOnAFifoNobodyOpens) {
  const BadList list;
  std::vector<std::string> paths = list.paths;
  const std::string fifo = list.folder.Path("fifo");
  // Opening a FIFO to read blocks until a writer opens it, and none does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
  for (const Format format : kFormats) {
    for (const std::size_t threads : kThreads) {
      for (const bool byPoll : {false, true}) {
        SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)) + " threads " +
                     std::to_string(threads) + (byPoll ? " poll" : " stop"));
        std::atomic<bool> stop{false};
        StopPoll poll{&stop};
        Options options = ListOptions(format, threads);
        if (byPoll) {
          options.poll = {StopPoll::Poll, &poll};
        } else {
          options.stop = &stop;
        }
        const auto end = [&](const ListedFile& file, const Outcome&) {
          // `list.paths` lacks the FIFO, which was added to the copy only, so this matches index
          // 5, the last regular file.
          if (file.index + 1 == list.paths.size()) {
            stop.store(true);
          }
        };
        std::string out;
        const ListOutcome outcome = WriteList(
            paths, [&out](std::string_view bytes) { out.append(bytes); }, {{}, end}, options);
        EXPECT_EQ(outcome.status, Status::Stopped);
        // A stop through the flag or the poll gives ECANCELED; one from an end hook's false gives
        // 0, as the ListHooks test expects.
        EXPECT_EQ(outcome.error, ECANCELED);
        EXPECT_EQ(outcome.files, list.paths.size());
        EXPECT_TRUE(poll.here);
        const std::string before = WithoutTotal(ProgramOutput(list.paths, format, threads), format);
        const std::string header = "==> " + fifo + " <==\n";
        EXPECT_TRUE(out == before || (format == Format::Report && out == before + header)) << out;
      }
    }
  }
}

enum class Entry { Scan, Write, Summarize };

// The hooks of one list run: each file's start and end in order.
std::vector<std::tuple<std::size_t, bool, Status, int>> Told(const std::vector<std::string>& paths,
                                                             Entry entry, std::size_t threads,
                                                             std::size_t stopAfter,
                                                             ListOutcome* outcome) {
  std::vector<std::tuple<std::size_t, bool, Status, int>> told;
  const auto start = [&told](const ListedFile& file) {
    // A start has no outcome yet, so Complete and 0 only fill the tuple.
    told.emplace_back(file.index, true, Status::Complete, 0);
  };
  const auto end = [&](const ListedFile& file, const Outcome& result) {
    told.emplace_back(file.index, false, result.status, result.error);
    // False ends the list after this file. A `stopAfter` equal to the number of paths matches no
    // index, so the whole list runs.
    return file.index != stopAfter;
  };
  const ListHooks hooks{start, end};
  const Options options = ListOptions(Format::Report, threads);
  switch (entry) {
    case Entry::Scan:
      *outcome = ScanList(
          paths, [](const ListedFile&, const Event&) {}, hooks, options);
      break;
    case Entry::Write:
      *outcome = WriteList(
          paths, [](std::string_view) {}, hooks, options);
      break;
    case Entry::Summarize: {
      Summary total;
      *outcome = SummarizeList(
          paths, [](const ListedFile&, const Outcome&, const Summary&) {}, &total, hooks, options);
    }
  }
  return told;
}

TEST(ListHooks, TellEachFileInListOrderWithItsOutcome) {
  const BadList list;
  for (const Entry entry : {Entry::Scan, Entry::Write, Entry::Summarize}) {
    for (const std::size_t threads : kThreads) {
      for (const std::size_t stopAfter : {list.paths.size(), std::size_t{1}}) {
        SCOPED_TRACE("entry " + std::to_string(static_cast<int>(entry)) + " threads " +
                     std::to_string(threads) + " stop after " + std::to_string(stopAfter));
        std::vector<std::tuple<std::size_t, bool, Status, int>> expected;
        // With `stopAfter` 1 this expects four entries: the start and end of file 0, then of file
        // 1.
        for (std::size_t i = 0; i < list.paths.size() && i <= stopAfter; ++i) {
          expected.emplace_back(i, true, Status::Complete, 0);
          expected.emplace_back(i, false, std::get<0>(list.ends[i]), std::get<1>(list.ends[i]));
        }
        ListOutcome outcome;
        EXPECT_EQ(Told(list.paths, entry, threads, stopAfter, &outcome), expected);
        const bool stopped = stopAfter < list.paths.size();
        EXPECT_EQ(outcome.status, stopped ? Status::Stopped : Status::Complete);
        EXPECT_EQ(outcome.error, 0);
        EXPECT_EQ(outcome.files, stopped ? stopAfter + 1 : list.paths.size());
        // Stopped after index 1, the run has met only the missing file; the folder at index 2 is
        // the second failure.
        EXPECT_EQ(outcome.failed, stopped ? 1U : 2U);
      }
    }
  }
}

// The next-path form reads the same list.
TEST(WriteList, TakesItsPathsFromAFunction) {
  const BadList list;
  std::size_t next = 0;
  const auto nextPath = [&](std::string* path) {
    if (next == list.paths.size()) {
      // False tells WriteList that the list is over; true means `*path` holds the next one.
      return false;
    }
    *path = list.paths[next++];
    return true;
  };
  std::string out;
  (void)WriteList(
      nextPath, [&out](std::string_view bytes) { out.append(bytes); }, {},
      ListOptions(Format::JsonLines, 1));
  EXPECT_EQ(out, ProgramOutput(list.paths, Format::JsonLines, 1));
}

}  // namespace
}  // namespace tokscan
