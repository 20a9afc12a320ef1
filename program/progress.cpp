#include "progress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "output.h"
#include "quote.h"
#include "stop_signals.h"

namespace tokscan {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr std::size_t kDefaultColumns = 80;
// The columns the live line leaves free at the terminal's end: one that a
// line filling the width would wrap into, and two for an echoed "^C".
constexpr std::size_t kEchoRoom = 3;
// How long a stop signal's last line waits for a write of the report in
// progress, which may wait on a reader that does not read.
constexpr std::chrono::milliseconds kOutputPatience{200};

// The status line drawn now, for StopRunningProgress.
Progress* gRunning = nullptr;

// The terminal's width, re-read at each drawing so that a resize is followed.
std::size_t TerminalColumns() {
  winsize size{};
  if (::ioctl(kStandardError, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultColumns;
}

// Whether standard output and standard error are the same terminal, where
// a live line would fall among the report's lines.
bool OutputOnSameTerminal() {
  struct stat output {};
  struct stat error {};
  return ::isatty(kStandardOutput) == 1 && ::fstat(kStandardOutput, &output) == 0 &&
         ::fstat(kStandardError, &error) == 0 && S_ISCHR(output.st_mode) &&
         output.st_rdev == error.st_rdev;
}

ProgressShown ShownHere() {
  if (::isatty(kStandardError) != 1) {
    return ProgressShown::Plain;
  }
  return OutputOnSameTerminal() ? ProgressShown::LastOnly : ProgressShown::Live;
}

// A number of at least 0 with one decimal, rounded: "12.3".  (In integer
// arithmetic: floating-point formatting would double the program's size,
// and std::lround would link libm for a status line.)
std::string OneDecimal(double value) {
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): a value of at least 0
  const auto tenths = static_cast<std::uint64_t>(std::max(value, 0.0) * 10 + 0.5);
  std::string text = std::to_string(tenths / 10);
  text += '.';
  text += static_cast<char>('0' + tenths % 10);
  return text;
}

ProgressCounts CountsOf(const Progress* progress) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - progress->start;
  return {progress->of,          progress->files.load(),  progress->total, progress->bytes.load(),
          progress->size.load(), progress->failed.load(), elapsed.count()};
}

// "tokscan: 3/10 files", the files done of a list.
void AppendFiles(std::string* line, const ProgressCounts& counts) {
  *line += std::to_string(counts.files);
  if (counts.total) {
    *line += '/';
    *line += std::to_string(*counts.total);
  }
  *line += counts.total.value_or(counts.files) == 1 ? " file, " : " files, ";
}

// "(28 % of 4294.9 MB)": the share of a known size read, rounded down.
void AppendShare(std::string* line, const ProgressCounts& counts) {
  const double share = static_cast<double>(counts.bytes) / static_cast<double>(counts.size);
  const auto percent = static_cast<std::uint64_t>(std::min(share, 1.0) * 100);
  *line += " (" + std::to_string(percent) + " % of ";
  *line += OneDecimal(static_cast<double>(counts.size) / 1e6) + " MB)";
}

// ": NAME", or ": ...END" for the end of a name that does not fit the room.
void AppendCurrent(std::string* line, std::string_view current, std::size_t columns,
                   WidthRule rule) {
  constexpr std::string_view kCut = "...";
  const std::size_t used = DisplayColumns(*line, rule) + 2;  // and ": "
  const std::size_t room = columns > used ? columns - used : 0;
  if (DisplayColumns(current, rule) <= room) {
    *line += ": ";
    *line += current;
  } else if (room > kCut.size()) {
    *line += ": ";
    *line += kCut;
    *line += LastColumns(current, room - kCut.size(), rule);
  }
}

// Whether the pipe was written to within `timeout` (-1: none), its bytes
// drained.
bool AwaitWake(int fd, int timeout) {
  pollfd waiting{fd, POLLIN, 0};
  const int ready = ::poll(&waiting, 1, timeout);
  if (ready <= 0) {
    return false;
  }
  char drained[64];
  while (::read(fd, drained, sizeof drained) > 0) {
  }
  return true;
}

void CloseWake(Progress* progress) {
  ::close(progress->wake[0]);
  ::close(progress->wake[1]);
  progress->wake = {-1, -1};
}

void FreeLocale(Progress* progress) {
  if (progress->locale != static_cast<locale_t>(nullptr)) {
    ::freelocale(progress->locale);
    progress->locale = static_cast<locale_t>(nullptr);
  }
}

// Gives back what Start took once the pipe was made: the signals'
// dispositions, the pipe and the locale.
void Release(Progress* progress) {
  ReleaseStopSignals();
  CloseWake(progress);
  FreeLocale(progress);
}

// Spaces from the line's end to `drawn`, the columns drawn before (and
// an echo after them): never into the terminal's last column, so that
// they never wrap.
void AppendPadding(std::string* text, std::size_t width, std::size_t drawn, std::size_t columns) {
  const std::size_t reach = std::min(drawn, columns > 1 ? columns - 1 : 1);
  text->append(reach > width ? reach - width : 0, ' ');
}

// Back to the start of the live line drawn before.  A terminal made
// narrower than that line since reflows it over several rows, as most do,
// the cursor on the last: those rows are climbed and erased, so that no
// half line is left behind.  (A terminal that cuts lines instead loses as
// many rows above the line.)
std::string ToLineStart(const Progress* progress, std::size_t columns) {
  std::string text = "\r";
  if (progress->drawn > columns) {
    text += "\x1b[" + std::to_string((progress->drawn - 1) / columns) + "A\x1b[J";
  }
  return text;
}

// Redraws the live line in place; the caller holds the mutex.
void DrawLiveLocked(Progress* progress) {
  const std::size_t columns = TerminalColumns();
  // Short of the width: a line that fills it would wrap on some terminals,
  // and the next \r would no longer reach its start; nor may the "^C" that
  // the terminal echoes after it on Ctrl-C wrap.
  const std::size_t room = columns > kEchoRoom ? columns - kEchoRoom : 1;
  const std::string line =
      ProgressLine(CountsOf(progress), progress->current, false, room, progress->widthRule);
  const std::size_t width = DisplayColumns(line, progress->widthRule);
  std::string text = ToLineStart(progress, columns) + line;
  AppendPadding(&text, width, progress->drawn, columns);
  progress->drawn = width;
  WriteToStandardError(text);
}

// The line written now and then where standard error is no terminal.
void DrawPlainLocked(const Progress* progress) {
  WriteToStandardError(ProgressLine(CountsOf(progress), progress->current, false, SIZE_MAX) + "\n");
}

// The last line, whole, on a line of its own.
void DrawLastLocked(Progress* progress) {
  const std::string line =
      ProgressLine(CountsOf(progress), progress->current, true, SIZE_MAX, progress->widthRule);
  std::string text;
  switch (progress->shown) {
    case ProgressShown::Plain: text = line; break;
    case ProgressShown::Live: {
      // Over the live line, and over a "^C" the terminal echoed after it.
      const std::size_t columns = TerminalColumns();
      text = ToLineStart(progress, columns) + line;
      AppendPadding(&text, DisplayColumns(line, progress->widthRule), progress->drawn + 2, columns);
      break;
    }
    case ProgressShown::LastOnly: {
      // After the report: on a line of its own where the report stopped
      // within one (a signal came), else over a "^C" the terminal echoed.
      const int last = LastByteOnStandardOutput();
      text.push_back(last >= 0 && last != '\n' ? '\n' : '\r');
      text += line;
      break;
    }
  }
  progress->drawn = 0;
  WriteToStandardError(text + "\n");
}

void DrawUntilStopped(Progress* progress) {
  if (progress->widthRule == WidthRule::Locale) {
    (void)::uselocale(progress->locale);
  }
  const auto every = std::chrono::duration_cast<std::chrono::milliseconds>(
      progress->shown == ProgressShown::Live ? kTerminalRedraw : kPlainLineEvery);
  const int timeout =
      progress->shown == ProgressShown::LastOnly ? -1 : static_cast<int>(every.count());
  for (;;) {
    const bool woken = AwaitWake(progress->wake[0], timeout);
    if (progress->stopping || CaughtStopSignal() != 0) {
      break;
    }
    const std::scoped_lock lock(progress->mutex);
    if (progress->shown == ProgressShown::Live && (!woken || TakeResize())) {
      DrawLiveLocked(progress);
    } else if (progress->shown == ProgressShown::Plain && !woken) {
      DrawPlainLocked(progress);
    }
  }
  const int signal = CaughtStopSignal();
  if (signal != 0) {
    HoldStandardOutput(kOutputPatience);  // the last line is the last thing written
  }
  {
    const std::scoped_lock lock(progress->mutex);
    DrawLastLocked(progress);
  }
  if (signal != 0) {
    DieBySignal(signal);
  }
}

void Start(Progress* progress, ProgressOf of) {
  progress->of = of;
  progress->shown = ShownHere();
  if (progress->shown != ProgressShown::Plain) {
    progress->widthRule = UsersWidthRule(&progress->locale);
  }
  progress->start = std::chrono::steady_clock::now();
  if (::pipe2(progress->wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    FreeLocale(progress);
    return;  // no status line, rather than no run
  }
  CatchStopSignals(progress->wake[1], progress->shown == ProgressShown::Live);
  try {
    progress->drawer = std::thread(DrawUntilStopped, progress);
  } catch (const std::system_error&) {
    Release(progress);  // no thread to draw: no status line, rather than no run
    return;
  }
  gRunning = progress;
}

}  // namespace

std::string ProgressLine(const ProgressCounts& counts, std::string_view current, bool final,
                         std::size_t columns, WidthRule rule) {
  // Appended piece by piece: GCC 12 warns, wrongly, of a restrict
  // violation in "literal" + std::string here (-Wrestrict).
  std::string line = "tokscan: ";
  if (counts.of == ProgressOf::List) {
    AppendFiles(&line, counts);
  }
  const double megabytes = static_cast<double>(counts.bytes) / 1e6;
  const double seconds = std::max(counts.seconds, 1e-3);
  line += OneDecimal(megabytes) + " MB read";
  if (final) {
    line += " in " + OneDecimal(counts.seconds) + " s";
  } else if (counts.of == ProgressOf::OneFile && counts.size > 0) {
    AppendShare(&line, counts);
  }
  line += ", " + OneDecimal(megabytes / seconds) + " MB/s";
  if (counts.failed > 0) {
    line += ", " + std::to_string(counts.failed) + " failed";
  }
  if (final) {
    return line;
  }
  if (!current.empty()) {
    AppendCurrent(&line, current, columns, rule);
  }
  if (DisplayColumns(line, rule) > columns) {
    line = std::string(FirstColumns(line, columns, rule));  // a tiny terminal: the line's start
  }
  return line;
}

void StartProgress(Progress* progress, std::optional<std::size_t> total) {
  progress->total = total;
  Start(progress, ProgressOf::List);
}

void StartFileProgress(Progress* progress) { Start(progress, ProgressOf::OneFile); }

void NoteInputSize(Progress* progress, std::uint64_t size) { progress->size = size; }

void NoteFileStarted(Progress* progress, std::string_view name) {
  std::string quoted = QuoteName(name);
  const std::scoped_lock lock(progress->mutex);
  if (progress->started.empty()) {
    progress->current = quoted;
  }
  progress->started.push_back(std::move(quoted));
}

void NoteFileDone(Progress* progress, std::uint64_t bytes, bool failed) {
  progress->bytes += bytes;
  if (failed) {
    ++progress->failed;
  }
  ++progress->files;
  const std::scoped_lock lock(progress->mutex);
  if (!progress->started.empty()) {
    progress->started.pop_front();
  }
  if (!progress->started.empty()) {
    progress->current = progress->started.front();
  }
}

void WriteAboveProgress(Progress* progress, std::string_view message) {
  const std::scoped_lock lock(progress->mutex);
  const bool live = progress->shown == ProgressShown::Live && progress->drawer.joinable();
  if (live && progress->drawn > 0) {
    const std::size_t columns = TerminalColumns();
    std::string clear = ToLineStart(progress, columns);
    AppendPadding(&clear, 0, progress->drawn, columns);
    WriteToStandardError(clear + "\r");
    progress->drawn = 0;
  }
  WriteToStandardError(message);
  if (live) {
    DrawLiveLocked(progress);  // at once below the message, not at the next tick
  }
}

void StopProgress(Progress* progress) {
  if (!progress->drawer.joinable()) {
    return;
  }
  progress->stopping = true;
  WriteWakeByte(progress->wake[1]);
  progress->drawer.join();
  gRunning = nullptr;
  Release(progress);
  // A signal that came after the drawer's last look: the last line is out.
  if (const int signal = CaughtStopSignal(); signal != 0) {
    DieBySignal(signal);
  }
}

void StopRunningProgress() {
  if (gRunning != nullptr) {
    StopProgress(gRunning);
  }
}

Progress::~Progress() { StopProgress(this); }

}  // namespace tokscan
