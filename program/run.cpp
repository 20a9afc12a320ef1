#include "run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "engine/parallel.h"
#include "formats/report.h"
#include "input/stream.h"
#include "many_files.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "summary.h"
#include "threads.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

// The status of a command line that cannot be run as given, or of a run
// refused for its environment before it reads anything.
constexpr int kUsageStatus = 2;

// The pieces of the chosen format, the one choice between the formats.
PieceFormat PiecesIn(OutputFormat format) {
  switch (format) {
    case OutputFormat::Report: return PiecesInReportFormat();
    case OutputFormat::Jsonl: return PiecesInJsonLines();
  }
  return PiecesInReportFormat();
}

// The descriptor closed however the report ends.
struct OpenInputFile {
  int fd;

  explicit OpenInputFile(int descriptor) : fd(descriptor) {}
  OpenInputFile(const OpenInputFile&) = delete;
  OpenInputFile& operator=(const OpenInputFile&) = delete;
  ~OpenInputFile() { ::close(fd); }
};

// A regular file's size at `path`, as the status line's share takes it;
// 0 for any other file, and for an empty one.
std::uint64_t RegularFileSize(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

// The one-file command's report on standard output, through the facade.
// The status line's share is of the size the path has before the facade
// opens it: a file that then cannot be opened has none, as before any
// open.
Outcome ReportFile(const CommandLine& options, std::size_t threads, Progress* progress) {
  Options facade;
  facade.format = options.format == OutputFormat::Jsonl ? Format::JsonLines : Format::Report;
  facade.threads = threads;
  if (progress != nullptr) {
    facade.bytesRead = &progress->bytes;
    NoteInputSize(progress, RegularFileSize(options.path));
  }
  const Outcome outcome = Write(Input::Path(options.path), PutOnStandardOutput, facade);
  if (progress != nullptr && outcome.status == Status::OpenFailed) {
    NoteInputSize(progress, 0);
  }
  return outcome;
}

// The list mode: --each or a list of files.
bool ReportsManyFiles(const CommandLine& options) {
  return options.each || options.list != ListFormat::None;
}

// Help and version go through the standard report, so that a failed write
// ends the run as it does for a report.
int PrintAndFinish(std::string_view text) {
  ReportText(StandardReport(), text);
  FinishStandardReport();
  return 0;
}

}  // namespace

FileResult ReportOneFile(const char* path, OutputFormat format, std::size_t threads, Report* out,
                         std::string_view name, int stopFd, Progress* progress) {
  const int fd = OpenInput(path);
  if (fd < 0) {
    return {{FileOutcome::OpenFailed, errno}, 0};
  }
  OpenInputFile file(fd);
  CountedSource counted{DescriptorSource(&file.fd), nullptr};
  counted.inner.stopFd = stopFd;
  if (progress != nullptr) {
    counted.read = &progress->bytes;
    NoteInputSize(progress, counted.inner.mayWait ? 0 : counted.inner.size);
  }
  StreamOf input(progress != nullptr ? CountingSource(&counted) : counted.inner);
  PieceFormat pieces = PiecesIn(format);
  pieces.file = name;
  const ReportOutcome outcome = ReportStream(&input.stream, pieces, threads, out);
  const std::size_t bytes = input.stream.bytesRead;
  switch (outcome) {
    case ReportOutcome::Complete: break;
    case ReportOutcome::EndedAtNul: return {{FileOutcome::EndedAtNul, 0}, bytes};
    case ReportOutcome::OutOfMemory: throw std::bad_alloc();
    case ReportOutcome::ReadFailed:
    case ReportOutcome::Stopped:  // the program polls no caller
      return {{FileOutcome::ReadFailed, input.stream.error}, bytes};
  }
  return {{FileOutcome::Complete, 0}, bytes};
}

int RunTokscan(int argc, const char* const* argv) {
  // The format a fatal message takes: the report's until the options say.
  OutputFormat format = OutputFormat::Report;
  // The status line outlives the report, whose every byte, a fatal
  // message's too, comes before its last line.
  std::optional<Progress> progress;
  // Memory, the scanner's own fault and a failed write surface as exceptions
  // from wherever they happen, on whichever thread; each ends the run after
  // what was already reported, once every other thread has stopped.
  try {
    const CommandLine options = ParseOptions(argc, argv);
    format = options.format;
    switch (options.action) {
      case Action::Run: break;
      case Action::Help: return PrintAndFinish(UsageText());
      case Action::Version: return PrintAndFinish(VersionLine());
      case Action::UsageError: WriteToStandardError(options.error); return kUsageStatus;
    }
    if (options.path == nullptr && !ReportsManyFiles(options)) {
      return 0;
    }
    // Only a run that has a file to scan needs threads, so only such a run
    // looks at the variable that sets them.
    const std::optional<std::size_t> threads = ThreadsToUse();
    if (!threads) {
      WriteToStandardError(kBadThreadsMessage);
      return kUsageStatus;
    }
    if (ReportsManyFiles(options)) {
      if (options.progress) {
        progress.emplace();
      }
      const int status =
          ReportManyFiles(options, *threads, StandardReport(), progress ? &*progress : nullptr);
      FinishStandardReport();
      return status;
    }
    if (options.summary) {
      const int status = SummarizeOneFile(options, *threads, StandardReport());
      FinishStandardReport();
      return status;
    }
    if (options.progress) {
      progress.emplace();
      StartFileProgress(&*progress);
    }
    const Outcome end = ReportFile(options, *threads, progress ? &*progress : nullptr);
    switch (end.status) {
      case Status::Complete:
      case Status::EndedAtNul: break;
      case Status::OpenFailed: FatalError(kOpenFailedMessage, format, std::strerror(end.error));
      case Status::Stopped:  // never: the program gives no stop, and its sink takes every byte
      case Status::ReadFailed: FatalError(kReadFailedMessage, format, std::strerror(end.error));
    }
    FinishStandardReport();
  } catch (const std::bad_alloc&) {
    FatalError("Out of memory", format);
  } catch (const ScannerFault& fault) {
    FatalError(fault.what(), format);
  } catch (const OutputFailed&) {
    FailOutput();
  }
  return 0;
}

}  // namespace tokscan
