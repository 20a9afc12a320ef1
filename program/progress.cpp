#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "output.h"
#include "quote.h"

namespace tokscan {
namespace {

constexpr int kStandardError = 2;
constexpr std::size_t kDefaultColumns = 80;

// The terminal's width, re-read at each drawing so that a resize is followed.
std::size_t TerminalColumns() {
  winsize size{};
  if (::ioctl(kStandardError, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultColumns;
}

// Characters of UTF-8 text: its bytes that are not continuation bytes.
std::size_t CharactersOf(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

// The last `characters` characters of `text`, or all of it.
std::string_view LastCharacters(std::string_view text, std::size_t characters) {
  std::size_t at = text.size();
  for (std::size_t seen = 0; at > 0 && seen < characters;) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U) {
      ++seen;
    }
  }
  return text.substr(at);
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
  return {progress->files.load(), progress->total, progress->bytes.load(), progress->failed.load(),
          elapsed.count()};
}

// Draws the line; the caller holds the mutex.
void DrawLocked(Progress* progress, bool final) {
  const std::size_t columns = progress->terminal ? TerminalColumns() : SIZE_MAX;
  // One column short of the width: a line that fills it would wrap on
  // some terminals, and the next \r would no longer reach its start.
  const std::string line =
      ProgressLine(CountsOf(progress), progress->current, final, columns > 1 ? columns - 1 : 1);
  std::string text;
  if (progress->terminal) {
    const std::size_t width = CharactersOf(line);
    text = '\r';
    text += line;
    text.append(progress->drawn > width ? progress->drawn - width : 0, ' ');
    progress->drawn = width;
  } else {
    text = line;
  }
  if (final || !progress->terminal) {
    text += '\n';
    progress->drawn = 0;
  }
  WriteToStandardError(text);
}

void DrawUntilStopped(const std::stop_token& stop, Progress* progress) {
  const std::chrono::milliseconds every =
      progress->terminal ? kTerminalRedraw
                         : std::chrono::duration_cast<std::chrono::milliseconds>(kPlainLineEvery);
  std::unique_lock lock(progress->mutex);
  while (!progress->wake.wait_for(lock, stop, every, [] { return false; }) &&
         !stop.stop_requested()) {
    DrawLocked(progress, false);
  }
  DrawLocked(progress, true);
}

}  // namespace

std::string ProgressLine(const ProgressCounts& counts, std::string_view current, bool final,
                         std::size_t columns) {
  // Appended piece by piece: GCC 12 warns, wrongly, of a restrict
  // violation in "literal" + std::string here (-Wrestrict).
  std::string line = "tokscan: ";
  line += std::to_string(counts.files);
  if (counts.total) {
    line += '/';
    line += std::to_string(*counts.total);
  }
  line += " files, ";
  const double megabytes = static_cast<double>(counts.bytes) / 1e6;
  const double seconds = std::max(counts.seconds, 1e-3);
  line += OneDecimal(megabytes) + " MB";
  if (final) {
    line += " in " + OneDecimal(counts.seconds) + " s";
  }
  line += ", " + OneDecimal(megabytes / seconds) + " MB/s";
  if (counts.failed > 0) {
    line += ", " + std::to_string(counts.failed) + " failed";
  }
  if (!final && !current.empty()) {
    constexpr std::string_view kCut = "...";
    const std::size_t used = CharactersOf(line) + 2;  // and ": "
    const std::size_t room = columns > used ? columns - used : 0;
    if (CharactersOf(current) <= room) {
      line += ": ";
      line += current;
    } else if (room > kCut.size()) {
      line += ": ";
      line += kCut;
      line += LastCharacters(current, room - kCut.size());
    }
  }
  if (CharactersOf(line) > columns) {
    line = std::string(LastCharacters(line, columns));  // a tiny terminal: the line's end
  }
  return line;
}

void StartProgress(Progress* progress, std::optional<std::size_t> total) {
  progress->terminal = ::isatty(kStandardError) == 1;
  progress->total = total;
  progress->start = std::chrono::steady_clock::now();
  progress->drawer = std::jthread(DrawUntilStopped, progress);
}

void NoteFileStarted(Progress* progress, std::string_view name) {
  std::string quoted = QuoteName(name);
  const std::scoped_lock lock(progress->mutex);
  progress->current.swap(quoted);
}

void NoteFileDone(Progress* progress, std::uint64_t bytes, bool failed) {
  progress->bytes += bytes;
  if (failed) {
    ++progress->failed;
  }
  ++progress->files;
}

void WriteAboveProgress(Progress* progress, std::string_view message) {
  const std::scoped_lock lock(progress->mutex);
  if (progress->terminal && progress->drawn > 0) {
    std::string clear(progress->drawn + 2, ' ');
    clear.front() = '\r';
    clear.back() = '\r';
    WriteToStandardError(clear);
    progress->drawn = 0;
  }
  WriteToStandardError(message);
}

void StopProgress(Progress* progress) {
  if (progress->drawer.joinable()) {
    progress->drawer.request_stop();
    progress->drawer.join();
  }
}

}  // namespace tokscan
