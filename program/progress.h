#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tokscan {

// The status line of a run over many files, on standard error: files and
// bytes done (of how many files, where the list's length is known), the
// rate and the file being reported.  On a terminal it is redrawn in place
// a few times a second, on anything else written as a plain line now and
// then; a last line follows when the run ends, however it ends.
//
// The run's thread notes each file's start and end; a thread of the
// status line's own draws it.  Every write to standard error during the
// run goes through WriteAboveProgress, so that a message is never drawn
// over.
struct Progress {
  bool terminal = false;             // standard error is a terminal
  std::optional<std::size_t> total;  // the files of the list, where known
  std::chrono::steady_clock::time_point start;
  std::atomic<std::size_t> files{0};    // files done
  std::atomic<std::uint64_t> bytes{0};  // their bytes
  std::atomic<std::size_t> failed{0};   // of them, files that could not be opened or read
  std::mutex mutex;                     // guards what follows, and standard error
  std::string current;                  // the file being reported, as QuoteName shows it
  std::size_t drawn = 0;                // columns the line takes on the terminal now
  std::condition_variable_any wake;
  // Last, so that it is stopped first when the record goes: its thread
  // draws the last line while the counts are still there.
  std::jthread drawer;
};

// How often the line is drawn: on a terminal, and elsewhere.
inline constexpr std::chrono::milliseconds kTerminalRedraw{200};
inline constexpr std::chrono::seconds kPlainLineEvery{5};

// Starts drawing.  `total` is the number of files, where known.
void StartProgress(Progress* progress, std::optional<std::size_t> total);

// The file `name` is now being reported.
void NoteFileStarted(Progress* progress, std::string_view name);

// The file being reported is done: `bytes` read, or it `failed`.
void NoteFileDone(Progress* progress, std::uint64_t bytes, bool failed);

// Writes `message` on standard error, above the status line on a terminal.
void WriteAboveProgress(Progress* progress, std::string_view message);

// Stops drawing and draws the last line (also done when the record goes).
void StopProgress(Progress* progress);

// The status line for the counts given, at most `columns` wide (counted in
// characters).  `final` is the last line's wording: the time taken in place
// of the current file.
struct ProgressCounts {
  std::size_t files;
  std::optional<std::size_t> total;
  std::uint64_t bytes;
  std::size_t failed;
  double seconds;
};
std::string ProgressLine(const ProgressCounts& counts, std::string_view current, bool final,
                         std::size_t columns);

}  // namespace tokscan
