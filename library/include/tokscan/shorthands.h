#pragma once

// The entries of earlier versions, each a few lines over Scan, Write and
// Summarize (<tokscan/tokscan.h>, which includes this header), with their
// contracts as they were: code written for them compiles and behaves as
// before.  A callback here may return nothing or a bool, as there.

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "tokscan/tokscan.h"

namespace tokscan {

// How the scan of a stream ended (a stop or a poll's: ReadFailed, ECANCELED).
enum class StreamEnd { Complete, EndedAtNul, ReadFailed };

struct StreamResult {
  StreamEnd end;
  int error;  // errno of the failed read, for ReadFailed; else 0
};

// How a whole-text scan ended.
struct ScanEnd {
  bool nulAtLineStart;  // a NUL byte at the start of a line ended it
  std::size_t nulLine;  // that line's number, from 1; 0 when the scan reached the text's end
};

// How one file of a list ended (OpenFailed: no events; ReadFailed: every
// byte read before it was scanned), and the errno of a failure.
enum class FileOutcome { Complete, EndedAtNul, OpenFailed, ReadFailed };

struct FileEnd {
  FileOutcome outcome;
  int error;  // for OpenFailed and ReadFailed the errno value (ENOENT, EISDIR, ...); else 0
};

namespace api_detail {

// A callback's false is Complete; the stop's, ReadFailed with ECANCELED.
inline StreamResult StreamResultOf(const Outcome& outcome) {
  return {outcome.status == Status::EndedAtNul ? StreamEnd::EndedAtNul
          : outcome.error == 0                 ? StreamEnd::Complete
                                               : StreamEnd::ReadFailed,
          outcome.error};
}

inline ScanEnd ScanEndOf(const Outcome& outcome) {
  const bool nul = outcome.status == Status::EndedAtNul;
  return {nul, nul ? static_cast<std::size_t>(outcome.nulLine) : 0};
}

// The old entries' open failure: std::system_error with the errno.
inline Outcome Opened(const Outcome& outcome, const char* path) {
  if (outcome.status == Status::OpenFailed) {
    throw std::system_error(outcome.error, std::generic_category(), path);
  }
  return outcome;
}

inline FileEnd FileEndOf(const Outcome& outcome) {
  const Status s = outcome.status;
  return {s == Status::EndedAtNul   ? FileOutcome::EndedAtNul
          : s == Status::OpenFailed ? FileOutcome::OpenFailed
          : s == Status::ReadFailed ? FileOutcome::ReadFailed
                                    : FileOutcome::Complete,
          s == Status::OpenFailed || s == Status::ReadFailed ? outcome.error : 0};
}

inline Options On(std::size_t threads, std::size_t top = 0, PollHook poll = {}) {
  return {Format::Report, threads, top, {}, nullptr, nullptr, poll};
}

// A descriptor closed however the work ends; OpenForReading throws
// std::system_error with the errno when the path cannot be opened.
int OpenForReading(const char* path);
void CloseDescriptor(int fd) noexcept;

struct OpenFile {
  int fd;
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { CloseDescriptor(fd); }
};

}  // namespace api_detail

// Scan of a text; a false from `onEvent` ends it as at the text's end.
inline void ScanText(std::string_view text, FunctionRef<bool(const Event&)> onEvent) {
  (void)Scan(Input::Text(text), onEvent);
}

// ScanText, saying whether a NUL byte at a line's start ended it, and where.
inline ScanEnd ScanTextToEnd(std::string_view text, FunctionRef<bool(const Event&)> onEvent) {
  return api_detail::ScanEndOf(Scan(Input::Text(text), onEvent));
}

// Write of a text, in the report format or in `format`.
inline void WriteReport(std::string_view text, Format format,
                        FunctionRef<bool(std::string_view)> sink, std::size_t threads = 1) {
  Options options = api_detail::On(threads);
  options.format = format;
  (void)Write(Input::Text(text), sink, options);
}

inline void WriteReport(std::string_view text, FunctionRef<bool(std::string_view)> sink,
                        std::size_t threads = 1) {
  WriteReport(text, Format::Report, sink, threads);
}

// The same as one string.
[[nodiscard]] std::string MakeReport(std::string_view text, Format format, std::size_t threads = 1);
[[nodiscard]] inline std::string MakeReport(std::string_view text, std::size_t threads = 1) {
  return MakeReport(text, Format::Report, threads);
}

// The summary of a text (0 `top`: no identifiers).
[[nodiscard]] inline Summary SummarizeText(std::string_view text, std::size_t top = 0,
                                           std::size_t threads = 1) {
  Summary summary;
  (void)Summarize(Input::Text(text), &summary, api_detail::On(threads, top));
  return summary;
}

// ---- A descriptor or a file (a file that cannot be opened throws
// std::system_error with the errno; a folder opens, and its read fails:
// ReadFailed with EISDIR) ----

inline StreamResult ScanDescriptor(int fd, FunctionRef<bool(const Event&)> onEvent,
                                   std::size_t threads = 1) {
  return api_detail::StreamResultOf(Scan(Input::Descriptor(fd), onEvent, api_detail::On(threads)));
}

inline StreamResult WriteDescriptorReport(int fd, FunctionRef<bool(std::string_view)> sink,
                                          std::size_t threads = 1) {
  return api_detail::StreamResultOf(Write(Input::Descriptor(fd), sink, api_detail::On(threads)));
}

inline StreamResult ScanFile(const char* path, FunctionRef<bool(const Event&)> onEvent,
                             std::size_t threads = 1) {
  return api_detail::StreamResultOf(
      api_detail::Opened(Scan(Input::Path(path), onEvent, api_detail::On(threads)), path));
}

inline StreamResult WriteFileReport(const char* path, FunctionRef<bool(std::string_view)> sink,
                                    std::size_t threads = 1) {
  return api_detail::StreamResultOf(
      api_detail::Opened(Write(Input::Path(path), sink, api_detail::On(threads)), path));
}

// The poll's stop: ReadFailed with ECANCELED, the summary of what came before.
inline StreamResult SummarizeDescriptor(int fd, Summary* summary, std::size_t top = 0,
                                        std::size_t threads = 1, PollHook poll = {}) {
  return api_detail::StreamResultOf(
      Summarize(Input::Descriptor(fd), summary, api_detail::On(threads, top, poll)));
}

inline StreamResult SummarizeFile(const char* path, Summary* summary, std::size_t top = 0,
                                  std::size_t threads = 1, PollHook poll = {}) {
  return api_detail::StreamResultOf(api_detail::Opened(
      Summarize(Input::Path(path), summary, api_detail::On(threads, top, poll)), path));
}

// ---- Lists of files ----

struct FilesSummary {
  std::size_t files = 0;   // paths listed
  std::size_t failed = 0;  // of them, those that could not be opened or read
  Summary total;           // summed over the files (nulLine 0), with `top` when asked for
  bool stopped = false;    // the poll hook stopped the run; the total holds the files before
};

// ScanList, each file's end a FileEnd (none for one a false stopped).
template <PathRange Paths>
void ScanFiles(Paths&& paths, FunctionRef<bool(const ListedFile&, const Event&)> onEvent,
               FunctionRef<bool(const ListedFile&, const FileEnd&)> onFileEnd,
               std::size_t threads = 1) {
  const auto end = [&](const ListedFile& file, const Outcome& outcome) {
    return outcome.status != Status::Stopped && onFileEnd(file, api_detail::FileEndOf(outcome));
  };
  (void)ScanList(paths, onEvent, {{}, end}, api_detail::On(threads));
}

// WriteList in the report format: the number of files that failed.
template <PathRange Paths>
std::size_t WriteFilesReport(Paths&& paths, FunctionRef<bool(std::string_view)> sink,
                             std::size_t threads = 1) {
  return WriteList(paths, sink, {}, api_detail::On(threads)).failed;
}

// SummarizeList, each file's end a FileEnd; the poll's stop sets `stopped`.
template <PathRange Paths>
FilesSummary SummarizeFiles(
    Paths&& paths, FunctionRef<bool(const ListedFile&, const FileEnd&, const Summary&)> onFile,
    std::size_t top = 0, std::size_t threads = 1, PollHook poll = {}) {
  const auto call = [&](const ListedFile& file, const Outcome& outcome, const Summary& counts) {
    return onFile(file, api_detail::FileEndOf(outcome), counts);
  };
  Summary total;
  const ListOutcome end =
      SummarizeList(paths, call, &total, {}, api_detail::On(threads, top, poll));
  return {end.files, end.failed, std::move(total), end.error == ECANCELED};
}

}  // namespace tokscan
