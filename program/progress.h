#pragma once

#include <locale.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "display_width.h"

namespace tokscan {

// The status line of a run, on standard error (--progress).  Of a list:
// files and bytes read (of how many files, where the list's length is
// known), the rate, the failures and the file being reported.  Of one
// file: the bytes read, the rate, and the share of the file's size where
// that is known (a regular file).
//
// Where standard error is a terminal that standard output is not, the line
// is redrawn in place a few times a second, cut to the terminal's width in
// display columns and redrawn at once when the terminal is resized; where
// standard output is that same terminal, no line is drawn while the report
// comes out; anywhere else a plain line is written now and then.  In every
// case a last line follows, whole and on a line of its own, after the
// report's last byte has been written, however the run ends: also on
// SIGINT, SIGTERM and a closed output pipe, after which the program dies by
// that signal (see stop_signals.h).
//
// The run's threads note what is done; a thread of the status line's own
// draws it.  Every write to standard error during the run goes through
// WriteAboveProgress, so that a message is never drawn over.
enum class ProgressOf { List, OneFile };

enum class ProgressShown {
  Plain,     // standard error is no terminal: a plain line now and then
  Live,      // a terminal: redrawn in place
  LastOnly,  // the terminal standard output writes to: the last line alone
};

struct Progress {
  ProgressOf of = ProgressOf::List;
  ProgressShown shown = ProgressShown::Plain;
  WidthRule widthRule = WidthRule::EastAsian;
  locale_t locale = static_cast<locale_t>(nullptr);  // for WidthRule::Locale
  std::optional<std::size_t> total;                  // the files of the list, where known
  std::chrono::steady_clock::time_point start;
  std::atomic<std::size_t> files{0};    // files done
  std::atomic<std::uint64_t> bytes{0};  // bytes read: of the files done, or of the one file
  std::atomic<std::uint64_t> size{0};   // the one file's size, where known (else 0)
  std::atomic<std::size_t> failed{0};   // files that could not be opened or read
  std::atomic<bool> stopping{false};
  std::mutex mutex;     // guards what follows, and standard error
  std::string current;  // the file being reported, as QuoteName shows it
  // Files started and not yet done, oldest first, as QuoteName shows them:
  // with several threads files start ahead of the one the output waits
  // for, which is the one shown.
  std::deque<std::string> started;
  std::size_t drawn = 0;               // columns the live line takes on the terminal now
  std::array<int, 2> wake = {-1, -1};  // a pipe: a byte wakes the drawing thread
  std::thread drawer;

  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();  // stops it (StopProgress)
};

// How often the line is drawn: on a terminal, and elsewhere.
inline constexpr std::chrono::milliseconds kTerminalRedraw{200};
inline constexpr std::chrono::seconds kPlainLineEvery{5};

// Starts drawing the status line of a list; `total` is the number of
// files, where known.  One status line at a time.
void StartProgress(Progress* progress, std::optional<std::size_t> total);

// Starts drawing the status line of one file; its bytes go to `bytes` as
// they are read, and its size (NoteInputSize) once it is known.
void StartFileProgress(Progress* progress);

// The one file's size, for the share read: a regular file's.
void NoteInputSize(Progress* progress, std::uint64_t size);

// The file `name` is now being reported (files start in list order).
void NoteFileStarted(Progress* progress, std::string_view name);

// The oldest file started is done: `bytes` read, or it `failed`.
void NoteFileDone(Progress* progress, std::uint64_t bytes, bool failed);

// Writes `message` on standard error, above the status line on a terminal.
void WriteAboveProgress(Progress* progress, std::string_view message);

// Stops drawing and draws the last line; the caller has written the whole
// report first.  Dies by a stop signal that came (see stop_signals.h).
void StopProgress(Progress* progress);

// StopProgress of the status line drawn now, if there is one: for the
// ways out of the program that do not unwind (a fatal message).
void StopRunningProgress();

// The status line for the counts given.  A line to be redrawn is cut to
// at most `columns` display columns (the end of the file's name kept, and
// the line's start where even that does not fit); a `final` line, the last,
// gives the time taken in place of the current file and is never cut.
struct ProgressCounts {
  ProgressOf of;
  std::size_t files;
  std::optional<std::size_t> total;
  std::uint64_t bytes;
  std::uint64_t size;  // of one file, where known; else 0
  std::size_t failed;
  double seconds;
};
std::string ProgressLine(const ProgressCounts& counts, std::string_view current, bool final,
                         std::size_t columns, WidthRule rule = WidthRule::EastAsian);

}  // namespace tokscan
