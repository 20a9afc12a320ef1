#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "json_writer.h"

namespace tokscan {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr std::string_view kWriteFailed = "Couldn't write output\n";

// Waits until `fd` takes more bytes.  A descriptor left non-blocking by the
// parent (a pipe, say) refuses a write while its reader is behind; that is
// no failure.  False when the wait itself fails.
bool AwaitWritable(int fd) {
  pollfd waiting{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, -1);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Writes every byte or reports why not, retrying short and interrupted
// writes and waiting out a full non-blocking descriptor.
bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t wrote = ::write(fd, bytes, count);
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && AwaitWritable(fd)) {
        continue;
      }
      return false;
    }
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return true;
}

void WriteToStandardOutput(void* /*context*/, const char* bytes, std::size_t count) {
  if (!WriteAll(kStandardOutput, bytes, count)) {
    throw OutputFailed();
  }
}

}  // namespace

// Standard error is the only channel left once standard output has failed.
// It also carries the messages that are no part of the report, such as a
// usage error or a TOKSCAN_THREADS value refused (see WriteToStandardError).
void FailOutput() {
  WriteToStandardError(kWriteFailed);
  std::exit(EXIT_FAILURE);
}

Report* StandardReport() {
  static Report report{WriteToStandardOutput, nullptr, 0, 0, {}};
  return &report;
}

void FinishStandardReport() { FlushReport(StandardReport()); }

void WriteToStandardError(std::string_view message) {
  (void)WriteAll(kStandardError, message.data(), message.size());
}

void FatalError(std::string_view message, OutputFormat format, std::string_view reason) {
  try {
    if (format == OutputFormat::Jsonl) {
      ReportJsonFatal(StandardReport(), message, reason);
    } else {
      ReportLine(StandardReport(), message);
    }
    FinishStandardReport();
  } catch (const OutputFailed&) {
    FailOutput();
  }
  std::exit(EXIT_FAILURE);
}

}  // namespace tokscan
